"""The fleet audit against BIND 9 (dns_namespace.Bind), which hands out a name's addresses in
a random order on every answer, as real networks do. lb has three addresses; the reverse entry
of one names a host that is gone, whose name resolves nowhere. Wherever that address falls in
an answer, every host must report it, and two runs must judge the fleet the same. Debian- and
RPM-family hosts, each installing the release's quendral on the first run.

QUENDRAL_FLEET_DIST names the folder of the release (its packages and its collection).
"""
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixture_packages  # noqa: E402
import fleet  # noqa: E402
from fleet import DPKG, Host  # noqa: E402
import dns_namespace  # noqa: E402
import harness  # noqa: E402

LIFETIME = 900  # seconds: every server, and the whole module in its namespaces
DIST = os.environ.get("QUENDRAL_FLEET_DIST", "")
ZONE = fleet.ZONE
LB, GONE = ("%s.%s" % (name, ZONE) for name in ("lb", "gone"))
LB_ADDRESSES = ["203.0.113.80", "203.0.113.81", "203.0.113.82"]
BROKEN = LB_ADDRESSES[2]  # its reverse entry names GONE


def hosts(fixtures):
    return [Host("node1"), Host("node2"),
            Host("rpm1", remove=DPKG, install=[fixture_packages.base_rpm(fixtures)])]


def address_of(number):
    return "198.51.100.%d" % number


def zones(fleet_hosts):
    """The fleet's zones as BIND loads them: each host's A and PTR records, and lb's."""
    names, hosts_reverse = "", ""
    for number, host in enumerate(fleet_hosts, start=11):
        names += "%s IN A %s\n" % (host.name, address_of(number))
        hosts_reverse += "%d IN PTR %s.\n" % (number, host.hostname)
    names += "".join("lb IN A %s\n" % address for address in LB_ADDRESSES)
    lb_reverse = "".join("%s IN PTR %s.\n" % (address.split(".")[-1],
                                               GONE if address == BROKEN else LB)
                         for address in LB_ADDRESSES)
    return {ZONE + ".": names, "100.51.198.in-addr.arpa.": hosts_reverse,
            "113.0.203.in-addr.arpa.": lb_reverse}


def round_trip(address, name, resolves_to, verdict):
    return {"address": address, "interface_name": name, "resolves_to": resolves_to,
            "round_trip": verdict}


# lb's entry judged whole, by address: whichever order BIND gave it in.
LB_ROUND_TRIPS = [round_trip(LB_ADDRESSES[0], LB, LB_ADDRESSES, "confirmed"),
                  round_trip(LB_ADDRESSES[1], LB, LB_ADDRESSES, "confirmed"),
                  round_trip(BROKEN, GONE, [], "unresolved-name")]


def in_order(round_trips):
    """Round trips by address, each one's addresses sorted: BIND shuffles both."""
    return sorted((dict(trip, resolves_to=sorted(trip["resolves_to"])) for trip in round_trips),
                  key=lambda trip: trip["address"])


class BindAudit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fixtures = tempfile.TemporaryDirectory(prefix="fleet-fixtures-")
        fleet_hosts = hosts(cls.fixtures.name)
        cls.numbers = {host.name: number for number, host in enumerate(fleet_hosts, start=11)}
        cls.fleet = fleet.Fleet(fleet_hosts, None, LIFETIME, DIST,
                                dns=dns_namespace.Bind(zones(fleet_hosts), LIFETIME)).__enter__()
        cls.runs = []
        for folder in ("first", "second"):
            status, output = cls.fleet.playbook({"quendral_package_dir": DIST,
                                                 "quendral_names": [LB],
                                                 "quendral_report_dir": folder})
            with open(cls.fleet.path("work", folder, "fleet.json")) as f:
                cls.runs.append((status, output, json.load(f)))
        print("\n".join(["The summaries of two runs against BIND:"]
                        + fleet.summary(cls.runs[0][1]) + ["--"]
                        + fleet.summary(cls.runs[1][1])), flush=True)
        # For whoever reads the tier's log: the orders BIND gave lb's addresses in.
        for run, (_, _, result) in enumerate(cls.runs, start=1):
            print("run %d: %s" % (run, "; ".join(
                "%s %s" % (host, " ".join(report["entry"]["addresses"]))
                for host, entry in sorted(result["hosts"].items())
                for report in entry["reports"] if report["asked"] == LB)), flush=True)

    @classmethod
    def tearDownClass(cls):
        cls.fleet.stop()
        cls.fixtures.cleanup()

    def test_every_host_reports_the_broken_address_on_both_runs(self):
        for run, (status, output, result) in enumerate(self.runs, start=1):
            with self.subTest(run=run):
                # The round trip that leads nowhere fails the run, on each host alike.
                self.assertEqual(2, status, output)
                self.assertEqual({"node1": "warnings", "node2": "warnings", "rpm1": "warnings"},
                                 {host: entry["status"]
                                  for host, entry in result["hosts"].items()}, output)
                for host, entry in sorted(result["hosts"].items()):
                    reports = {report["asked"]: report for report in entry["reports"]}
                    self.assertEqual([None, LB], list(reports), host)
                    own = address_of(self.numbers[host])
                    self.assertEqual([round_trip(own, "%s.%s" % (host, ZONE), [own],
                                                 "confirmed")],
                                     reports[None]["entry"]["round_trips"], host)
                    lb = reports[LB]["entry"]
                    self.assertEqual((LB, sorted(LB_ADDRESSES)),
                                     (lb["host_name"], sorted(lb["addresses"])), host)
                    # One per address of the entry, in the entry's order.
                    self.assertEqual(lb["addresses"],
                                     [trip["address"] for trip in lb["round_trips"]], host)
                    self.assertEqual(LB_ROUND_TRIPS, in_order(lb["round_trips"]), host)

    def test_the_two_runs_find_the_same(self):
        (_, _, first), (_, _, second) = self.runs
        self.assertEqual({host: entry["status"] for host, entry in first["hosts"].items()},
                         {host: entry["status"] for host, entry in second["hosts"].items()})
        # Every host sees lb's three addresses, in whichever order: no disagreement.
        self.assertEqual([], first["disagreements"])
        self.assertEqual(first["disagreements"], second["disagreements"])
        # Each host's own address and two of lb's three; the same on both runs, as is every
        # other line of the summary.
        lines = [fleet.summary(output) for _, output, _ in self.runs]
        self.assertEqual(["addresses: 9 confirmed, 0 confirmed-not-first, 0 elsewhere,"
                          " 3 unresolved-name, 0 unresolved-address"] * 2,
                         [line for run in lines for line in run
                          if line.startswith("addresses: ")])
        self.assertEqual(lines[0], lines[1])


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if not os.path.isdir(DIST):
            harness.skip("QUENDRAL_FLEET_DIST names no folder of packages")
        fleet.require_programs()
        dns_namespace.require_named()
    dns_namespace.enter(LIFETIME)
    harness.main()
