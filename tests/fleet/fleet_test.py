"""The fleet audit end to end: the release's collection, installed as users install it, run by
its full name against a simulated fleet whose hosts each have a fault of their own, or what a
real network has and is no fault: names whose addresses rotate (cyclic, as round robin gives
them, and random), a CNAME to such a name, a host with two addresses, a hosts file that
differs from DNS only in letter case. Debian- and RPM-family hosts; none has the release's
quendral before the first run.

QUENDRAL_FLEET_DIST names the folder of the release (its packages and its collection).
"""
import json
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_packages  # noqa: E402
import fleet  # noqa: E402
from fleet import DPKG, RPM, Host  # noqa: E402
import dns_namespace  # noqa: E402
import harness  # noqa: E402
import page_check  # noqa: E402

LIFETIME = 900  # seconds: every server, and the whole module in its namespaces
DIST = os.environ.get("QUENDRAL_FLEET_DIST", "")
VERSION = "6.1.0"
ZONE = fleet.ZONE
DB, LB, WWW, KDC = ("%s.%s" % (name, ZONE) for name in ("db", "lb", "www", "kdc"))
HANG, LOST, FLAKY = ("%s.%s" % (name, ZONE) for name in ("hang", "lost", "flaky"))
LB_ADDRESSES = ["203.0.113.80", "203.0.113.81", "203.0.113.82"]
KDC_ADDRESSES = ["203.0.113.90", "203.0.113.91", "203.0.113.92"]
# Answered in random order; the last address's reverse name resolves nowhere.
RR = "rr." + ZONE
RR_ADDRESSES = ["203.0.113.70", "203.0.113.71", "203.0.113.72"]
NAMES = [DB, LB, WWW, KDC]
# A python3 first on PATH that answers as no per-host program should.
WRONG_SHAPE = '#!/bin/sh\necho \'{"package": 7, "runs": [5]}\'\n'
# An alias in a hosts file that would be an element with an event handler, were it markup.
MARKUP = "<svg/onload=alert(1)>"
# Where the tier copies its screenshot of fleet.html, when set: the tier's own folders vanish
# with its namespaces. fleet/README.md shows it (fleet/docs/fleet-page.png).
SCREENSHOT = os.environ.get("QUENDRAL_FLEET_SCREENSHOT", "")
ENDLESS = "#!/bin/sh\nexec yes 'Quendral utility'\n"


def release(name):
    return os.path.join(DIST, name)


def hosts(fixtures):
    """The fleet, with the packages its hosts start with built into the folder fixtures."""
    deb = release("quendral_%s_amd64.deb" % VERSION)
    base = fixture_packages.base_rpm(fixtures)

    def deb_of(version):
        return fixture_packages.quendral_deb(deb, version, fixtures)

    def rpm_of(version):
        return fixture_packages.quendral_rpm(deb, version, fixtures)

    return [
        Host("node1", files={"/usr/local/bin/python3": (WRONG_SHAPE, 0o755)}),  # consistent
        Host("node2"),  # its address's reverse entry names a former host
        Host("node3", hosts_lines="198.51.100.99 %s {{7*7}}\n" % DB),  # a stale line for db
        Host("node4"),  # its own name resolves nowhere
        Host("node5", reachable=False),
        Host("node6"),  # consistent
        Host("node7"),  # its address has no reverse entry
        Host("node8", remove=DPKG + RPM),  # neither dpkg nor rpm
        Host("node9"),  # two addresses, both of whose reverse entries name it
        # kdc pinned to one address, with an alias that holds markup
        Host("node10", hosts_lines="%s %s %s\n" % (KDC_ADDRESSES[0], KDC, MARKUP)),
        Host("node11", hosts_lines="".join("%s LB.Fleet.Example\n" % address
                                           for address in LB_ADDRESSES)),  # case only
        Host("node12", install=[deb], files={"/usr/bin/quendral": (ENDLESS, 0o755)}),
        Host("node13", install=[deb_of("6.0.0")]),  # older: upgraded
        Host("node14", install=[deb_of("6.2.0")]),  # newer: left alone
        Host("node15", variables={"ansible_python_interpreter": "/usr/local/bin/python3"},
             files={"/usr/local/bin/python3": (WRONG_SHAPE, 0o755)}),
        Host("rpm1", remove=DPKG, install=[base]),
        Host("rpm2", remove=DPKG, install=[base, rpm_of("6.0.0")]),  # older: upgraded
        Host("rpm3", remove=DPKG, install=[base, rpm_of("6.2.0")]),  # newer: left alone
    ]


def answers(fleet_hosts):
    script = {}
    for number, host in enumerate(fleet_hosts, start=11):
        if host.name == "node4":
            continue
        address = "198.51.100.%d" % number
        script.update(fleet.host_answers(host.hostname, address,
                                         "old-node." + ZONE if host.name == "node2" else None))
        if host.name == "node7":
            del script[dns_namespace.reverse_name(address) + " PTR"]
        if host.name == "node9":
            second = "198.51.100.%d" % (number + 100)
            script["%s. A" % host.hostname] = [{"a": [address, second], "rotate": "cyclic"}]
            script[dns_namespace.reverse_name(second) + " PTR"] = [{"ptr": host.hostname + "."}]
    script.update(fleet.host_answers("old-node." + ZONE, "198.51.100.40"))
    script.update(fleet.host_answers(DB, "198.51.100.50"))
    # Shared names whose addresses rotate: round robin's turns, and a random order each time.
    for name, addresses, rotate in ((LB, LB_ADDRESSES, "cyclic"), (KDC, KDC_ADDRESSES, "random")):
        script[name + ". A"] = [{"a": addresses, "rotate": rotate}]
        for address in addresses:
            script[dns_namespace.reverse_name(address) + " PTR"] = [{"ptr": name + "."}]
    script[WWW + ". A"] = [{"cname": LB + ".", "a": LB_ADDRESSES, "rotate": "random"}]
    script[RR + ". A"] = [{"a": RR_ADDRESSES, "rotate": "random"}]
    for address in RR_ADDRESSES:
        script[dns_namespace.reverse_name(address) + " PTR"] = [
            {"ptr": (RR if address != RR_ADDRESSES[-1] else "gone-rr." + ZONE) + "."}]
    script[HANG + ". A"] = ["drop"]
    # An address whose reverse name resolves to nothing, and a name that vanishes after its
    # first answer (asked by one host, once).
    script.update(fleet.host_answers(LOST, "198.51.100.60", "gone." + ZONE))
    script[FLAKY + ". A"] = [{"a": ["198.51.100.61"]}, {"rcode": "NXDOMAIN"}]
    return script


def addresses(report):
    """(address, interface name, verdict, round trip) of each distinct address line."""
    return sorted({(a["address"], a["interface_name"], a["verdict"] == "ok", a["round_trip"])
                   for a in report["addresses"]})


def recap(output):
    """PLAY RECAP's counters by host."""
    counts = {}
    for host, fields in re.findall(r"^(\S+)\s+: (ok=.*)$", output, re.M):
        counts[host] = {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", fields)}
    return counts


class FleetAudit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.TemporaryDirectory(prefix="fleet-fixtures-")
        fleet_hosts = hosts(cls.fixtures.name)
        cls.fleet = fleet.Fleet(fleet_hosts, answers(fleet_hosts), LIFETIME, DIST).__enter__()
        cls.hosts = [host.name for host in fleet_hosts]
        cls.variables = {"quendral_package_dir": DIST, "quendral_names": NAMES,
                         "quendral_report_dir": "report"}
        # --check first, while no host has the release's quendral: nothing may be installed.
        cls.check = cls.fleet.playbook(dict(cls.variables, quendral_report_dir="check"),
                                       "--check")
        cls.first = cls.fleet.playbook(cls.variables)
        cls.first_result = cls.read()
        cls.first_page = cls.read("fleet.html")
        cls.second = cls.fleet.playbook(cls.variables)
        # The summary as the playbook prints it, for whoever reads the tier's log.
        print(cls.first[1][cls.first[1].find("TASK [zemblor.quendral.audit : Summary]"):],
              flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.fleet.stop()
        cls.fixtures.cleanup()

    @classmethod
    def read(cls, name="fleet.json", folder="report"):
        with open(cls.fleet.path("work", folder, name)) as f:
            return json.load(f) if name.endswith(".json") else f.read()

    def reports(self, host, result=None):
        """A host's reports by the name asked (None: itself)."""
        result = result or self.first_result
        return {report["asked"]: report for report in result["hosts"][host]["reports"]}

    def test_every_host_is_reported_with_its_fault(self):
        status, output = self.first
        hosts = self.first_result["hosts"]
        self.assertEqual({"node1": "ok", "node2": "warnings", "node3": "ok", "node4": "failed",
                          "node5": "unreachable", "node6": "ok", "node7": "warnings",
                          "node8": "missing", "node9": "ok", "node10": "ok", "node11": "ok",
                          "node12": "unparsed", "node13": "ok", "node14": "ok",
                          "node15": "unparsed", "rpm1": "ok", "rpm2": "ok", "rpm3": "ok"},
                         {host: entry["status"] for host, entry in hosts.items()}, output)
        own, db = self.reports("node1")[None], self.reports("node1")[DB]
        self.assertEqual((None, "node1." + ZONE, "node1." + ZONE),
                         (own["failure"], own["host_name"], own["computer"]))
        self.assertEqual([("198.51.100.11", "node1." + ZONE, True, "confirmed")],
                         addresses(own))
        self.assertEqual({"host_name": DB, "aliases": [], "addresses": ["198.51.100.50"],
                          "round_trips": [{"address": "198.51.100.50", "interface_name": DB,
                                           "resolves_to": ["198.51.100.50"],
                                           "round_trip": "confirmed"}]},
                         db["entry"])
        own = self.reports("node2")[None]
        self.assertEqual([("198.51.100.12", "old-node." + ZONE, False, "elsewhere")],
                         addresses(own))
        self.assertEqual({"unresolved_addresses": 0, "unresolved_names": 0,
                          "mismatched_names": 1}, own["warnings"])
        db = self.reports("node3")[DB]
        # The alias from the hosts file is data: never templated by Ansible.
        self.assertEqual((DB, ["{{7*7}}"], [("198.51.100.99", DB, True, "confirmed")]),
                         (db["host_name"], db["aliases"], addresses(db)))
        self.assertEqual(["not-found"] + [None] * 4,
                         [report["failure"] for report in hosts["node4"]["reports"]])
        self.assertIsNone(self.reports("node4")[None]["entry"])
        self.assertEqual([("198.51.100.17", None, False, "unresolved-address")],
                         addresses(self.reports("node7")[None]))
        self.assertIn("Connection refused", hosts["node5"]["reason"])
        self.assertEqual("quendral is not installed, and this host has neither dpkg nor rpm"
                         " with dnf: install it by your own means", hosts["node8"]["reason"])
        own = self.reports("node12")[None]
        self.assertEqual(("unparsed", "cut after 1048576 bytes: more output than any report"
                          " has", 1 << 20), (own["failure"], own["reason"], len(own["raw"])))
        self.assertTrue(own["raw"].startswith("Quendral utility\n"))
        self.assertEqual("the host's answer is not what the audit asked for: the answer has no"
                         " path, family, arch, version, error", hosts["node15"]["reason"])

    def test_the_versions_each_family_installs_upgrades_or_leaves(self):
        hosts = self.first_result["hosts"]
        self.assertEqual({"node1": VERSION, "node12": VERSION, "node13": VERSION,
                          "node14": "6.2.0", "rpm1": VERSION + "-1", "rpm2": VERSION + "-1",
                          "rpm3": "6.2.0-1"},
                         {host: hosts[host]["version"] for host in ("node1", "node12", "node13",
                                                                     "node14", "rpm1", "rpm2",
                                                                     "rpm3")})

    def test_several_addresses_and_rotation_are_no_finding(self):
        for host in ("node1", "node6", "rpm1"):
            reports = self.reports(host)
            for name, expected in ((LB, LB_ADDRESSES), (WWW, LB_ADDRESSES),
                                   (KDC, KDC_ADDRESSES)):
                with self.subTest(host=host, name=name):
                    entry = reports[name]["entry"]
                    self.assertEqual((LB if name == WWW else name, sorted(expected)),
                                     (entry["host_name"], sorted(entry["addresses"])))
                    # The report prints as many address lines as the entry has, whichever
                    # addresses rotation put under them.
                    self.assertEqual(len(expected), len(reports[name]["addresses"]))
                    self.assertLessEqual({a["round_trip"] for a in reports[name]["addresses"]},
                                         {"confirmed", "confirmed-not-first"})
        self.assertEqual([WWW], self.reports("node1")[WWW]["entry"]["aliases"])
        # The multi-homed host: its own name's entry has both addresses, and the one that is
        # not first in a lookup's answer is still confirmed.
        own = self.reports("node9")[None]
        self.assertEqual(["198.51.100.19", "198.51.100.119"],
                         sorted(own["entry"]["addresses"], key=len))
        self.assertEqual(2, len(own["addresses"]))
        self.assertLessEqual({a["round_trip"] for a in own["addresses"]},
                             {"confirmed", "confirmed-not-first"})
        # The hosts file's own spelling of lb, and www through DNS all the same.
        self.assertEqual(("LB.Fleet.Example", LB),
                         (self.reports("node11")[LB]["entry"]["host_name"],
                          self.reports("node11")[WWW]["entry"]["host_name"]))

    def test_only_real_differences_are_disagreements(self):
        status, output = self.first
        # Neither the hosts without reports nor the one whose runs were cut count.
        majority = sorted(set(self.hosts) - {"node3", "node5", "node8", "node12", "node15"})
        self.assertEqual([{"asked": DB, "dns_view": None, "hosts": ["node3"],
                           "views": [{"hosts": ["node3"], "found": True, "host_name": DB,
                                      "addresses": ["198.51.100.99"]}],
                           "majority": {"hosts": majority, "found": True, "host_name": DB,
                                        "addresses": ["198.51.100.50"]}},
                          {"asked": KDC, "dns_view": None, "hosts": ["node10"],
                           "views": [{"hosts": ["node10"], "found": True, "host_name": KDC,
                                      "addresses": KDC_ADDRESSES[:1]}],
                           "majority": {"hosts": sorted((set(majority) | {"node3"}) - {"node10"}),
                                        "found": True, "host_name": KDC,
                                        "addresses": KDC_ADDRESSES}}],
                         self.first_result["disagreements"])
        self.assertIn("node3 sees %s as 198.51.100.99; 13 hosts see 198.51.100.50" % DB, output)
        self.assertIn("node10 sees %s as 203.0.113.90; 13 hosts see %s" % (
            KDC, ", ".join(KDC_ADDRESSES)), output)
        # Any finding fails the run.
        self.assertEqual(2, status, output)
        rows = self.read("fleet.csv").splitlines()
        self.assertIn("node3,ok,name,%s,,%s,{{7*7}},198.51.100.99 confirmed %s,0,0,0,%s "
                      "198.51.100.99,yes," % (DB, DB, DB, DB), rows)

    def test_a_second_run_changes_nothing_and_finds_the_same(self):
        status, output = self.second
        self.assertEqual(self.first_result["disagreements"], self.read()["disagreements"])
        self.assertEqual({host: entry["status"] for host, entry in
                          self.first_result["hosts"].items()},
                         {host: entry["status"] for host, entry in self.read()["hosts"].items()})
        counts = recap(output)
        self.assertEqual(sorted(self.hosts + ["localhost"]), sorted(counts), output)
        self.assertEqual({host: 0 for host in self.hosts},
                         {host: counts[host]["changed"] for host in self.hosts}, output)
        self.assertEqual({host: 1 if host == "node5" else 0 for host in self.hosts},
                         {host: counts[host]["unreachable"] for host in self.hosts}, output)
        # The audit's own failure is the controller's, never a host's.
        self.assertEqual({host: 0 for host in self.hosts},
                         {host: counts[host]["failed"] for host in self.hosts}, output)
        self.assertEqual(1, counts["localhost"]["failed"], output)
        self.assertEqual(2, status)
        # The first run installed (a private folder, the copy, apt or dnf, the folder removed)
        # where it had to; the controller wrote the report folder and its three files.
        counts = recap(self.first[1])
        installed = ("node1", "node2", "node3", "node4", "node6", "node7", "node9", "node10",
                     "node11", "node13", "rpm1", "rpm2")
        self.assertEqual({host: 4 if host in installed else 0 for host in self.hosts},
                         {host: counts[host]["changed"] for host in self.hosts})
        self.assertEqual(4, counts["localhost"]["changed"])

    def test_what_changed_since_the_previous_run_of_an_unchanged_fleet(self):
        first, second = self.first_result, self.read()
        # The first run has nothing to compare with: every finding is new.
        self.assertEqual((None, []), (first["changes"]["since"], first["changes"]["resolved"]))
        self.assertNotIn("reason", first["changes"])
        self.assertEqual([("disagreement", "node3"), ("disagreement", "node10"),
                          ("host", "node2"), ("host", "node4"), ("host", "node5"),
                          ("host", "node7"), ("host", "node8"), ("host", "node12"),
                          ("host", "node15")],
                         [(f["kind"], f["host"]) for f in first["changes"]["new"]])
        reasons = {f["host"]: f["reason"] for f in first["changes"]["new"] if f["kind"] == "host"}
        self.assertEqual(("itself: 198.51.100.12 elsewhere (old-node.%s)" % ZONE,
                          "itself: 198.51.100.17 unresolved-address", "itself: not found"),
                         (reasons["node2"], reasons["node7"], reasons["node4"]))
        self.assertIn("new: all 9 findings (no previous run to compare with)", self.first[1])
        # The second: rotation, the installs of the first run and the hosts' own answers change
        # no finding.
        self.assertRegex(first["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual({"since": first["time"], "new": [], "resolved": []},
                         second["changes"])
        self.assertIn('"new since %s: none",\n        "resolved: none"' % first["time"],
                      self.second[1])
        # --check writes the page too.
        self.assertTrue(os.path.isfile(self.fleet.path("work", "check", "fleet.html")))

    def test_the_page_as_a_browser_builds_it(self):
        page = self.fleet.path("first-run.html")
        with open(page, "w") as f:
            f.write(self.first_page)
        self.assertEqual([], page_check.check(page, ["node3", "node10"], ["{{7*7}}", MARKUP]))
        shot = self.fleet.path("work", "report", "fleet-page.png")
        page_check.screenshot(page, shot, "1200,1160")
        if SCREENSHOT:
            shutil.copyfile(shot, SCREENSHOT)

    def test_what_changed_after_one_host_is_fixed_and_another_broken(self):
        hosts = "node2,node3,node7,node9,node11,localhost"
        variables = {"quendral_names": [DB], "quendral_report_dir": "changes",
                     "quendral_fail_on_findings": "new"}

        def hosts_file(host, lines):
            status, output = self.fleet.run_on(host, "sh", "-c", 'printf %s "$0" >/etc/hosts',
                                               fleet.HOSTS + lines)
            self.assertEqual(0, status, output)

        def run(*options):
            status, output = self.fleet.playbook(variables, "--limit", hosts, *options)
            return status, output, self.read(folder="changes")

        self.addCleanup(hosts_file, "node3", "198.51.100.99 %s {{7*7}}\n" % DB)
        self.addCleanup(hosts_file, "node9", "")
        before = run()
        self.assertEqual(2, before[0], before[1])
        # node3's stale line for db goes; node9 gains one.
        hosts_file("node3", "")
        hosts_file("node9", "198.51.100.98 %s\n" % DB)
        after = run()
        pinned = {"kind": "disagreement", "asked": DB, "dns_view": None,
                  "sees": {"found": True, "host_name": DB}}
        self.assertEqual({"since": before[2]["time"],
                          "new": [dict(pinned, host="node9", sees=dict(
                              pinned["sees"], addresses=["198.51.100.98"]))],
                          "resolved": [dict(pinned, host="node3", sees=dict(
                              pinned["sees"], addresses=["198.51.100.99"]))]},
                         after[2]["changes"])
        # node2's and node7's warnings stay as they were: in neither list, and still findings.
        self.assertEqual({"node2": "warnings", "node3": "ok", "node7": "warnings",
                          "node9": "ok", "node11": "ok"},
                         {host: entry["status"] for host, entry in after[2]["hosts"].items()})
        self.assertEqual(2, after[0], after[1])
        self.assertIn("The audit found something new since the previous run", after[1])
        unchanged = run()
        self.assertEqual((0, {"since": after[2]["time"], "new": [], "resolved": []}),
                         (unchanged[0], unchanged[2]["changes"]), unchanged[1])
        # false given with -e is the text "false", and fails nothing either.
        self.assertEqual(0, run("-e", "quendral_fail_on_findings=false")[0])
        self.assertEqual(2, run("-e", "quendral_fail_on_findings=true")[0])

    def test_a_broken_address_under_random_order_is_reported_on_every_run(self):
        hosts = ["node1", "node6", "rpm1"]
        runs = []
        for folder in ("random-1", "random-2"):
            status, output = self.fleet.playbook(
                {"quendral_names": [RR], "quendral_report_dir": folder},
                "--limit", ",".join(hosts + ["localhost"]))
            self.assertEqual(2, status, output)
            runs.append((self.read(folder=folder), fleet.summary(output)))
        for result, lines in runs:
            for host in hosts:
                with self.subTest(host=host):
                    entry = self.reports(host, result)[RR]["entry"]
                    self.assertEqual("warnings", result["hosts"][host]["status"])
                    self.assertEqual(
                        [(address, RR if address != RR_ADDRESSES[-1] else "gone-rr." + ZONE,
                          "confirmed" if address != RR_ADDRESSES[-1] else "unresolved-name")
                         for address in RR_ADDRESSES],
                        sorted((trip["address"], trip["interface_name"], trip["round_trip"])
                               for trip in entry["round_trips"]))
            # Each host's own address, and two of rr's three.
            self.assertIn("addresses: 9 confirmed, 0 confirmed-not-first, 0 elsewhere,"
                          " 3 unresolved-name, 0 unresolved-address", lines)
        # Whatever order the answers came in: the same statuses, findings and counts.
        self.assertEqual(runs[0][1], runs[1][1])
        self.assertEqual([], runs[0][0]["disagreements"])
        print("\n".join(["The summaries of two runs under random order:"] + runs[0][1]
                        + ["--"] + runs[1][1]), flush=True)

    def test_hosts_are_compared_within_their_dns_view(self):
        # node1 sees db as node3 does for this test: two views of two and three hosts, each
        # agreeing on db within itself, and node10's pin of kdc inside one of them.
        views = {"outside": ["node1", "node3"], "inside": ["node6", "node9", "node10"]}
        inventory = self.fleet.path("views_inventory")
        with open(self.fleet.path("inventory")) as f, open(inventory, "w") as out:
            out.write(f.read() + "".join("\n[%s]\n%s\n[%s:vars]\nquendral_dns_view=%s\n" % (
                view, "\n".join(members), view, view) for view, members in views.items()))
        self.assertEqual((0, ""), self.fleet.run_on(
            "node1", "sh", "-c", "cp /etc/hosts /etc/hosts.kept && echo '198.51.100.99 %s'"
            " >>/etc/hosts" % DB))
        try:
            status, output = self.fleet.playbook(
                {"quendral_names": [DB, KDC], "quendral_report_dir": "views"},
                "--limit", ",".join(views["outside"] + views["inside"] + ["localhost"]),
                inventory=inventory)
        finally:
            self.assertEqual((0, ""), self.fleet.run_on("node1", "mv", "/etc/hosts.kept",
                                                        "/etc/hosts"))
        self.assertEqual(2, status, output)
        result = self.read(folder="views")
        self.assertEqual({host: view for view, members in views.items() for host in members},
                         {host: entry["dns_view"] for host, entry in result["hosts"].items()})
        self.assertEqual([{"asked": KDC, "dns_view": "inside", "hosts": ["node10"],
                           "views": [{"hosts": ["node10"], "found": True, "host_name": KDC,
                                      "addresses": KDC_ADDRESSES[:1]}],
                           "majority": {"hosts": ["node6", "node9"], "found": True,
                                        "host_name": KDC, "addresses": KDC_ADDRESSES}}],
                         result["disagreements"])
        lines = fleet.summary(output)
        self.assertIn("node10 sees %s in DNS view inside as 203.0.113.90; 2 hosts see %s" % (
            KDC, ", ".join(KDC_ADDRESSES)), lines)
        print("\n".join(["A split-horizon summary:"] + lines), flush=True)

    def test_check_mode_installs_nothing_and_says_what_it_would(self):
        status, output = self.check
        counts = recap(output)
        self.assertEqual({host: 0 for host in self.hosts},
                         {host: counts[host]["changed"] for host in self.hosts}, output)
        hosts = self.read(folder="check")["hosts"]
        self.assertEqual("quendral is not installed; quendral_%s_amd64.deb would be installed"
                         " (check mode)" % VERSION, hosts["node1"]["reason"])
        self.assertEqual("quendral is not installed; quendral-%s-1.x86_64.rpm would be"
                         " installed (check mode)" % VERSION, hosts["rpm1"]["reason"])
        self.assertEqual(("ok", "6.0.0", "quendral_%s_amd64.deb would be installed (check mode)"
                          % VERSION),
                         (hosts["node13"]["status"], hosts["node13"]["version"],
                          hosts["node13"]["pending"]))
        self.assertEqual("missing", hosts["node1"]["status"])
        self.assertNotIn("failed", json.dumps({h: e.get("reason") for h, e in hosts.items()}))
        self.assertEqual(2, status, output)

    def test_names_that_are_data_a_resolver_that_hangs_and_the_other_failures(self):
        marker = self.fleet.path("marker")
        bad = "db; touch %s" % marker
        status, output = self.fleet.playbook(
            {"quendral_names": [bad, HANG, LOST, FLAKY], "quendral_timeout": 3,
             "quendral_fail_on_findings": False, "quendral_report_dir": "bad"},
            "--limit", "node1,node5,localhost")
        # Findings fail nothing; the unreachable host gives Ansible's own status, and hides
        # nothing of the others.
        self.assertEqual(4, status, output)
        self.assertFalse(os.path.exists(marker))
        hosts = self.read(folder="bad")["hosts"]
        self.assertEqual(["node1", "node5"], sorted(hosts))
        self.assertEqual("unreachable", hosts["node5"]["status"])
        reports = hosts["node1"]["reports"]
        self.assertEqual([None, "not-found", "timed-out", None, "relookup-failed"],
                         [r["failure"] for r in reports])
        self.assertEqual((bad, None), (reports[1]["asked"], reports[1]["entry"]))
        self.assertEqual(("stopped at the time limit", None,
                          "no answer from the resolver within 3 s"),
                         (reports[2]["reason"], reports[2]["entry"], reports[2]["entry_error"]))
        self.assertEqual([("198.51.100.60", "gone." + ZONE, False, "unresolved-name")],
                         addresses(reports[3]))
        self.assertEqual(1, reports[3]["warnings"]["unresolved_names"])
        self.assertEqual((FLAKY, [("198.51.100.61", None, False, "unresolved-address")]),
                         (reports[4]["host_name"], addresses(reports[4])))

    def test_inputs_and_inventories_that_audit_nothing(self):
        cases = [
            ("only unreachable hosts", {}, ("--limit", "node5,localhost"), 4,
             "No host of the inventory could be reached: nothing was audited."),
            ("names that are no list", {"quendral_names": {"db": DB}}, (), 2,
             "argument 'quendral_names' is of type <class 'dict'> and we were unable to"
             " convert to list"),
            ("a limit without the controller", {}, ("--limit", "node1"), 2,
             "--limit node1 leaves out localhost"),
        ]
        for what, variables, options, expected, message in cases:
            with self.subTest(what):
                variables = dict(variables, quendral_report_dir=what)
                status, output = self.fleet.playbook(variables, *options)
                self.assertEqual(expected, status, output)
                self.assertIn(message, output)
                if what != "only unreachable hosts":
                    self.assertNotIn("TASK [zemblor.quendral.audit : Run quendral", output)

    def test_a_text_of_names_is_a_list_and_a_name_is_asked_once(self):
        # A name in other letters is another text, asked as given on the host and by the
        # controller alike: were they to differ, every host's answer would be refused.
        status, output = self.fleet.playbook(
            {"quendral_names": "%s,%s,%s,%s" % (DB, LB, DB, DB.upper()),
             "quendral_report_dir": "text"},
            "--limit", "node6,localhost")
        self.assertEqual(0, status, output)
        self.assertEqual([None, DB, LB, DB.upper()],
                         [r["asked"] for r in self.read(folder="text")["hosts"]["node6"]
                          ["reports"]])

    def test_the_metrics_role_installs_once_and_names_the_names(self):
        hosts = "node13,rpm2"  # upgraded to the release's quendral by the audit's first run
        variables = {"quendral_package_dir": DIST, "quendral_names": [DB, LB]}
        first = self.fleet.playbook(variables, "--limit", hosts,
                                    playbook="zemblor.quendral.metrics")
        second = self.fleet.playbook(variables, "--limit", hosts,
                                     playbook="zemblor.quendral.metrics")
        self.assertEqual((0, 0), (first[0], second[0]), first[1] + second[1])
        # A private folder, the package copied, installed, the folder removed; the names.
        self.assertEqual({"node13": 5, "rpm2": 5},
                         {host: c["changed"] for host, c in recap(first[1]).items()}, first[1])
        self.assertEqual({"node13": 0, "rpm2": 0},
                         {host: c["changed"] for host, c in recap(second[1]).items()},
                         second[1])
        # Each family's file, the package's own with the names' line alone changed.
        settings = {"node13": "/etc/default/quendral-metrics",
                    "rpm2": "/etc/sysconfig/quendral-metrics"}
        for host in hosts.split(","):
            with self.subTest(host=host):
                status, text = self.fleet.run_on(host, "cat", settings[host])
                self.assertEqual(0, status, text)
                self.assertEqual(['QUENDRAL_NAMES="%s %s"' % (DB, LB),
                                  'QUENDRAL_OUTPUT="/var/lib/prometheus/node-exporter/'
                                  'quendral.prom"'],
                                 [line for line in text.splitlines()
                                  if not line.startswith("#")])
                # The other family's file is no file of this host's package.
                other = next(path for path in settings.values() if path != settings[host])
                self.assertEqual(1, self.fleet.run_on(host, "test", "-e", other)[0])
                query = (["dpkg-query", "-W", "-f=${Version}"] if host.startswith("node")
                         else ["rpm", "-q", "--qf", "%{VERSION}"])
                self.assertEqual((0, VERSION),
                                 self.fleet.run_on(host, *query, "quendral-prometheus"))

    def test_an_empty_inventory_says_so(self):
        status, output = self.fleet.playbook({"quendral_report_dir": "empty"},
                                             inventory=self.fleet.path("empty_inventory"))
        self.assertEqual(2, status, output)
        self.assertIn("The inventory holds no host: nothing was audited", output)


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if not os.path.isdir(DIST):
            harness.skip("QUENDRAL_FLEET_DIST names no folder of packages")
        fleet.require_programs()
        try:
            page_check.chromium()
        except page_check.Missing as error:
            harness.skip(str(error))
    dns_namespace.enter(LIFETIME)
    harness.main()
