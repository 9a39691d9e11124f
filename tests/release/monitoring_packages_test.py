"""quendral-metrics's packages (quendral-prometheus) against the rules of the systems they
install on: lintian, rpmlint, their fields and whole file lists, and the one unit each reading
its system's settings file. Then each installed with the release's quendral in a throwaway
system where systemd does not run: the timer enabled as the distribution enables a packaged
timer, systemd-analyze verify and security on the installed units, the installed program run,
nothing of the package left once it is purged or erased, and the RPM's upgrade from a package
that read /etc/default. QUENDRAL_DIST names the dist/ folder that packaging/release.sh wrote."""
import io
import os
import re
import subprocess
import sys
import tarfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
import linters  # noqa: E402
import release_env  # noqa: E402
import throwaway_system  # noqa: E402

DIST = release_env.dist()
VERSION = release_env.VERSION
release_env.need({"lintian": "lintian", "rpmlint": "rpmlint", "rpm": "rpm",
                  "dpkg-deb": "dpkg-dev", "systemd-analyze": "systemd",
                  "deb-systemd-helper": "init-system-helpers"})
if not harness.NSS_WRAPPER:
    harness.skip(harness.NSS_WRAPPER_MISSING)
throwaway_system.enter()

DEB = os.path.join(DIST, "quendral-prometheus_%s_all.deb" % VERSION)
RPM = os.path.join(DIST, "quendral-prometheus-%s-1.noarch.rpm" % VERSION)
QUENDRAL_DEB = os.path.join(DIST, "quendral_%s_amd64.deb" % VERSION)
QUENDRAL_RPM = os.path.join(DIST, "quendral-%s-1.x86_64.rpm" % VERSION)
OUTPUT = "/var/lib/prometheus/node-exporter/quendral.prom"
WANTS = "/etc/systemd/system/timers.target.wants/quendral-metrics.timer"
LIBRARY = ["/usr/lib/quendral-prometheus", "/usr/lib/quendral-prometheus/quendral_reader"] + [
    "/usr/lib/quendral-prometheus/quendral_reader/%s.py" % name
    for name in ("__init__", "lookups", "records", "report", "runner", "runs")]
# The service's settings, where each system keeps a service's: Debian in /etc/default, RPM
# systems in /etc/sysconfig.
DEB_SETTINGS = "/etc/default/quendral-metrics"
RPM_SETTINGS = "/etc/sysconfig/quendral-metrics"
SERVICE = "/lib/systemd/system/quendral-metrics.service"
# Every file and folder of both packages but the units', the settings' and the distribution's
# own folders.
FILES = ["/usr/bin/quendral-metrics", *LIBRARY,
         "/usr/share/doc/quendral-prometheus",
         "/usr/share/doc/quendral-prometheus/changelog.gz",
         "/usr/share/doc/quendral-prometheus/copyright",
         "/usr/share/man/man1/quendral-metrics.1.gz", "/usr/share/quendral-prometheus",
         "/usr/share/quendral-prometheus/quendral-fleet-alerts.yml",
         "/usr/share/quendral-prometheus/quendral-host-alerts.yml",
         "/var/lib/prometheus", "/var/lib/prometheus/node-exporter"]
DEB_FILES = sorted(FILES + [DEB_SETTINGS, "/etc", "/etc/default", "/lib", "/lib/systemd",
                            "/lib/systemd/system", "/lib/systemd/system/quendral-metrics.service",
                            "/lib/systemd/system/quendral-metrics.timer", "/usr", "/usr/bin",
                            "/usr/lib", "/usr/share", "/usr/share/doc", "/usr/share/man",
                            "/usr/share/man/man1", "/var", "/var/lib"])
RPM_FILES = sorted(FILES + [RPM_SETTINGS, "/usr/lib/systemd/system/quendral-metrics.service",
                            "/usr/lib/systemd/system/quendral-metrics.timer",
                            "/usr/lib/systemd/system-preset/50-quendral-prometheus.preset"])
# This host, as the installed program is run on it: its own name in a hosts file.
HOSTS = "192.0.2.10 ws01.test ws01\n"
SAMPLES = ['quendral_report_complete{report="itself",asked=""} 1',
           'quendral_address_round_trip{report="itself",asked="",address="192.0.2.10",'
           'interface_name="ws01.test",round_trip="confirmed"} 1',
           'quendral_round_trip_problems{report="itself",asked=""} 0']


def run(command, **options):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300, **options)
    return done.returncode, done.stdout.decode(errors="replace")


def output(command):
    status, text = run(command)
    if status != 0:
        raise AssertionError("%s failed:\n%s" % (" ".join(command), text))
    return text


def packed(package, path):
    """The text of one file of a .deb or .rpm, as it would be installed."""
    if package.endswith(".deb"):
        command = ["dpkg-deb", "--fsys-tarfile", package]
        mode = "r|"
    else:
        command = ["rpm2archive", "-"]
        mode = "r|gz"
    with open(package, "rb") as f:
        archive = subprocess.run(command, stdin=f, stdout=subprocess.PIPE, check=True,
                                 timeout=60).stdout
    with tarfile.open(fileobj=io.BytesIO(archive), mode=mode) as tar:
        for member in tar:
            if member.name.lstrip(".") == path:
                return tar.extractfile(member).read().decode()
    raise AssertionError("%s holds no %s" % (package, path))


class Rules(unittest.TestCase):
    def test_lintian_pedantic_finds_nothing(self):
        tags, report = linters.lintian(DEB)
        self.assertEqual([], tags, "lintian:\n" + report)

    def test_rpmlint_has_no_error_but_the_signature(self):
        # An unsigned release's package is unsigned; the signed one's are checked with the key.
        tags, report = linters.rpmlint(RPM)
        self.assertEqual(["no-signature"], [tag for level, tag in tags if level == "E"],
                         "rpmlint:\n" + report)

    def test_debian_fields_and_files(self):
        fields = {field: output(["dpkg-deb", "-f", DEB, field]).strip()
                  for field in ("Package", "Version", "Architecture", "Depends")}
        self.assertEqual({"Package": "quendral-prometheus", "Version": VERSION,
                          "Architecture": "all",
                          "Depends": "quendral (= %s), python3" % VERSION}, fields)
        listing = output(["dpkg-deb", "-c", DEB]).splitlines()
        self.assertEqual(DEB_FILES, sorted(row.split()[-1][1:].rstrip("/") for row in listing
                                           if row.split()[-1] != "./"))
        modes = {row.split()[-1][1:]: row.split()[0] for row in listing}
        self.assertEqual("-rwxr-xr-x", modes["/usr/bin/quendral-metrics"])
        self.assertEqual({"-rw-r--r--", "drwxr-xr-x"},
                         {mode for path, mode in modes.items()
                          if path != "/usr/bin/quendral-metrics"})
        control = output(["dpkg-deb", "-I", DEB, "conffiles"])
        self.assertEqual(DEB_SETTINGS + "\n", control)

    def test_rpm_fields_and_files(self):
        fields = output(["rpm", "-qp", "--qf", "%{NAME} %{VERSION}-%{RELEASE} %{ARCH}", RPM])
        self.assertEqual("quendral-prometheus %s-1 noarch" % VERSION, fields)
        requires = [line for line in output(["rpm", "-qp", "--requires", RPM]).splitlines()
                    if not line.startswith(("rpmlib(", "/bin/sh"))]
        self.assertEqual(["python3", "quendral = %s-1" % VERSION], sorted(requires))
        self.assertEqual(RPM_FILES, output(["rpm", "-qpl", RPM]).split())
        self.assertEqual(RPM_SETTINGS + "\n", output(["rpm", "-qpc", RPM]))
        times = set(output(["rpm", "-qp", "--qf", "[%{FILEMTIMES}\n]", RPM]).split())
        self.assertEqual({str(release_env.source_date_epoch())}, times)

    def test_each_unit_reads_its_systems_settings_file(self):
        deb = packed(DEB, SERVICE)
        rpm = packed(RPM, "/usr" + SERVICE)
        self.assertEqual(["EnvironmentFile=-" + DEB_SETTINGS],
                         re.findall(r"(?m)^EnvironmentFile=.*$", deb))
        self.assertEqual(["EnvironmentFile=-" + RPM_SETTINGS],
                         re.findall(r"(?m)^EnvironmentFile=.*$", rpm))
        # One unit file, the path its only difference; the settings the same text.
        self.assertEqual(deb.replace(DEB_SETTINGS, RPM_SETTINGS), rpm)
        self.assertEqual(packed(DEB, DEB_SETTINGS), packed(RPM, RPM_SETTINGS))


class Installed(unittest.TestCase):
    """Each package installed, with the release's quendral, on a system without systemd
    running; the Debian one first, then the RPM one where it was (/lib is /usr/lib)."""

    def installed_program(self):
        hosts = os.path.join(throwaway_system.scratch(), "hosts")
        with open(hosts, "w") as f:
            f.write(HOSTS)
        env = harness.nss_environment(hosts, PATH="/usr/bin:/bin")
        done = subprocess.run(["quendral-metrics", "--output", OUTPUT], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        self.assertEqual(0, done.returncode, done.stdout.decode())
        with open(OUTPUT) as f:
            return [row for row in f.read().splitlines()
                    if not row.startswith(("#", "quendral_metrics_"))]

    def left(self, paths):
        return [path for path in paths if os.path.lexists(path)]

    def test_1_debian_timer_units_program_and_purge(self):
        status, log = run(["dpkg", "-i", QUENDRAL_DEB, DEB])
        self.assertEqual(0, status, "dpkg -i, with no systemd running:\n" + log)
        # Enabled as debhelper enables a packaged timer, by deb-systemd-helper's link.
        self.assertEqual("/lib/systemd/system/quendral-metrics.timer", os.readlink(WANTS))
        units = ["/lib/systemd/system/quendral-metrics.service",
                 "/lib/systemd/system/quendral-metrics.timer"]
        self.assertEqual((0, ""), run(["systemd-analyze", "verify", *units]))
        status, security = run(["systemd-analyze", "security", "--offline=true", units[0]])
        print(security.splitlines()[-1])
        score = re.search(r"Overall exposure level for quendral-metrics\.service: "
                          r"([0-9.]+) OK", security)
        self.assertTrue(score and float(score.group(1)) <= 2.0, security)
        self.assertEqual(SAMPLES, self.installed_program())
        self.assertEqual(0o644, os.stat(OUTPUT).st_mode & 0o777)
        # The metrics file goes with the package; the enablement with the purge.
        self.assertEqual(0, run(["dpkg", "-r", "quendral-prometheus"])[0])
        self.assertEqual([DEB_SETTINGS],
                         self.left([OUTPUT, "/usr/bin/quendral-metrics", *LIBRARY, *units,
                                    DEB_SETTINGS]))
        self.assertEqual(0, run(["dpkg", "--purge", "quendral-prometheus", "quendral"])[0])
        self.assertEqual([], self.left([WANTS, DEB_SETTINGS,
                                        "/var/lib/systemd/deb-systemd-helper-enabled/"
                                        "quendral-metrics.timer.dsh-also"]))

    def test_2_rpm_timer_program_and_erase(self):
        # --force-debian: without the warning Debian's rpm gives, so that its output is the
        # scriptlets' own.
        database = ["--force-debian", "--dbpath", throwaway_system.scratch()]
        # --nodeps: the database knows nothing of the C library or python3 of this system.
        status, log = run(["rpm", *database, "-i", "--nodeps", QUENDRAL_RPM, RPM])
        self.assertEqual((0, ""), (status, log))
        # Enabled by the preset the package ships, as on Debian; systemctl links the unit by
        # the first folder of its search path that holds it, /lib here.
        self.assertEqual(os.path.realpath("/usr/lib/systemd/system/quendral-metrics.timer"),
                         os.path.realpath(WANTS))
        self.assertEqual((0, ""), run(["systemd-analyze", "verify", "/usr" + SERVICE,
                                       "/usr/lib/systemd/system/quendral-metrics.timer"]))
        self.assertEqual("", output(["rpm", *database, "-V", "--nodeps", "quendral-prometheus"]))
        self.assertEqual(SAMPLES, self.installed_program())
        status, log = run(["rpm", *database, "-e", "quendral-prometheus", "quendral"])
        self.assertEqual((0, ""), (status, log))
        self.assertEqual([], self.left([WANTS, OUTPUT, RPM_SETTINGS, DEB_SETTINGS,
                                        *LIBRARY, *(path for path in RPM_FILES
                                                    if "/systemd/" in path)]))

    def test_3_rpm_upgrade_carries_the_old_files_settings_over(self):
        """An older package read /etc/default/quendral-metrics on RPM systems too: its
        settings, as the metrics role or an admin wrote them, go on in /etc/sysconfig."""
        shipped = packed(RPM, RPM_SETTINGS)
        old = older_rpm(shipped)
        names = "QUENDRAL_NAMES='db.example lb.example'"  # an admin's quoting, kept as written
        moved = 'QUENDRAL_OUTPUT="/srv/textfiles/quendral.prom"'
        edited = shipped.replace('QUENDRAL_NAMES=""', names).replace(
            'QUENDRAL_OUTPUT="/var/lib/prometheus/node-exporter/quendral.prom"', moved)
        own = 'QUENDRAL_NAMES="kdc.example"\n'
        saved = "warning: %s saved as %s.rpmsave\n" % (DEB_SETTINGS, DEB_SETTINGS)
        # (case, the old file, a settings file already in /etc/sysconfig, what rpm -U says,
        # /etc/sysconfig's file after it, the files of the two names left beside)
        cases = [
            ("names and output carried over", edited, None, saved, edited,
             {DEB_SETTINGS + ".rpmsave": edited}),
            ("an untouched old file changes nothing", shipped, None, "", shipped, {}),
            ("the admin's own /etc/sysconfig file is kept", edited, own,
             "warning: %s created as %s.rpmnew\n" % (RPM_SETTINGS, RPM_SETTINGS) + saved, own,
             {DEB_SETTINGS + ".rpmsave": edited, RPM_SETTINGS + ".rpmnew": shipped}),
        ]
        for case, before, settings, said, after, beside in cases:
            with self.subTest(case=case):
                database = ["--force-debian", "--dbpath", throwaway_system.scratch()]
                self.assertEqual((0, ""), run(["rpm", *database, "-i", "--nodeps", old]))
                with open(DEB_SETTINGS, "w") as f:
                    f.write(before)
                if settings is not None:
                    os.makedirs(os.path.dirname(RPM_SETTINGS), exist_ok=True)
                    with open(RPM_SETTINGS, "w") as f:
                        f.write(settings)
                try:
                    self.assertEqual((0, said), run(["rpm", *database, "-U", "--nodeps", RPM]))
                    with open(RPM_SETTINGS) as f:
                        self.assertEqual(after, f.read())
                    found = {}
                    for path in (DEB_SETTINGS, DEB_SETTINGS + ".rpmsave",
                                 RPM_SETTINGS + ".rpmnew"):
                        if os.path.exists(path):
                            with open(path) as f:
                                found[path] = f.read()
                    self.assertEqual(beside, found)
                    self.assertEqual(0o644, os.stat(RPM_SETTINGS).st_mode & 0o777)
                finally:
                    run(["rpm", *database, "-e", "--nodeps", "quendral-prometheus"])
                    for path in (DEB_SETTINGS, DEB_SETTINGS + ".rpmsave", RPM_SETTINGS,
                                 RPM_SETTINGS + ".rpmnew", RPM_SETTINGS + ".rpmsave", WANTS):
                        if os.path.lexists(path):
                            os.unlink(path)


def older_rpm(settings):
    """An older quendral-prometheus, of the layout before: its settings file (this text) in
    /etc/default, as a configuration file of its own."""
    top = throwaway_system.scratch()
    source = os.path.join(top, "quendral-metrics")
    with open(source, "w") as f:
        f.write(settings)
    recipe = os.path.join(top, "older.spec")
    with open(recipe, "w") as f:
        f.write("Name: quendral-prometheus\nVersion: 0.1\nRelease: 1\nSummary: older\n"
                "License: MIT\nBuildArch: noarch\nAutoReqProv: no\n%%description\nolder\n"
                "%%install\ninstall -D -m 0644 %s %%{buildroot}%s\n"
                "%%files\n%%config(noreplace) %s\n" % (source, DEB_SETTINGS, DEB_SETTINGS))
    output(["rpmbuild", "-bb", "--quiet", "--define", "_topdir " + top,
            "--define", "__spec_install_post %{nil}", "--define", "_build_id_links none",
            recipe])
    return os.path.join(top, "RPMS", "noarch", "quendral-prometheus-0.1-1.noarch.rpm")


if __name__ == "__main__":
    harness.main()
