"""What the probe module asks of a host beside quendral's runs (the collection's quendral_host,
and the package chooser's questions, quendral_packages): package managers that answer, fail or
hang. The runs themselves are the reader's (reader/tests/runner_test.py)."""
import os
import socket
import sys
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "..", "reader", "tests")]
import collection  # noqa: E402,F401
from stand_ins import Folder  # noqa: E402
from ansible_collections.zemblor.quendral.plugins.module_utils import (  # noqa: E402
    quendral_host, quendral_packages)


class PackageManagers(Folder):
    """The package chooser's questions on the host (quendral_packages.package_facts)."""

    def test_the_family_from_the_commands_on_path(self):
        answer = "#!/bin/sh\ncase \"$*\" in *print-architecture*|*_arch*) echo arm64 ;;" \
                 " *) printf 'installed 6.0.9' ;; esac\n"
        rpm = "#!/bin/sh\ncase \"$*\" in *_arch*) echo aarch64 ;; *) echo 6.0.9-1 ;; esac\n"
        cases = [
            ("dpkg-query: Debian family, whatever else is there",
             {"dpkg": answer, "dpkg-query": answer, "rpm": rpm, "dnf": rpm},
             ("debian", "arm64", "6.0.9", "6.0.9")),
            ("rpm and dnf: RPM family", {"rpm": rpm, "dnf": rpm},
             ("rpm", "aarch64", "6.0.9-1", "6.0.9-1")),
            ("rpm without dnf: neither", {"rpm": rpm}, ("", "", "", "")),
            ("nothing", {}, ("", "", "", "")),
        ]
        for what, programs, expected in cases:
            with self.subTest(what):
                for name in os.listdir(self.folder):
                    os.unlink(os.path.join(self.folder, name))
                self.on_path(**programs)
                facts = quendral_packages.package_facts(packages=["quendral-prometheus"])
                self.assertEqual(expected + ("",), (
                    facts["family"], facts["arch"], facts["version"],
                    facts["installed"]["quendral-prometheus"], facts["error"]))
                # Asked of quendral alone, the answer is the probe's, without "installed".
                self.assertNotIn("installed", quendral_packages.package_facts())

    def test_package_managers_that_fail_become_reasons(self):
        cases = [
            ("not installed", "#!/bin/sh\n[ \"$1\" = -W ] && exit 1; echo amd64\n", ""),
            ("hangs", "#!/bin/sh\nexec /bin/sleep 300\n", "dpkg did not answer within 1 s"),
            ("fails", "#!/bin/sh\necho 'database locked' >&2; exit 2\n",
             "dpkg failed with status 2: database locked"),
        ]
        for what, script, error in cases:
            with self.subTest(what):
                self.on_path(**{"dpkg": script, "dpkg-query": script})
                facts = quendral_packages.package_facts(limit=1)
                self.assertEqual(("debian", "", error), (facts["family"], facts["version"],
                                                         facts["error"]))


class Probe(Folder):
    def test_the_runs_follow_where_quendral_is_found(self):
        # No quendral on PATH: its facts and no runs, as the controller's check of the answer
        # expects; then the one on PATH, for the host itself and each name.
        self.on_path()
        self.assertEqual({"path": "", "family": "", "arch": "", "version": "", "error": "",
                          "runs": []}, quendral_host.probe(["db.test"], 10))
        self.on_path(quendral="#!/bin/sh\nprintf '%s' \"$*\"\n")
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=socket.gaierror):
            found = quendral_host.probe(["db.test"], 10)
        self.assertEqual((os.path.join(self.folder, "quendral"),
                          [(None, 0, ""), ("db.test", 0, "db.test")]),
                         (found["path"], [(r["item"], r["rc"], r["stdout"])
                                          for r in found["runs"]]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
