"""The release's facts as its two readers take them: CMake (cmake/release_facts.cmake) and
Python (packaging/release_facts.py, for the recipe and its generators) read the same values
from the project's file and from a fixture of awkward but valid lines, and both refuse the same
malformed files."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import release_env  # noqa: E402

sys.path.insert(0, os.path.join(release_env.ROOT, "packaging"))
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


if __name__ == "__main__":
    harness.main()
