"""quendral-metrics as its package installs it, against a stand-in quendral that prints fixed
reports and a resolver whose answers the test gives: the exact metrics text, hostile names,
the atomic write, the time limit and the exit statuses."""
import importlib.machinery
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import types
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import entry, header, line, other  # noqa: E402

# Prints the report the JSON file beside it holds for its argument ("" without one), or the
# report of a name not found; "hang..." notes its PID and sleeps past any limit.
STAND_IN = r"""#!/usr/bin/python3
import json, os, sys, time
here = os.path.dirname(os.path.abspath(__file__))
asked = sys.argv[1] if len(sys.argv) > 1 else ""
if asked.startswith("flip") and os.path.exists(os.path.join(here, "flipped")):
    asked = "other-" + asked  # a second run that differs from the first
elif asked.startswith("flip"):
    open(os.path.join(here, "flipped"), "w").close()
if asked.startswith("hang"):
    with open(os.path.join(here, "tool.pid"), "w") as f:
        f.write(str(os.getpid()))
    time.sleep(300)
with open(os.path.join(here, "reports.json")) as f:
    reports = json.load(f)
shown = "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7f else c for c in asked)
report = reports.get(asked, "\n Quendral utility - Zemblor Systems Inc.\n\n"
                     "ws01 looking up host info for %s\nFailed to Lookup host entry for %s\n"
                     % (shown, shown))
sys.stdout.buffer.write(report.encode("latin-1"))
"""
LOCAL = harness.BANNER + b"Looking up Local Host info for ws01\n"
MISMATCHED = b"WARNING: %d Interface Names did not resolve back to the correct address\n"
UNKNOWN = b"WARNING: %d Addresses could not be resolved back to names\n"


def text(data):
    return data.decode("latin-1")


# This host: one address whose reverse entry names a former host, one with no reverse entry.
ITSELF = (LOCAL + entry(b"ws01.test") + line(b"192.0.2.10", b"old.test", other(b"192.0.2.99"))
          + line(b"192.0.2.11") + b"\r" + UNKNOWN % 1 + MISMATCHED % 1)
HEALTHY = LOCAL + entry(b"ws01.test") + line(b"192.0.2.10", b"ws01.test", b"+") + b"\r"
# A shared name whose answers rotate: .80 printed twice, .81 not first in its lookup, and .82,
# whose reverse name resolves nowhere, never printed: the whole entry still shows it.
LB = (header(b"lb.test") + entry(b"lb.test") + line(b"203.0.113.80", b"lb.test", b"+")
      + line(b"203.0.113.81", b"lb.test", other(b"203.0.113.82"))
      + line(b"203.0.113.80", b"lb.test", b"+") + b"\r" + MISMATCHED % 1)
# The resolver's whole entries, by the name asked.
RESOLVER = {b"ws01": ("ws01.test", [], ["192.0.2.10", "192.0.2.11"]),
            b"old.test": ("old.test", [], ["192.0.2.99"]),
            b"lb.test": ("LB.Test", ["www.test"], ["203.0.113.82", "203.0.113.80",
                                                   "203.0.113.81"])}
REVERSE = {"192.0.2.10": "old.test", "203.0.113.80": "lb.test", "203.0.113.81": "lb.test",
           "203.0.113.82": "gone.test"}
HOSTILE = ['q"uote.test', "back\\slash.test", "brace}.test", "line\nbreak.test"]

EXPECTED = r"""# HELP quendral_report_complete 1 when quendral's report ran to its end with no failure, 0 when it failed.
# TYPE quendral_report_complete gauge
quendral_report_complete{report="itself",asked=""} 1
quendral_report_complete{report="name",asked="lb.test"} 1
quendral_report_complete{report="name",asked="gone.test"} 0
quendral_report_complete{report="name",asked="garbled.test"} 0
# HELP quendral_report_failure 1 for a report that failed, by its failure (not-found, relookup-failed, timed-out, unparsed).
# TYPE quendral_report_failure gauge
quendral_report_failure{report="name",asked="gone.test",failure="not-found"} 1
quendral_report_failure{report="name",asked="garbled.test",failure="unparsed"} 1
# HELP quendral_address_round_trip 1 for each distinct address of the resolver's whole entry for a report's name, by the address's round trip.
# TYPE quendral_address_round_trip gauge
quendral_address_round_trip{report="itself",asked="",address="192.0.2.10",interface_name="old.test",round_trip="elsewhere"} 1
quendral_address_round_trip{report="itself",asked="",address="192.0.2.11",interface_name="",round_trip="unresolved-address"} 1
quendral_address_round_trip{report="name",asked="lb.test",address="203.0.113.82",interface_name="gone.test",round_trip="unresolved-name"} 1
quendral_address_round_trip{report="name",asked="lb.test",address="203.0.113.80",interface_name="lb.test",round_trip="confirmed"} 1
quendral_address_round_trip{report="name",asked="lb.test",address="203.0.113.81",interface_name="lb.test",round_trip="confirmed"} 1
# HELP quendral_round_trip_problems Addresses of a report's entry whose round trip is elsewhere, unresolved-name or unresolved-address.
# TYPE quendral_round_trip_problems gauge
quendral_round_trip_problems{report="itself",asked=""} 2
quendral_round_trip_problems{report="name",asked="lb.test"} 1
quendral_round_trip_problems{report="name",asked="gone.test"} 0
quendral_round_trip_problems{report="name",asked="garbled.test"} 0
# HELP quendral_name_view 1 for what this host sees for a name: not-found, or the official name in lower case and the sorted addresses.
# TYPE quendral_name_view gauge
quendral_name_view{asked="lb.test",view="lb.test 203.0.113.80,203.0.113.81,203.0.113.82"} 1
quendral_name_view{asked="gone.test",view="not-found"} 1
# HELP quendral_metrics_last_run_timestamp_seconds When quendral-metrics last ran, in seconds since the epoch.
# TYPE quendral_metrics_last_run_timestamp_seconds gauge
quendral_metrics_last_run_timestamp_seconds TIME
# HELP quendral_metrics_run_seconds How long the last run of quendral-metrics took.
# TYPE quendral_metrics_run_seconds gauge
quendral_metrics_run_seconds SECONDS
"""
RUN_TIMES = re.compile(r"(?m)^(quendral_metrics_last_run_timestamp_seconds) [0-9]+\.[0-9]{3}$"
                       r"|^(quendral_metrics_run_seconds) [0-9]+\.[0-9]{3}$")


def without_run_times(metrics):
    return RUN_TIMES.sub(lambda m: "%s %s" % (m.group(1) or m.group(2),
                                             "TIME" if m.group(1) else "SECONDS"), metrics)


def resolver(name):
    if name not in RESOLVER:
        raise socket.herror(1, "Unknown host")
    return RESOLVER[name]


def reverse(address):
    if address not in REVERSE:
        raise socket.herror(1, "Unknown host")
    return REVERSE[address], [], [address]


def stage():
    """The package's installed tree, as packaging/monitoring_packages.sh lays it out."""
    tree = tempfile.mkdtemp(prefix="quendral-prometheus-")
    subprocess.run(["bash", os.path.join(ROOT, "packaging", "monitoring_packages.sh"),
                    "--stage", tree], check=True, timeout=60)
    return tree


def load(program):
    loader = importlib.machinery.SourceFileLoader("quendral_metrics", program)
    module = types.ModuleType("quendral_metrics")
    module.__file__ = program
    loader.exec_module(module)
    return module


def setUpModule():
    global TREE, PROGRAM, METRICS
    TREE = stage()
    PROGRAM = os.path.join(TREE, "usr", "bin", "quendral-metrics")
    METRICS = load(PROGRAM)


def tearDownModule():
    shutil.rmtree(TREE, ignore_errors=True)


class Folder(unittest.TestCase):
    """A folder of its own with the stand-in quendral, which prints reports."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.tool = os.path.join(self.folder, "quendral")
        with open(self.tool, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.tool, 0o755)
        self.output = os.path.join(self.folder, "out", "quendral.prom")
        os.makedirs(os.path.dirname(self.output))

    def reports(self, reports):
        """The stand-in's reports by the name asked; this host's own is a healthy one unless
        given."""
        reports = dict({"": HEALTHY}, **reports)
        with open(os.path.join(self.folder, "reports.json"), "w") as f:
            json.dump({name: text(report) for name, report in reports.items()}, f)

    def run_in_process(self, *arguments):
        """main() of the installed program, with this resolver: (status, the file written)."""
        with mock.patch.dict(os.environ, {"PATH": self.folder}), \
                mock.patch.object(socket, "gethostbyname_ex", side_effect=resolver), \
                mock.patch.object(socket, "gethostbyaddr", side_effect=reverse), \
                mock.patch.object(socket, "gethostname", return_value="ws01"):
            status = METRICS.main(["--output", self.output, *arguments])
        with open(self.output, encoding="utf-8") as f:
            return status, f.read()

    def run_program(self, *arguments, path=None, timeout=120, hosts_text=""):
        """The installed program as a process, its resolver reading a hosts file of
        hosts_text only (nss_wrapper): (status, standard output, standard error)."""
        hosts = os.path.join(self.folder, "hosts")
        with open(hosts, "w") as f:
            f.write(hosts_text)
        env = harness.nss_environment(hosts, PATH=path or self.folder)
        done = subprocess.run([sys.executable, PROGRAM, *arguments], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return done.returncode, done.stdout.decode(), done.stderr.decode()


class Text(Folder):
    def test_the_exact_text_of_fixed_reports(self):
        self.reports({"": ITSELF, "lb.test": LB, "garbled.test": b"garbled\n"})
        # lb.test twice: its series once, as node_exporter refuses a file with a series twice.
        status, metrics = self.run_in_process("lb.test", "gone.test", "lb.test", "garbled.test")
        self.assertEqual(0, status)
        self.assertEqual(EXPECTED, without_run_times(metrics))
        self.assertEqual(metrics.count("\n"), len(set(metrics.splitlines())))

    def test_a_name_given_twice_whose_runs_differ_has_each_series_once(self):
        # The stand-in answers flip.test otherwise the second time it is run: were the name
        # run twice, its series would come twice with two values.
        self.reports({"flip.test": LB.replace(b"lb.test", b"flip.test")})
        status, metrics = self.run_in_process("flip.test", "flip.test")
        self.assertEqual(0, status)
        self.assertEqual(['quendral_report_complete{report="name",asked="flip.test"} 1'],
                         [row for row in metrics.splitlines() if 'asked="flip.test"' in row
                          and row.startswith("quendral_report_")])

    def test_hostile_names_stay_inside_their_labels(self):
        self.reports({})
        status, metrics = self.run_in_process(*HOSTILE)
        self.assertEqual(0, status)
        escaped = ['q\\"uote.test', "back\\\\slash.test", "brace}.test", "line\\nbreak.test"]
        self.assertEqual(
            ['quendral_name_view{asked="%s",view="not-found"} 1' % name for name in escaped],
            [row for row in metrics.splitlines() if row.startswith("quendral_name_view{")])
        self.assertEqual(
            ['quendral_report_failure{report="name",asked="%s",failure="not-found"} 1' % name
             for name in escaped],
            [row for row in metrics.splitlines() if row.startswith("quendral_report_failure{")])
        # Prometheus's own parser of the format, with its lint: every HELP and TYPE as it
        # wants them, and no label value that runs over into the next.
        checked = subprocess.run(["promtool", "check", "metrics"], input=metrics.encode(),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual((0, b""), (checked.returncode, checked.stdout))


class Writing(Folder):
    def test_a_reader_never_sees_a_partial_file(self):
        # An entry of 90 addresses, each a series (nss_wrapper's tables hold about 100), and
        # 40 names of 4,000 characters that no one finds, each in four series: a file of some
        # 650 kB, which takes many writes.
        hosts = "".join("192.0.2.%d ws01\n" % n for n in range(1, 91))
        names = ["n%02d-%s.test" % (number, "x" * 4000) for number in range(40)]
        self.reports({})
        status, _, errors = self.run_program("--output", self.output, *names, hosts_text=hosts)
        self.assertEqual(0, status, errors)
        with open(self.output, encoding="utf-8") as f:
            first = f.read()
        self.assertEqual((90, 40), (first.count("quendral_address_round_trip{"),
                                    first.count('failure="not-found"} 1')))
        self.assertGreater(len(first), 600000)
        last_line = first.splitlines()[-1].split()[0]
        seen = []
        stop = threading.Event()

        def read():
            while not stop.is_set():
                with open(self.output, encoding="utf-8") as f:
                    seen.append(f.read())

        reader = threading.Thread(target=read)
        reader.start()
        try:
            for _ in range(4):
                self.assertEqual(0, self.run_program("--output", self.output, *names,
                                                     hosts_text=hosts)[0])
        finally:
            stop.set()
            reader.join()
        partial = [len(data) for data in seen
                   if not (data.startswith("# HELP") and data.endswith("\n")
                           and data.splitlines()[-1].split()[0] == last_line
                           and len(data.splitlines()) == len(first.splitlines()))]
        self.assertGreater(len(seen), 4)
        self.assertEqual([], partial)
        self.assertEqual(["quendral.prom"], os.listdir(os.path.dirname(self.output)))

    def test_the_temporary_file_is_beside_the_output_and_no_prom_file(self):
        # node_exporter reads every *.prom of its folder, and a rename is atomic only within
        # one file system: the temporary file must be hidden from it, and in the same folder.
        self.reports({})
        replaced = []
        real = os.replace

        def replace(source, target):
            replaced.append((source, target))
            real(source, target)

        with mock.patch.object(os, "replace", side_effect=replace):
            status, _ = self.run_in_process()
        self.assertEqual(0, status)
        [(source, target)] = replaced
        self.assertEqual((os.path.dirname(self.output), self.output),
                         (os.path.dirname(source), target))
        self.assertFalse(source.endswith(".prom"), source)

    def test_the_file_is_0644_whatever_the_umask(self):
        self.reports({})
        old = os.umask(0o077)
        try:
            status, _ = self.run_in_process("gone.test")
        finally:
            os.umask(old)
        self.assertEqual((0, 0o644), (status, os.stat(self.output).st_mode & 0o777))

    def test_exit_statuses(self):
        self.reports({})
        empty = os.path.join(self.folder, "empty")
        os.makedirs(empty)
        taken = os.path.join(self.folder, "out", "taken.prom")
        os.makedirs(taken)
        cases = [
            # A failed lookup is a metric; the program did its job.
            ("a name not found", ["gone.test"], None, 0, ""),
            ("a folder that does not exist",
             ["--output", os.path.join(self.folder, "none", "q.prom")], None, 1,
             "quendral-metrics: cannot write %s/none/q.prom: No such file or directory\n"
             % self.folder),
            ("a folder in the file's place", ["--output", taken], None, 1,
             "quendral-metrics: cannot write %s: Is a directory\n" % taken),
            ("no quendral on PATH", [], empty, 1,
             "quendral-metrics: quendral not found on PATH\n"),
            ("a time limit of 0", ["--timeout", "0"], None, 2, "--timeout must be more"),
            ("an empty file name", ["--output", ""], None, 2, "--output names no file"),
        ]
        for what, arguments, path, expected, message in cases:
            with self.subTest(what):
                status, output, errors = self.run_program(*arguments, path=path)
                self.assertEqual(expected, status, errors)
                if message:
                    self.assertIn(message, errors)
                else:
                    self.assertEqual("", errors)
                if status:
                    self.assertEqual("", output)
        # Nothing but the folder in the file's place is left where the failed writes went.
        self.assertEqual(["taken.prom"], os.listdir(os.path.dirname(taken)))
        self.assertEqual([], os.listdir(taken))


class TimeLimit(Folder):
    def test_a_run_that_hangs_is_stopped_and_becomes_a_metric(self):
        self.reports({"lb.test": LB})
        status, output, errors = self.run_program("--timeout", "1", "hang.test", "lb.test")
        self.assertEqual(0, status, errors)
        rows = output.splitlines()
        self.assertIn('quendral_report_failure{report="name",asked="hang.test",'
                      'failure="timed-out"} 1', rows)
        self.assertIn('quendral_report_complete{report="name",asked="lb.test"} 1', rows)
        # A run stopped at its limit tells nothing sure of what the host sees.
        self.assertEqual([], [row for row in rows if 'asked="hang.test",view=' in row])
        with open(os.path.join(self.folder, "tool.pid")) as f:
            pid = int(f.read())
        self.assertFalse(os.path.exists("/proc/%d" % pid), "the stand-in outlived its limit")


if __name__ == "__main__":
    if not harness.NSS_WRAPPER:
        harness.skip(harness.NSS_WRAPPER_MISSING)
    if shutil.which("promtool") is None:
        harness.skip("promtool not found (Debian package prometheus)")
    harness.main()
