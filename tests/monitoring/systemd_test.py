"""The monitoring tier under a real systemd: a container whose PID 1 is systemd
(systemd-nspawn --boot), on a throwaway overlay of this machine's root with a tmpfs upper layer
and a network of its own (loopback only), installs quendral-prometheus with apt from the
release's apt repository, the release's quendral as its dependency. The package's own timer,
on a calendar of every 10 s, starts the service, whose sandbox must let it resolve the names
and write its file; the machine's own node_exporter, started as its Debian unit in the
container, serves that file on the container's loopback. systemd-analyze rates the live unit.

QUENDRAL_MONITORING_DIST names the release's dist/ folder, whose apt/ repository must serve
its very packages.
"""
import filecmp
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "release"))
import dns_namespace  # noqa: E402
import harness  # noqa: E402
import overlays  # noqa: E402
import release_env  # noqa: E402

LIFETIME = 180  # seconds: the container
MODULE_LIFETIME = 240  # seconds: the whole module in its namespaces
DIST = os.environ.get("QUENDRAL_MONITORING_DIST", "")
DIST = os.path.abspath(DIST) if DIST else ""
VERSION = release_env.VERSION
NSPAWN = "/usr/bin/systemd-nspawn"
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
TEXTFILE = "/var/lib/prometheus/node-exporter/quendral.prom"
DEFAULTS = "/etc/default/quendral-metrics"
PATH = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# Where the container sees DIST, read-only.
DIST_INSIDE = "/run/quendral-dist"
SOURCES = "/etc/apt/quendral-test.list"
# apt asks the test's repository alone: the machine's own sources are out of reach, with no
# network, and their lists would only be asked in vain.
APT = ["apt-get", "-q", "-o", "Dir::Etc::SourceList=" + SOURCES,
       "-o", "Dir::Etc::SourceParts=/nonexistent"]

HOSTNAME = "ws01"
ZONE = "systemd.test"
FQDN = "%s.%s" % (HOSTNAME, ZONE)
ADDRESS = "192.0.2.10"
LB = "lb." + ZONE
LB_ADDRESSES = ["203.0.113.80", "203.0.113.81", "203.0.113.82"]
# The container's resolver: its hosts file alone. lb has three addresses, each line's address
# reverse-resolving to lb again, as DNS would answer a name of three A records.
HOSTS = ("127.0.0.1 localhost\n::1 localhost\n%s %s %s\n" % (ADDRESS, FQDN, HOSTNAME)
         + "".join("%s %s\n" % (address, LB) for address in LB_ADDRESSES))
NAMES_LINE = 'QUENDRAL_NAMES="%s"' % LB
# The metrics a run must write for this host and lb, but for the two of the run itself.
SAMPLES = [
    'quendral_report_complete{report="itself",asked=""} 1',
    'quendral_report_complete{report="name",asked="%s"} 1' % LB,
    'quendral_address_round_trip{report="itself",asked="",address="%s",interface_name="%s",'
    'round_trip="confirmed"} 1' % (ADDRESS, FQDN),
    *('quendral_address_round_trip{report="name",asked="%s",address="%s",interface_name="%s",'
      'round_trip="confirmed"} 1' % (LB, address, LB) for address in LB_ADDRESSES),
    'quendral_round_trip_problems{report="itself",asked=""} 0',
    'quendral_round_trip_problems{report="name",asked="%s"} 0' % LB,
    'quendral_name_view{asked="%s",view="%s %s"} 1' % (LB, LB, ",".join(LB_ADDRESSES)),
]
RUN_METRICS = ["quendral_metrics_last_run_timestamp_seconds", "quendral_metrics_run_seconds"]
# What the service's journal must not hold: its sandbox refusing a file or a system call, or
# quendral-metrics dying of it.
REFUSALS = ["Permission denied", "Read-only file system", "SIGSYS", "status=31/SYS",
            "Traceback"]

# The files the test's system has besides the machine's, in the overlay's upper layer.
FILES = {
    "/etc/hostname": HOSTNAME + "\n",
    "/etc/hosts": HOSTS,
    # No DNS server runs in the container's network: the hosts file answers every name.
    "/etc/resolv.conf": "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n",
    "/etc/nsswitch.conf": "passwd: files\ngroup: files\nshadow: files\ngshadow: files\n"
                          "hosts: files\n",
    # What it boots to: the system's initialisation, without the machine's own servers and
    # timers (multi-user.target's and timers.target's), which would only cost the test time.
    "/etc/systemd/system/quendral-test.target":
        "[Unit]\nDescription=The quendral-metrics test's system\n"
        "Requires=sysinit.target\nAfter=sysinit.target\n",
    # The package's timer, on a calendar of its own: a run every 10 s, at once.
    "/etc/systemd/system/quendral-metrics.timer.d/every-10s.conf":
        "[Timer]\nOnCalendar=\nOnCalendar=*:*:0/10\nRandomizedDelaySec=0\nAccuracySec=1s\n",
    # The Debian unit's node_exporter, with the textfile collector alone, on loopback.
    "/etc/default/prometheus-node-exporter":
        'ARGS="--collector.disable-defaults --collector.textfile '
        '--collector.textfile.directory=/var/lib/prometheus/node-exporter '
        '--web.listen-address=127.0.0.1:9100 --log.level=warn"\n',
}
# A machine without an init of its own may forbid maintainer scripts to start services (a
# policy-rc.d that answers 101); the test's system has one, and the package must start its
# timer there.
REMOVED = ["/usr/sbin/policy-rc.d"]
# The package's files that must not reach the machine from the container.
PACKAGE_PATHS = ["/usr/bin/quendral-metrics", DEFAULTS,
                 "/lib/systemd/system/quendral-metrics.timer",
                 "/etc/systemd/system/timers.target.wants/quendral-metrics.timer",
                 "/var/lib/dpkg/info/quendral-prometheus.list"]


def sources_line():
    """The release's apt repository as apt in the container takes it. The release tier's first
    build is unsigned (no InRelease, no Release.gpg): apt trusts it as a local file. A signed
    release's is checked against the key it carries, as users' apt checks it."""
    apt = os.path.join(DIST, "apt")
    keyring = os.path.join(apt, "quendral-archive-keyring.gpg")
    if os.path.exists(os.path.join(apt, "dists/stable/InRelease")) and os.path.exists(keyring):
        option = "signed-by=%s/apt/quendral-archive-keyring.gpg" % DIST_INSIDE
    else:
        option = "trusted=yes"
    return "deb [%s] file:%s/apt stable main\n" % (option, DIST_INSIDE)


def stale_packages():
    """DIST's packages that its apt repository does not serve byte for byte: a repository
    left from another build would install that build's package instead."""
    stale = []
    for name, package in (("quendral", "quendral_%s_amd64.deb" % VERSION),
                          ("quendral-prometheus", "quendral-prometheus_%s_all.deb" % VERSION)):
        served = os.path.join(DIST, "apt/pool/main/q", name, package)
        if not (os.path.exists(served)
                and filecmp.cmp(os.path.join(DIST, package), served, shallow=False)):
            stale.append(package)
    return stale


def samples(text):
    """{(metric, labels): value} of Prometheus's text format, labels as sorted pairs; label
    values here hold no quote, comma or brace."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.fullmatch(r"(\w+)(?:\{(.*)\})? (\S+)", line)
        if not match:
            raise AssertionError("not a sample: %r" % line)
        labels = tuple(sorted(re.findall(r'(\w+)="([^"]*)"', match.group(2) or "")))
        found[match.group(1), labels] = float(match.group(3))
    return found


def cgroup_hierarchies():
    """{mount point: this process's cgroup in it} of the hierarchies that systemd-nspawn and
    the container's systemd make cgroups in: the unified one and systemd's named one."""
    own = {}
    with open("/proc/self/cgroup") as f:
        for line in f:
            number, controllers, path = line.rstrip("\n").split(":", 2)
            own["" if number == "0" else controllers] = path
    found = {}
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields, source = line.split(" - ", 1)
            point = fields.split()[4]
            kind, _, options = source.split()
            key = ("" if kind == "cgroup2" else
                   "name=systemd" if kind == "cgroup" and "name=systemd" in options.split(",")
                   else None)
            if key is not None and key in own:
                found[point] = own[key]
    return found


class Cgroups:
    """A cgroup of the test's own in each hierarchy, this process moved into it: what
    systemd-nspawn and the container's systemd make there goes with it, instead of staying at
    the machine's own cgroup as empty folders."""

    def __init__(self):
        self.made = {}
        # One name in every hierarchy: nspawn makes the cgroups of systemd's named hierarchy at
        # the path of its unified one.
        name = "quendral-systemd-%d" % os.getpid()
        for point, path in cgroup_hierarchies().items():
            parent = os.path.join(point, path.lstrip("/"))
            folder = os.path.join(parent, name)
            os.mkdir(folder)  # a cgroup, its files with it
            self.made[folder] = parent
            with open(os.path.join(folder, "cgroup.procs"), "w") as f:
                f.write("0")

    def remove(self):
        """Moves this process back and removes every cgroup under the test's own; what would
        not go (a process still in it) is returned."""
        for parent in self.made.values():
            with open(os.path.join(parent, "cgroup.procs"), "w") as f:
                f.write("0")
        # The namespace's last processes may still be going when its first one has ended.
        deadline = time.monotonic() + 20
        while True:
            left = []
            for folder in self.made:
                for path, _, _ in sorted(os.walk(folder), key=lambda w: -len(w[0])):
                    try:
                        os.rmdir(path)
                    except OSError:
                        left.append(path)
            if not left or time.monotonic() > deadline:
                return left
            time.sleep(0.5)


class Container:
    """The booted system on its overlay, and the commands run in it."""

    def __init__(self, folder):
        self.folder = folder
        self.root = os.path.join(folder, "root")
        self.layers = os.path.join(folder, "layers")
        self.log = os.path.join(folder, "nspawn.log")
        self.process = None
        self.leader = None

    def set_up(self):
        # nspawn keeps its own state under /run; the machine's /run lies on its disk.
        overlays.mount("-t", "tmpfs", "-o", "size=16m,mode=755", "monitoring-systemd-run",
                       "/run")
        os.makedirs(self.layers)
        overlays.mount("-t", "tmpfs", "-o", "size=768m,mode=755", "monitoring-systemd",
                       self.layers)
        for name in ("upper", "work"):
            os.makedirs(os.path.join(self.layers, name))
        os.makedirs(self.root)
        overlays.mount("-t", "overlay", "monitoring-systemd", "-o",
                       "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (self.layers,
                                                                        self.layers),
                       self.root)
        for path in REMOVED + list(FILES) + [SOURCES]:
            if os.path.lexists(self.path(path)):
                os.unlink(self.path(path))  # a link would lead out of the container's files
        for path, text in list(FILES.items()) + [(SOURCES, sources_line())]:
            os.makedirs(os.path.dirname(self.path(path)), exist_ok=True)
            with open(self.path(path), "w") as f:
                f.write(text)

    def path(self, path):
        """A path of the container's, as this process reaches it through the overlay."""
        return os.path.join(self.root, path.lstrip("/"))

    def boot(self):
        command = ["timeout", "--kill-after=10", str(LIFETIME), NSPAWN, "--quiet",
                   "--directory=" + self.root, "--boot", "--register=no", "--keep-unit",
                   "--machine=quendral-systemd-%d" % os.getpid(), "--hostname=" + HOSTNAME,
                   "--private-network", "--resolv-conf=off", "--timezone=off",
                   "--link-journal=no", "--console=read-only",
                   "--bind-ro=%s:%s" % (DIST, DIST_INSIDE), "--",
                   "systemd.unit=quendral-test.target"]
        with open(self.log, "wb") as log:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                            stderr=log)
        deadline = time.monotonic() + 90
        while True:
            self.leader = self.leader or self.find_leader()
            if self.leader:
                try:
                    state = self.run("systemctl", "is-system-running", "--wait",
                                     timeout=60)[1].strip()
                except subprocess.TimeoutExpired:
                    state = "starting"
                if state in ("running", "degraded"):
                    return state
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the container did not boot:\n" + self.boot_log())
            time.sleep(0.5)

    @staticmethod
    def find_leader():
        """The container's PID 1, as this PID namespace numbers it: the one process whose PID
        in a namespace below this one is 1."""
        found = []
        for status in glob.glob("/proc/[0-9]*/status"):
            try:
                with open(status) as f:
                    numbers = next(line for line in f if line.startswith("NSpid:")).split()[1:]
            except (OSError, StopIteration):
                continue
            if len(numbers) == 2 and numbers[1] == "1":
                found.append(int(numbers[0]))
        return found[0] if len(found) == 1 else None

    def boot_log(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def run(self, *command, timeout=120):
        """A command in the container's namespaces and root, with a bare environment:
        (exit status, its output and errors together)."""
        done = subprocess.run(["nsenter", "--target", str(self.leader), "--mount", "--uts",
                               "--ipc", "--net", "--pid", "--cgroup", "--root", "--wd", "--",
                               "env", "-i", PATH, "LANG=C.UTF-8", *command],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        return done.returncode, done.stdout.decode(errors="replace")

    def output(self, *command, timeout=120):
        status, text = self.run(*command, timeout=timeout)
        if status != 0:
            raise RuntimeError("%s failed (%d) in the container:\n%s"
                               % (" ".join(command), status, text))
        return text

    def properties(self, unit, *names):
        text = self.output("systemctl", "show", "--property=" + ",".join(names), unit)
        return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)

    def stop(self):
        """Halts the container by its nspawn's PID (timeout(1) hands SIGTERM on, and kills it
        10 s later); True when it is gone."""
        if self.process is None:
            return True
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=40)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=15)
        return not os.path.exists("/proc/%d" % self.process.pid) and (
            self.leader is None or not os.path.exists("/proc/%d" % self.leader))

    def unmount(self):
        """The overlay and its layers unmounted, once nothing runs on them: the overlay holds
        the machine's whole root, which removing the test's folder must never walk."""
        for path in (self.root, self.layers):
            if os.path.ismount(path):
                done = subprocess.run(["umount", path], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=60)
                if done.returncode != 0:
                    raise RuntimeError("umount %s: %s" % (path, done.stdout.decode()))


def journal_after(container, cursor):
    """The container's journal entries after cursor, as journalctl's JSON gives them."""
    text = container.output("journalctl", "--no-pager", "--output=json",
                            "--after-cursor=" + cursor)
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def timer_run(entries):
    """The first run of the service that its timer started among entries: PID 1's entry that
    the timer elapsed, and the entry of the service's start job that followed it, ended; or
    None."""
    elapsed = None
    for entry in entries:
        if entry.get("_PID") != "1":
            continue
        if (entry.get("UNIT") == "quendral-metrics.timer"
                and entry.get("MESSAGE") == "quendral-metrics.timer: Timer elapsed."):
            elapsed = elapsed or entry
        elif (elapsed and entry.get("UNIT") == "quendral-metrics.service"
              and entry.get("JOB_TYPE") == "start" and entry.get("JOB_RESULT")):
            return elapsed, entry
    return None


class UnderSystemd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        stale = stale_packages()
        if stale:
            raise RuntimeError("%s/apt does not serve %s of %s: its index is of another build"
                               " (rebuild it as packaging/release_lib.sh make_apt_repository"
                               " does)" % (DIST, ", ".join(stale), DIST))
        cls.folder = tempfile.mkdtemp(prefix="monitoring-systemd-")
        # The package's own file, to compare the installed one with.
        unpacked = os.path.join(cls.folder, "package")
        subprocess.run(["dpkg-deb", "-x", os.path.join(
            DIST, "quendral-prometheus_%s_all.deb" % VERSION), unpacked], check=True, timeout=60)
        with open(os.path.join(unpacked, DEFAULTS.lstrip("/"))) as f:
            cls.shipped_defaults = f.read()
        cls.container = Container(cls.folder)
        started = time.monotonic()
        try:
            cls.container.set_up()
            cls.state = cls.container.boot()
            print("== booted (%s) in %.1f s" % (cls.state, time.monotonic() - started),
                  flush=True)
            cls.install()
            cls.name_and_wait()
            cls.serve()
            cls.security = cls.container.output("systemd-analyze", "security",
                                                 "quendral-metrics.service")
        except BaseException:
            cls.container.stop()
            raise
        print("== set up and measured in %.1f s" % (time.monotonic() - started), flush=True)

    @classmethod
    def install(cls):
        container = cls.container
        status, update = container.run(*APT, "update")
        if status != 0:
            raise RuntimeError("apt-get update failed in the container:\n" + update)
        cls.install_status, cls.install_log = container.run(
            "env", "DEBIAN_FRONTEND=noninteractive", *APT, "install", "-y",
            "--no-install-recommends", "quendral-prometheus", timeout=300)
        if cls.install_status != 0:
            raise RuntimeError("apt-get install failed in the container:\n" + cls.install_log)
        cls.installed = container.output("dpkg-query", "-W", "-f=${Package} ${Version}\\n",
                                         "quendral", "quendral-prometheus")
        # The timer's state as the package left it, before anything else touches it.
        cls.enabled = container.run("systemctl", "is-enabled", "quendral-metrics.timer")
        cls.active = container.run("systemctl", "is-active", "quendral-metrics.timer")
        cls.timer = container.properties("quendral-metrics.timer", "FragmentPath",
                                         "DropInPaths")
        with open(container.path(DEFAULTS)) as f:
            cls.installed_defaults = f.read()

    @classmethod
    def name_and_wait(cls):
        """Names lb in the package's file as the metrics role writes it (its QUENDRAL_NAMES line
        replaced), then waits for a run that the timer starts after that: PID 1 logs the timer's
        elapsing at the debug level only."""
        container = cls.container
        with open(container.path(DEFAULTS)) as f:
            text = f.read()
        with open(container.path(DEFAULTS), "w") as f:
            f.write(re.sub(r"(?m)^QUENDRAL_NAMES=.*$", NAMES_LINE, text))
        container.output("systemctl", "log-level", "debug")
        cursor = container.output("journalctl", "--no-pager", "--lines=0", "--show-cursor")
        cursor = re.search(r"-- cursor: (\S+)", cursor).group(1)
        deadline = time.monotonic() + 60
        while True:
            cls.timer_run = timer_run(journal_after(container, cursor))
            if cls.timer_run or time.monotonic() > deadline:
                break
            time.sleep(1)
        # The result of a run that ended: the timer's next one may be running by now, and a
        # run's exit status is reset while it runs.
        while True:
            cls.result = container.properties("quendral-metrics.service", "ActiveState",
                                              "Result", "ExecMainCode", "ExecMainStatus")
            if cls.result.pop("ActiveState") != "activating" or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        cls.journal = container.output("journalctl", "--no-pager", "--output=cat",
                                       "--unit=quendral-metrics.service")
        with open(container.path(DEFAULTS)) as f:
            cls.named_defaults = f.read()
        # A run that could not write leaves none: the tests below say what went wrong.
        cls.textfile = ""
        if os.path.exists(container.path(TEXTFILE)):
            with open(container.path(TEXTFILE)) as f:
                cls.textfile = f.read()
        print("== quendral-metrics.service, started by its timer: %s\n%s"
              % (" ".join("%s=%s" % item for item in sorted(cls.result.items())),
                 "".join("   journal: %s\n" % entry["MESSAGE"] for entry in cls.timer_run or ())),
              end="", flush=True)

    @classmethod
    def serve(cls):
        container = cls.container
        container.output("systemctl", "start", "prometheus-node-exporter.service")
        fetch = ("import urllib.request\n"
                 "print(urllib.request.urlopen('http://127.0.0.1:9100/metrics', timeout=10)"
                 ".read().decode())")
        deadline = time.monotonic() + 60
        while True:
            status, cls.served = container.run("python3", "-c", fetch)
            if status == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        print("== served by node_exporter on the container's loopback\n"
              + "".join(line + "\n" for line in cls.served.splitlines()
                        if line.startswith("quendral_")), end="", flush=True)

    @classmethod
    def tearDownClass(cls):
        if cls.container.stop():
            cls.container.unmount()
            shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_package_enables_and_starts_its_timer_and_keeps_its_names_line(self):
        self.assertEqual("quendral %s\nquendral-prometheus %s\n" % (VERSION, VERSION),
                         self.installed)
        self.assertEqual((0, "enabled\n"), self.enabled)
        self.assertEqual((0, "active\n"), self.active, self.install_log)
        # The shipped timer is the one that fires: the test's drop-in changes its calendar.
        self.assertEqual({"FragmentPath": "/lib/systemd/system/quendral-metrics.timer",
                          "DropInPaths": "/etc/systemd/system/quendral-metrics.timer.d/"
                                         "every-10s.conf"}, self.timer)
        self.assertEqual(self.shipped_defaults, self.installed_defaults)
        self.assertEqual(['QUENDRAL_NAMES=""'],
                         re.findall(r"(?m)^QUENDRAL_NAMES=.*$", self.installed_defaults))
        self.assertEqual(self.shipped_defaults.replace('QUENDRAL_NAMES=""', NAMES_LINE),
                         self.named_defaults)

    def test_the_timer_starts_the_service_and_it_exits_0_unrefused(self):
        self.assertIsNotNone(self.timer_run, "no run that the timer started:\n" + self.journal)
        self.assertEqual("done", self.timer_run[1]["JOB_RESULT"], self.journal)
        self.assertEqual({"Result": "success", "ExecMainCode": "1", "ExecMainStatus": "0"},
                         self.result, self.journal)
        self.assertIn("Finished quendral-metrics.service", self.journal)
        self.assertEqual([], [refusal for refusal in REFUSALS if refusal in self.journal],
                         self.journal)

    def test_the_textfile_is_whole_with_every_address_of_the_name(self):
        lines = self.textfile.splitlines()
        self.assertTrue(self.textfile.endswith("\n"), self.textfile)
        self.assertRegex(lines[-1], r"^quendral_metrics_run_seconds [0-9]+\.[0-9]+$")
        self.assertEqual(SAMPLES, [line for line in lines if not line.startswith("#")
                                   and not line.startswith(tuple(RUN_METRICS))])
        # Every metric with its HELP and TYPE lines, whole, just before its samples.
        metrics = list(dict.fromkeys(line.split("{")[0].split(" ")[0] for line in lines
                                     if not line.startswith("#")))
        for metric in metrics:
            with self.subTest(metric=metric):
                at = lines.index("# TYPE %s gauge" % metric)
                self.assertRegex(lines[at - 1], r"^# HELP %s [^ ].*\.$" % metric)
                self.assertTrue(lines[at + 1].startswith(metric), lines[at + 1])
        self.assertEqual(2 * len(metrics), len([line for line in lines if line.startswith("#")]))

    def test_node_exporter_in_the_container_serves_the_series(self):
        served = samples("\n".join(line for line in self.served.splitlines()
                                   if not line.startswith("# ")))
        self.assertEqual(0, served.get(("node_textfile_scrape_error", ())), self.served)
        quendral = {key: value for key, value in served.items()
                    if key[0].startswith("quendral_") and key[0] not in RUN_METRICS}
        self.assertEqual(samples("\n".join(SAMPLES)), quendral)
        self.assertEqual(RUN_METRICS, sorted(key[0] for key in served if key[0] in RUN_METRICS))

    def test_the_live_units_exposure_is_2_or_lower(self):
        score = re.search(r"Overall exposure level for quendral-metrics\.service: ([0-9.]+) ",
                          self.security)
        line = next(line for line in self.security.splitlines() if "Overall" in line)
        print("== systemd-analyze security, live: " + line.strip(), flush=True)
        self.assertTrue(score and float(score.group(1)) <= 2.0, self.security)

    def test_zz_the_container_stops_by_its_pid_and_the_machine_kept_none_of_it(self):
        self.assertTrue(self.container.stop(), self.container.boot_log())
        self.assertEqual([], [path for path in PACKAGE_PATHS if os.path.lexists(path)])


def enter():
    """Runs the module in namespaces of its own (dns_namespace's: nothing it starts outlives
    it, nothing it mounts reaches the machine) and in cgroups of its own, which go after it."""
    if os.environ.get(dns_namespace.INSIDE) == "1":
        dns_namespace.enter(MODULE_LIFETIME)
        return
    if os.geteuid() != 0:
        harness.skip("needs root to boot a container")
    cgroups = Cgroups()
    status = 1
    try:
        status = dns_namespace.run_in_namespaces(
            [sys.executable, os.path.abspath(sys.argv[0])] + sys.argv[1:],
            MODULE_LIFETIME + 30).returncode
    finally:
        left = cgroups.remove()
        if left:
            print("FAIL: cgroups the test could not remove: %s" % left, flush=True)
            status = 1
    sys.exit(status)


if __name__ == "__main__":
    if os.environ.get(dns_namespace.INSIDE) != "1":
        if not os.path.isdir(DIST):
            harness.skip("QUENDRAL_MONITORING_DIST names no folder of packages")
        for program, package in ((NSPAWN, "systemd-container"),
                                 (NODE_EXPORTER, "prometheus-node-exporter"),
                                 ("dpkg-deb", "dpkg"), ("nsenter", "util-linux"),
                                 ("unshare", "util-linux")):
            if not (shutil.which(program) or os.access(program, os.X_OK)):
                harness.skip("%s not found (Debian package %s)" % (program, package))
        if ":" in DIST:
            harness.skip("systemd-nspawn cannot bind a folder whose path holds a colon: "
                         + DIST)
    enter()
    harness.main()
