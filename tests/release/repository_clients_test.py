"""The signed release's repositories as apt and dnf see them, in a throwaway system (mount
namespace, /etc, /var and /usr overlaid on a tmpfs): apt verifies the signed Release, installs
the release's version, which runs, and refuses an altered InRelease; dnf, with gpgcheck and
repo_gpgcheck on, lists each architecture's package and refuses an altered repomd.xml; rpm
checks the packages' signatures against the exported key. QUENDRAL_SIGNED_DIST names the
signed release's dist/ folder."""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402
import linters  # noqa: E402
import release_env  # noqa: E402
import throwaway_system  # noqa: E402

DIST = release_env.signed_dist()
VERSION = release_env.VERSION
release_env.need({"apt-get": "apt", "dnf": "dnf", "rpm": "rpm", "rpmlint": "rpmlint"})
if not harness.NSS_WRAPPER:
    harness.skip(harness.NSS_WRAPPER_MISSING)
throwaway_system.enter()

KEYRING = os.path.join(DIST, "apt", "quendral-archive-keyring.gpg")
RPM_KEY = os.path.join(DIST, "rpm", "RPM-GPG-KEY-quendral")
# With file: sources apt's download sandbox adds nothing, and the _apt user may not reach the
# build folder: without it, a warning here is the repository's.
APT = ["apt-get", "-o", "APT::Sandbox::User=root"]
ARCHITECTURES = {"x86_64": "amd64", "aarch64": "arm64"}


def run(command, **options):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300, **options)
    return done.returncode, done.stdout.decode(errors="replace")


def use_apt_source(repository):
    """Makes repository (a folder holding dists/ and pool/) apt's only source."""
    shutil.rmtree("/etc/apt/sources.list.d")
    os.makedirs("/etc/apt/sources.list.d")
    if os.path.exists("/etc/apt/sources.list"):
        os.remove("/etc/apt/sources.list")
    with open("/etc/apt/sources.list.d/quendral.list", "w") as f:
        f.write("deb [signed-by=%s] file:%s stable main\n" % (KEYRING, repository))


def copy_of(folder):
    """A copy of folder on the throwaway system's tmpfs, to be altered."""
    copy = os.path.join(throwaway_system.scratch(), os.path.basename(folder))
    shutil.copytree(folder, copy)
    return copy


class Apt(unittest.TestCase):
    def update(self, repository):
        use_apt_source(repository)
        return run(APT + ["update"])

    def test_update_verifies_install_runs(self):
        status, output = self.update(os.path.join(DIST, "apt"))
        print(output)
        self.assertEqual(0, status, "apt: apt-get update takes the signed repository:\n" + output)
        complaints = [line for line in output.splitlines() if re.match(r"^[WE]:", line)]
        self.assertEqual([], complaints, "apt: apt-get update has no warning or error")
        # quendral-prometheus, for all architectures, from the same index, with its Depends.
        status, output = run(APT + ["install", "-y", "quendral", "quendral-prometheus"],
                             env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        print(output)
        self.assertEqual(0, status, "apt: apt-get install quendral quendral-prometheus:\n"
                         + output)
        status, installed = run(["dpkg-query", "-W", "-f", "${Version} ", "quendral",
                                 "quendral-prometheus"])
        self.assertEqual((0, "%s %s " % (VERSION, VERSION)), (status, installed),
                         "apt: the release's version of both is installed")
        hosts = os.path.join(throwaway_system.scratch(), "hosts")
        with open(hosts, "w") as f:
            f.write("192.0.2.10 alpha.test\n")
        done = subprocess.run(["/usr/bin/quendral", "alpha.test"], stdout=subprocess.PIPE,
                              env=harness.nss_environment(hosts), timeout=60)
        expected = (harness.header(b"alpha.test") + harness.entry(b"alpha.test")
                    + harness.line(b"192.0.2.10", b"alpha.test", b"+") + b"\r")
        self.assertEqual((0, expected), (done.returncode, done.stdout),
                         "apt: the installed quendral reports")

    def test_release_gpg_alone_for_older_clients(self):
        repository = copy_of(os.path.join(DIST, "apt"))
        os.remove(os.path.join(repository, "dists", "stable", "InRelease"))
        status, output = self.update(repository)
        self.assertEqual(0, status, "apt: Release with Release.gpg verifies:\n" + output)
        self.assertNotRegex(output, r"(?m)^[WE]:", "apt: Release.gpg verifies without warning")

    def test_altered_inrelease_is_refused(self):
        repository = copy_of(os.path.join(DIST, "apt"))
        in_release = os.path.join(repository, "dists", "stable", "InRelease")
        with open(in_release) as f:
            text = f.read()
        # One digit of the first SHA256 line, inside the signed text.
        altered = re.sub(r"(SHA256:\n )(.)", lambda m: m.group(1) + ("1" if m.group(2) != "1"
                                                                      else "2"), text, count=1)
        self.assertNotEqual(text, altered)
        with open(in_release, "w") as f:
            f.write(altered)
        status, output = self.update(repository)
        self.assertNotEqual(0, status, "apt: apt-get update refuses an altered InRelease:\n"
                            + output)
        self.assertIn("BADSIG", output, "apt: the signature is found bad:\n" + output)


class Dnf(unittest.TestCase):
    def repoquery(self, repository, arch):
        cache = throwaway_system.scratch()
        # A repository that fails its checks is an error, as on Fedora and RHEL, not skipped.
        return run(["dnf", "-y", "--setopt=reposdir=/nonexistent", "--setopt=cachedir=" + cache,
                    "--setopt=skip_if_unavailable=False",
                    "--releasever=1", "--forcearch=" + arch,
                    "--repofrompath=quendral,file://" + repository, "--repo=quendral",
                    "--setopt=quendral.gpgcheck=1", "--setopt=quendral.repo_gpgcheck=1",
                    "--setopt=quendral.gpgkey=file://" + RPM_KEY, "repoquery",
                    "--qf", "%{name}-%{version}-%{release}.%{arch}", "quendral",
                    "quendral-prometheus"])

    def test_repoquery_with_gpgcheck_lists_each_package(self):
        for arch in ARCHITECTURES:
            with self.subTest(arch):
                status, output = self.repoquery(os.path.join(DIST, "rpm", arch), arch)
                print(output)
                self.assertEqual(0, status, "dnf: repoquery on rpm/%s:\n%s" % (arch, output))
                self.assertEqual(["quendral-%s-1.%s" % (VERSION, arch),
                                  "quendral-prometheus-%s-1.noarch" % VERSION],
                                 sorted(line for line in output.splitlines()
                                        if line.startswith("quendral-")),
                                 "dnf: rpm/%s lists the release's package and the noarch "
                                 "one" % arch)

    def test_altered_repomd_is_refused(self):
        repository = copy_of(os.path.join(DIST, "rpm", "x86_64"))
        repomd = os.path.join(repository, "repodata", "repomd.xml")
        with open(repomd) as f:
            text = f.read()
        with open(repomd, "w") as f:
            f.write(re.sub(r"<revision>(\d+)</revision>",
                           lambda m: "<revision>%d</revision>" % (int(m.group(1)) + 1), text))
        status, output = self.repoquery(repository, "x86_64")
        self.assertNotEqual(0, status, "dnf: repo_gpgcheck refuses an altered repomd.xml:\n"
                            + output)
        self.assertIn("repomd.xml GPG signature verification error", output,
                      "dnf: the signature is found bad")


class RpmSignatures(unittest.TestCase):
    def test_rpm_checks_each_signature_with_the_exported_key(self):
        database = throwaway_system.scratch()
        status, output = run(["rpm", "--dbpath", database, "--import", RPM_KEY])
        self.assertEqual(0, status, "rpm: imports RPM-GPG-KEY-quendral:\n" + output)
        noarch = "quendral-prometheus-%s-1.noarch.rpm" % VERSION
        for arch in ARCHITECTURES:
            name = "quendral-%s-1.%s.rpm" % (VERSION, arch)
            for path in (os.path.join(DIST, name), os.path.join(DIST, "rpm", arch, name),
                         os.path.join(DIST, noarch), os.path.join(DIST, "rpm", arch, noarch)):
                with self.subTest(path):
                    status, output = run(["rpm", "--dbpath", database, "-K", path])
                    self.assertEqual((0, "%s: digests signatures OK\n" % path), (status, output),
                                     "rpm: rpm -K on %s" % os.path.relpath(path, DIST))

    def test_rpmlint_finds_no_error_once_the_key_is_known(self):
        # rpmlint checks signatures against the system's RPM database: the throwaway one here.
        status, output = run(["rpm", "--import", RPM_KEY])
        self.assertEqual(0, status, "rpm: imports RPM-GPG-KEY-quendral:\n" + output)
        for name, arch in [("quendral", arch) for arch in ARCHITECTURES] + [
                ("quendral-prometheus", "noarch")]:
            with self.subTest(name=name, arch=arch):
                tags, report = linters.rpmlint(os.path.join(
                    DIST, "%s-%s-1.%s.rpm" % (name, VERSION, arch)))
                errors = [tag for level, tag in tags if level == "E"]
                self.assertEqual([], errors, "rpm: rpmlint on the signed package:\n" + report)


if __name__ == "__main__":
    harness.main()
