"""The report reader against the reports the tool's other tests hold, and real runs."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[:0] = [os.path.dirname(HERE), os.path.join(ROOT, "tests", "e2e")]
import harness  # noqa: E402
from harness import BANNER, entry, line, not_found, other  # noqa: E402
from hosts_fixture import ALPHA, LOCAL, LONE, HostsFileTest  # noqa: E402
from quendral_reader.report import parse_report  # noqa: E402

NO_WARNINGS = {"unresolved_addresses": 0, "unresolved_names": 0, "mismatched_names": 0}


def text(data):
    """Report bytes as the command module hands them over: UTF-8 text."""
    return data.decode("utf-8", "surrogateescape")


def found(host_name, addresses, aliases=(), asked="h", computer="ws01", **warnings):
    return {"asked": asked, "failure": None, "computer": computer, "host_name": host_name,
            "address_type": 2, "address_length": 4, "aliases": list(aliases),
            "addresses": addresses, "warnings": dict(NO_WARNINGS, **warnings)}


def ok(address, name):
    return {"address": address, "interface_name": name, "verdict": "ok", "resolves_to": address}


def mismatched(address, name, first):
    return {"address": address, "interface_name": name, "verdict": "mismatched-name",
            "resolves_to": first}


def unresolved_name(address, name):
    return {"address": address, "interface_name": name, "verdict": "unresolved-name",
            "resolves_to": None}


def unknown(address):
    return {"address": address, "interface_name": None, "verdict": "unresolved-address",
            "resolves_to": None}


def failed(failure, asked="h", computer="ws01"):
    record = found(None, [], asked=asked, computer=computer)
    record.update(failure=failure, address_type=None, address_length=None)
    return record


HEAD_H = (b"ws01 looking up host info for h\nHost Name:      h\nAddress Type:   2\n"
          b"Address Length: 4\nAliases:            \n\rAddresses:      ")
LONG_NAME = "a-name-of-forty-one-characters-for-a-test"

# The scripted report tests' outputs (tests/report_test.cpp), after the banner, as they stand
# there: asked name, report, record.
SCRIPTED = [
    ("the sample run: round trip, mismatch, no reverse entry", "alpha",
     b"ws01 looking up host info for alpha\nHost Name:      alpha\nAddress Type:   2\n"
     b"Address Length: 4\nAliases:            \nalpha-srv\n                    \r"
     b"Addresses:      192.0.2.10       alpha                                    +"
     b"\n                192.0.2.11       alpha-if2                                - 192.0.2.99"
     b"       \n                192.0.2.12       <Unknown>\n                \r"
     b"WARNING: 1 Addresses could not be resolved back to names\n"
     b"WARNING: 1 Interface Names did not resolve back to the correct address\n",
     found("alpha", [ok("192.0.2.10", "alpha"),
                     mismatched("192.0.2.11", "alpha-if2", "192.0.2.99"),
                     unknown("192.0.2.12")], ["alpha-srv"], asked="alpha",
           unresolved_addresses=1, mismatched_names=1)),
    ("an interface name that does not resolve", "h",
     HEAD_H + b"192.0.2.1        gone.test                                ???\n                \r"
     b"WARNING: 1 Interface Names could not be resolved back to addresses\n",
     found("h", [unresolved_name("192.0.2.1", "gone.test")], unresolved_names=1)),
    ("the mismatch's address in 16 columns", "h",
     HEAD_H + b"192.0.2.1        h.test                                   - 198.51.100.7 "
     b"    \n                \rWARNING: 1 Interface Names did not resolve back to the correct"
     b" address\n",
     found("h", [mismatched("192.0.2.1", "h.test", "198.51.100.7")], mismatched_names=1)),
    ("an empty address list", "h", HEAD_H + b"\r", found("h", [])),
    ("aliases: the first at the margin, each later one after 20 blanks", "h",
     b"ws01 looking up host info for h\nHost Name:      h.test\nAddress Type:   2\n"
     b"Address Length: 4\nAliases:            \n"
     b"a1\n                    a2\n                    a3\n                    \r"
     b"Addresses:      \r",
     found("h.test", [], ["a1", "a2", "a3"])),
    ("no name: the local computer, a re-lookup that fails", None,
     b"Looking up Local Host info for ws01.test\nHost Name:      ws01.test\nAddress Type:   2\n"
     b"Address Length: 4\nAliases:            \n\rAddresses:      "
     b"192.0.2.5        ws01.test                                +\n                "
     b"Failed to Re-Lookup host entry for (null)\n",
     dict(found("ws01.test", [ok("192.0.2.5", "ws01.test")], asked=None,
                computer="ws01.test"), failure="relookup-failed")),
    ("no name, local computer unknown", None,
     b"Looking up Local Host info for ws01\nFailed to Lookup host entry for (null)\n",
     failed("not-found", asked=None)),
    ("an empty name is a name", "",
     b"ws01 looking up host info for \nFailed to Lookup host entry for \n",
     failed("not-found", asked="")),
    ("re-lookup fails mid-walk: no closing carriage return, no warnings", "h",
     HEAD_H + b"192.0.2.1        <Unknown>\n                Failed to Re-Lookup host entry for h\n",
     dict(found("h", [unknown("192.0.2.1")]), failure="relookup-failed")),
    ("rotating answers: one address twice", "h",
     HEAD_H + b"192.0.2.1        one.test                                 +\n                "
     b"192.0.2.1        one.test                                 +\n                \r",
     found("h", [ok("192.0.2.1", "one.test")] * 2)),
    ("all three warnings, in their fixed order", "h",
     HEAD_H + b"192.0.2.1        m.test                                   - 192.0.2.77       "
     b"\n                192.0.2.2        lost.test                                ???"
     b"\n                192.0.2.3        <Unknown>\n                \r"
     b"WARNING: 1 Addresses could not be resolved back to names\n"
     b"WARNING: 1 Interface Names could not be resolved back to addresses\n"
     b"WARNING: 1 Interface Names did not resolve back to the correct address\n",
     found("h", [mismatched("192.0.2.1", "m.test", "192.0.2.77"),
                 unresolved_name("192.0.2.2", "lost.test"), unknown("192.0.2.3")],
           unresolved_addresses=1, unresolved_names=1, mismatched_names=1)),
    ("a 255-byte reverse name", "h",
     HEAD_H + b"192.0.2.1        " + b"n" * 255 + b" +\n                \r",
     found("h", [ok("192.0.2.1", "n" * 255)])),
    ("a name longer than 40 columns pushes the verdict right", "h",
     HEAD_H + b"192.0.2.1        " + LONG_NAME.encode() + b" +\n                \r",
     found("h", [ok("192.0.2.1", LONG_NAME)])),
    ("control bytes in names stay escaped", "h\r\x07",
     b"ws\\x1b[2J looking up host info for h\\x0d\\x07\nHost Name:      h\\x1b]0;x\\x07\n"
     b"Address Type:   2\nAddress Length: 4\nAliases:            \n"
     b"evil\\x0dWARNING: forged\\x0a\n                    caf\xc3\xa9\n                    \r"
     b"Addresses:      192.0.2.1        if\\x0a\\x7f                               +"
     b"\n                \r",
     found("h\\x1b]0;x\\x07", [ok("192.0.2.1", "if\\x0a\\x7f")],
           ["evil\\x0dWARNING: forged\\x0a", "caf\u00e9"], asked="h\r\x07",
           computer="ws\\x1b[2J")),
    ("gethostname fails: the local name is empty", "h",
     b" looking up host info for h\nFailed to Lookup host entry for h\n",
     failed("not-found", computer="")),
]

# The end-to-end tests' reports, from their builders and fixtures.
BUILT = [
    ("the hosts file's alpha.test", "alpha.test", harness.header(b"alpha.test") + ALPHA,
     found("alpha.test", [ok("192.0.2.10", "alpha.test"),
                          mismatched("192.0.2.11", "alpha.test", "192.0.2.10"),
                          mismatched("192.0.2.12", "alpha.test", "192.0.2.10")],
           ["alpha-srv.test"], asked="alpha.test", mismatched_names=2)),
    ("the hosts file's lone.test", "lone.test", harness.header(b"lone.test") + LONE,
     found("lone.test", [ok("203.0.113.7", "lone.test")], asked="lone.test")),
    ("the local computer", None, LOCAL,
     found("ws01", [ok("198.51.100.5", "ws01")], ["ws01.test"], asked=None)),
    ("an unknown host", "unknown.test", not_found(b"unknown.test"),
     failed("not-found", asked="unknown.test")),
    ("built: an escaped 40-column interface name and a mismatch", "e\x1b.test",
     harness.header(b"e\x1b.test") + entry(b"e\x1b.test", [b"x\x7f"])
     + line(b"203.0.113.9", b"i" * 36 + b"\x01", other(b"203.0.113.1"))
     + line(b"203.0.113.10") + b"\r"
     + b"WARNING: 1 Addresses could not be resolved back to names\n"
     + b"WARNING: 1 Interface Names did not resolve back to the correct address\n",
     found("e\\x1b.test", [mismatched("203.0.113.9", "i" * 36 + "\\x01", "203.0.113.1"),
                           unknown("203.0.113.10")], ["x\\x7f"], asked="e\x1b.test",
           unresolved_addresses=1, mismatched_names=1)),
]


class ParsesTheProjectsReports(harness.ReportTest):
    def check(self, cases, banner=b""):
        for what, asked, report, record in cases:
            with self.subTest(what):
                self.assertEqual(record, parse_report(text(banner + report), asked))

    def test_scripted_reports(self):
        self.check(SCRIPTED, BANNER)

    def test_end_to_end_reports(self):
        self.check(BUILT)

    def test_every_cut_short_report_is_unparsed_and_kept(self):
        for what, asked, report, _ in SCRIPTED:
            whole = text(BANNER + report)
            for end in range(len(whole)):
                record = parse_report(whole[:end], asked)
                self.assertEqual(("unparsed", whole[:end]), (record["failure"], record["raw"]),
                                 "%s, cut after %d characters" % (what, end))

    def test_what_is_not_a_complete_report(self):
        sample = text(BANNER + SCRIPTED[0][2])
        cases = [
            ("another program", "alpha", "Usage: other-tool [options]\n", 0),
            ("another host's report", "beta", sample, 0),
            ("the local report for a name", "alpha",
             sample.replace("ws01 looking up host info for alpha", "Looking up Local Host info"
                            " for ws01"), 0),
            ("text after the warnings", "alpha", sample + "more\n", 0),
            ("warnings that miscount the lines", "alpha",
             sample.replace("WARNING: 1 Addresses", "WARNING: 2 Addresses"), 0),
            ("warnings out of order", "alpha",
             sample.replace("WARNING: 1 Addresses could not be resolved back to names\n", "")
             + "WARNING: 1 Addresses could not be resolved back to names\n", 0),
            ("a verdict that is none", "alpha", sample.replace(" +\n", " *\n"), 0),
            ("an address column that is no address", "alpha",
             sample.replace("192.0.2.12 ", "192.0.2.x  "), 0),
            ("the start-up failure", None, "\n Quendral utility - Zemblor Systems Inc.\n\n"
             "Failed to Initialize Winsock\n", 255),
            ("a whole report with the write failure's status", "alpha", sample, 1),
        ]
        for what, asked, report, status in cases:
            with self.subTest(what):
                record = parse_report(report, asked, status)
                self.assertEqual(("unparsed", report), (record["failure"], record["raw"]))
                self.assertTrue(record["reason"])

    def test_runs_stopped_by_the_host(self):
        cases = [
            ("at the time limit", 124, "timed-out", "stopped at the time limit"),
            ("once it wrote more than 1 MiB", 125, "unparsed",
             "cut after 1048576 bytes: more output than any report has"),
        ]
        report = text(BANNER) + "ws01 looking up host info for hang.test\n"
        for what, status, failure, reason in cases:
            with self.subTest(what):
                record = parse_report(report, "hang.test", status)
                self.assertEqual((failure, reason, report),
                                 (record["failure"], record["reason"], record["raw"]))


class ParsesRealRuns(HostsFileTest):
    """The built binary through the C library's resolver and a hosts file of the test's own."""

    def test_real_runs(self):
        for what, asked, _, record in BUILT[:4]:
            with self.subTest(what):
                done = harness.run_tool([] if asked is None else [asked],
                                        env=harness.nss_environment(self.hosts),
                                        stdout=subprocess.PIPE, timeout=60)
                self.assertEqual(record, parse_report(text(done.stdout), asked, done.returncode))


if __name__ == "__main__":
    if harness.NSS_WRAPPER is None:
        harness.skip(harness.NSS_WRAPPER_MISSING)
    harness.tool()
    harness.main()
