"""What the fleet audit costs per host: the playbook over simulated fleets of 10, 50 and 200
hosts (tests/fleet/fleet.py, as root), with 10 and 50 forks, and what SSH pipelining, fact
gathering and interpreter discovery change. Prints a table; asserts nothing.

fleet_bench.py DIST: DIST holds the release's packages. The hosts have quendral in place
already (unpacked from the .deb), so every run is the audit of an unchanged fleet; the first
row is the 10-host fleet's first run, which installs it. Each run starts with no SSH
connection open (a fresh control folder), as a run from cron would.
"""
import json
import os
import re
import resource
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "fleet"))
import fleet  # noqa: E402
import dns_namespace  # noqa: E402

LIFETIME = 3600
SIZES = (10, 50, 200)
FORKS = (10, 50)
DB = "db." + fleet.ZONE


def answers(count):
    script = fleet.host_answers(DB, "198.51.100.50")
    for number in range(1, count + 1):
        script.update(fleet.host_answers("b%d.%s" % (number, fleet.ZONE),
                                         "203.0.113.%d" % number))
    return script


def facts_playbook(group):
    """The audit with Ansible's full fact gathering, beside what it includes."""
    folder = group.path("facts")
    os.makedirs(folder, exist_ok=True)
    for name in ("files", "filter_plugins", "install.yml"):
        if not os.path.lexists(os.path.join(folder, name)):
            os.symlink(os.path.join(fleet.ROOT, "fleet", name), os.path.join(folder, name))
    with open(os.path.join(fleet.ROOT, "fleet", "audit.yml")) as f:
        text = f.read()
    path = os.path.join(folder, "audit.yml")
    with open(path, "w") as f:
        f.write(text.replace("gather_facts: false", "gather_facts: true", 1))
    return path


def run(group, label, variables, *options, playbook=None):
    """One measured run: wall time, the controller's CPU and the tool's own time."""
    control = group.path("control-%s" % label.replace(" ", "-"))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.monotonic()
    status, output = group.playbook(variables, *options, playbook=playbook,
                                    ANSIBLE_STDOUT_CALLBACK="json",
                                    ANSIBLE_SSH_CONTROL_PATH_DIR=control,
                                    ANSIBLE_FILTER_PLUGINS=os.path.join(fleet.ROOT, "fleet",
                                                                        "filter_plugins"))
    wall = time.monotonic() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    result = json.loads(output[output.index("{"):])
    tool = 0.0  # quendral's own runs, as the program on each host timed them
    for play in result["plays"]:
        for task in play["tasks"]:
            if task["task"]["name"].startswith("Look for quendral"):
                for host in task["hosts"].values():
                    if host.get("rc") == 0:
                        tool += sum(r["seconds"] for r in json.loads(host["stdout"])["runs"])
    statuses = {name: entry["status"] for name, entry in
                json.load(open(os.path.join(variables["quendral_report_dir"],
                                            "fleet.json")))["hosts"].items()}
    return status, wall, cpu, tool, statuses


def main():
    dist = os.path.abspath(sys.argv[1])
    packages = [os.path.join(dist, name) for name in os.listdir(dist)
                if re.fullmatch(r"quendral_[^_]+_amd64\.deb", name)]
    print("fleet audit, second runs (quendral in place), cold SSH connections; %d cores"
          % os.cpu_count())
    print("%-28s %5s %5s %8s %9s %10s %7s" % ("run", "hosts", "forks", "wall s", "wall/host",
                                             "cpu/host", "tool %"))
    for size in SIZES:
        hosts = [fleet.Host("b%d" % n, unpack=[] if size == 10 else packages)
                 for n in range(1, size + 1)]
        with fleet.Fleet(hosts, answers(size), LIFETIME) as group:
            variables = {"quendral_package_dir": dist, "quendral_names": [DB],
                         "quendral_report_dir": group.path("report")}
            cases = []
            if size == 10:
                cases.append(("first run: installs", 10, ()))
            cases += [("audit", forks, ()) for forks in FORKS]
            if size == 50:
                cases += [("without pipelining", 50, ("-e", "quendral_pipelining=false")),
                          ("with full facts", 50, ("playbook", "facts")),
                          ("interpreter discovery", 50,
                           ("-e", "ansible_python_interpreter=auto_silent"))]
            for label, forks, extra in cases:
                playbook = None
                if extra[:1] == ("playbook",):
                    playbook = facts_playbook(group)
                    extra = ()
                status, wall, cpu, tool, statuses = run(
                    group, "%s-%d-%d" % (label, size, forks), variables, "-f", str(forks),
                    *extra, playbook=playbook)
                bad = sorted(h for h, s in statuses.items() if s != "ok")
                slots = min(forks, size)
                print("%-28s %5d %5d %8.1f %9.3f %10.3f %7.1f%s" % (
                    label, size, forks, wall, wall / size, cpu / size,
                    100.0 * tool / (wall * slots), "" if status == 0 and not bad
                    else "  (status %d, not ok: %s)" % (status, " ".join(bad[:5]))),
                    flush=True)
            shutil.rmtree(group.path("home"), ignore_errors=True)
    print("wall/host and cpu/host in seconds; cpu: the controller's (ansible-playbook, its"
          " workers and ssh); tool %: quendral's own run time over wall time x busy forks")


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if len(sys.argv) < 2 or not os.path.isdir(sys.argv[1]):
            print("usage: fleet_bench.py DIST (the folder of the release's packages)")
            sys.exit(2)
        fleet.require_programs()
    dns_namespace.enter(LIFETIME)
    main()
