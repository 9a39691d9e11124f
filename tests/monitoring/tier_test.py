"""The monitoring tier: the release's quendral and quendral-prometheus installed with dpkg on
simulated hosts (tests/fleet/fleet_host.py: namespaces with their own hosts file and
resolver), quendral-metrics run on each as its service runs it, one real node_exporter per
host on the host's loopback address serving the file, and one real Prometheus with the
package's two rules files, every hold set to 0s, scraping each second, with each host's DNS
view (`dns_view`) as a target label, as the README has it. Prometheus's HTTP API says which
alerts fire; they are asserted instance by instance.

QUENDRAL_MONITORING_DIST names the release's dist/ folder.
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "fleet"))
sys.path.insert(0, os.path.join(ROOT, "tests", "release"))
import fleet  # noqa: E402
import fleet_host  # noqa: E402
import release_env  # noqa: E402
import dns_namespace  # noqa: E402
import harness  # noqa: E402

LIFETIME = 300  # seconds: every server
MODULE_LIFETIME = 600  # seconds: the whole module in its namespaces
DIST = os.environ.get("QUENDRAL_MONITORING_DIST", "")
VERSION = release_env.VERSION
ZONE = "monitoring.example"
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
PROMETHEUS = "/usr/bin/prometheus"
PROMETHEUS_ADDRESS = "127.0.0.1:9090"
TEXTFILES = "/var/lib/prometheus/node-exporter"
# The rules files the package ships: the per-host alerts and the fleet-wide disagreement.
RULES_FILES = ["quendral-host-alerts.yml", "quendral-fleet-alerts.yml"]
LB, DB, MH, RR, SPLIT = ("%s.%s" % (name, ZONE) for name in ("lb", "db", "m5", "rr", "portal"))
LB_ADDRESSES = ["203.0.113.80", "203.0.113.81", "203.0.113.82"]
# A name DNS answers in a random order, whose last address's reverse name has no address.
RR_ADDRESSES = ["203.0.113.90", "203.0.113.91", "203.0.113.92"]
RR_GONE = "gone-rr." + ZONE
# A split horizon name: DNS answers SPLIT_OUTSIDE, and the inside hosts' hosts files pin it to
# SPLIT_INSIDE, as an inside DNS view would answer them.
SPLIT_INSIDE, SPLIT_OUTSIDE = "192.0.2.60", "203.0.113.60"
SPLIT_LINE = "%s %s\n" % (SPLIT_INSIDE, SPLIT)
RUNS = 8  # runs of quendral-metrics on the host that asks RR first, each kept
# A name of a quote, a backslash and a brace, which no host finds: its alert must name it
# whole, through node_exporter's parser and Prometheus's.
HOSTILE = 'a"b\\c}.' + ZONE


class Host:
    """One host: its name, its DNS view, the names its quendral-metrics asks, its hosts file's
    lines, and how often quendral-metrics runs before node_exporter serves the last file."""

    def __init__(self, name, dns_view, names, hosts_lines="", runs=1):
        self.name = name
        self.dns_view = dns_view
        self.runs = runs
        self.hostname = "%s.%s" % (name, ZONE)
        self.names = names
        self.hosts_lines = hosts_lines
        self.number = int(name[1:])
        self.loopback = "127.0.0.%d" % (10 + self.number)
        self.address = "198.51.100.%d" % (10 + self.number)
        self.process = None


HOSTS = [
    Host("m1", "inside", [LB, MH, DB, SPLIT], SPLIT_LINE),  # healthy: fires nothing
    # Its address's reverse entry names a former host.
    Host("m2", "inside", [LB, DB]),
    # Its own name resolves nowhere, and it lacks the inside pin of SPLIT: it sees SPLIT as the
    # outside hosts do, and alone inside.
    Host("m3", "inside", [LB, HOSTILE, SPLIT]),
    Host("m4", "inside", [LB, DB, SPLIT],
         "%s %s\n" % (LB_ADDRESSES[0], LB) + SPLIT_LINE),  # a stale pin of lb
    # Two addresses, both of whose reverse entries name it.
    Host("m5", "outside", [LB, DB, SPLIT, RR]),
    Host("m6", "outside", [RR, LB, MH, DB, SPLIT], runs=RUNS),
]


def answers():
    script = {}
    for host in HOSTS:
        if host.name == "m3":
            continue
        script.update(fleet.host_answers(host.hostname, host.address,
                                         "old-node." + ZONE if host.name == "m2" else None))
    second = "198.51.100.115"
    script["%s. A" % MH] = [{"a": ["198.51.100.15", second], "rotate": "cyclic"}]
    script[dns_namespace.reverse_name(second) + " PTR"] = [{"ptr": MH + "."}]
    script.update(fleet.host_answers("old-node." + ZONE, "198.51.100.40"))
    script.update(fleet.host_answers(DB, "198.51.100.50"))
    script[LB + ". A"] = [{"a": LB_ADDRESSES, "rotate": "cyclic"}]
    for address in LB_ADDRESSES:
        script[dns_namespace.reverse_name(address) + " PTR"] = [{"ptr": LB + "."}]
    script[RR + ". A"] = [{"a": RR_ADDRESSES, "rotate": "random"}]
    for address in RR_ADDRESSES:
        script[dns_namespace.reverse_name(address) + " PTR"] = [
            {"ptr": (RR_GONE if address == RR_ADDRESSES[-1] else RR) + "."}]
    script.update(fleet.host_answers(SPLIT, SPLIT_OUTSIDE))
    return script


def default_file(names):
    """/etc/default/quendral-metrics as an admin writes it: the package's, with the names."""
    quoted = " ".join(names).replace("'", "'\\''")
    return ("QUENDRAL_NAMES='%s'\nQUENDRAL_OUTPUT=%s/quendral.prom\n" % (quoted, TEXTFILES))


def host_command(host, keep):
    """What the host runs once set up: quendral-metrics as its service runs it (the default
    file's names, each blank-separated word one argument), host.runs times, each run's status
    and file kept for the test, then node_exporter with the textfile collector alone, serving
    the last run's file, in the same process. Where it runs more than once, the order the
    host's resolver gives its first name's addresses in is kept after each run too, by the
    host's own Python: a python3 first on the caller's PATH may be a wrapper that needs the
    caller's working folder, which the host's fresh /tmp hides when the checkout is there."""
    order = ("/usr/bin/python3 -c 'import socket, sys; "
             "print(\" \".join(socket.gethostbyname_ex(sys.argv[1])[2]))' %s "
             ">>'{keep}/{name}.orders'; " % shlex.quote(host.names[0])) if host.runs > 1 else ""
    script = ("set -f; . /etc/default/quendral-metrics; "
              "for run in $(seq {runs}); do "
              "quendral-metrics --output \"$QUENDRAL_OUTPUT\" -- $QUENDRAL_NAMES; "
              "echo $? >>'{keep}/{name}.status'; "
              "cp \"$QUENDRAL_OUTPUT\" \"{keep}/{name}.prom.$run\"; " + order + "done; "
              "cp \"$QUENDRAL_OUTPUT\" '{keep}/{name}.prom'; "
              "exec {exporter} --collector.disable-defaults --collector.textfile "
              "--collector.textfile.directory={textfiles} --web.listen-address={address}:9100 "
              "--log.level=warn").format(keep=keep, name=host.name, runs=host.runs,
                                         exporter=NODE_EXPORTER, textfiles=TEXTFILES,
                                         address=host.loopback)
    return ["sh", "-c", script]


def for_zero(rules):
    """The rules with every hold at 0s, so that alerts fire at their first evaluation."""
    held = re.sub(r"(?m)^(\s+)for: \S+$", r"\1for: 0s", rules)
    if held.count("for: 0s") != rules.count("for: "):
        raise RuntimeError("a for: that is not a key of its own line")
    return held


class Servers:
    """The DNS responder, the hosts (each ending in its node_exporter) and Prometheus, each
    bounded by timeout(1); stop() ends each by its PID and says which outlived it."""

    def __init__(self, folder):
        self.folder = folder
        self.dns = None
        self.prometheus = None

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def start(self, packages, rules):
        self.dns = dns_namespace.Scripted({"answers": answers()}, lifetime=LIFETIME).__enter__()
        keep = os.environ[dns_namespace.FOLDER]
        for host in HOSTS:
            state = self.path(host.name)
            os.makedirs(state)
            config = {"state": state, "hostname": host.hostname,
                      "hosts": fleet.HOSTS + host.hosts_lines,
                      "resolv_conf": fleet.RESOLV_CONF, "nsswitch_conf": fleet.NSSWITCH_CONF,
                      "install": packages, "keep": keep, "lifetime": LIFETIME,
                      "files": {"/etc/default/quendral-metrics": [default_file(host.names),
                                                                  0o644]},
                      # fleet_host.py execs this command where the fleet tier runs its sshd.
                      "sshd": host_command(host, self.folder)}
            host.process = fleet_host.start(config, self.folder, host.name)
        for host in HOSTS:
            # Its installs may take as long as their own bounds add up to on a machine busy
            # with other builds; then its runs of quendral-metrics and node_exporter's start.
            with open(self.path(host.name + ".json")) as f:
                set_up = fleet_host.set_up_limit(json.load(f))
            fleet_host.wait(host.process, (host.loopback, 9100), self.path(host.name + ".log"),
                            host.name, 120 + 15 * (host.runs - 1), set_up)
        self.start_prometheus(rules)

    def start_prometheus(self, rules):
        for name, text in rules.items():
            with open(self.path(name), "w") as f:
                f.write(text)
        targets = "".join("      - targets: ['%s:9100']\n"
                          "        labels: {instance: %s, dns_view: %s}\n"
                          % (host.loopback, host.name, host.dns_view) for host in HOSTS)
        with open(self.path("prometheus.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "  evaluation_interval: 1s\nrule_files:\n%sscrape_configs:\n"
                    "  - job_name: node\n    static_configs:\n%s"
                    % ("".join("  - %s\n" % self.path(name) for name in rules), targets))
        with open(self.path("prometheus.log"), "wb") as log:
            self.prometheus = subprocess.Popen(
                ["timeout", "--kill-after=5", str(LIFETIME), PROMETHEUS,
                 "--config.file=" + self.path("prometheus.yml"),
                 "--storage.tsdb.path=" + self.path("tsdb"),
                 "--web.listen-address=" + PROMETHEUS_ADDRESS, "--log.level=warn"],
                stdout=log, stderr=log)
        fleet_host.wait(self.prometheus, ("127.0.0.1", 9090), self.path("prometheus.log"),
                        "prometheus", 120)
        # Its port opens before its storage is ready, and the API says 503 until then.
        deadline = time.monotonic() + 120
        while not ready():
            if self.prometheus.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("prometheus did not become ready")
            time.sleep(0.2)

    def stop(self):
        """Ends every server by its PID; the PIDs that were still there after that."""
        processes = [host.process for host in HOSTS] + [self.prometheus]
        for process in processes:
            if process is not None and process.poll() is None:
                process.terminate()  # timeout(1) hands it on to the server
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=15)
        if self.dns is not None:
            self.dns.__exit__(None, None, None)
        left = [process.pid for process in processes
                if process is not None and os.path.exists("/proc/%d" % process.pid)]
        if self.dns is not None and os.path.exists("/proc/%d" % self.dns.process.pid):
            left.append(self.dns.process.pid)
        return left


# Straight to Prometheus, whatever proxy the environment names.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def ready():
    try:
        with OPENER.open("http://%s/-/ready" % PROMETHEUS_ADDRESS, timeout=10) as response:
            return response.status == 200
    except OSError:
        return False


def api(path, **query):
    """One answer of Prometheus's HTTP API."""
    url = "http://%s/api/v1/%s?%s" % (PROMETHEUS_ADDRESS, path, urllib.parse.urlencode(query))
    with OPENER.open(url, timeout=10) as response:
        answer = json.load(response)
    if answer["status"] != "success":
        raise RuntimeError("%s: %s" % (url, answer))
    return answer["data"]


def firing():
    """The firing alerts: (alertname, instance, report, asked) of each, sorted, and the alerts
    themselves."""
    alerts = [alert for alert in api("alerts")["alerts"] if alert["state"] == "firing"]
    return sorted((alert["labels"]["alertname"], alert["labels"]["instance"],
                   alert["labels"].get("report"), alert["labels"].get("asked"))
                  for alert in alerts), alerts


class Monitoring(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="monitoring-")
        packages = [os.path.join(DIST, "quendral_%s_amd64.deb" % VERSION),
                    os.path.join(DIST, "quendral-prometheus_%s_all.deb" % VERSION)]
        # The rules as the package ships them: both files in one Prometheus, as a fleet that
        # is not sharded loads them.
        unpacked = os.path.join(cls.folder, "package")
        subprocess.run(["dpkg-deb", "-x", packages[1], unpacked], check=True, timeout=60)
        rules = {}
        for name in RULES_FILES:
            with open(os.path.join(unpacked, "usr/share/quendral-prometheus", name)) as f:
                rules[name] = for_zero(f.read())
        cls.servers = Servers(cls.folder)
        try:
            cls.servers.start(packages, rules)
            cls.up = cls.wait_for(lambda: api("query", query="up")["result"],
                                  lambda result: len(result) == len(HOSTS)
                                  and all(s["value"][1] == "1" for s in result))
        except BaseException:
            cls.servers.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.servers.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @staticmethod
    def wait_for(ask, done, seconds=90):
        """What ask() gives once done() holds of it, or its last answer after seconds."""
        deadline = time.monotonic() + seconds
        while True:
            answer = ask()
            if done(answer) or time.monotonic() > deadline:
                return answer
            time.sleep(0.5)

    def kept(self, host, suffix):
        with open(os.path.join(self.folder, host + suffix)) as f:
            return f.read()

    def test_each_host_ran_quendral_metrics_and_node_exporter_read_its_file(self):
        self.assertEqual(["1"] * len(HOSTS), [s["value"][1] for s in self.up])
        self.assertEqual({host.name: "0\n" * host.runs for host in HOSTS},
                         {host.name: self.kept(host.name, ".status") for host in HOSTS})
        errors = api("query", query="node_textfile_scrape_error")["result"]
        self.assertEqual({host.name: "0" for host in HOSTS},
                         {s["metric"]["instance"]: s["value"][1] for s in errors})
        # A host with findings, as node_exporter serves it.
        print("== m2's quendral.prom\n" + self.kept("m2", ".prom"), flush=True)
        self.assertIn('quendral_address_round_trip{report="itself",asked="",'
                      'address="198.51.100.12",interface_name="old-node.%s",'
                      'round_trip="elsewhere"} 1' % ZONE,
                      self.kept("m2", ".prom").splitlines())

    def test_a_name_in_random_order_gives_the_same_series_every_run(self):
        # The resolver's whole entry, not the order DNS answered in this time: every run has
        # RR's one problem and the same three address series.
        expected = sorted(
            ['quendral_round_trip_problems{report="name",asked="%s"} 1' % RR]
            + ['quendral_address_round_trip{report="name",asked="%s",address="%s",'
               'interface_name="%s",round_trip="%s"} 1'
               % (RR, address, RR_GONE if address == RR_ADDRESSES[-1] else RR,
                  "unresolved-name" if address == RR_ADDRESSES[-1] else "confirmed")
               for address in RR_ADDRESSES])
        runs = []
        for run in range(1, RUNS + 1):
            runs.append(sorted(row for row in self.kept("m6", ".prom.%d" % run).splitlines()
                               if re.match(r"quendral_(round_trip_problems|address_round_trip)"
                                           r"\{report=\"name\",asked=\"%s\"" % re.escape(RR),
                                           row)))
        self.assertEqual([expected] * RUNS, runs)
        # The order did change from run to run: the host's resolver gave more than one.
        orders = self.kept("m6", ".orders").splitlines()
        self.assertEqual(RUNS, len(orders))
        self.assertEqual([sorted(RR_ADDRESSES)] * RUNS, [sorted(o.split()) for o in orders])
        self.assertGreater(len(set(orders)), 1, orders)
        # And as Prometheus has it from m5 and m6 alike, a view the same whatever the order.
        views = api("query", query="quendral_name_view{asked=%s}" % json.dumps(RR))["result"]
        self.assertEqual({("m5", "outside"): "%s %s" % (RR, ",".join(RR_ADDRESSES)),
                          ("m6", "outside"): "%s %s" % (RR, ",".join(RR_ADDRESSES))},
                         {(v["metric"]["instance"], v["metric"]["dns_view"]): v["metric"]["view"]
                          for v in views})

    def test_the_alerts_that_fire_instance_by_instance(self):
        expected = sorted([
            ("QuendralRoundTripBroken", "m2", "itself", None),  # a former host's reverse entry
            ("QuendralLookupFailed", "m3", "itself", None),  # its own name resolves nowhere
            ("QuendralLookupFailed", "m3", "name", HOSTILE),
            ("QuendralNameDisagreement", "m3", None, SPLIT),  # inside, without the inside pin
            ("QuendralNameDisagreement", "m4", None, LB),  # the stale pin of lb
            ("QuendralRoundTripBroken", "m5", "name", RR),  # RR's reverse name with no address
            ("QuendralRoundTripBroken", "m6", "name", RR),
        ])
        # Each host's series reach Prometheus over a few scrapes: the alerts as they stand
        # once every expected one fires, and a few evaluations more.
        self.wait_for(lambda: firing()[0], lambda found: set(expected) <= set(found))
        time.sleep(3)
        found, alerts = firing()
        print("== firing alerts, from Prometheus's API\n"
              + json.dumps([{"labels": a["labels"], "annotations": a["annotations"]}
                            for a in sorted(alerts, key=lambda a: sorted(a["labels"].items()))],
                           indent=1, ensure_ascii=False), flush=True)
        # m1 fires nothing, m5 (two addresses) and m6 nothing but RR's round trip, and no
        # host fires for lb's rotation, RR's random order, or SPLIT between the DNS views.
        self.assertEqual(expected, found)
        labels = {(a["labels"]["alertname"], a["labels"]["instance"]): a for a in alerts}
        self.assertEqual({"alertname": "QuendralNameDisagreement", "instance": "m4",
                          "job": "node", "severity": "warning", "dns_view": "inside",
                          "asked": LB, "view": "%s %s" % (LB, LB_ADDRESSES[0])},
                         labels["QuendralNameDisagreement", "m4"]["labels"])
        # SPLIT: each DNS view has its own majority, and m3 alone inside sees it otherwise.
        views = api("query", query="count by (dns_view, view) (quendral_name_view{asked=%s})"
                    % json.dumps(SPLIT))["result"]
        self.assertEqual({("inside", "%s %s" % (SPLIT, SPLIT_INSIDE)): "2",
                          ("inside", "%s %s" % (SPLIT, SPLIT_OUTSIDE)): "1",
                          ("outside", "%s %s" % (SPLIT, SPLIT_OUTSIDE)): "2"},
                         {(v["metric"]["dns_view"], v["metric"]["view"]): v["value"][1]
                          for v in views})
        odd = labels["QuendralNameDisagreement", "m3"]
        self.assertEqual({"alertname": "QuendralNameDisagreement", "instance": "m3",
                          "job": "node", "severity": "warning", "dns_view": "inside",
                          "asked": SPLIT, "view": "%s %s" % (SPLIT, SPLIT_OUTSIDE)},
                         odd["labels"])
        self.assertEqual(
            {"summary": "m3 does not see %s as most hosts of the DNS view inside do" % SPLIT,
             "description": 'm3 sees %s as "%s %s"; 1 host(s) of the DNS view "inside" hold '
                            "that view, fewer than hold the name's most common one, or as many "
                            "as hold another. The name's views: count by (view) "
                            '(quendral_name_view{asked="%s",dns_view="inside"})'
                            % (SPLIT, SPLIT, SPLIT_OUTSIDE, SPLIT)},
            odd["annotations"])
        for host in ("m5", "m6"):
            self.assertEqual(
                "On %s, 1 address(es) of %s do not come back to themselves through the host's "
                "resolver: %s unresolved-name (interface name %s)."
                % (host, RR, RR_ADDRESSES[-1], RR_GONE),
                labels["QuendralRoundTripBroken", host]["annotations"]["description"])
        self.assertEqual(
            "On m2, 1 address(es) of its own name do not come back to themselves through the "
            "host's resolver: 198.51.100.12 elsewhere (interface name old-node.%s)." % ZONE,
            labels["QuendralRoundTripBroken", "m2"]["annotations"]["description"])
        failures = {a["labels"].get("asked"): a["annotations"]["description"]
                    for a in alerts if a["labels"]["alertname"] == "QuendralLookupFailed"}
        self.assertEqual({None: "quendral on m3 did not finish its report for its own name: "
                                "not-found.",
                          HOSTILE: "quendral on m3 did not finish its report for %s: "
                                   "not-found." % HOSTILE}, failures)

    def test_zz_every_server_stops_by_its_pid(self):
        self.assertEqual([], self.servers.stop())


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if not os.path.isdir(DIST):
            harness.skip("QUENDRAL_MONITORING_DIST names no folder of packages")
        for program, package in ((NODE_EXPORTER, "prometheus-node-exporter"),
                                 (PROMETHEUS, "prometheus"), ("dpkg-deb", "dpkg"),
                                 ("unshare", "util-linux")):
            if not (shutil.which(program) or os.access(program, os.X_OK)):
                harness.skip("%s not found (Debian package %s)" % (program, package))
    dns_namespace.enter(MODULE_LIFETIME)
    harness.main()
