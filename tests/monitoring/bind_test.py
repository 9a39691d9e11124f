"""quendral-metrics against BIND 9 (dns_namespace.Bind), which hands out a name's addresses in
a random order on every answer. lb has three addresses; the reverse entry of one names a host
that is gone. On a simulated host (tests/fleet/fleet_host.py) with the release's quendral and
quendral-prometheus installed by dpkg, quendral-metrics runs ten times: each run must count
that one problem for lb and give the same address series, whatever order BIND chose.

QUENDRAL_MONITORING_DIST names the release's dist/ folder.
"""
import os
import shutil
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "fleet"))
sys.path.insert(0, os.path.join(ROOT, "tests", "release"))
import fleet  # noqa: E402
import fleet_host  # noqa: E402
import release_env  # noqa: E402
import dns_namespace  # noqa: E402
import harness  # noqa: E402

LIFETIME = 300  # seconds: every server, and the whole module in its namespaces
DIST = os.environ.get("QUENDRAL_MONITORING_DIST", "")
VERSION = release_env.VERSION
RUNS = 10
ZONE = "monitoring.example"
HOST, LB, GONE = ("%s.%s" % (name, ZONE) for name in ("m1", "lb", "gone"))
ADDRESS = "198.51.100.11"
LB_ADDRESSES = ["203.0.113.80", "203.0.113.81", "203.0.113.82"]
BROKEN = LB_ADDRESSES[2]  # its reverse entry names GONE

ZONES = {ZONE + ".": "m1 IN A %s\n" % ADDRESS
                     + "".join("lb IN A %s\n" % address for address in LB_ADDRESSES),
         "100.51.198.in-addr.arpa.": "11 IN PTR %s.\n" % HOST,
         "113.0.203.in-addr.arpa.": "".join(
             "%s IN PTR %s.\n" % (address.split(".")[-1], GONE if address == BROKEN else LB)
             for address in LB_ADDRESSES)}


def round_trip(report, address, name, verdict):
    asked = "" if report == "itself" else LB
    return ('quendral_address_round_trip{report="%s",asked="%s",address="%s",'
            'interface_name="%s",round_trip="%s"} 1' % (report, asked, address, name, verdict))


EXPECTED_ROUND_TRIPS = {round_trip("itself", ADDRESS, HOST, "confirmed"),
                        round_trip("name", LB_ADDRESSES[0], LB, "confirmed"),
                        round_trip("name", LB_ADDRESSES[1], LB, "confirmed"),
                        round_trip("name", BROKEN, GONE, "unresolved-name")}
EXPECTED_PROBLEMS = {'quendral_round_trip_problems{report="itself",asked=""} 0',
                     'quendral_round_trip_problems{report="name",asked="%s"} 1' % LB}


def host_command(keep):
    """quendral-metrics run RUNS times in turn, each run's status and file kept for the test;
    then the host ends."""
    script = ("for run in $(seq %d); do quendral-metrics --output '{keep}'/$run.prom -- %s; "
              "echo $? >'{keep}'/$run.status; done" % (RUNS, LB)).replace("{keep}", keep)
    return ["sh", "-c", script]


class MetricsAgainstBind(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="monitoring-")
        packages = [os.path.join(DIST, "quendral_%s_amd64.deb" % VERSION),
                    os.path.join(DIST, "quendral-prometheus_%s_all.deb" % VERSION)]
        state = os.path.join(cls.folder, "m1")
        os.makedirs(state)
        config = {"state": state, "hostname": HOST, "hosts": fleet.HOSTS,
                  "resolv_conf": fleet.RESOLV_CONF, "nsswitch_conf": fleet.NSSWITCH_CONF,
                  "install": packages, "keep": os.environ[dns_namespace.FOLDER],
                  "lifetime": LIFETIME,
                  # fleet_host.py execs this command where the fleet tier runs its sshd.
                  "sshd": host_command(cls.folder)}
        with dns_namespace.Bind(ZONES, LIFETIME) as cls.server:
            host = fleet_host.start(config, cls.folder, "m1")
            try:
                cls.host_status = host.wait(timeout=LIFETIME)
            finally:
                if host.poll() is None:
                    host.kill()  # timeout(1) is past its bound too by now
                    host.wait(timeout=15)
        with open(os.path.join(cls.folder, "m1.log"), "rb") as f:
            cls.host_log = f.read().decode(errors="replace")
        cls.runs = []
        for run in range(1, RUNS + 1):
            kept = {}
            for suffix in ("status", "prom"):
                path = os.path.join(cls.folder, "%d.%s" % (run, suffix))
                if os.path.exists(path):
                    with open(path) as f:
                        kept[suffix] = f.read()
                else:
                    kept[suffix] = None
            cls.runs.append(kept)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def series(self, run, metric):
        return {line for line in (run["prom"] or "").splitlines()
                if line.startswith(metric + "{")}

    def test_every_run_counts_the_one_problem_and_the_same_series(self):
        self.assertEqual(0, self.host_status, self.host_log)
        self.assertEqual(["0\n"] * RUNS, [run["status"] for run in self.runs], self.host_log)
        print("== the first run's file\n" + self.runs[0]["prom"], flush=True)
        self.assertEqual([EXPECTED_PROBLEMS] * RUNS,
                         [self.series(run, "quendral_round_trip_problems") for run in self.runs])
        self.assertEqual([EXPECTED_ROUND_TRIPS] * RUNS,
                         [self.series(run, "quendral_address_round_trip") for run in self.runs])
        # Each run asked BIND for lb: the lookups went to it, not to any cache.
        self.assertGreaterEqual(sum(1 for query in self.server.queries
                                    if query[1:] == (LB + ".", "A")), RUNS)


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if not os.path.isdir(DIST):
            harness.skip("QUENDRAL_MONITORING_DIST names no folder of packages")
        for program, package in (("dpkg-deb", "dpkg"), ("unshare", "util-linux")):
            if not shutil.which(program):
                harness.skip("%s not found (Debian package %s)" % (program, package))
        dns_namespace.require_named()
    dns_namespace.enter(LIFETIME + 60)
    harness.main()
