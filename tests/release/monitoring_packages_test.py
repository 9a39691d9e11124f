"""quendral-metrics's packages (quendral-prometheus) against the rules of the systems they
install on: lintian, rpmlint, their fields and whole file lists. Then each installed with the
release's quendral in a throwaway system where systemd does not run: the timer enabled as the
distribution enables a packaged timer, systemd-analyze verify and security on the installed
units, the installed program run, and nothing of the package left once it is purged or erased.
QUENDRAL_DIST names the dist/ folder that packaging/release.sh wrote."""
import os
import re
import subprocess
import sys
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
LIBRARY = ["/usr/lib/quendral-prometheus", "/usr/lib/quendral-prometheus/quendral"] + [
    "/usr/lib/quendral-prometheus/quendral/%s.py" % name
    for name in ("__init__", "quendral_host", "quendral_lookups", "quendral_reading",
                 "quendral_report")]
# Every file and folder of both packages but the units' and the distribution's own folders.
FILES = ["/etc/default/quendral-metrics", "/usr/bin/quendral-metrics", *LIBRARY,
         "/usr/share/doc/quendral-prometheus",
         "/usr/share/doc/quendral-prometheus/changelog.gz",
         "/usr/share/doc/quendral-prometheus/copyright",
         "/usr/share/man/man1/quendral-metrics.1.gz", "/usr/share/quendral-prometheus",
         "/usr/share/quendral-prometheus/quendral-fleet-alerts.yml",
         "/usr/share/quendral-prometheus/quendral-host-alerts.yml",
         "/var/lib/prometheus", "/var/lib/prometheus/node-exporter"]
DEB_FILES = sorted(FILES + ["/etc", "/etc/default", "/lib", "/lib/systemd",
                            "/lib/systemd/system", "/lib/systemd/system/quendral-metrics.service",
                            "/lib/systemd/system/quendral-metrics.timer", "/usr", "/usr/bin",
                            "/usr/lib", "/usr/share", "/usr/share/doc", "/usr/share/man",
                            "/usr/share/man/man1", "/var", "/var/lib"])
RPM_FILES = sorted(FILES + ["/usr/lib/systemd/system/quendral-metrics.service",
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
        self.assertEqual("/etc/default/quendral-metrics\n", control)

    def test_rpm_fields_and_files(self):
        fields = output(["rpm", "-qp", "--qf", "%{NAME} %{VERSION}-%{RELEASE} %{ARCH}", RPM])
        self.assertEqual("quendral-prometheus %s-1 noarch" % VERSION, fields)
        requires = [line for line in output(["rpm", "-qp", "--requires", RPM]).splitlines()
                    if not line.startswith(("rpmlib(", "/bin/sh"))]
        self.assertEqual(["python3", "quendral = %s-1" % VERSION], sorted(requires))
        self.assertEqual(RPM_FILES, output(["rpm", "-qpl", RPM]).split())
        self.assertEqual("/etc/default/quendral-metrics\n", output(["rpm", "-qpc", RPM]))
        times = set(output(["rpm", "-qp", "--qf", "[%{FILEMTIMES}\n]", RPM]).split())
        self.assertEqual({str(release_env.source_date_epoch())}, times)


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
        self.assertEqual(["/etc/default/quendral-metrics"],
                         self.left([OUTPUT, "/usr/bin/quendral-metrics", *LIBRARY, *units,
                                    "/etc/default/quendral-metrics"]))
        self.assertEqual(0, run(["dpkg", "--purge", "quendral-prometheus", "quendral"])[0])
        self.assertEqual([], self.left([WANTS, "/etc/default/quendral-metrics",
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
        self.assertEqual("", output(["rpm", *database, "-V", "--nodeps", "quendral-prometheus"]))
        self.assertEqual(SAMPLES, self.installed_program())
        status, log = run(["rpm", *database, "-e", "quendral-prometheus", "quendral"])
        self.assertEqual((0, ""), (status, log))
        self.assertEqual([], self.left([WANTS, OUTPUT, "/etc/default/quendral-metrics",
                                        *LIBRARY, *(path for path in RPM_FILES
                                                    if "/systemd/" in path)]))


if __name__ == "__main__":
    harness.main()
