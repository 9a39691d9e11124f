"""The runs of quendral on a host (runner, runs), against stand-ins: a quendral that shows what
it was given, hangs or prints without end, and a resolver whose answers the test gives."""
import os
import socket
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stand_ins import Folder, gone, resolver, write  # noqa: E402
from quendral_reader import runner  # noqa: E402
from quendral_reader.runs import runs  # noqa: E402

BANNER = "\n Quendral utility - Zemblor Systems Inc.\n\n"
# Prints its arguments, one per line between brackets; "hang", "endless" and "closed" note their
# PID (and a child's) in the folder, then sleep past the limit, print without end, or close
# their output and sleep past the limit; "latin" writes a byte that is no UTF-8.
STAND_IN = r"""#!/bin/sh
here=$(dirname "$0")
case "$1" in
  hang) sleep 300 & echo $! >"$here/child.pid"; echo $$ >"$here/tool.pid"; exec sleep 300 ;;
  endless) echo $$ >"$here/tool.pid"; exec yes 'no end' ;;
  closed) echo $$ >"$here/tool.pid"; exec >&-; exec sleep 300 ;;
  latin) printf 'caf\351\n'; exit 0 ;;
  exact) head -c 4096 /dev/zero; exit 0 ;;
esac
printf '[%s]\n' "$#" "$@"
"""
# A report of db.test whose one address leads, through its interface name, to another first.
MISMATCH = BANNER + (
    "ws01 looking up host info for db.test\nHost Name:      db.test\nAddress Type:   2\n"
    "Address Length: 4\nAliases:            \n\rAddresses:      192.0.2.11       "
    "%-40s - %-16s \n                \r"
    "WARNING: 1 Interface Names did not resolve back to the correct address\n"
    % ("db-b.test", "192.0.2.10"))


class Runs(Folder):
    def test_each_name_is_one_argument_and_output_stays_text(self):
        tool = write(self.folder, "quendral", STAND_IN)
        marker = os.path.join(self.folder, "marker")
        names = ["db; touch " + marker, "", "a b", "latin"]
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=socket.gaierror):
            found = runs(tool, names, 10)
        self.assertEqual([None] * 5, [r["entry"] for r in found])
        self.assertEqual([(None, 0, "[0]\n"), (names[0], 0, "[1]\n[%s]\n" % names[0]),
                          ("", 0, "[1]\n[]\n"), ("a b", 0, "[1]\n[a b]\n"),
                          ("latin", 0, "caf\ufffd\n")],
                         [(r["item"], r["rc"], r["stdout"]) for r in found])
        self.assertFalse(os.path.exists(marker))

    def test_a_run_is_stopped_at_the_time_limit_and_the_cap_with_all_it_started(self):
        tool = write(self.folder, "quendral", STAND_IN)
        cases = [
            ("a tool that hangs", "hang", 1, 1 << 20, runner.TIMED_OUT, 0),
            ("a tool that prints without end", "endless", 300, 4096, runner.CUT, 4096),
            ("a tool that writes exactly the cap: whole, not cut", "exact", 300, 4096, 0,
             4096),
            ("a tool that closes its output and goes on", "closed", 1, 1 << 20,
             runner.TIMED_OUT, 0),
        ]
        for what, name, limit, cap, status, kept in cases:
            with self.subTest(what):
                code, data, error = runner.run_tool(tool, [name], limit, cap)
                self.assertEqual((status, kept, ""), (code, len(data), error))
                if name != "exact":
                    self.assertTrue(gone(os.path.join(self.folder, "tool.pid")))
        self.assertTrue(gone(os.path.join(self.folder, "child.pid")))

    def test_a_tool_that_cannot_run_is_a_reason(self):
        tool = write(self.folder, "quendral", STAND_IN, mode=0o644)
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=socket.gaierror):
            found = runs(tool, ["db.test"], 10)
        self.assertEqual([(None, "%s could not be run: Permission denied" % tool)] * 2,
                         [(r["rc"], r["error"]) for r in found])
        # A name no program can be given is that run's reason; the other runs are whole.
        os.chmod(tool, 0o755)
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=socket.gaierror):
            found = runs(tool, ["a\0b", "db.test"], 10)
        self.assertEqual([(0, ""), (None, "%s could not be run: embedded null byte" % tool),
                          (0, "")], [(r["rc"], r["error"]) for r in found])


class Entries(Folder):
    def test_the_entries_of_the_name_and_of_each_interface_name_that_led_elsewhere(self):
        tool = write(self.folder, "quendral", "#!/bin/sh\nprintf '%s'\n"
                     % MISMATCH.replace("\\", "\\\\").replace("%", "%%"))
        forward = {b"db.test": ("db.test", ["db-alias.test"], ["192.0.2.10", "192.0.2.11"]),
                   b"db-b.test": ("db-b.test", [], ["192.0.2.10", "192.0.2.11"])}
        asked = []
        by_name, by_address = resolver(forward, {"192.0.2.10": "db.test",
                                                 "192.0.2.11": "db-b.test"}, asked)
        with by_name, by_address, mock.patch.object(socket, "gethostname", return_value="ws01"):
            run = runs(tool, ["db.test"], 10)[1]
        # Each name once in a run: db-b.test's entry serves its round trip and the printed line.
        self.assertEqual([b"ws01", b"db.test", "192.0.2.10", "192.0.2.11", b"db-b.test"], asked)
        self.assertEqual({"host_name": "db.test", "aliases": ["db-alias.test"],
                          "addresses": ["192.0.2.10", "192.0.2.11"],
                          "round_trips": [
                              {"address": "192.0.2.10", "interface_name": "db.test",
                               "resolves_to": ["192.0.2.10", "192.0.2.11"],
                               "round_trip": "confirmed"},
                              {"address": "192.0.2.11", "interface_name": "db-b.test",
                               "resolves_to": ["192.0.2.10", "192.0.2.11"],
                               "round_trip": "confirmed"}]}, run["entry"])
        self.assertEqual({"db-b.test": {"host_name": "db-b.test", "aliases": [],
                                        "addresses": ["192.0.2.10", "192.0.2.11"]}},
                         run["names"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
