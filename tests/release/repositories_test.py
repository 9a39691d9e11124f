"""What the release writes around its packages, signed and unsigned: dist/ ready to be served
(modes, a SHA256SUMS of every file), the apt and dnf repositories' layout with the very bytes
of the packages beside them, the OpenPGP signatures and exported keys of a signed release
(and no gpg-agent and no scratch folder left by it), and of an unsigned one: no signature, no
key, no manifest (the signed one's other files and its secrets: signed_dist_test.py).
QUENDRAL_DIST names the unsigned release's dist/ folder, QUENDRAL_SIGNED_DIST the signed one's
(signed_release.py)."""
import email.utils
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import gpg_keys  # noqa: E402
import harness  # noqa: E402
import release_env  # noqa: E402
from signed_dist import KEYS, SIGNATURES, SOURCES  # noqa: E402

UNSIGNED = release_env.dist()
SIGNED = release_env.signed_dist()
# signed_release.py's folder: the release's own TMPDIR is there.
SIGNING = os.path.dirname(os.path.dirname(SIGNED))
VERSION = release_env.VERSION
release_env.need({"gpg": "gnupg", "gpgv": "gpgv", "dpkg-deb": "dpkg-dev"})

ARCHITECTURES = {"x86_64": "amd64", "aarch64": "arm64"}
# quendral-metrics's packages, for every architecture: in each one's apt index and dnf
# repository.
MONITORING_DEB = "quendral-prometheus_%s_all.deb" % VERSION
MONITORING_RPM = "quendral-prometheus-%s-1.noarch.rpm" % VERSION
PACKAGES = sorted(["quendral_%s_%s.deb" % (VERSION, deb) for deb in ARCHITECTURES.values()]
                  + ["quendral-%s-1.%s.rpm" % (VERSION, rpm) for rpm in ARCHITECTURES]
                  + ["quendral-%s-%s.%s" % (VERSION, windows, kind)
                     for windows in ("win64", "win32") for kind in ("zip", "msi")]
                  + ["zemblor-quendral-%s.tar.gz" % VERSION, MONITORING_DEB, MONITORING_RPM])
# Where each package is again, in a repository.
IN_REPOSITORIES = dict(
    [("apt/pool/main/q/quendral/quendral_%s_%s.deb" % (VERSION, deb),
      "quendral_%s_%s.deb" % (VERSION, deb)) for deb in ARCHITECTURES.values()]
    + [("rpm/%s/quendral-%s-1.%s.rpm" % (rpm, VERSION, rpm), "quendral-%s-1.%s.rpm"
        % (VERSION, rpm)) for rpm in ARCHITECTURES]
    + [("apt/pool/main/q/quendral-prometheus/" + MONITORING_DEB, MONITORING_DEB)]
    + [("rpm/%s/%s" % (rpm, MONITORING_RPM), MONITORING_RPM) for rpm in ARCHITECTURES])


def read(folder, name, mode="rb"):
    with open(os.path.join(folder, name), mode) as f:
        return f.read()


def run(command, **options):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120,
                          **options)
    return done.returncode, done.stdout.decode(errors="replace")


class Served(unittest.TestCase):
    """Both releases: what a web server needs, and what a mirror is checked with."""

    def test_modes_and_checksums(self):
        for what, dist in (("unsigned", UNSIGNED), ("signed", SIGNED)):
            with self.subTest(what):
                wrong = []
                for top, folders, names in os.walk(dist):
                    for name, mode in [(n, 0o755) for n in folders] + [(n, 0o644) for n in names]:
                        path = os.path.join(top, name)
                        if stat.S_IMODE(os.lstat(path).st_mode) != mode:
                            wrong.append(os.path.relpath(path, dist))
                if stat.S_IMODE(os.stat(dist).st_mode) != 0o755:
                    wrong.append("dist/ itself")
                self.assertEqual([], wrong, "served: %s release: folders 0755, files 0644" % what)
                named = sorted(line.split("  ", 1)[1] for line in
                               read(dist, "SHA256SUMS", "r").splitlines())
                others = [name for name in release_env.files(dist)
                          if name not in ("SHA256SUMS", "SHA256SUMS.asc")]
                self.assertEqual(others, named, "served: %s release: SHA256SUMS names every "
                                 "other file by its path from dist/" % what)
                status, output = run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=dist)
                self.assertEqual(0, status, "served: %s release: sha256sum -c\n%s"
                                 % (what, output))


class Repositories(unittest.TestCase):
    """Both releases: the repositories' layout, and the same bytes as the loose packages."""

    def test_layout_and_same_packages(self):
        for what, dist in (("unsigned", UNSIGNED), ("signed", SIGNED)):
            with self.subTest(what):
                top = [name for name in os.listdir(dist)
                       if os.path.isfile(os.path.join(dist, name))]
                self.assertEqual(PACKAGES, sorted(set(top) - {"SHA256SUMS", "SHA256SUMS.asc"}),
                                 "%s release: the packages at the top of dist/" % what)
                for copy, package in IN_REPOSITORIES.items():
                    self.assertTrue(read(dist, copy) == read(dist, package),
                                    "%s release: %s holds %s's bytes" % (what, copy, package))
                # A package for all architectures makes no index or repository of its own.
                self.assertEqual(
                    (sorted("binary-" + deb for deb in ARCHITECTURES.values()),
                     sorted(ARCHITECTURES)),
                    (sorted(os.listdir(os.path.join(dist, "apt/dists/stable/main"))),
                     sorted(name for name in os.listdir(os.path.join(dist, "rpm"))
                            if os.path.isdir(os.path.join(dist, "rpm", name)))),
                    "%s release: one apt index and one dnf repository per architecture" % what)
                for rpm in ARCHITECTURES:
                    repomd = read(dist, "rpm/%s/repodata/repomd.xml" % rpm, "r")
                    self.assertIn("<revision>%d</revision>" % release_env.source_date_epoch(),
                                  repomd, "dnf: %s release: rpm/%s's revision is the commit's "
                                  "time" % (what, rpm))

    def test_apt_release_and_packages_indexes(self):
        release = read(UNSIGNED, "apt/dists/stable/Release", "r")
        fields = dict(re.findall(r"^(\S+): (.+)$", release, re.MULTILINE))
        epoch = release_env.source_date_epoch()
        self.assertEqual({"Suite": "stable", "Codename": "stable", "Components": "main",
                          "Architectures": "amd64 arm64",
                          "Date": email.utils.formatdate(epoch, usegmt=True).replace("GMT",
                                                                                     "+0000")},
                         {key: fields.get(key) for key in ("Suite", "Codename", "Components",
                                                           "Architectures", "Date")},
                         "apt: the Release's fields, dated at the commit")
        for deb in ARCHITECTURES.values():
            folder = "apt/dists/stable/main/binary-%s/" % deb
            packages = read(UNSIGNED, folder + "Packages", "r")
            self.assertEqual(["pool/main/q/quendral-prometheus/" + MONITORING_DEB,
                              "pool/main/q/quendral/quendral_%s_%s.deb" % (VERSION, deb)],
                             sorted(re.findall(r"^Filename: (.+)$", packages, re.MULTILINE)),
                             "apt: %sPackages lists its architecture's package and the one "
                             "for all" % folder)
            status, unpacked = run(["sh", "-c", "gzip -dc " + folder + "Packages.gz"],
                                   cwd=UNSIGNED)
            self.assertEqual((0, packages), (status, unpacked),
                             "apt: %sPackages.gz holds Packages" % folder)
            self.assertIn(folder[len("apt/dists/stable/"):] + "Packages.gz", release,
                          "apt: the Release lists %sPackages.gz" % folder)


class Unsigned(unittest.TestCase):
    def test_no_signature_key_source_or_manifest(self):
        found = [name for name in SIGNATURES + KEYS + SOURCES
                 if os.path.exists(os.path.join(UNSIGNED, name))]
        found += [name for name in ("winget", "scoop") if os.path.exists(os.path.join(UNSIGNED,
                                                                                      name))]
        self.assertEqual([], found, "unsigned release: without key and URL no signature, no "
                         "key, no package source and no manifest")
        status, output = run(["rpm", "-qp", "--qf", "%{SIGPGP:pgpsig}|%{RSAHEADER:pgpsig}",
                              os.path.join(UNSIGNED, "quendral-%s-1.x86_64.rpm" % VERSION)])
        self.assertEqual((0, "(none)|(none)"), (status, output),
                         "unsigned release: the .rpm carries no signature")


class Signed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        gpg_keys.stop_agent(cls.home.name)
        cls.home.cleanup()

    def gpg(self, *arguments):
        return run(["gpg", "--homedir", self.home.name, "--batch", *arguments])

    def test_signatures_verify_with_the_exported_keys(self):
        keyring = os.path.join(SIGNED, KEYS[0])
        # The armoured key for dnf and rpm is the same key as apt's binary one.
        armoured = os.path.join(self.home.name, "dearmoured.gpg")
        status, output = self.gpg("--dearmor", "--output", armoured,
                                  os.path.join(SIGNED, KEYS[1]))
        self.assertEqual(0, status, output)
        for what, key in (("apt", keyring), ("dnf", armoured)):
            status, listed = self.gpg("--show-keys", "--with-colons", key)
            self.assertEqual(0, status, listed)
            self.assertEqual(1, len(re.findall(r"^pub:", listed, re.MULTILINE)),
                             "%s: the exported key file holds one public key" % what)
            self.assertNotRegex(listed, r"(?m)^(sec|ssb):", "%s: no secret key exported" % what)
        self.assertTrue(read(SIGNED, KEYS[0]) == read(self.home.name, "dearmoured.gpg"),
                        "dnf: RPM-GPG-KEY-quendral is apt's key, armoured")
        checks = [("apt", "apt/dists/stable/Release.gpg", "apt/dists/stable/Release"),
                  ("apt", "apt/dists/stable/InRelease", None), ("SHA256SUMS", "SHA256SUMS.asc",
                                                                "SHA256SUMS")]
        checks += [("dnf", "rpm/%s/repodata/repomd.xml.asc" % rpm,
                    "rpm/%s/repodata/repomd.xml" % rpm) for rpm in ARCHITECTURES]
        for what, signature, signed in checks:
            with self.subTest(signature):
                command = ["gpgv", "--keyring", keyring, os.path.join(SIGNED, signature)]
                if signed:
                    command.append(os.path.join(SIGNED, signed))
                status, output = run(command)
                self.assertEqual(0, status, "%s: %s verifies against the exported key:\n%s"
                                 % (what, signature, output))
        in_release = read(SIGNED, "apt/dists/stable/InRelease", "r")
        self.assertIn(read(SIGNED, "apt/dists/stable/Release", "r"), in_release,
                      "apt: InRelease signs the Release")

    def test_no_agent_or_scratch_left(self):
        scratch = os.path.join(SIGNING, "tmp")
        self.assertEqual([], os.listdir(scratch), "signing: the release removes its scratch "
                         "folder and keyring")
        status, processes = run(["ps", "-eo", "args"])
        agents = [line for line in processes.splitlines() if scratch in line]
        self.assertEqual([], agents, "signing: no gpg-agent or other process of the release is "
                         "left running")


if __name__ == "__main__":
    harness.main()
