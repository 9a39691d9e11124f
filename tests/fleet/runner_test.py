"""The program the fleet audit runs on each host (fleet/files/run_quendral.py), against a
stand-in quendral that shows what it was given: each name one argument, no shell, a time
limit per run, output that is no UTF-8."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet", "files",
                      "run_quendral.py")
# Prints its arguments, one per line between brackets; "hang" sleeps past the limit, "latin"
# writes a byte that is no UTF-8.
STAND_IN = """#!/bin/sh
case "$1" in
  hang) exec /bin/sleep 30 ;;
  latin) printf 'caf\\351\\n'; exit 0 ;;
esac
printf '[%s]\\n' "$#" "$@"
"""


def run_runner(folder, *arguments):
    with open(RUNNER) as f:
        code = f.read()
    done = subprocess.run([sys.executable, "-c", code, *arguments], stdout=subprocess.PIPE,
                          env={"PATH": folder}, cwd=folder, timeout=60, check=True)
    return json.loads(done.stdout)


class Runner(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_each_name_is_one_argument_and_each_run_is_bounded(self):
        path = os.path.join(self.folder.name, "quendral")
        with open(path, "w") as f:
            f.write(STAND_IN)
        os.chmod(path, 0o755)
        marker = os.path.join(self.folder.name, "marker")
        found = run_runner(self.folder.name, "1", "db; touch " + marker, "", "a b", "hang",
                           "latin")
        self.assertEqual((path, "", ""), (found["path"], found["arch"], found["package"]))
        self.assertEqual([(None, 0, "[0]\n"), ("db; touch " + marker, 0,
                                               "[1]\n[db; touch %s]\n" % marker),
                          ("", 0, "[1]\n[]\n"), ("a b", 0, "[1]\n[a b]\n"), ("hang", 124, ""),
                          ("latin", 0, "caf\ufffd\n")],
                         [(r["item"], r["rc"], r["stdout"]) for r in found["runs"]])
        self.assertFalse(os.path.exists(marker))
        self.assertLess(found["runs"][4]["seconds"], 10)

    def test_no_quendral_runs_nothing(self):
        self.assertEqual({"path": "", "arch": "", "package": "", "runs": []},
                         run_runner(self.folder.name, "1", "db.test"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
