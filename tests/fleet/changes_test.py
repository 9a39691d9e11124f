"""What changed since the previous run: the findings of two synthetic runs, one host fixed and
one broken between them and one whose warning stays; the previous fleet.json in every shape
that a damaged or foreign file can have; quendral_fail_on_findings with "new" and the
spellings of a boolean that -e gives, through the role's own argument spec."""
import copy
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synthetic  # noqa: E402
from synthetic import (  # noqa: E402
    OWN, answer, audit, entry, first_is, no_reverse_entry, ok, quendral_render, quendral_results,
    report, run)
from ansible_collections.zemblor.quendral.plugins.plugin_utils import (  # noqa: E402
    quendral_changes as changes)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIRST, SECOND, THIRD = "2025-03-01T10:00:00Z", "2025-03-02T10:00:00Z", "2025-03-03T10:00:00Z"
DB = ["192.0.2.50", "192.0.2.51"]


def db_run(first, addresses=DB):
    """db.test with its two addresses, the report's one line naming first: under rotation,
    another first on each run."""
    found = entry("db.test", *addresses)
    line = ok("db.test") if first == addresses[0] else first_is("db.test", addresses[0])
    return run("db.test", report("db.test", [(first, line)]), entry=found,
               names={"db.test": found})


def host(broken=False, first="192.0.2.50"):
    """A host that sees db.test as most do, or, broken, one whose hosts file pins it to a stale
    address and whose own address lost its reverse entry."""
    if broken:
        return answer(runs=[no_reverse_entry(), db_run("192.0.2.99", ["192.0.2.99"])])
    return answer(runs=[OWN, db_run(first)])


def steady(first):
    """A host whose own address has no reverse entry on every run; db.test as most see it."""
    return answer(runs=[no_reverse_entry(), db_run(first)])


def first_run():
    return audit({"a": host(), "b": host(), "fixed": host(broken=True), "broken": host(),
                  "steady": steady("192.0.2.50")})


def second_run():
    return audit({"a": host(first="192.0.2.51"), "b": host(), "fixed": host(),
                  "broken": host(broken=True), "steady": steady("192.0.2.51")})


def findings_of(name):
    return [
        {"kind": "disagreement", "asked": "db.test", "dns_view": None, "host": name,
         "sees": {"found": True, "host_name": "db.test", "addresses": ["192.0.2.99"]}},
        {"kind": "host", "host": name, "status": "warnings",
         "reason": "itself: 192.0.2.7 unresolved-address"}]


STEADY = {"kind": "host", "host": "steady", "status": "warnings",
          "reason": "itself: 192.0.2.7 unresolved-address"}


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="changes-test-")
        self.path = os.path.join(self.folder.name, "fleet.json")

    def tearDown(self):
        self.folder.cleanup()

    def write(self, result):
        """fleet.json as the playbook writes it (to_nice_json)."""
        with open(self.path, "w") as f:
            f.write(json.dumps(result, indent=2, sort_keys=True) + "\n")


class Changes(Folder):
    def test_the_fixed_host_is_resolved_the_broken_one_new_and_the_steady_one_neither(self):
        first = changes.changes(first_run(), self.path, FIRST)
        self.assertEqual({"since": None, "new": findings_of("fixed") + [STEADY],
                          "resolved": []}, first["changes"])
        self.write(first)
        second = changes.changes(second_run(), self.path, SECOND)
        self.assertEqual((SECOND, {"since": FIRST, "new": findings_of("broken"),
                                   "resolved": findings_of("fixed")}),
                         (second["time"], second["changes"]))
        self.assertEqual(["new since %s: broken sees db.test as 192.0.2.99; broken warnings:"
                          " itself: 192.0.2.7 unresolved-address" % FIRST,
                          "resolved: fixed sees db.test as 192.0.2.99; fixed warnings: itself:"
                          " 192.0.2.7 unresolved-address"], quendral_render.summary(second)[-2:])
        self.write(second)
        third = changes.changes(second_run(), self.path, THIRD)
        self.assertEqual({"since": SECOND, "new": [], "resolved": []}, third["changes"])
        self.assertEqual(["new since %s: none" % SECOND, "resolved: none"],
                         quendral_render.summary(third)[-2:])

    def test_a_finding_stays_equal_whatever_order_the_entry_comes_in(self):
        def turning(order):
            """A host whose db.test has two addresses, in this order, the second of which has a
            reverse name that resolves nowhere; its report prints the first alone."""
            found = entry("db.test", *order, trips={DB[1]: ("gone.test", [])})
            line = ok("db.test") if order[0] == DB[0] else "%-40s ???" % "gone.test"
            return answer(runs=[OWN, run("db.test", report("db.test", [(order[0], line)]),
                                         entry=found, names={"db.test": found})])

        def judged_by_lines(result):
            # fleet.json of a reader that judged the report's printed lines alone.
            for found in result["hosts"]["turning"]["reports"]:
                del found["entry"]["round_trips"]
            return result

        warning = {"kind": "host", "host": "turning", "status": "warnings",
                   "reason": "db.test: 192.0.2.51 unresolved-name (gone.test)"}
        cases = [("the entry's order turned", audit({"a": host(), "turning": turning(DB)})),
                 ("judged by the printed line the previous time",
                  judged_by_lines(audit({"a": host(), "turning": turning(DB[::-1])})))]
        for what, before in cases:
            with self.subTest(what):
                if os.path.exists(self.path):
                    os.remove(self.path)
                first = changes.changes(before, self.path, FIRST)
                self.assertEqual([warning], first["changes"]["new"])
                self.write(first)
                self.assertEqual({"since": FIRST, "new": [], "resolved": []}, changes.changes(
                    audit({"a": host(), "turning": turning(DB[::-1])}), self.path,
                    SECOND)["changes"])

    def test_each_dns_view_is_a_finding_of_its_own(self):
        previous = changes.changes(second_run(), self.path, FIRST)
        previous["disagreements"][0]["dns_view"] = "inside"
        self.write(previous)
        second = second_run()
        second["disagreements"][0]["dns_view"] = "outside"
        found = changes.changes(second, self.path, SECOND)["changes"]
        self.assertEqual(([dict(findings_of("broken")[0], dns_view="outside")],
                          [dict(findings_of("broken")[0], dns_view="inside")]),
                         (found["new"], found["resolved"]))
        self.assertEqual("broken sees db.test (DNS view outside) as 192.0.2.99",
                         changes.finding_text(found["new"][0]))

    def test_a_reason_never_holds_the_runs_output_or_the_names_a_host_agrees_on(self):
        # One line for a failure that every run of the host shares.
        result = audit({
            "cut": answer(runs=[OWN, run("db.test", synthetic.BANNER
                                         + "n1 looking up host info for db.test\nHost Name:"
                                           "      db.test\nAddress Type:   2\nAddress Length:"
                                           " 4\nAliases:            \n\rAddresses:      "
                                           "secret-output +\n                \r")]),
            "timed": answer(runs=[OWN, run("db.test", synthetic.BANNER, 124)]),
            "endless": answer(runs=[run(None, synthetic.BANNER, 125),
                                    run("db.test", synthetic.BANNER, 125)]),
            "missing": answer(path="", family="")})
        self.assertEqual({
            "cut": "db.test: unparsed (an address line that starts with no dotted address)",
            "timed": "db.test: stopped at the time limit",
            "endless": "every run: unparsed (cut after 1048576 bytes: more output than any"
                       " report has)",
            "missing": "quendral is not installed, and this host has neither dpkg nor rpm with"
                       " dnf: install it by your own means"},
            {f["host"]: f["reason"] for f in changes.findings(result)})


class DamagedPrevious(Folder):
    """A previous fleet.json that cannot be used: no comparison, the reason, every finding new,
    and never a traceback."""

    def valid(self):
        return json.loads(json.dumps(changes.changes(first_run(), "/nonexistent", FIRST)))

    def changed(self, change):
        value = self.valid()
        change(value)
        return json.dumps(value).encode()

    def test_each_damaged_or_foreign_file(self):
        def setter(path, value):
            def change(found):
                for key in path[:-1]:
                    found = found[key]
                found[path[-1]] = value
            return change

        older = self.valid()
        del older["time"], older["changes"]
        report = ["hosts", "fixed", "reports", 0]
        cases = [
            ("not JSON", b"quendral", "is not JSON: Expecting value: line 1 column 1 (char 0)"),
            ("cut short", b'{"time": "2025',
             "is not JSON: Unterminated string starting at: line 1 column 10 (char 9)"),
            ("empty", b"", "is not JSON: Expecting value: line 1 column 1 (char 0)"),
            ("null", b"null", "is not what an audit writes: the file is null, not an object"),
            ("a list", b"[]", "is not what an audit writes: the file is a list, not an object"),
            ("an older layout", json.dumps(older).encode(),
             "is of an older layout: it has no time and no changes"),
            ("a time that is a number", self.changed(setter(["time"], 5)),
             "is not what an audit writes: time is a number, not text"),
            ("a time that is none", self.changed(setter(["time"], "yesterday")),
             "is not what an audit writes: time is no ISO 8601 time: 'yesterday'"),
            ("changes that are a list", self.changed(setter(["changes"], [])),
             "is not what an audit writes: changes is a list, not an object"),
            ("hosts that are a list", self.changed(setter(["hosts"], [])),
             "is not what an audit writes: hosts is a list, not an object"),
            ("a host that is text", self.changed(setter(["hosts", "a"], "ok")),
             "is not what an audit writes: hosts['a'] is text, not an object"),
            ("a status that is a number", self.changed(setter(["hosts", "a", "status"], 1)),
             "is not what an audit writes: hosts['a'].status is a number, not text"),
            ("reports that are an object", self.changed(setter(["hosts", "a", "reports"], {})),
             "is not what an audit writes: hosts['a'].reports is an object, not a list"),
            ("a failure that is a list", self.changed(setter(report + ["failure"], [])),
             "is not what an audit writes: hosts['fixed'].reports[0].failure is a list, not"
             " text"),
            ("a round trip that is a number",
             self.changed(setter(report + ["addresses", 0, "round_trip"], 5)),
             "is not what an audit writes: hosts['fixed'].reports[0].addresses[0].round_trip is"
             " a number, not text"),
            ("round trips that are an object",
             self.changed(setter(report + ["entry", "round_trips"], {})),
             "is not what an audit writes: hosts['fixed'].reports[0].entry.round_trips is an"
             " object, not a list"),
            ("a report without its name", self.changed(lambda v: v["hosts"]["a"]["reports"][0]
                                                       .pop("asked")),
             "is not what an audit writes: hosts['a'].reports[0] has no asked"),
            ("a view's found that is text",
             self.changed(setter(["disagreements", 0, "views", 0, "found"], "yes")),
             "is not what an audit writes: disagreements[0].views[0].found is text, not a"
             " boolean"),
            ("a view's hosts that hold a number",
             self.changed(setter(["disagreements", 0, "views", 0, "hosts"], [7])),
             "is not what an audit writes: disagreements[0].views[0].hosts[0] is a number, not"
             " text"),
            ("a DNS view that is an object",
             self.changed(setter(["disagreements", 0, "dns_view"], {})),
             "is not what an audit writes: disagreements[0].dns_view is an object, not text"),
            ("deeply nested", b"[" * 200000 + b"]" * 200000,
             "nests deeper than it can be read"),
            ("deeply nested where a host should be",
             b'{"time": "%s", "changes": {}, "hosts": %s}' % (FIRST.encode(),
                                                              b"[" * 200000 + b"]" * 200000),
             "nests deeper than it can be read"),
            ("not UTF-8", b'{"time": "\xff"}', "is not UTF-8 (byte 10)"),
            ("UTF-16", json.dumps(self.valid()).encode("utf-16"), "is not UTF-8 (byte 0)"),
        ]
        expected = changes.findings(second_run())
        for what, data, reason in cases:
            with self.subTest(what):
                with open(self.path, "wb") as f:
                    f.write(data)
                self.assertEqual({"since": None, "new": expected, "resolved": [],
                                  "reason": "the previous fleet.json " + reason},
                                 changes.changes(second_run(), self.path, SECOND)["changes"])

    def test_files_that_are_too_big_or_none_at_all(self):
        def sparse(path):
            with open(path, "wb") as f:
                f.truncate(100 * 1000 * 1000)

        def just_over(path):
            with open(path, "wb") as f:
                f.write(json.dumps(self.valid()).encode())
                f.truncate(changes.PREVIOUS_CAP + 1)

        def folder(path):
            os.mkdir(path)

        def fifo(path):
            # No writer ever comes: a plain open would wait for one.
            os.mkfifo(path)

        def loop(path):
            os.symlink(os.path.basename(path), path)

        def under_a_file(path):
            beside = os.path.join(os.path.dirname(path), "file")
            open(beside, "w").close()
            return os.path.join(beside, "fleet.json")

        cases = [
            ("100 MB of nothing", sparse,
             "is not JSON: Expecting value: line 1 column 1 (char 0)"),
            ("a byte over the cap", just_over, "is larger than 256 MiB: left unread"),
            ("a folder", folder, "is no regular file"),
            ("a FIFO", fifo, "is no regular file"),
            ("a link to itself", loop, "could not be opened: Too many levels of symbolic links"),
            ("under a file", under_a_file, "could not be opened: Not a directory"),
        ]
        expected = changes.findings(second_run())
        for what, make, reason in cases:
            with self.subTest(what):
                # Each case a folder of its own, inside the test's, which removes them all.
                with tempfile.TemporaryDirectory(dir=self.folder.name) as folder_name:
                    path = os.path.join(folder_name, "fleet.json")
                    path = make(path) or path
                    self.assertEqual({"since": None, "new": expected, "resolved": [],
                                      "reason": "the previous fleet.json " + reason},
                                     changes.changes(second_run(), path, SECOND)["changes"])
        # No file: the first run, which is no fault.
        self.assertEqual({"since": None, "new": expected, "resolved": []},
                         changes.changes(second_run(), os.path.join(self.folder.name, "none",
                                                                    "fleet.json"),
                                         SECOND)["changes"])
        self.assertEqual(["new: all 3 findings (no previous run to compare with: the previous"
                          " fleet.json is no regular file)", "resolved: none"],
                         quendral_render.summary(changes.changes(second_run(), "/", SECOND))[-2:])


class FailOnFindings(unittest.TestCase):
    FOUND = "The audit found something to act on: see the summary above, and fleet.json."
    NEW = ("The audit found something new since the previous run: see the summary above, and"
           " fleet.json's changes.")

    def test_what_ends_the_run_with_each_value(self):
        with_new = changes.changes(second_run(), "/nonexistent", SECOND)
        nothing_new = copy.deepcopy(with_new)
        nothing_new["changes"].update(since=FIRST, new=[])
        healthy = changes.changes(audit({"a": host(), "b": host()}), "/nonexistent", SECOND)
        unreachable = changes.changes(audit({"a": {"unreachable": True, "msg": "refused"}}),
                                      "/nonexistent", SECOND)
        empty = changes.changes(audit({}), "/nonexistent", SECOND)
        cases = [
            ("new", with_new, self.NEW),
            ("new", nothing_new, ""),
            ("new", healthy, ""),
            ("new", unreachable, ""),
            ("new", empty, "The inventory holds no host: nothing was audited. Give an inventory"
                           " with -i."),
        ]
        for value in (True, "true", "True", "yes", "on", "1", 1):
            cases += [(value, nothing_new, self.FOUND), (value, healthy, "")]
        for value in (False, "false", "False", "no", "off", "0", 0):
            cases += [(value, nothing_new, ""), (value, with_new, "")]
        for value, result, expected in cases:
            with self.subTest(value=value, new=result["changes"]["new"] != []):
                self.assertEqual(expected, quendral_results.failure(result, value))

    def test_the_roles_argument_spec_takes_new_and_the_spellings_of_a_boolean(self):
        try:
            import yaml
            from ansible.module_utils.common.arg_spec import ArgumentSpecValidator
        except ImportError:
            if os.environ.get("CI") == "true":  # CI skips nothing, and unittest's skips pass
                raise
            self.skipTest("ansible-core is not installed")
        with open(os.path.join(ROOT, "fleet", "roles", "audit", "meta",
                               "argument_specs.yml")) as f:
            spec = yaml.safe_load(f)["argument_specs"]["main"]["options"]
        validator = ArgumentSpecValidator(spec)
        for value in (True, False, "new", "true", "false", "True", "False", "yes", "no", "on",
                      "off", "1", "0", 1, 0):
            with self.subTest(value=value):
                self.assertEqual([], validator.validate(
                    {"quendral_fail_on_findings": value}).error_messages)
        for value in ("maybe", "New", "newer", None, 2, {"new": True}):
            with self.subTest(value=value):
                self.assertEqual(["value of quendral_fail_on_findings must be one of: True,"
                                  " False, new, true, false, True, False, yes, no, on, off, 1,"
                                  " 0, got: %s" % (value,)],
                                 validator.validate(
                                     {"quendral_fail_on_findings": value}).error_messages)
        self.assertEqual(True, validator.validate({}).validated_parameters[
            "quendral_fail_on_findings"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
