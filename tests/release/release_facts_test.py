"""The release's facts as its two readers take them: CMake (cmake/release_facts.cmake) and
Python (packaging/release_facts.py, for the recipe and its generators) read the same values
from the project's file and from a fixture of awkward but valid lines, and both refuse the same
malformed files."""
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

sys.path.insert(0, os.path.join(release_env.ROOT, "packaging"))
import package_names  # noqa: E402
import release_facts  # noqa: E402

release_env.need({"cmake": "cmake"})
READER = os.path.join(release_env.ROOT, "cmake", "release_facts.cmake")

VALID = """\
# A comment may hold anything; [even ] this
product: Quendral
maker: Ünïcode & Co: "quoted" \\ back
contact: quendral@example.test
summary: checks names
licence: LicenseRef-Example
copyright_year: 2026
winget_identifier: Example.Quendral

package: quendral.deb  quendral_{version}_{debian_arch}.deb
package: quendral.rpm quendral-{version}-1.{rpm_arch}.rpm
linux: linux-x86_64\t x86_64  -  amd64  x86_64
windows: win64 x86_64 cmake/w.cmake x64 64bit B0B60D6C-2D95-4A3D-9530-1569EA7D3D2A
"""


def cmake_facts(path):
    """CMake's reading of path: exit status, and its variables or its message."""
    done = subprocess.run(["cmake", "-DQUENDRAL_RELEASE_FACTS=" + path, "-P", READER],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    text = done.stdout.decode()
    if done.returncode != 0:
        return done.returncode, " ".join(text.split())
    return 0, dict(line.split("=", 1) for line in text.splitlines())


def python_facts(path):
    """Python's reading of path, as the variables CMake names them."""
    facts = release_facts.load(path)
    variables = {"QUENDRAL_" + name.upper(): getattr(facts, name)
                 for name in release_facts.NAMES}
    for kind in release_facts.COLUMNS:
        targets = getattr(facts, kind)
        variables["QUENDRAL_%s_TARGETS" % kind.upper()] = ";".join(t.name for t in targets)
        for target in targets:
            for column, value in target._asdict().items():
                variables["QUENDRAL_TARGET_%s_%s" % (target.name, column.upper())] = value
    return variables


class Readers(unittest.TestCase):
    def test_both_read_the_same_values(self):
        with tempfile.TemporaryDirectory() as folder:
            fixture = os.path.join(folder, "facts.txt")
            with open(fixture, "w", encoding="utf-8") as f:
                f.write(VALID)
            for what, path in (("the project's", release_facts.FILE), ("the fixture", fixture)):
                with self.subTest(what):
                    variables = python_facts(path)
                    self.assertEqual((0, variables), cmake_facts(path),
                                     "facts: CMake reads %s file as Python does" % what)
            self.assertEqual(('Ünïcode & Co: "quoted" \\ back', "-"),
                             (variables["QUENDRAL_MAKER"],
                              variables["QUENDRAL_TARGET_linux-x86_64_TOOLCHAIN"]))
            facts = release_facts.load(fixture)
            self.assertEqual(["quendral_6.1.0_amd64.deb", "quendral-6.1.0-1.x86_64.rpm"],
                             [release_facts.file_name(facts, name, "6.1.0", "linux-x86_64")
                              for name in ("quendral.deb", "quendral.rpm")])
            with self.assertRaises(release_facts.Failure) as refused:
                release_facts.file_name(facts, "quendral.deb", "6.1.0")
            self.assertIn("needs a Linux target", str(refused.exception))

    def test_both_refuse_malformed_files(self):
        lines = VALID.splitlines()
        cases = [
            ("a fact stated twice", lines + ["product: Other"], "product is stated twice"),
            ("a fact left out", [line for line in lines if not line.startswith("contact")],
             "does not state contact"),
            ("no Windows target", [line for line in lines if not line.startswith("windows")],
             "does not state windows"),
            ("an unknown fact", lines + ["colour: red"], "colour is no fact of the release"),
            ("a target short of a column", lines + ["linux: linux-arm64 aarch64 - arm64"],
             "a linux target has 5 columns (name processor toolchain debian rpm), not 4"),
            ("a target named twice", lines + [lines[-1]], "the target win64 is named twice"),
            ("a list separator", lines + ["summary: one; two"], "not NAME: VALUE"),
            ("a bracket", lines[:2] + ["maker: [Zemblor"] + lines[3:], "not NAME: VALUE"),
            ("a blank after the value", lines[:2] + ["maker: Zemblor "] + lines[3:],
             "not NAME: VALUE"),
            ("no blank after the colon", lines[:2] + ["maker:Zemblor"] + lines[3:],
             "not NAME: VALUE"),
            ("no package file", [line for line in lines if not line.startswith("package")],
             "does not state package"),
            ("a package file without its version", lines + ["package: other.deb other_1.deb"],
             "the other.deb file's name other_1.deb holds {version} not once"),
            ("a package file with its version twice",
             lines + ["package: other.deb other_{version}_{version}.deb"], "not once"),
            ("a placeholder that no reader fills",
             lines + ["package: other.deb other_{version}_{arch}.deb"],
             "holds a placeholder other than {version} {debian_arch} {rpm_arch}"),
            ("a file name of another kind", lines + ["package: other.deb other_{version}.rpm"],
             "the other.deb file's name other_{version}.rpm is no file name ending in .deb"),
            ("a package file named without its kind",
             lines + ["package: other other_{version}.deb"],
             "a package file is named PACKAGE.KIND (quendral.deb), not other"),
        ]
        for what, text, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "facts.txt")
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(text) + "\n")
                with self.assertRaises(release_facts.Failure) as refused:
                    release_facts.load(path)
                self.assertIn(expected, str(refused.exception), "facts: Python refuses")
                status, message = cmake_facts(path)
                self.assertNotEqual(0, status, "facts: CMake refuses %s" % what)
                self.assertIn(expected, message, "facts: CMake says why")


class PackageNames(unittest.TestCase):
    """The collection's patterns of the package file names: they read back the version and the
    architecture of every file the release names, and nothing of another package's."""

    def test_each_file_of_the_release_reads_back(self):
        facts = release_facts.load()
        compiled = {row.name: re.compile(package_names.patterns(row.template)[0])
                    for row in facts.package}
        for row in facts.package:
            kind = row.name.rpartition(".")[2]
            for target in facts.linux:
                for version in ("6.1.0", "6.1.0~rc1", "10.0"):
                    name = release_facts.file_name(facts, row.name, version, target)
                    with self.subTest(name):
                        arch = (getattr(target, {"deb": "debian", "rpm": "rpm"}[kind])
                                if "_arch}" in row.template
                                else {"deb": "all", "rpm": "noarch"}[kind])
                        match = compiled[row.name].fullmatch(name)
                        self.assertIsNotNone(match)
                        self.assertEqual((version + ("-1" if kind == "rpm" else ""), arch),
                                         (match.group("version"), match.group("arch")))
                        self.assertEqual([row.name], [other for other, pattern in
                                                      compiled.items()
                                                      if pattern.fullmatch(name)])

    def test_globs_and_refusals(self):
        cases = [("quendral_{version}_{debian_arch}.deb", "quendral_*_{arch}.deb"),
                 ("quendral-{version}-1.{rpm_arch}.rpm", "quendral-*.{arch}.rpm"),
                 ("quendral-prometheus-{version}-1.noarch.rpm",
                  "quendral-prometheus-*.noarch.rpm")]
        self.assertEqual([glob for _, glob in cases],
                         [package_names.patterns(template)[1] for template, _ in cases])
        for template in ("quendral-{version}.deb", "quendral_{version}_{version}.deb",
                         "quendral_{debian_arch}_{version}.deb"):
            with self.subTest(template), self.assertRaises(release_facts.Failure):
                package_names.patterns(template)

    def test_the_checkouts_copy_is_what_the_facts_give(self):
        done = subprocess.run([sys.executable, os.path.join(release_env.ROOT, "packaging",
                                                            "package_names.py"),
                               "--check", os.path.join(release_env.ROOT, package_names.COPY)],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual((0, b""), (done.returncode, done.stdout))
        with tempfile.TemporaryDirectory() as folder:
            stale = os.path.join(folder, "names.py")
            with open(stale, "w") as f:
                f.write("FILES = {}\n")
            done = subprocess.run([sys.executable, os.path.join(
                release_env.ROOT, "packaging", "package_names.py"), "--check", stale],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
            self.assertEqual(1, done.returncode)
            self.assertIn("make it again with\n    python3 packaging/package_names.py %s"
                          % stale, done.stdout.decode())


if __name__ == "__main__":
    harness.main()
