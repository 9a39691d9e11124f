"""The reader's copies (packaging/copy_reader.py): the collection's committed copy is the
reader's, and the step makes a copy the reader's whatever stood there, and says how one
differs."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COPY_READER = os.path.join(ROOT, "packaging", "copy_reader.py")
SOURCE = os.path.join(ROOT, "reader", "quendral_reader")
FILES = ["__init__.py", "lookups.py", "records.py", "report.py", "runner.py", "runs.py"]


def step(*arguments):
    done = subprocess.run([sys.executable, COPY_READER, *arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def tree(folder):
    """{path: (mode, bytes)} of every file and folder below folder."""
    found = {}
    for where, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(where, name)
            data = None
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    data = f.read()
            found[os.path.relpath(path, folder)] = (os.stat(path).st_mode & 0o7777, data)
    return found


class Copies(unittest.TestCase):
    def test_the_collections_copy_is_the_readers(self):
        status, _, errors = step("--check", os.path.join(ROOT, "fleet", "plugins",
                                                         "module_utils"))
        self.assertEqual(0, status, errors)

    def test_the_step_makes_a_copy_the_readers_whatever_stood_there(self):
        expected = {"quendral_reader": (0o755, None)}
        for name in FILES:
            with open(os.path.join(SOURCE, name), "rb") as f:
                expected["quendral_reader/" + name] = (0o644, f.read())
        with tempfile.TemporaryDirectory() as dest:
            target = os.path.join(dest, "quendral_reader")
            os.makedirs(os.path.join(target, "__pycache__"))
            with open(os.path.join(target, "gone.py"), "w") as f:
                f.write("OLD = 1\n")
            with open(os.path.join(target, "report.py"), "w") as f:
                f.write("OLD = 1\n")
            os.chmod(target, 0o700)
            status, output, errors = step("--check", dest)
            self.assertEqual((1, ""), (status, output))
            self.assertIn("\n  %s/gone.py: the reader has no such file\n" % target, errors)
            self.assertIn("\n  %s/lookups.py is missing\n" % target, errors)
            self.assertIn("\n  %s/report.py differs from %s/report.py\n" % (target, SOURCE),
                          errors)
            self.assertTrue(errors.endswith("Make it the reader's: python3 "
                                            "packaging/copy_reader.py %s\n" % dest), errors)
            self.assertEqual((0, "", ""), step(dest))
            self.assertEqual(expected, tree(dest))
            # What Python leaves beside an imported copy is no difference.
            os.makedirs(os.path.join(target, "__pycache__"))
            self.assertEqual((0, "", ""), step("--check", dest))
            shutil.rmtree(target)
            status, _, errors = step("--check", dest)
            self.assertEqual(1, status)
            self.assertIn("  %s is missing\n" % target, errors)

    def test_a_destination_that_is_no_folder_is_refused(self):
        with tempfile.TemporaryDirectory() as dest:
            missing = os.path.join(dest, "none")
            self.assertEqual((1, "", "copy_reader.py: %s is no folder\n" % missing),
                             step(missing))
            self.assertEqual([], os.listdir(dest))


if __name__ == "__main__":
    unittest.main(verbosity=2)
