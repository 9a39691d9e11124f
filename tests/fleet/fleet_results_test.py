"""The fleet audit's decisions and results, host by host: what to install, how a host's runs
become its status, the disagreements over a name, the CSV and the summary."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fleet",
                                "filter_plugins"))
import quendral_fleet as q  # noqa: E402

BANNER = "\n Quendral utility - Zemblor Systems Inc.\n\n"
DEB = "/dist/quendral_6.1.0_amd64.deb"
PACKAGES = [DEB, "/dist/quendral_6.1.0_arm64.deb", "/dist/quendral_6.0.9_amd64.deb",
            "/dist/quendral-6.1.0-1.x86_64.rpm"]


def probe(path="", arch="amd64", package="", runs=()):
    """The result of fleet/files/run_quendral.py's task on a host."""
    return {"rc": 0, "stdout": json.dumps({"path": path, "arch": arch, "package": package,
                                           "runs": [{"item": asked, "rc": rc, "stdout": text}
                                                    for asked, text, rc in runs]})}


def report(asked, addresses, host_name=None):
    """A complete report of a host with these (address, verdict text) lines."""
    name = host_name or asked or "n1.test"
    text = BANNER + ("Looking up Local Host info for n1\n" if asked is None
                     else "n1 looking up host info for %s\n" % asked)
    text += ("Host Name:      %s\nAddress Type:   2\nAddress Length: 4\nAliases:            \n\r"
             "Addresses:      " % name)
    for address, rest in addresses:
        text += "%-16s %s\n                " % (address, rest)
    return text + "\r"


def host(*reports):
    return {"quendral_probe": probe("/usr/bin/quendral", package="installed 6.1.0",
                                    runs=reports)}


def sees(address):
    return ("db.test", report("db.test", [(address, "%-40s +" % "db.test")]), 0)


OWN = (None, report(None, [("192.0.2.1", "%-40s +" % "n1.test")]), 0)


class Plans(unittest.TestCase):
    def test_what_each_host_needs(self):
        cases = [
            ("missing on Debian: the newest package of its architecture", probe(), "/dist",
             {"action": "install", "package": DEB, "version": "6.1.0"}),
            ("older installed: upgraded", probe("/usr/bin/quendral", package="installed 6.0.9"),
             "/dist", {"action": "install", "package": DEB, "version": "6.1.0"}),
            ("the same version: run as it is",
             probe("/usr/bin/quendral", package="installed 6.1.0"), "/dist",
             {"action": "run"}),
            ("newer installed: never downgraded",
             probe("/usr/bin/quendral", package="installed 6.1.0+local1"), "/dist",
             {"action": "run"}),
            ("installed by hand, not by dpkg: run as it is",
             probe("/usr/local/bin/quendral"), "/dist",
             {"action": "run"}),
            ("removed, its configuration left: installed again",
             probe(package="config-files 6.1.0"), "/dist",
             {"action": "install", "package": DEB, "version": "6.1.0"}),
            ("another family with quendral: run", probe("/usr/bin/quendral", arch=""), "/dist",
             {"action": "run"}),
        ]
        for what, found, folder, expected in cases:
            with self.subTest(what):
                self.assertEqual(expected, q.plan(found, folder, PACKAGES if folder else []))

    def test_why_quendral_is_missing(self):
        cases = [
            ("another family", probe(arch=""), "/dist", "no Debian-family system"),
            ("no package folder", probe(), "", "no quendral_package_dir was given"),
            ("no package of the architecture", probe(arch="riscv64"), "/dist",
             "/dist holds no quendral_*_riscv64.deb"),
        ]
        for what, found, folder, reason in cases:
            with self.subTest(what):
                result = q.plan(found, folder, PACKAGES if folder else [])
                self.assertEqual("missing", result["action"])
                self.assertIn(reason, result["reason"])
        self.assertEqual({"action": "unreachable"}, q.plan({"unreachable": True}, "/d", []))

    def test_debian_versions_in_order(self):
        ordered = ["1:0.1", "6.1.0~rc1", "6.1.0", "6.1.0-1", "6.1.0a", "6.1.0+b1", "6.1.1",
                   "6.10.0", "2:1.0"]
        self.assertEqual(sorted(ordered, key=q.debian_version_key)[-1], "2:1.0")
        self.assertEqual(ordered[1:-1], sorted(ordered[1:-1], key=q.debian_version_key))


class Statuses(unittest.TestCase):
    def test_a_hosts_status_from_its_runs(self):
        mismatch = (None, report(None, [("192.0.2.1", "%-40s - %-16s " % ("x.test",
                                                                           "192.0.2.9"))])
                    + "WARNING: 1 Interface Names did not resolve back to the correct address\n", 0)
        cases = [
            ("every round trip consistent", [OWN, sees("192.0.2.50")], "ok"),
            ("a warning", [mismatch], "warnings"),
            ("a lookup that failed", [OWN, ("db.test", BANNER + "n1 looking up host info for"
                                        " db.test\nFailed to Lookup host entry for db.test\n",
                                        0)], "failed"),
            ("a run stopped at the time limit", [OWN, ("db.test", BANNER, 124)], "failed"),
            ("a report cut short", [OWN, ("db.test", BANNER + "n1 looking", 0)], "unparsed"),
        ]
        for what, reports, status in cases:
            with self.subTest(what):
                self.assertEqual(status, q.host_result(host(*reports))["status"])

    def test_hosts_without_reports_say_why(self):
        cases = [
            ("unreachable", {"quendral_probe": {"unreachable": True, "msg": "refused\r\n"}},
             "unreachable", "refused"),
            ("unreachable, asked again: SSH's own error, not the probe's broken pipe",
             {"quendral_probe": {"unreachable": True, "msg": "[Errno 32] Broken pipe"},
              "quendral_reach": {"unreachable": True, "msg": "Connection refused\r\n"}},
             "unreachable", "Connection refused"),
            ("missing", {"quendral_probe": probe()}, "missing",
             "quendral is not installed and no quendral_package_dir was given"),
            ("no Python on the host", {"quendral_probe": {"rc": 2, "msg": "No such file"}},
             "missing", "looking for quendral failed: No such file"),
            ("install failed", {"quendral_probe": probe(), "quendral_install_error": "dpkg: no"},
             "missing", "installing quendral_6.1.0_amd64.deb failed: dpkg: no"),
        ]
        for what, variables, status, reason in cases:
            with self.subTest(what):
                self.assertEqual({"status": status, "reason": reason, "reports": []},
                                 q.host_result(variables, *(("/dist", PACKAGES) if "install" in what
                                                            else ("", []))))

    def test_the_runs_after_an_install_count(self):
        variables = {"quendral_probe": probe(),
                     "quendral_rerun": probe("/usr/bin/quendral", package="installed 6.1.0",
                                             runs=[OWN])}
        result = q.host_result(variables, "/dist", PACKAGES)
        self.assertEqual(("ok", "6.1.0", [None]), (result["status"], result["version"],
                                                   [r["asked"] for r in result["reports"]]))


class Disagreements(unittest.TestCase):
    def fleet(self, views):
        hosts = {name: host(OWN, sees(address)) for name, address in views.items()}
        return q.fleet(sorted(hosts), hosts, ["db.test"])

    def test_the_hosts_that_see_otherwise_than_most(self):
        result = self.fleet({"a": "192.0.2.50", "b": "192.0.2.50", "c": "192.0.2.99",
                             "d": "192.0.2.50"})
        self.assertEqual([{"asked": "db.test", "hosts": ["c"],
                           "views": [{"hosts": ["c"], "found": True, "host_name": "db.test",
                                      "addresses": ["192.0.2.99"]}],
                           "majority": {"hosts": ["a", "b", "d"], "found": True,
                                        "host_name": "db.test", "addresses": ["192.0.2.50"]}}],
                         result["disagreements"])
        self.assertIn("c sees db.test as 192.0.2.99; 3 hosts see 192.0.2.50",
                      q.summary(result))
        self.assertTrue(q.findings(result))

    def test_no_majority_and_no_disagreement(self):
        tie = self.fleet({"a": "192.0.2.50", "b": "192.0.2.99"})
        self.assertEqual((None, ["a", "b"]), (tie["disagreements"][0]["majority"],
                                              tie["disagreements"][0]["hosts"]))
        self.assertIn("no majority for db.test: a sees 192.0.2.50; b sees 192.0.2.99",
                      q.summary(tie))
        same = self.fleet({"a": "192.0.2.50", "b": "192.0.2.50"})
        self.assertEqual([], same["disagreements"])
        self.assertFalse(q.findings(same))

    def test_each_hosts_own_name_is_never_compared(self):
        hosts = {"a": host(OWN), "b": host((None, report(None, [("192.0.2.2", "%-40s +"
                                                                 % "n2.test")], "n2.test"), 0))}
        self.assertEqual([], q.fleet(["a", "b"], hosts, [])["disagreements"])


class Outputs(unittest.TestCase):
    def test_csv_cells_never_start_a_formula(self):
        hosts = {"=cmd": host((None, report(None, [("192.0.2.1", "%-40s +" % "@sum.test")]), 0))}
        rows = q.to_csv(q.fleet(["=cmd"], hosts, [])).splitlines()
        self.assertEqual("'=cmd,ok,itself,,,n1.test,,192.0.2.1 ok @sum.test,0,0,0,,", rows[1])

    def test_an_empty_inventory(self):
        result = q.fleet([], {}, ["db.test"])
        self.assertEqual(["The inventory holds no host: nothing was audited. Give an inventory"
                          " with -i."], q.summary(result))


if __name__ == "__main__":
    unittest.main(verbosity=2)
