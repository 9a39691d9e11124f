"""What the audit runs on each host (the collection's quendral_host), against stand-ins: a
quendral that shows what it was given, hangs or prints without end; package managers that
answer, fail or hang; a resolver whose answers the test gives."""
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collection  # noqa: E402,F401
from ansible_collections.zemblor.quendral.plugins.module_utils import (  # noqa: E402
    quendral_host, quendral_lookups, quendral_packages)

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


def write(folder, name, text, mode=0o755):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def gone(pid_file):
    """Whether the process whose PID the file holds has ended (and been reaped, or is a
    zombie that nothing runs any more)."""
    with open(pid_file) as f:
        pid = int(f.read())
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def on_path(self, **programs):
        """A PATH of this folder only, with these stand-in programs ({name: script})."""
        for name, script in programs.items():
            write(self.folder, name, script)
        patch = mock.patch.dict(os.environ, {"PATH": self.folder})
        patch.start()
        self.addCleanup(patch.stop)


class Runs(Folder):
    def test_each_name_is_one_argument_and_output_stays_text(self):
        tool = write(self.folder, "quendral", STAND_IN)
        marker = os.path.join(self.folder, "marker")
        names = ["db; touch " + marker, "", "a b", "latin"]
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=socket.gaierror):
            found = quendral_host.probe(names, 10, path=tool)
        self.assertEqual([None] * 5, [r["entry"] for r in found["runs"]])
        self.assertEqual([(None, 0, "[0]\n"), (names[0], 0, "[1]\n[%s]\n" % names[0]),
                          ("", 0, "[1]\n[]\n"), ("a b", 0, "[1]\n[a b]\n"),
                          ("latin", 0, "caf\ufffd\n")],
                         [(r["item"], r["rc"], r["stdout"]) for r in found["runs"]])
        self.assertFalse(os.path.exists(marker))

    def test_a_run_is_stopped_at_the_time_limit_and_the_cap_with_all_it_started(self):
        tool = write(self.folder, "quendral", STAND_IN)
        cases = [
            ("a tool that hangs", "hang", 1, 1 << 20, quendral_host.TIMED_OUT, 0),
            ("a tool that prints without end", "endless", 300, 4096, quendral_host.CUT, 4096),
            ("a tool that writes exactly the cap: whole, not cut", "exact", 300, 4096, 0,
             4096),
            ("a tool that closes its output and goes on", "closed", 1, 1 << 20,
             quendral_host.TIMED_OUT, 0),
        ]
        for what, name, limit, cap, status, kept in cases:
            with self.subTest(what):
                code, data, error = quendral_host.run_tool(tool, [name], limit, cap)
                self.assertEqual((status, kept, ""), (code, len(data), error))
                if name != "exact":
                    self.assertTrue(gone(os.path.join(self.folder, "tool.pid")))
        self.assertTrue(gone(os.path.join(self.folder, "child.pid")))

    def test_a_tool_that_cannot_run_is_a_reason(self):
        tool = write(self.folder, "quendral", STAND_IN, mode=0o644)
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=socket.gaierror):
            found = quendral_host.probe(["db.test"], 10, path=tool)
        self.assertEqual([(None, "%s could not be run: Permission denied" % tool)] * 2,
                         [(r["rc"], r["error"]) for r in found["runs"]])
        # A name no program can be given is that run's reason; the other runs are whole.
        os.chmod(tool, 0o755)
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=socket.gaierror):
            found = quendral_host.probe(["a\0b", "db.test"], 10, path=tool)
        self.assertEqual([(0, ""), (None, "%s could not be run: embedded null byte" % tool),
                          (0, "")], [(r["rc"], r["error"]) for r in found["runs"]])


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


def resolver(forward, reverse, asked=None):
    """Stand-ins for gethostbyname_ex and gethostbyaddr answering from forward ({name bytes:
    entry}) and reverse ({address: name}), each noting what it was asked in asked."""
    asked = [] if asked is None else asked

    def by_name(name):
        asked.append(name)
        if name not in forward:
            raise socket.gaierror(-2, "Name or service not known")
        return forward[name]

    def by_address(address):
        asked.append(address)
        if address not in reverse:
            raise socket.herror(1, "Unknown host")
        if isinstance(reverse[address], BaseException):
            raise reverse[address]
        return reverse[address], [], [address]

    return (mock.patch.object(socket, "gethostbyname_ex", side_effect=by_name),
            mock.patch.object(socket, "gethostbyaddr", side_effect=by_address))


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
            run = quendral_host.probe(["db.test"], 10, path=tool)["runs"][1]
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

    def test_every_distinct_address_of_the_entry_is_taken_round_the_trip(self):
        addresses = ["192.0.2.20", "192.0.2.21", "192.0.2.22", "192.0.2.23", "192.0.2.21"]
        forward = {b"lb.test": ("lb.test", [], addresses),
                   b"moved.test": ("moved.test", [], ["192.0.2.99"]),
                   b"tab\there.test": ("tab\there.test", [], ["192.0.2.23"])}
        reverse = {"192.0.2.20": "lb.test", "192.0.2.21": "moved.test",
                   "192.0.2.22": "gone.test", "192.0.2.23": "tab\there.test"}
        by_name, by_address = resolver(forward, reverse)
        with by_name, by_address:
            entry, names = quendral_lookups.lookups(b"lb.test", [], 5)
        self.assertEqual(([("192.0.2.20", "lb.test", addresses, "confirmed"),
                           ("192.0.2.21", "moved.test", ["192.0.2.99"], "elsewhere"),
                           ("192.0.2.22", "gone.test", [], "unresolved-name"),
                           ("192.0.2.23", "tab\\x09here.test", ["192.0.2.23"], "confirmed")],
                          {}),
                         ([(t["address"], t["interface_name"], t["resolves_to"], t["round_trip"])
                           for t in entry["round_trips"]], names))
        reverse.pop("192.0.2.23")
        by_name, by_address = resolver(forward, reverse)
        with by_name, by_address:
            entry, _ = quendral_lookups.lookups(b"lb.test", [], 5)
        self.assertEqual({"address": "192.0.2.23", "interface_name": None, "resolves_to": [],
                          "round_trip": "unresolved-address"}, entry["round_trips"][3])

    def test_a_resolver_that_does_not_answer_in_time(self):
        def slow(name):
            if name in (b"hang.test", "192.0.2.30"):
                time.sleep(30)
            if name == b"slow-reverse.test":
                return ("slow-reverse.test", [], ["192.0.2.30"])
            raise socket.gaierror(-2, "Name or service not known")

        late = {"error": "no answer from the resolver within 1 s"}
        cases = [
            ("the name", b"hang.test", [b"gone.test"], late, {"gone.test": late}),
            ("an interface name", b"gone.test", [b"hang.test", b"late.test"], None,
             {"hang.test": late, "late.test": late}),
            ("a reverse lookup", b"slow-reverse.test", [], late, {}),
        ]
        for what, asked, interface_names, entry, names in cases:
            with self.subTest(what), \
                    mock.patch.object(socket, "gethostbyname_ex", side_effect=slow), \
                    mock.patch.object(socket, "gethostbyaddr", side_effect=slow):
                self.assertEqual((entry, names),
                                 quendral_lookups.lookups(asked, interface_names, 1))

    def test_names_as_the_report_prints_them(self):
        with mock.patch.object(socket, "gethostbyname_ex",
                               return_value=("tab\there.test", ["caf\udce9.test"], [])):
            self.assertEqual({"host_name": "tab\\x09here.test", "aliases": ["caf\ufffd.test"],
                              "addresses": [], "round_trips": []},
                             quendral_lookups.lookups(b"x", [], 5)[0])
        # What Python does with a Latin-1 name in an entry: the name is there, unreadable. So
        # the entry is unknown, whether the name is in its own or in an address's reverse one.
        latin = UnicodeDecodeError("utf-8", b"caf\xe9.test", 3, 4, "invalid continuation byte")
        by_name, by_address = resolver({b"x": ("x", [], ["192.0.2.40"])},
                                       {"192.0.2.40": latin})
        with by_name, by_address:
            self.assertEqual({"error": "the resolver's reverse entry for 192.0.2.40 holds a name"
                                       " that is no UTF-8"},
                             quendral_lookups.lookups(b"x", [], 5)[0])
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=latin):
            self.assertEqual(({"error": "the resolver's entry holds a name that is no UTF-8"},
                              {"y": {"error": "the resolver's entry holds a name that is no"
                                              " UTF-8"}}),
                             quendral_lookups.lookups(b"x", [b"y"], 5))


if __name__ == "__main__":
    unittest.main(verbosity=2)
