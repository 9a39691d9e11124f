"""The fleet audit's decisions and results on the controller, host by host: what to install in
which package manager's order, how a host's answer becomes its status through each address's
round trip, answers of the wrong shape, the disagreements over a name, the findings, the CSV
and the summary."""
import copy
import csv
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import collection  # noqa: E402,F401
from ansible_collections.zemblor.quendral.plugins.filter import quendral as q  # noqa: E402
from ansible_collections.zemblor.quendral.plugins.module_utils import (  # noqa: E402
    quendral_packages as versions)
from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_reader import (  # noqa
    lookups)
from ansible_collections.zemblor.quendral.plugins.plugin_utils import (  # noqa: E402
    quendral_plans, quendral_render, quendral_results)

BANNER = "\n Quendral utility - Zemblor Systems Inc.\n\n"
DEB = "/dist/quendral_6.1.0_amd64.deb"
RPM = "/dist/quendral-6.1.0-1.x86_64.rpm"
PACKAGES = [DEB, "/dist/quendral_6.1.0_arm64.deb", "/dist/quendral_6.0.9_amd64.deb", RPM,
            "/dist/quendral-6.1.0-1.aarch64.rpm", "/dist/quendral-6.0.9-1.x86_64.rpm",
            "/dist/quendral-prometheus_6.1.0_all.deb",
            "/dist/quendral-prometheus-6.1.0-1.noarch.rpm"]
NAMES = ["db.test"]


def answer(path="/usr/bin/quendral", family="debian", arch="amd64", version="6.1.0", error="",
           runs=None):
    """What the probe module answers on a host; by default, db.test as most hosts see it."""
    if runs is None:
        runs = [OWN, sees("192.0.2.50")] if path else []
    return {"changed": False, "path": path, "family": family, "arch": arch, "version": version,
            "error": error, "runs": list(runs)}


def run(asked, text, rc=0, entry=None, names=None, error=""):
    return {"item": asked, "rc": rc, "stdout": text, "seconds": 0.01, "error": error,
            "entry": entry, "names": names or {}}


def entry(host_name, *addresses, aliases=(), trips=None):
    """A resolver's entry as the probe gives it for a name asked: every distinct address's
    round trip, each confirmed through host_name unless trips ({address: (interface name,
    addresses it resolves to)}) says otherwise."""
    trips = trips or {}
    round_trips = []
    for address in dict.fromkeys(addresses):
        name, resolves_to = trips.get(address, (host_name, list(addresses)))
        round_trips.append({"address": address, "interface_name": name,
                            "resolves_to": list(resolves_to),
                            "round_trip": lookups.round_trip_of(address, name, resolves_to)})
    return {"host_name": host_name, "aliases": list(aliases), "addresses": list(addresses),
            "round_trips": round_trips}


def report(asked, lines, host_name=None):
    """A complete report with these (address, verdict text) lines and the warnings they
    call for."""
    name = host_name or asked or "n1.test"
    text = BANNER + ("Looking up Local Host info for n1\n" if asked is None
                     else "n1 looking up host info for %s\n" % asked)
    text += ("Host Name:      %s\nAddress Type:   2\nAddress Length: 4\nAliases:            \n\r"
             "Addresses:      " % name)
    counts = [0, 0, 0]
    for address, rest in lines:
        text += "%-16s %s\n                " % (address, rest)
        if rest == "<Unknown>":
            counts[0] += 1
        elif rest.endswith("???"):
            counts[1] += 1
        elif rest.rstrip().split()[-2:-1] == ["-"]:
            counts[2] += 1
    text += "\r"
    for count, words in zip(counts, (
            "Addresses could not be resolved back to names",
            "Interface Names could not be resolved back to addresses",
            "Interface Names did not resolve back to the correct address")):
        if count:
            text += "WARNING: %d %s\n" % (count, words)
    return text


def ok(name):
    return "%-40s +" % name


def first_is(name, first):
    return "%-40s - %-16s " % (name, first)


OWN = run(None, report(None, [("192.0.2.1", ok("n1.test"))]), entry=entry("n1.test",
                                                                          "192.0.2.1"))


def sees(*addresses, host_name="db.test"):
    """A consistent run of db.test on a host whose resolver gives it these addresses."""
    return run("db.test", report("db.test", [(addresses[0], ok(host_name))], host_name),
               entry=entry(host_name, *addresses))


def healthy(*addresses):
    return answer(runs=[OWN, sees(*(addresses or ("192.0.2.50",)))])


def audit(answers, check_mode=False, names=NAMES, **extra):
    """fleet.json of hosts with these answers ({host: probe result}), as the playbook makes it:
    the plans from their answers (or from extra["before"], those before an install), then the
    results."""
    before = extra.get("before", {})
    plans = quendral_plans.plans(dict(answers, **before), names, PACKAGES, "/dist")
    return quendral_results.fleet(
        {host: before.get(host, result) for host, result in answers.items()}, names, plans,
        {host: answers[host] for host in before}, extra.get("install_errors"),
        extra.get("reaches"), check_mode, extra.get("dns_views"))


class Versions(unittest.TestCase):
    def test_each_package_managers_order(self):
        debian = ["6.1.0~rc1", "6.1.0", "6.1.0-1", "6.1.0a", "6.1.0+b1", "6.1.1", "6.10.0",
                  "1:0.1", "2:1.0"]
        rpm = ["6.1.0~rc1-1", "6.1.0-1", "6.1.0-1.fc40", "6.1.0^git1-1", "6.1.0a-1",
               "6.1.1-1", "6.10.0-1", "1:1.0-1"]
        for what, ordered, key in (("dpkg", debian, versions.debian_key),
                                   ("rpm", rpm, versions.rpm_key)):
            with self.subTest(what):
                self.assertEqual(ordered, sorted(reversed(ordered), key=key))
        cases = [("1.0", "1.0", 0), ("2.0", "2.0.1", -1), ("2.0.1a", "2.0.1", 1),
                 ("5.5p10", "5.5p1", 1), ("10xyz", "10.1xyz", -1), ("1.0~rc1", "1.0", -1),
                 ("1.0^git1", "1.0", 1), ("1.0^git1", "1.01", -1), ("a", "1", -1),
                 ("1.010", "1.10", 0), ("6.1.0", "6.1.0-9", 0)]
        for one, two, expected in cases:
            with self.subTest(rpm=(one, two)):
                self.assertEqual(expected, versions.rpm_compare(one, two))


class Plans(unittest.TestCase):
    def test_what_each_host_needs(self):
        install = {"action": "install", "package": DEB, "version": "6.1.0", "installed": None}
        rpm_install = {"action": "install", "package": RPM, "version": "6.1.0-1",
                       "installed": None}
        cases = [
            ("Debian, missing: the newest package of its architecture",
             answer(path="", version=""), install),
            ("Debian, older: upgraded", answer(version="6.0.9"),
             dict(install, installed="6.0.9")),
            ("Debian, the same version: run as it is", answer(), {"action": "run"}),
            ("Debian, newer: never downgraded", answer(version="6.1.0+local1"),
             {"action": "run"}),
            ("installed by hand, not by a package: run as it is", answer(version=""),
             {"action": "run"}),
            ("RPM, missing", answer(path="", family="rpm", arch="x86_64", version=""),
             rpm_install),
            ("RPM, older in rpm's order", answer(family="rpm", arch="x86_64",
                                                 version="6.1.0~rc1-1"),
             dict(rpm_install, installed="6.1.0~rc1-1")),
            ("RPM, the same", answer(family="rpm", arch="x86_64", version="6.1.0-1"),
             {"action": "run"}),
            ("RPM, an epoch makes it newer", answer(family="rpm", arch="x86_64",
                                                    version="1:5.0-1"), {"action": "run"}),
            ("neither family, with quendral: run",
             answer(family="", arch="", runs=[OWN, sees("192.0.2.50")]), {"action": "run"}),
            ("unreachable", {"unreachable": True, "msg": "refused"},
             {"action": "unreachable", "reason": "refused"}),
        ]
        for what, found, expected in cases:
            with self.subTest(what):
                self.assertEqual(expected, quendral_plans.plan(found, NAMES, PACKAGES, "/dist"))

    def test_why_quendral_is_missing(self):
        cases = [
            ("neither family", answer(path="", family="", arch=""), "/dist",
             "quendral is not installed, and this host has neither dpkg nor rpm with dnf:"
             " install it by your own means"),
            ("no package folder", answer(path=""), "",
             "quendral is not installed and no quendral_package_dir was given"),
            ("no .deb of the architecture", answer(path="", arch="riscv64"), "/dist",
             "quendral is not installed and /dist holds no quendral_*_riscv64.deb"),
            ("no .rpm of the architecture", answer(path="", family="rpm", arch="ppc64le"),
             "/dist", "quendral is not installed and /dist holds no quendral-*.ppc64le.rpm"),
            ("a package manager that failed", answer(path="", error="dpkg did not answer"
                                                     " within 60 s"), "/dist",
             "quendral is not installed, and dpkg did not answer within 60 s"),
            ("no Python on the host", {"failed": True, "rc": 127, "msg": "MODULE FAILURE",
                                       "module_stderr": "python3: not found"}, "/dist",
             "looking for quendral failed: MODULE FAILURE"),
        ]
        for what, found, folder, reason in cases:
            with self.subTest(what):
                self.assertEqual({"action": "missing", "reason": reason},
                                 quendral_plans.plan(found, NAMES, PACKAGES if folder else [],
                                                     folder))


class Statuses(unittest.TestCase):
    def test_a_hosts_status_follows_each_address_of_its_entry(self):
        two = entry("db.test", "192.0.2.50", "192.0.2.51")
        rotated = run("db.test", report("db.test", [
            ("192.0.2.51", first_is("db.test", "192.0.2.50")),
            ("192.0.2.51", first_is("db.test", "192.0.2.50"))]),
            entry=two, names={"db.test": two})
        moved = run("db.test", report("db.test", [
            ("192.0.2.50", first_is("old.test", "192.0.2.9"))]),
            entry=entry("db.test", "192.0.2.50", trips={"192.0.2.50": ("old.test",
                                                                        ["192.0.2.9"])}),
            names={"old.test": entry("old.test", "192.0.2.9")})
        # Three addresses, one of whose reverse names resolves nowhere; the printed lines
        # happen to show the other two only, as random order may print them.
        broken = entry("db.test", "192.0.2.50", "192.0.2.51", "192.0.2.52",
                       trips={"192.0.2.52": ("gone.test", [])})
        sampled = run("db.test", report("db.test", [("192.0.2.50", ok("db.test")),
                                                    ("192.0.2.51", ok("db.test")),
                                                    ("192.0.2.50", ok("db.test"))]),
                      entry=broken)
        cases = [
            ("every round trip confirmed", [OWN, sees("192.0.2.50")], "ok",
             ["confirmed"]),
            ("not first in a name with several addresses, printed twice under rotation",
             [OWN, rotated], "ok", ["confirmed-not-first"] * 2),
            ("a reverse entry that leads elsewhere", [OWN, moved], "warnings", ["elsewhere"]),
            ("an address the printed lines left out", [OWN, sampled], "warnings",
             ["confirmed"] * 3),
            ("a printed line's fault that the whole entry does not show",
             [OWN, dict(moved, entry=entry("db.test", "192.0.2.50"))], "ok", ["elsewhere"]),
            ("an interface name whose entry is unknown",
             [OWN, dict(moved, names={"old.test": {"error": "no answer"}})], "warnings",
             ["elsewhere"]),
            ("an interface name with no address",
             [OWN, run("db.test", report("db.test", [("192.0.2.50", "%-40s ???" % "x.test")]),
                       entry=entry("db.test", "192.0.2.50",
                                   trips={"192.0.2.50": ("x.test", [])}))], "warnings",
             ["unresolved-name"]),
            ("no reverse entry",
             [OWN, run("db.test", report("db.test", [("192.0.2.50", "<Unknown>")]),
                       entry=entry("db.test", "192.0.2.50",
                                   trips={"192.0.2.50": (None, [])}))], "warnings",
             ["unresolved-address"]),
            ("the host's own address with no reverse entry, its names fine",
             [run(None, report(None, [("192.0.2.1", "<Unknown>")]),
                  entry=entry("n1.test", "192.0.2.1", trips={"192.0.2.1": (None, [])})),
              sees("192.0.2.50")], "warnings", ["confirmed"]),
            ("the host's own name leading elsewhere, its names fine",
             [run(None, report(None, [("192.0.2.1", first_is("old.test", "192.0.2.9"))]),
                  entry=entry("n1.test", "192.0.2.1",
                              trips={"192.0.2.1": ("old.test", ["192.0.2.9"])})),
              sees("192.0.2.50")], "warnings", ["confirmed"]),
            ("an entry that could not be read: judged by the printed lines",
             [OWN, dict(moved, entry={"error": "no answer from the resolver within 60 s"})],
             "warnings", ["elsewhere"]),
            ("a lookup that failed",
             [OWN, run("db.test", BANNER + "n1 looking up host info for db.test\nFailed to"
                       " Lookup host entry for db.test\n")], "failed", []),
            ("a re-lookup that failed, its entry whole",
             [OWN, run("db.test", report("db.test", [("192.0.2.50", ok("db.test"))])
                       .rpartition("\r")[0] + "Failed to Re-Lookup host entry for db.test\n",
                       entry=entry("db.test", "192.0.2.50"))], "failed", ["confirmed"]),
            ("a run stopped at the time limit", [OWN, run("db.test", BANNER, 124)], "failed",
             []),
            ("a run cut at 1 MiB", [OWN, run("db.test", BANNER, 125)], "unparsed", []),
            ("a report cut short", [OWN, run("db.test", BANNER + "n1 looking")], "unparsed",
             []),
        ]
        for what, runs, status, round_trips in cases:
            with self.subTest(what):
                result = audit({"a": answer(runs=runs)})["hosts"]["a"]
                self.assertEqual(status, result["status"])
                self.assertEqual(round_trips, [a["round_trip"] for a in
                                               result["reports"][1]["addresses"]])

    def test_the_same_entry_in_any_order_gives_the_same_results(self):
        addresses = ("192.0.2.50", "192.0.2.51", "192.0.2.52")
        trips = {"192.0.2.51": ("old.test", ["192.0.2.9"]), "192.0.2.52": ("gone.test", [])}

        def one_run(order, printed):
            lines = [(address, ok("db.test") if address == "192.0.2.50" else
                      first_is("old.test", "192.0.2.9") if address == "192.0.2.51" else
                      "%-40s ???" % "gone.test") for address in printed]
            return audit({"a": answer(runs=[OWN, run(
                "db.test", report("db.test", lines),
                entry=entry("db.test", *order, trips=trips))]), "b": healthy()})

        results = [one_run(addresses, addresses),
                   one_run(addresses[::-1], ["192.0.2.50"] * 3),
                   one_run(addresses[1:] + addresses[:1], ["192.0.2.52", "192.0.2.51"] * 2)]
        for result in results:
            lines = quendral_render.summary(result)
            # b's two addresses and a's own and first are confirmed.
            self.assertEqual(("warnings", "addresses: 4 confirmed, 0 confirmed-not-first, 1"
                              " elsewhere, 1 unresolved-name, 0 unresolved-address"),
                             (result["hosts"]["a"]["status"],
                              next(line for line in lines if line.startswith("addresses:"))))
            self.assertIn("a  warnings    db.test: 3 addresses; 192.0.2.51: name old.test leads"
                          " to 192.0.2.9; 192.0.2.52: name gone.test resolves to no address",
                          lines)
            self.assertEqual(results[0]["disagreements"], result["disagreements"])

    def test_a_report_without_an_entry_says_it_was_judged_by_its_lines(self):
        line = report("db.test", [("192.0.2.50", "<Unknown>")])
        cases = [
            ("unknown", {"error": "no answer from the resolver within 60 s"},
             "judged by its address lines: the resolver's entry is unknown (no answer from the"
             " resolver within 60 s)"),
            ("gone when asked again", None,
             "judged by its address lines: the resolver had no entry for the name when asked"
             " beside the report"),
        ]
        for what, found, reason in cases:
            with self.subTest(what):
                result = audit({"a": answer(runs=[OWN, run("db.test", line, entry=found)])})
                own = result["hosts"]["a"]
                self.assertEqual(("warnings", reason),
                                 (own["status"], own["reports"][1]["reason"]))
                self.assertIn("a  warnings    db.test: 1 address (%s); 192.0.2.50: no reverse"
                              " entry" % reason, quendral_render.summary(result))

    def test_hosts_without_reports_say_why(self):
        cases = [
            ("unreachable", {"unreachable": True, "msg": "refused\r\n"}, {}, "unreachable",
             "refused"),
            ("unreachable, asked again: SSH's own error, not the probe's broken pipe",
             {"unreachable": True, "msg": "[Errno 32] Broken pipe"},
             {"reaches": {"a": {"unreachable": True, "msg": "Connection refused\r\n"}}},
             "unreachable", "Connection refused"),
            ("install failed", answer(path="", version=""),
             {"install_errors": {"a": "dpkg: no"}}, "missing",
             "installing quendral_6.1.0_amd64.deb failed: dpkg: no"),
            ("installed, yet not found", answer(path="", version="6.1.0"),
             {"before": {"a": answer(path="", version="")}}, "missing",
             "quendral was not found after installing quendral_6.1.0_amd64.deb"),
            ("a host that answers no JSON object",
             {"failed": True, "rc": 0, "msg": "MODULE FAILURE", "module_stdout": "[5]"}, {},
             "missing", "looking for quendral failed: MODULE FAILURE"),
        ]
        for what, found, extra, status, reason in cases:
            with self.subTest(what):
                self.assertEqual({"status": status, "reason": reason, "reports": [],
                                  "dns_view": None},
                                 audit({"a": found}, **extra)["hosts"]["a"])

    def test_check_mode_says_what_would_be_installed(self):
        result = audit({"a": answer(path="", version=""),
                        "b": answer(version="6.0.9", runs=[OWN, sees("192.0.2.50")])},
                       check_mode=True)["hosts"]
        self.assertEqual({"status": "missing", "reason": "quendral is not installed;"
                          " quendral_6.1.0_amd64.deb would be installed (check mode)",
                          "reports": [], "dns_view": None}, result["a"])
        self.assertEqual(("ok", "6.0.9", "quendral_6.1.0_amd64.deb would be installed (check"
                          " mode)"), (result["b"]["status"], result["b"]["version"],
                                      result["b"]["pending"]))

    def test_a_package_manager_that_failed_is_the_hosts_reason(self):
        result = audit({"a": answer(version="", error="dpkg did not answer within 60 s",
                                    runs=[OWN, sees("192.0.2.50")])})["hosts"]["a"]
        self.assertEqual(("ok", None, "dpkg did not answer within 60 s"),
                         (result["status"], result["version"], result["reason"]))


class WrongShapes(unittest.TestCase):
    """Answers of a host that may be compromised: each makes that host unparsed with the reason,
    and every other host's results stay whole."""

    def test_each_wrong_shape_beside_healthy_hosts(self):
        good = healthy()

        def changed(change):
            bad = copy.deepcopy(good)
            change(bad)
            return bad

        def setter(path, value):
            def change(found):
                target = found
                for key in path[:-1]:
                    target = target[key]
                target[path[-1]] = value
            return change

        cases = [
            ("the first program's mistaken shape", {"package": 7, "runs": [5]},
             "the answer has no path, family, arch, version, error"),
            ("a list", [5], "a list"),
            ("text", "yes", "a str"),
            ("runs that are no list", changed(setter(["runs"], {"0": OWN})),
             "runs is dict, not a list"),
            ("a run too many", changed(lambda a: a["runs"].append(OWN)),
             "runs holds 3 runs for 2 reports"),
            ("runs from another name", changed(setter(["runs", 1, "item"], "other.test")),
             "runs[1].item is 'other.test', not the name asked"),
            ("an exit status that is text", changed(setter(["runs", 0, "rc"], "0")),
             "runs[0].rc is '0', no exit status"),
            ("an exit status that is true", changed(setter(["runs", 0, "rc"], True)),
             "runs[0].rc is True, no exit status"),
            ("output that is no text", changed(setter(["runs", 0, "stdout"], 7)),
             "runs[0].stdout is int, not text"),
            ("output over the cap", changed(setter(["runs", 0, "stdout"], "x" * (2 << 20))),
             "runs[0].stdout is longer than 1048576 characters"),
            ("an entry that is a list", changed(setter(["runs", 1, "entry"], [])),
             "runs[1].entry is list, not an object"),
            ("addresses that are text", changed(setter(["runs", 1, "entry", "addresses"],
                                                       "192.0.2.50")),
             "runs[1].entry.addresses is str, not a list"),
            ("an address that is none", changed(setter(["runs", 1, "entry", "addresses"],
                                                       ["192.0.2.500"])),
             "runs[1].entry.addresses[0] is no IPv4 address: '192.0.2.500'"),
            ("a huge list of aliases", changed(setter(["runs", 1, "entry", "aliases"],
                                                      ["a"] * 200000)),
             "runs[1].entry holds more names and addresses than any resolver gives"),
            ("interface names that are no object", changed(setter(["runs", 1, "names"], [])),
             "runs[1].names is list, not an object"),
            ("interface names, more than any report can print",
             changed(setter(["runs", 1, "names"], {"n%d.test" % i: None
                                                   for i in range((1 << 20) // 64 + 1)})),
             "runs[1].names holds more names than a report can"),
            ("an entry without its round trips",
             changed(lambda a: a["runs"][1]["entry"].pop("round_trips")),
             "runs[1].entry has no round_trips"),
            ("a round trip short",
             changed(lambda a: a["runs"][1]["entry"]["round_trips"].pop()),
             "runs[1].entry.round_trips holds 0 round trips for 1 addresses"),
            ("a round trip of another address",
             changed(setter(["runs", 1, "entry", "round_trips", 0, "address"], "192.0.2.9")),
             "runs[1].entry.round_trips[0].address is '192.0.2.9', not the entry's address"
             " 192.0.2.50"),
            ("a round trip that its names do not make",
             changed(setter(["runs", 1, "entry", "round_trips", 0, "resolves_to"],
                            ["192.0.2.9"])),
             "runs[1].entry.round_trips[0].round_trip is 'confirmed', where its names make it"
             " elsewhere"),
            ("a reverse name that is no text",
             changed(setter(["runs", 1, "entry", "round_trips", 0, "interface_name"], 5)),
             "runs[1].entry.round_trips[0].interface_name is int, not text"),
            ("addresses it resolves to, more than any resolver gives",
             changed(setter(["runs", 1, "entry", "round_trips", 0, "resolves_to"],
                            ["192.0.2.50"] * 200000)),
             "runs[1].entry.round_trips holds more addresses than any resolver gives"),
            ("an interface name's entry of the wrong shape",
             changed(setter(["runs", 1, "names"], {"x.test": {"host_name": 1, "aliases": [],
                                                               "addresses": []}})),
             "runs[1].names['x.test'].host_name is int, not text"),
            ("a family that is none", changed(setter(["family"], "gentoo")),
             "family is 'gentoo', none of debian, rpm, "),
            ("a path that is no text", changed(setter(["path"], ["/bin/quendral"])),
             "path is list, not text"),
        ]
        expected = audit({"a": good, "c": healthy("192.0.2.99"), "d": good})
        for what, bad, reason in cases:
            with self.subTest(what):
                result = audit({"a": good, "b": bad, "c": healthy("192.0.2.99"), "d": good})
                self.assertEqual({"status": "unparsed", "reports": [], "dns_view": None,
                                  "reason": "the host's answer is not what the audit asked"
                                            " for: " + reason}, result["hosts"].pop("b"))
                self.assertEqual(expected, result)
                self.assertTrue(quendral_render.summary(result) and quendral_render.to_csv(result))


class Disagreements(unittest.TestCase):
    def test_the_hosts_that_see_otherwise_than_most(self):
        result = audit({"a": healthy("192.0.2.50"), "b": healthy("192.0.2.50"),
                        "c": healthy("192.0.2.99"), "d": healthy("192.0.2.50")})
        self.assertEqual([{"asked": "db.test", "dns_view": None, "hosts": ["c"],
                           "views": [{"hosts": ["c"], "found": True, "host_name": "db.test",
                                      "addresses": ["192.0.2.99"]}],
                           "majority": {"hosts": ["a", "b", "d"], "found": True,
                                        "host_name": "db.test", "addresses": ["192.0.2.50"]}}],
                         result["disagreements"])
        self.assertIn("c sees db.test as 192.0.2.99; 3 hosts see 192.0.2.50",
                      quendral_render.summary(result))

    def test_views_come_from_the_whole_entry(self):
        lb = ("192.0.2.80", "192.0.2.81", "192.0.2.82")
        cases = [
            ("the same addresses in any order", {"a": lb, "b": lb[::-1], "c": lb[1:] + lb[:1]},
             []),
            ("an official name that differs in letter case only",
             {"a": lb, "b": lb, "c": ("DB.Test",) + lb}, []),
            ("one address pinned", {"a": lb, "b": lb[::-1], "c": lb[:1]}, ["c"]),
            ("a tie: no majority", {"a": lb, "b": lb[:1]}, ["a", "b"]),
            ("a tie of three views, 2, 2 and 1: no majority, every host listed",
             {"a": lb, "b": lb, "c": lb[:1], "d": lb[:1], "e": lb[1:]},
             ["a", "b", "c", "d", "e"]),
        ]
        for what, seen, disagreeing in cases:
            with self.subTest(what):
                answers = {}
                for host, addresses in seen.items():
                    name = addresses[0] if not addresses[0][0].isdigit() else "db.test"
                    addresses = tuple(a for a in addresses if a[0].isdigit())
                    # The report's own lines name one address only: a sample of the entry.
                    answers[host] = answer(runs=[OWN, sees(*addresses, host_name=name)])
                found = audit(answers)["disagreements"]
                self.assertEqual(disagreeing, found[0]["hosts"] if found else [])
                self.assertLessEqual(len(found), 1)
                if len(disagreeing) == 5:
                    self.assertIsNone(found[0]["majority"])
                    self.assertIn("no majority for db.test: a, b see 192.0.2.80, 192.0.2.81,"
                                  " 192.0.2.82; c, d see 192.0.2.80; e sees 192.0.2.81,"
                                  " 192.0.2.82", quendral_render.summary(audit(answers)))

    def test_hosts_that_say_nothing_sure_are_left_out(self):
        unknown = run("db.test", report("db.test", [("192.0.2.99", ok("db.test"))]),
                      entry={"error": "no answer from the resolver within 60 s"})
        cases = [
            ("a resolver that did not answer in time", unknown, "ok"),
            ("a run stopped at the time limit",
             run("db.test", BANNER, 124, entry=entry("db.test", "192.0.2.99")), "failed"),
            ("a run cut at 1 MiB", run("db.test", BANNER, 125, entry=entry("db.test",
                                                                           "192.0.2.99")),
             "unparsed"),
            ("a re-lookup that failed",
             run("db.test", report("db.test", [("192.0.2.99", ok("db.test"))])
                 .rpartition("\r")[0] + "Failed to Re-Lookup host entry for db.test\n",
                 entry=entry("db.test", "192.0.2.99")), "failed"),
        ]
        for what, odd, status in cases:
            with self.subTest(what):
                result = audit({"a": healthy(), "b": answer(runs=[OWN, odd])})
                self.assertEqual([], result["disagreements"])
                self.assertEqual(status, result["hosts"]["b"]["status"])
                lines = quendral_render.summary(result)
                if what == "a re-lookup that failed":
                    self.assertIn("lookups: 3 complete, 0 not found, 1 re-lookup failed, 0 timed"
                                  " out, 0 unparsed", lines)
                    self.assertIn("hosts: 1 ok, 0 warnings, 1 failed, 0 unreachable, 0 missing,"
                                  " 0 unparsed", lines)
        missing = run("db.test", BANNER + "n1 looking up host info for db.test\nFailed to"
                      " Lookup host entry for db.test\n")
        result = audit({"a": healthy(), "b": healthy(), "c": answer(runs=[OWN, missing])})
        self.assertEqual({"hosts": ["c"], "found": False, "host_name": None, "addresses": []},
                         result["disagreements"][0]["views"][0])

    def test_hosts_are_compared_within_their_dns_view(self):
        inside, outside = healthy("192.0.2.50"), healthy("198.51.100.50")
        cases = [
            ("split horizon: each view agrees within itself",
             {"a": inside, "b": inside, "c": outside, "d": outside},
             {"a": "inside", "b": "inside", "c": "outside", "d": "outside"}, []),
            ("one host of a view that sees otherwise",
             {"a": inside, "b": inside, "c": outside, "d": outside, "e": outside,
              "f": healthy("198.51.100.99")},
             {"a": "inside", "b": "inside", "c": "outside", "d": "outside", "e": "outside",
              "f": "outside"}, [("outside", ["f"], 3)]),
            ("the default view of hosts without one, beside a view",
             {"a": inside, "b": inside, "c": outside, "d": inside, "e": outside},
             {"c": "outside", "e": "outside"}, []),
            ("a view's name as text; an empty one is the default",
             {"a": inside, "b": inside, "c": outside, "d": outside, "e": inside},
             {"a": "", "b": None, "c": 7, "d": "7", "e": None}, []),
            ("disagreements in two views, the default first",
             {"a": inside, "b": inside, "c": outside, "d": outside, "e": outside,
              "f": inside},
             {"d": "z", "e": "z", "f": "z"}, [(None, ["c"], 2), ("z", ["f"], 2)]),
        ]
        for what, answers, views, expected in cases:
            with self.subTest(what):
                result = audit(answers, dns_views=views)
                self.assertEqual(expected, [(d["dns_view"], d["hosts"], len(d["majority"]["hosts"]))
                                            for d in result["disagreements"]])
                self.assertEqual({host: quendral_results.dns_view(views.get(host))
                                  for host in answers},
                                 {host: e["dns_view"] for host, e in result["hosts"].items()})
        lines = quendral_render.summary(audit(cases[1][1], dns_views=cases[1][2]))
        self.assertIn("f sees db.test in DNS view outside as 198.51.100.99; 3 hosts see"
                      " 198.51.100.50", lines)
        self.assertEqual("findings: yes", lines[-1])
        self.assertFalse(quendral_results.findings(audit(cases[0][1], dns_views=cases[0][2])))

    def test_each_hosts_own_name_is_never_compared(self):
        other = run(None, report(None, [("192.0.2.2", ok("n2.test"))], "n2.test"),
                    entry=entry("n2.test", "192.0.2.2"))
        self.assertEqual([], audit({"a": answer(runs=[OWN]), "b": answer(runs=[other])},
                                   names=[])["disagreements"])


class Findings(unittest.TestCase):
    def test_each_host_level_finding_without_any_disagreement(self):
        two = entry("db.test", "192.0.2.50", "192.0.2.51")
        not_first = answer(runs=[OWN, run("db.test", report("db.test", [
            ("192.0.2.51", first_is("db.test", "192.0.2.50"))]), entry=two,
            names={"db.test": two})])
        cases = [
            ("every host ok, one name with several addresses", {}, False),
            ("an address that leads elsewhere", {"x": answer(runs=[OWN, run(
                "db.test", report("db.test", [("192.0.2.50", first_is("old.test",
                                                                      "192.0.2.9"))]),
                entry=entry("db.test", "192.0.2.50", "192.0.2.51",
                            trips={"192.0.2.50": ("old.test", ["192.0.2.9"])}),
                names={"old.test": entry("old.test", "192.0.2.9")})])}, True),
            ("a failed lookup", {"x": answer(runs=[OWN, run("db.test", BANNER, 124)])}, True),
            ("a host missing quendral", {"x": answer(path="", family="")}, True),
            ("an unreachable host", {"x": {"unreachable": True, "msg": "refused"}}, True),
            ("an unparsed host", {"x": {"package": 7}}, True),
        ]
        for what, extra, expected in cases:
            with self.subTest(what):
                # Every host sees db.test alike, so that only the host itself can be a finding.
                result = audit(dict({"a": not_first, "b": not_first}, **extra))
                self.assertEqual([], result["disagreements"])
                self.assertEqual(expected, quendral_results.findings(result))
        self.assertTrue(quendral_results.findings(audit({"a": healthy(),
                                                         "b": healthy("192.0.2.99")})))

    def test_what_ends_the_run_with_a_failure(self):
        unreachable = {"unreachable": True, "msg": "refused"}
        found = "The audit found something to act on: see the summary above, and fleet.json."
        cases = [
            ("an empty inventory", {}, True,
             "The inventory holds no host: nothing was audited. Give an inventory with -i."),
            ("an empty inventory, findings or not", {}, False,
             "The inventory holds no host: nothing was audited. Give an inventory with -i."),
            ("nothing reached: Ansible's own status", {"a": unreachable}, True, ""),
            ("a finding", {"a": healthy(), "b": unreachable}, True, found),
            ("a finding, not to fail on", {"a": healthy(), "b": unreachable}, False, ""),
            ("nothing found", {"a": healthy(), "b": healthy()}, True, ""),
        ]
        for what, answers, fail_on_findings, expected in cases:
            with self.subTest(what):
                self.assertEqual(expected,
                                 quendral_results.failure(audit(answers), fail_on_findings))


class Outputs(unittest.TestCase):
    def test_csv_cells_never_start_a_formula(self):
        for lead in ("=", "+", "-", "@", "\t", "\r"):
            with self.subTest(lead=lead):
                host = lead + "cmd"
                rows = list(csv.reader(io.StringIO(quendral_render.to_csv(
                    audit({host: answer(runs=[OWN])}, names=[])))))
                self.assertEqual(["'" + host, "ok", "itself", "", "", "n1.test", "",
                                  "192.0.2.1 confirmed n1.test", "0", "0", "0",
                                  "n1.test 192.0.2.1", "", ""], rows[1])

    def test_csv_cells_from_hosts_never_start_a_formula_in_any_column(self):
        # The report prints a control byte as \xNN, so only the name as the user gave it can
        # start with a tab or a carriage return; Ansible's reason is stripped of both.
        for lead in ("=", "+", "-", "@", "\t", "\r"):
            with self.subTest(lead=lead):
                printable = lead not in "\t\r"
                asked = lead + "name"
                official, alias = (lead if printable else "") + "official", lead + "alias"
                shown = asked.replace("\t", "\\x09").replace("\r", "\\x0d")
                found = run(asked, report(shown, [("192.0.2.50", first_is(lead + "if",
                                                                          "192.0.2.9"))],
                                          official),
                            entry=entry(official, "192.0.2.50", aliases=[alias]))
                if printable:
                    found["stdout"] = found["stdout"].replace(
                        "Aliases:            \n",
                        "Aliases:            \n%s\n%s" % (alias, " " * 20))
                result = audit({"a": answer(runs=[OWN, found]),
                                "b": {"unreachable": True, "msg": lead + "refused"}},
                               names=[asked])
                rows = list(csv.reader(io.StringIO(quendral_render.to_csv(result))))
                name_row, unreachable = (dict(zip(rows[0], row)) for row in rows[2:4])
                self.assertEqual("'" + asked, name_row["asked"])
                self.assertTrue(name_row["addresses"].startswith("192.0.2.50 "))
                if printable:
                    self.assertEqual(("'" + official, "'" + alias,
                                      "'" + official.lower() + " 192.0.2.50",
                                      "'" + lead + "refused"),
                                     (name_row["host_name"], name_row["aliases"],
                                      name_row["entry"], unreachable["reason"]))

    def test_the_summary_of_a_rotating_name(self):
        lb = entry("lb.test", "192.0.2.80", "192.0.2.81", "192.0.2.82")
        rotating = run("db.test", report("db.test", [
            ("192.0.2.81", first_is("lb.test", "192.0.2.80")),
            ("192.0.2.81", first_is("lb.test", "192.0.2.82")),
            ("192.0.2.80", ok("lb.test"))], "lb.test"), entry=lb, names={"lb.test": lb})
        lines = quendral_render.summary(audit({"a": answer(runs=[OWN, rotating])}))
        self.assertIn("a  ok          db.test: lb.test, 3 addresses, all consistent (1 not first"
                      " in the name's entry: several addresses)", lines)
        # Counted by the whole entry: each of its three addresses once, whatever was printed.
        self.assertIn("addresses: 4 confirmed, 0 confirmed-not-first, 0 elsewhere,"
                      " 0 unresolved-name, 0 unresolved-address", lines)
        self.assertEqual("findings: none", lines[-1])

    def test_an_empty_inventory(self):
        self.assertEqual(["The inventory holds no host: nothing was audited. Give an inventory"
                          " with -i."], quendral_render.summary(audit({})))


if __name__ == "__main__":
    unittest.main(verbosity=2)
