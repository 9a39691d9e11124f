"""The release recipe's repository steps (make_apt_repository, make_dnf_repositories in
packaging/release_lib.sh) on fixture packages of every kind the release may carry: two of one
architecture, and one for all architectures (Debian's "all", RPM's "noarch"), which must reach
every architecture's index and make no repository of its own."""
import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import release_env  # noqa: E402

release_env.need({"dpkg-deb": "dpkg-dev", "apt-ftparchive": "apt-utils",
                  "rpmbuild": "rpm", "createrepo_c": "createrepo-c"})

# Each fixture package: name, Debian architecture, RPM architecture.
PACKAGES = [("quendral", "amd64", "x86_64"), ("quendral", "arm64", "aarch64"),
            ("quendral-extra", "amd64", "x86_64"), ("quendral-prometheus", "all", "noarch")]
# What rpmbuild makes a fixture package of: its header, and no files.
HEADER = """Name: %s
Version: 1.0
Release: 1
Summary: fixture
License: LicenseRef-Fixture
%%description
fixture
%%files
"""


def make_deb(staged, work, name, architecture):
    root = os.path.join(work, "deb-%s-%s" % (name, architecture))
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
        f.write("Package: %s\nVersion: 1.0\nArchitecture: %s\nMaintainer: Fixture "
                "<fixture@example.test>\nDescription: fixture\n" % (name, architecture))
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root,
                    os.path.join(staged, "%s_1.0_%s.deb" % (name, architecture))],
                   check=True, stdout=subprocess.DEVNULL, timeout=60)


def make_rpm(staged, work, name, architecture):
    header = os.path.join(work, "%s-%s.rpmheader" % (name, architecture))
    with open(header, "w") as f:
        f.write(HEADER % name)
    top = os.path.join(work, "rpmbuild")
    subprocess.run(["rpmbuild", "-bb", "--quiet", "--define", "_topdir " + top, "--target",
                    architecture, header], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=120)
    built = "%s-1.0-1.%s.rpm" % (name, architecture)
    os.rename(os.path.join(top, "RPMS", architecture, built), os.path.join(staged, built))


def listed(path, pattern):
    """What pattern's group finds in the file at path (gzip-compressed when it says so)."""
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return sorted(re.findall(pattern, f.read(), re.MULTILINE))


class RepositorySteps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        work = cls.folder.name
        cls.staged = os.path.join(work, "staged")
        scratch = os.path.join(work, "scratch")
        os.makedirs(cls.staged)
        os.makedirs(scratch)
        for name, deb, rpm in PACKAGES:
            make_deb(cls.staged, work, name, deb)
            make_rpm(cls.staged, work, name, rpm)
        script = ("set -euo pipefail; source packaging/release_lib.sh; gpg_sign=false; "
                  "make_apt_repository; make_dnf_repositories")
        done = subprocess.run(["bash", "-c", script], cwd=release_env.ROOT,
                              env=dict(os.environ, staged=cls.staged, scratch=scratch,
                                       SOURCE_DATE_EPOCH="1797000000"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
        cls.status, cls.output = done.returncode, done.stdout.decode(errors="replace")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_apt_indexes_every_package_under_each_architecture(self):
        self.assertEqual(0, self.status, "repository steps:\n" + self.output)
        apt = os.path.join(self.staged, "apt")
        self.assertEqual(["amd64 arm64"],
                         listed(os.path.join(apt, "dists/stable/Release"),
                                r"^Architectures: (.*)$"),
                         "apt: the Release names the machines' architectures, not all")
        self.assertEqual(["binary-amd64", "binary-arm64"],
                         sorted(os.listdir(os.path.join(apt, "dists/stable/main"))))
        expected = {
            "amd64": ["pool/main/q/quendral-extra/quendral-extra_1.0_amd64.deb",
                      "pool/main/q/quendral-prometheus/quendral-prometheus_1.0_all.deb",
                      "pool/main/q/quendral/quendral_1.0_amd64.deb"],
            "arm64": ["pool/main/q/quendral-prometheus/quendral-prometheus_1.0_all.deb",
                      "pool/main/q/quendral/quendral_1.0_arm64.deb"],
        }
        for architecture, files in expected.items():
            for index in ("Packages", "Packages.gz"):
                with self.subTest(architecture=architecture, index=index):
                    path = os.path.join(apt, "dists/stable/main/binary-%s" % architecture, index)
                    self.assertEqual(files, listed(path, r"^Filename: (.+)$"),
                                     "apt: %s lists its own and the all packages" % index)

    def test_dnf_repositories_hold_noarch_beside_each_architecture(self):
        self.assertEqual(0, self.status, "repository steps:\n" + self.output)
        rpm = os.path.join(self.staged, "rpm")
        self.assertEqual(["aarch64", "x86_64"], sorted(os.listdir(rpm)),
                         "dnf: a repository per machine architecture, none for noarch")
        expected = {
            "x86_64": ["quendral-1.0-1.x86_64.rpm", "quendral-extra-1.0-1.x86_64.rpm",
                       "quendral-prometheus-1.0-1.noarch.rpm"],
            "aarch64": ["quendral-1.0-1.aarch64.rpm", "quendral-prometheus-1.0-1.noarch.rpm"],
        }
        for architecture, files in expected.items():
            with self.subTest(architecture):
                folder = os.path.join(rpm, architecture)
                self.assertEqual(files, sorted(name for name in os.listdir(folder)
                                               if name.endswith(".rpm")))
                primary = [name for name in os.listdir(os.path.join(folder, "repodata"))
                           if name.endswith("-primary.xml.gz")]
                self.assertEqual(files, listed(os.path.join(folder, "repodata", primary[0]),
                                               r'<location href="([^"]+)"'),
                                 "dnf: the %s repository's metadata lists them" % architecture)


if __name__ == "__main__":
    harness.main()
