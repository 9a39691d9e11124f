"""What the fleet audit costs per host: the release's collection over simulated fleets of 10, 50
and 200 hosts (tests/fleet/fleet.py, as root), with 10 and 50 forks, beside Ansible's own floor
for one round trip per host (one command task, pipelined, no facts) measured in the same runs,
and what SSH pipelining, fact gathering, interpreter discovery and the per-host program's form
change. Prints a table; asserts nothing.

fleet_bench.py DIST [SIZE...]: DIST holds the release (its packages and collection); SIZE, the
fleets to run (all three by default; 10 holds the first run's row). The hosts have
quendral in place already (unpacked from the .deb), so every run is the audit of an unchanged
fleet; the first row is the 10-host fleet's first run, which installs it. Each run starts with
no SSH connection open (a fresh control folder), as a run from cron would.
"""
import json
import os
import re
import resource
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fleet"))
import fleet  # noqa: E402
import dns_namespace  # noqa: E402

LIFETIME = 3600
SIZES = (10, 50, 200)
FORKS = (10, 50)
DB = "db." + fleet.ZONE
UTILS = os.path.join(HERE, "..", "fleet", "plugins", "module_utils")


def answers(count):
    script = fleet.host_answers(DB, "198.51.100.50")
    for number in range(1, count + 1):
        script.update(fleet.host_answers("b%d.%s" % (number, fleet.ZONE),
                                         "203.0.113.%d" % number))
    return script


def program():
    """The probe module's work as one program for python3 -c: the reader's runner, report
    reader, lookups and runs, and the host's side, then a main that prints the answer, as the
    audit ran its per-host step before the module."""
    parts = []
    for name in ("quendral_reader/runner.py", "quendral_reader/report.py",
                 "quendral_reader/lookups.py", "quendral_reader/runs.py",
                 "quendral_package_names.py", "quendral_packages.py", "quendral_host.py"):
        with open(os.path.join(UTILS, name)) as f:
            parts.append(re.sub(r"(?m)^(from \.[\w.]+ import .*|from __future__ .*)$", "",
                                f.read()))
    return "\n".join(parts) + (
        "\nimport json, sys\njson.dump(probe(sys.argv[2:], float(sys.argv[1])), sys.stdout)\n")


def write_program(group):
    """program() in a file of the fleet's folder, for a lookup: a lookup's text is never
    templated, and the program holds what Jinja would take for its own syntax."""
    path = group.path("program.py")
    with open(path, "w") as f:
        f.write(program())
    return path


def write_playbook(group, name, tasks, gather_facts=False):
    """A one-play playbook of these tasks on every host, pipelined, in the fleet's folder."""
    path = group.path(name + ".yml")
    with open(path, "w") as f:
        json.dump([{"name": name, "hosts": "all", "gather_facts": gather_facts,
                    "vars": {"ansible_pipelining": True}, "tasks": tasks}], f)
    return path


def facts_playbook(group):
    """The installed audit with Ansible's full fact gathering in its first play."""
    source = os.path.join(group.path("collections"), "ansible_collections", "zemblor",
                          "quendral", "playbooks", "audit.yml")
    with open(source) as f:
        text = f.read()
    path = group.path("audit-facts.yml")
    with open(path, "w") as f:
        f.write(text.replace("gather_facts: false", "gather_facts: true", 1))
    return path


def run(group, label, variables, *options, playbook=None):
    """One measured run: wall time, the controller's CPU, quendral's own time, the statuses."""
    control = group.path("control-%s" % re.sub(r"[^a-z0-9]+", "-", label))
    times = group.path("times-%s" % re.sub(r"[^a-z0-9]+", "-", label))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    status, _ = group.playbook(variables, *options, playbook=playbook,
                               ANSIBLE_SSH_CONTROL_PATH_DIR=control,
                               ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "callback_plugins"),
                               ANSIBLE_CALLBACKS_ENABLED="probe_times",
                               QUENDRAL_BENCH_TIMES=times)
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    with open(times) as f:
        tool = float(f.read())
    report = os.path.join(group.path("work"), variables.get("quendral_report_dir", "-"),
                          "fleet.json")
    statuses = {}
    if playbook is None or "audit" in os.path.basename(playbook):
        with open(report) as f:
            statuses = {name: entry["status"] for name, entry in json.load(f)["hosts"].items()}
    return status, wall, cpu, tool, statuses


def main():
    dist = os.path.abspath(sys.argv[1])
    packages = [os.path.join(dist, name) for name in os.listdir(dist)
                if re.fullmatch(r"quendral_[^_]+_amd64\.deb", name)]
    print("fleet audit, second runs (quendral in place), cold SSH connections; %d cores"
          % os.cpu_count())
    print("%-30s %5s %5s %8s %9s %9s %7s" % ("run", "hosts", "forks", "wall s", "wall/host",
                                            "cpu/host", "tool %"))
    figures = {}
    sizes = [int(size) for size in sys.argv[2:]] or SIZES
    for size in sizes:
        hosts = [fleet.Host("b%d" % n, unpack=[] if size == 10 else packages)
                 for n in range(1, size + 1)]
        with fleet.Fleet(hosts, answers(size), LIFETIME, dist) as group:
            variables = {"quendral_package_dir": dist, "quendral_names": [DB],
                         "quendral_report_dir": "report"}
            floor = write_playbook(group, "floor", [
                {"name": "One command", "ansible.builtin.command": {"argv": ["true"]},
                 "changed_when": False}])
            cases = []
            if size == 10:
                cases.append(("first run: installs", 10, (), None))
            for forks in FORKS:
                cases += [("audit", forks, (), None), ("floor: one command task", forks, (),
                                                       floor)]
            if size == 50:
                cases += [
                    ("probe module alone", 50, (), write_playbook(group, "module", [
                        {"name": "Probe", "zemblor.quendral.probe": {"names": [DB]}}])),
                    ("python3 -c program alone", 50, (), write_playbook(group, "program", [
                        {"name": "Program", "ansible.builtin.command": {
                            "argv": ["python3", "-c", "{{ lookup('ansible.builtin.file', '%s')"
                                     " }}" % write_program(group), "60", DB]},
                         "changed_when": False}])),
                    ("without pipelining", 50, ("-e", "quendral_pipelining=false"), None),
                    ("with full facts", 50, (), facts_playbook(group)),
                    ("interpreter discovery", 50,
                     ("-e", "ansible_python_interpreter=auto_silent"), None)]
            for label, forks, extra, playbook in cases:
                status, wall, cpu, tool, statuses = run(
                    group, "%s-%d-%d" % (label, size, forks), variables, "-f", str(forks),
                    *extra, playbook=playbook)
                figures[(label, size, forks)] = (wall / size, cpu / size)
                bad = sorted(h for h, s in statuses.items() if s != "ok")
                slots = min(forks, size)
                print("%-30s %5d %5d %8.1f %9.3f %9.3f %7.1f%s" % (
                    label, size, forks, wall, wall / size, cpu / size,
                    100.0 * tool / (wall * slots), "" if status == 0 and not bad
                    else "  (status %d, not ok: %s)" % (status, " ".join(bad[:5]))),
                    flush=True)
            shutil.rmtree(group.path("home"), ignore_errors=True)
    print("wall/host and cpu/host in seconds; cpu: the controller's (ansible-playbook, its"
          " workers and ssh); tool %: quendral's own run time over wall time x busy forks")
    print()
    print("the audit over the floor (one command task per host), same runs:")
    for size in [size for size in sizes if size != 10]:
        for forks in FORKS:
            audit = figures[("audit", size, forks)]
            floor = figures[("floor: one command task", size, forks)]
            print("  %3d hosts, %2d forks: wall %.2fx, cpu %.2fx" % (
                size, forks, audit[0] / floor[0], audit[1] / floor[1]))


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if len(sys.argv) < 2 or not os.path.isdir(sys.argv[1]):
            print("usage: fleet_bench.py DIST [SIZE...] (DIST: the folder of the release, its"
                  " packages and collection; the fleets' sizes, by default %s)"
                  % " ".join(map(str, SIZES)))
            sys.exit(2)
        fleet.require_programs()
    dns_namespace.enter(LIFETIME)
    main()
