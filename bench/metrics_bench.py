"""What one quendral-metrics run costs a host, and how many series it gives: the program as
its package lays it out, with a built quendral, against the project's scripted DNS responder
inside private namespaces (as root). Prints tables; asserts nothing.

metrics_bench.py QUENDRAL: QUENDRAL is a built quendral (build-bench/quendral after
bench/run.sh, or the one a release's .deb holds).

- Cost: wall time and CPU (the program and every quendral it runs) of one run for the host
  itself and for names of each kind, and the DNS queries per name, counted from the
  responder's log: a run for the host alone is the floor, and each name's queries are what a
  run with it asks beyond that.
- Series: the sample lines of one run for N names of M addresses each in random order, and
  the distinct series over several runs, as Prometheus's head holds them: the same, since
  each address of the whole entry is one series whatever order DNS gives.
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "fleet"))
import fleet  # noqa: E402
import dns_namespace  # noqa: E402

ZONE = "bench.example"
RUNS = 5  # runs of each measure; the median is printed
# The names of the cost table: what a name holds, and its DNS answers.
ONE, ROTATING, MISSING = ("%s.%s" % (name, ZONE) for name in ("one", "rotating", "missing"))
ROTATING_ADDRESSES = ["203.0.113.10", "203.0.113.11", "203.0.113.12"]
# In random order, the last address's reverse name resolving nowhere: the runs table.
BROKEN = "broken." + ZONE
BROKEN_ADDRESSES = ["203.0.113.13", "203.0.113.14", "203.0.113.15"]
BROKEN_RUNS = 20
SHAPES = ((1, 1), (5, 1), (5, 3), (10, 3), (20, 5))  # (names, addresses each)


def shape_names():
    """{name: its addresses} of every name the series table asks, no address shared."""
    free = ["198.51.100.%d" % n for n in range(20, 251)] + ["203.0.113.%d" % n
                                                           for n in range(20, 251)]
    names = {}
    for count, addresses in SHAPES:
        for number in range(count):
            name = "n%d-%d.%s" % (number, addresses, ZONE)
            if name not in names:
                names[name] = [free.pop(0) for _ in range(addresses)]
    return names


def answers():
    script = fleet.host_answers(dns_namespace.HOSTNAME, "192.0.2.5")
    script.update(fleet.host_answers(ONE, "198.51.100.10"))
    script[ROTATING + ". A"] = [{"a": ROTATING_ADDRESSES, "rotate": "cyclic"}]
    for address in ROTATING_ADDRESSES:
        script[dns_namespace.reverse_name(address) + " PTR"] = [{"ptr": ROTATING + "."}]
    script[BROKEN + ". A"] = [{"a": BROKEN_ADDRESSES, "rotate": "random"}]
    for address in BROKEN_ADDRESSES:
        script[dns_namespace.reverse_name(address) + " PTR"] = [
            {"ptr": (BROKEN if address != BROKEN_ADDRESSES[-1] else "gone." + ZONE) + "."}]
    # Each name's addresses come in a random order on each answer, and each leads back to it:
    # a cyclic order would turn in step with the runs, which ask each name as often each time.
    for name, addresses in shape_names().items():
        script["%s. A" % name] = [{"a": addresses, "rotate": "random"}]
        for address in addresses:
            script[dns_namespace.reverse_name(address) + " PTR"] = [{"ptr": name + "."}]
    return script


class Program:
    """The package's tree with quendral-metrics, and a PATH where quendral is the one given."""

    def __init__(self, quendral):
        self.folder = tempfile.mkdtemp(prefix="metrics-bench-")
        tree = os.path.join(self.folder, "tree")
        subprocess.run(["bash", os.path.join(ROOT, "packaging", "monitoring_packages.sh"),
                        "--stage", tree], check=True, timeout=60)
        self.program = os.path.join(tree, "usr", "bin", "quendral-metrics")
        bin_folder = os.path.join(self.folder, "bin")
        os.makedirs(bin_folder)
        os.symlink(os.path.abspath(quendral), os.path.join(bin_folder, "quendral"))
        self.env = dict(dns_namespace.resolver_environment(),
                        PATH=bin_folder + ":/usr/bin:/bin")

    def run(self, names):
        """(wall seconds, CPU seconds, the metrics) of one run."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.monotonic()
        done = subprocess.run([sys.executable, self.program, *names], env=self.env,
                              stdout=subprocess.PIPE, check=True, timeout=600)
        wall = time.monotonic() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        return wall, cpu, done.stdout.decode()


def samples(metrics):
    return [line.rsplit(" ", 1)[0] for line in metrics.splitlines()
            if line and not line.startswith("#")]


def cost(program):
    rows = []
    floor = None
    for what, names in (("the host alone", []), ("+ 1 name of 1 address", [ONE]),
                        ("+ 1 name of 3 rotating addresses", [ROTATING]),
                        ("+ 1 name not found", [MISSING]),
                        ("+ the 3 names", [ONE, ROTATING, MISSING])):
        walls, cpus, queries = [], [], []
        for _ in range(RUNS):
            with dns_namespace.Scripted({"answers": answers()}) as server:
                wall, cpu, _ = program.run(names)
            walls.append(wall)
            cpus.append(cpu)
            queries.append(len(server.queries))
        row = (what, statistics.median(walls), statistics.median(cpus),
               statistics.median(queries))
        floor = floor or row
        rows.append(row)
    print("One quendral-metrics run on a host (median of %d runs)\n" % RUNS)
    print("| run | wall s | CPU s | DNS queries | queries per name |")
    print("|---|---|---|---|---|")
    for what, wall, cpu, queries in rows:
        extra = ("" if what == "the host alone" else
                 "%g" % ((queries - floor[3]) / (3 if what == "+ the 3 names" else 1)))
        print("| %s | %.3f | %.3f | %g | %s |" % (what, wall, cpu, queries, extra))


def series(program):
    print("\nSeries per host for N names of M addresses in random order (the host's own name "
          "has A = 1)\n")
    print("| N | M | one run | over %d runs | A + 4 + N(M + 3) |" % RUNS)
    print("|---|---|---|---|---|")
    with dns_namespace.Scripted({"answers": answers()}):
        for names, addresses in SHAPES:
            asked = ["n%d-%d.%s" % (number, addresses, ZONE) for number in range(names)]
            seen = set()
            first = None
            for _ in range(RUNS):
                found = samples(program.run(asked)[2])
                first = first if first is not None else len(found)
                seen.update(found)
            print("| %d | %d | %d | %d | %d |" % (
                names, addresses, first, len(seen), 1 + 4 + names * (addresses + 3)))


def broken_runs(program):
    """The series of each of BROKEN_RUNS runs for a name whose addresses come in random order,
    one of them broken: the problems count and the address series of each run, and how many
    different sets of series the runs gave."""
    print("\n%d runs for %s: 3 addresses in random order, %s's reverse name resolving "
          "nowhere\n" % (BROKEN_RUNS, BROKEN, BROKEN_ADDRESSES[-1]))
    print("| run | problems | address series (address round_trip) | series in all |")
    print("|---|---|---|---|")
    sets = set()
    with dns_namespace.Scripted({"answers": answers()}):
        for number in range(1, BROKEN_RUNS + 1):
            # Whole sample lines, values included: a set differs when a count does.
            found = [line for line in program.run([BROKEN])[2].splitlines()
                     if line and not line.startswith(("#", "quendral_metrics_"))]
            sets.add(frozenset(found))
            problems = [line for line in found if line.startswith(
                'quendral_round_trip_problems{report="name"')]
            trips = sorted(re.sub(r'.*address="([^"]+)".*round_trip="([^"]+)".*', r"\1 \2",
                                  line) for line in found
                           if line.startswith('quendral_address_round_trip{report="name"'))
            print("| %d | %s | %s | %d |" % (number, problems[0].rsplit(" ", 1)[-1]
                                             if problems else "none", ", ".join(trips),
                                             len(found)))
    print("\ndifferent sets of series (values included) over %d runs: %d" % (BROKEN_RUNS,
                                                                          len(sets)))


def main(quendral):
    program = Program(quendral)
    try:
        cost(program)
        series(program)
        broken_runs(program)
    finally:
        shutil.rmtree(program.folder, ignore_errors=True)


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if len(sys.argv) != 2 or not os.access(sys.argv[1], os.X_OK):
            sys.exit("usage: metrics_bench.py QUENDRAL (a built quendral)")
        sys.argv[1] = os.path.abspath(sys.argv[1])
    dns_namespace.enter(1800)
    main(sys.argv[1])
