"""The fleet audit end to end: the playbook against a simulated fleet whose hosts each have a
fault of their own, none of which has quendral before the first run.

QUENDRAL_FLEET_DIST names the folder of the release's packages (the .deb the playbook installs).
"""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet  # noqa: E402
from fleet import Host  # noqa: E402
import dns_namespace  # noqa: E402
import harness  # noqa: E402

LIFETIME = 600  # seconds: every server, and the whole module in its namespaces
DIST = os.environ.get("QUENDRAL_FLEET_DIST", "")
DB = "db." + fleet.ZONE
HANG = "hang." + fleet.ZONE
LOST = "lost." + fleet.ZONE
FLAKY = "flaky." + fleet.ZONE

HOSTS = [
    Host("node1"),  # consistent
    Host("node2"),  # its address's reverse entry names a former host
    Host("node3", hosts_lines="198.51.100.99 %s {{7*7}}\n" % DB),  # a stale line for db
    Host("node4"),  # its own name resolves nowhere
    Host("node5", reachable=False),
    Host("node6"),  # consistent
    Host("node7"),  # its address has no reverse entry
    Host("node8", remove=["/usr/bin/dpkg", "/usr/bin/dpkg-query"]),  # no Debian family
]


def answers():
    script = {}
    for number, host in enumerate(HOSTS, start=11):
        if host.name == "node4":
            continue
        address = "198.51.100.%d" % number
        script.update(fleet.host_answers(host.hostname, address,
                                         "old-node." + fleet.ZONE if host.name == "node2"
                                         else None))
        if host.name == "node7":
            del script[dns_namespace.reverse_name(address) + " PTR"]
    script.update(fleet.host_answers("old-node." + fleet.ZONE, "198.51.100.40"))
    script.update(fleet.host_answers(DB, "198.51.100.50"))
    script[HANG + ". A"] = ["drop"]
    # An address whose reverse name resolves to nothing, and a name that vanishes after its
    # first answer (asked by one host, once).
    script.update(fleet.host_answers(LOST, "198.51.100.60", "gone." + fleet.ZONE))
    script[FLAKY + ". A"] = [{"a": ["198.51.100.61"]}, {"rcode": "NXDOMAIN"}]
    return script


def addresses(report):
    return [(a["address"], a["interface_name"], a["verdict"], a["resolves_to"])
            for a in report["addresses"]]


def recap(output):
    """PLAY RECAP's counters by host."""
    counts = {}
    for host, fields in re.findall(r"^(\S+)\s+: (ok=.*)$", output, re.M):
        counts[host] = {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", fields)}
    return counts


class FleetAudit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fleet = fleet.Fleet(HOSTS, answers(), LIFETIME).__enter__()
        cls.variables = {"quendral_package_dir": DIST, "quendral_names": [DB],
                         "quendral_report_dir": cls.fleet.path("report")}
        cls.first = cls.fleet.playbook(cls.variables)
        cls.second = cls.fleet.playbook(cls.variables)
        # The summary as the playbook prints it, for whoever reads the tier's log.
        print(cls.first[1][cls.first[1].find("TASK [Summary]"):], flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.fleet.stop()

    def read(self, name="fleet.json", folder="report"):
        with open(self.fleet.path(folder, name)) as f:
            return json.load(f) if name.endswith(".json") else f.read()

    def test_every_host_is_reported_with_its_fault(self):
        status, output = self.first
        result = self.read()
        hosts = result["hosts"]
        self.assertEqual({"node1": "ok", "node2": "warnings", "node3": "ok", "node4": "failed",
                          "node5": "unreachable", "node6": "ok", "node7": "warnings",
                          "node8": "missing"},
                         {host: entry["status"] for host, entry in hosts.items()}, output)
        own, db = hosts["node1"]["reports"]
        self.assertEqual((None, None, "node1." + fleet.ZONE, "node1." + fleet.ZONE),
                         (own["asked"], own["failure"], own["host_name"], own["computer"]))
        self.assertEqual([("198.51.100.11", "node1." + fleet.ZONE, "ok", "198.51.100.11")],
                         addresses(own))
        self.assertEqual((DB, DB, []), (db["asked"], db["host_name"], db["aliases"]))
        self.assertEqual([("198.51.100.50", DB, "ok", "198.51.100.50")], addresses(db))
        own = hosts["node2"]["reports"][0]
        self.assertEqual([("198.51.100.12", "old-node." + fleet.ZONE, "mismatched-name",
                           "198.51.100.40")], addresses(own))
        self.assertEqual({"unresolved_addresses": 0, "unresolved_names": 0,
                          "mismatched_names": 1}, own["warnings"])
        db = hosts["node3"]["reports"][1]
        # The alias from the hosts file is data: never templated by Ansible.
        self.assertEqual((DB, ["{{7*7}}"], [("198.51.100.99", DB, "ok", "198.51.100.99")]),
                         (db["host_name"], db["aliases"], addresses(db)))
        self.assertEqual(["not-found", None],
                         [report["failure"] for report in hosts["node4"]["reports"]])
        self.assertEqual([("198.51.100.17", None, "unresolved-address", None)],
                         addresses(hosts["node7"]["reports"][0]))
        self.assertIn("Connection refused", hosts["node5"]["reason"])
        self.assertIn("no Debian-family system", hosts["node8"]["reason"])
        for host in ("node1", "node2", "node3", "node4", "node6", "node7"):
            self.assertTrue(hosts[host]["version"], host)
        # Any finding fails the run.
        self.assertEqual(2, status, output)

    def test_the_stale_line_shows_only_across_the_fleet(self):
        status, output = self.first
        self.assertEqual([{"asked": DB, "hosts": ["node3"],
                           "views": [{"hosts": ["node3"], "found": True, "host_name": DB,
                                      "addresses": ["198.51.100.99"]}],
                           "majority": {"hosts": ["node1", "node2", "node4", "node6", "node7"],
                                        "found": True, "host_name": DB,
                                        "addresses": ["198.51.100.50"]}}],
                         self.read()["disagreements"])
        self.assertIn("node3 sees %s as 198.51.100.99; 5 hosts see 198.51.100.50" % DB, output)
        rows = self.read("fleet.csv").splitlines()
        self.assertIn("node3,ok,name,%s,,%s,{{7*7}},198.51.100.99 ok %s,0,0,0,yes," % (DB, DB, DB),
                      rows)

    def test_a_second_run_changes_nothing(self):
        status, output = self.second
        counts = recap(output)
        self.assertEqual(sorted(host.name for host in HOSTS), sorted(counts), output)
        self.assertEqual({host: 0 for host in counts},
                         {host: c["changed"] for host, c in counts.items()}, output)
        self.assertEqual(1, counts["node5"]["unreachable"], output)
        self.assertEqual(2, status)
        # The first run installed (copied, installed, removed the copy) where it could, and
        # the first host carries the report folder and its two files.
        counts = recap(self.first[1])
        self.assertEqual({host.name: 0 if host.name in ("node5", "node8") else
                          6 if host.name == "node1" else 3 for host in HOSTS},
                         {host.name: counts[host.name]["changed"] for host in HOSTS})

    def test_names_that_are_data_a_resolver_that_hangs_and_the_other_failures(self):
        marker = self.fleet.path("marker")
        bad = "db; touch %s" % marker
        status, output = self.fleet.playbook(
            {"quendral_names": [bad, HANG, LOST, FLAKY], "quendral_timeout": 3,
             "quendral_fail_on_findings": False, "quendral_report_dir": self.fleet.path("bad")},
            "--limit", "node1,node5")
        # Findings fail nothing; the unreachable host gives Ansible's own status, and hides
        # nothing of the others.
        self.assertEqual(4, status, output)
        self.assertFalse(os.path.exists(marker))
        self.assertTrue(os.path.exists(self.fleet.path("bad", "fleet.json")), output)
        hosts = self.read(folder="bad")["hosts"]
        self.assertEqual(["node1", "node5"], sorted(hosts))
        self.assertEqual("unreachable", hosts["node5"]["status"])
        reports = hosts["node1"]["reports"]
        self.assertEqual([None, "not-found", "timed-out", None, "relookup-failed"],
                         [r["failure"] for r in reports])
        self.assertEqual(bad, reports[1]["asked"])
        self.assertEqual("stopped at the time limit", reports[2]["reason"])
        self.assertEqual([("198.51.100.60", "gone." + fleet.ZONE, "unresolved-name", None)],
                         addresses(reports[3]))
        self.assertEqual(1, reports[3]["warnings"]["unresolved_names"])
        self.assertEqual((FLAKY, [("198.51.100.61", None, "unresolved-address", None)]),
                         (reports[4]["host_name"], addresses(reports[4])))

    def test_variables_and_inventories_that_audit_nothing(self):
        cases = [
            ("only unreachable hosts", {}, ("--limit", "node5"), 4,
             "No host of the inventory could be reached: nothing was audited."),
            ("a name that is no list", {"quendral_names": DB}, (), 2,
             "quendral_names must be a list of names"),
        ]
        for what, variables, options, expected, message in cases:
            with self.subTest(what):
                variables = dict(variables, quendral_report_dir=self.fleet.path(what))
                status, output = self.fleet.playbook(variables, *options)
                self.assertEqual(expected, status, output)
                self.assertIn(message, output)

    def test_an_empty_inventory_says_so(self):
        status, output = self.fleet.playbook({"quendral_report_dir": self.fleet.path("empty")},
                                             inventory=self.fleet.path("empty_inventory"))
        self.assertNotEqual(0, status)
        self.assertIn("The inventory holds no host: nothing was audited", output)


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if not os.path.isdir(DIST):
            harness.skip("QUENDRAL_FLEET_DIST names no folder of packages")
        fleet.require_programs()
    dns_namespace.enter(LIFETIME)
    harness.main()
