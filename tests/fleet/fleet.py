"""A simulated fleet for the audit playbook, inside the DNS tests' private namespaces: hosts of
their own (tests/fleet/fleet_host.py) with an sshd each on 127.0.0.11, .12, ..., keys made
here, the project's scripted DNS responder (or BIND) on 127.0.0.1, the release's collection
installed as users install it, and ansible-playbook run against them from a folder outside the
checkout. The fleet tier and the benchmark share it; dns_namespace.enter() must have run
first."""
import glob
import json
import os
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import dns_namespace  # noqa: E402
import fleet_host  # noqa: E402
import harness  # noqa: E402

ZONE = "fleet.example"
SSHD = "/usr/sbin/sshd"
# What the tier needs, by the program that is missing and its Debian package.
PROGRAMS = (("ansible-playbook", "ansible-core"), ("ansible-galaxy", "ansible-core"),
            (SSHD, "openssh-server"), ("ssh", "openssh-client"), ("ssh-keygen", "openssh-client"),
            ("sudo", "sudo"), ("rpmbuild", "rpm"), ("dnf", "dnf"))
RESOLV_CONF = "nameserver 127.0.0.1\noptions timeout:2 attempts:2\n"
NSSWITCH_CONF = "hosts: files dns\npasswd: files\ngroup: files\nshadow: files\n"
HOSTS = "127.0.0.1 localhost\n"


def require_programs():
    import shutil
    for program, package in PROGRAMS:
        if not (shutil.which(program) or os.access(program, os.X_OK)):
            harness.skip("%s not found (Debian package %s)" % (program, package))
    for module, package in (("apt", "python3-apt"), ("dnf", "python3-dnf")):
        try:
            subprocess.run(["/usr/bin/python3", "-c", "import " + module], check=True,
                           timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.CalledProcessError:
            harness.skip("python3's %s module not found (Debian package %s)" % (module,
                                                                              package))


def summary(output):
    """The audit's summary lines as ansible-playbook printed them."""
    text = output[output.index("TASK [zemblor.quendral.audit : Summary]"):]
    return json.JSONDecoder().raw_decode(text, text.index("=> {") + 3)[0]["msg"]


def host_answers(name, address, reverse=None):
    """The scripted DNS answers of one host: its A record and the PTR of its address (to
    reverse, or to itself)."""
    arpa = dns_namespace.reverse_name(address)
    return {"%s. A" % name: [{"a": [address]}],
            "%s PTR" % arpa: [{"ptr": (reverse or name) + "."}]}


# Package managers' programs, taken away to make a host of another family.
DPKG = ["/usr/bin/dpkg", "/usr/bin/dpkg-query"]
RPM = ["/usr/bin/rpm", "/usr/bin/dnf"]


class Host:
    """One host: inventory name, its DNS name, its own hosts file lines, files to take away,
    whether it runs an sshd at all, packages unpacked or installed on it beforehand, files
    written on it ({path: (text, mode)}) and inventory variables of its own."""

    def __init__(self, name, hosts_lines="", remove=(), reachable=True, unpack=(), install=(),
                 files=None, variables=None):
        self.name = name
        self.unpack = list(unpack)
        self.install = list(install)
        self.files = dict(files or {})
        self.variables = dict(variables or {})
        self.hostname = "%s.%s" % (name, ZONE)
        self.hosts_lines = hosts_lines
        self.remove = list(remove)
        self.reachable = reachable
        self.address = None
        self.process = None


class Fleet:
    """Starts the DNS server and every reachable host's sshd; stop() ends them by PID. The
    server is the scripted responder with answers, or dns: another dns_namespace server, not
    yet started (answers is then None)."""

    def __init__(self, hosts, answers, lifetime, dist, dns=None):
        self.hosts = hosts
        self.answers = answers
        self.lifetime = lifetime
        self.dist = dist
        self.folder = tempfile.mkdtemp(prefix="fleet-")
        self.server = dns
        self.dns = None

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def __enter__(self):
        try:
            self._keys()
            server = self.server or dns_namespace.Scripted({"answers": self.answers},
                                                           lifetime=self.lifetime)
            self.dns = server.__enter__()
            for number, host in enumerate(self.hosts, start=11):
                host.address = "127.0.0.%d" % number
                if host.reachable:
                    self._start(host)
            for host in self.hosts:
                if host.reachable:
                    self._wait(host)
            self._inventory()
            self._install_collection()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *_):
        self.stop()
        return False

    def _keys(self):
        for key in ("host_key", "client_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", key, "-f",
                            self.path(key)], check=True, timeout=60)
        with open(self.path("host_key.pub")) as f:
            kind, key = f.read().split()[:2]
        with open(self.path("known_hosts"), "w") as f:
            f.write("127.0.0.* %s %s\n" % (kind, key))
        with open(self.path("sshd_config"), "w") as f:
            f.write("HostKey %s\nAuthorizedKeysFile %s\nPermitRootLogin prohibit-password\n"
                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                    "StrictModes no\nPidFile none\nPrintMotd no\nPrintLastLog no\n"
                    "MaxStartups 200\nMaxSessions 200\nLogLevel ERROR\n"
                    "Subsystem sftp internal-sftp\n"
                    % (self.path("host_key"), self.path("client_key.pub")))

    def _start(self, host):
        state = self.path(host.name)
        os.makedirs(state)
        config = {"state": state, "hostname": host.hostname, "hosts": HOSTS + host.hosts_lines,
                  "resolv_conf": RESOLV_CONF, "nsswitch_conf": NSSWITCH_CONF,
                  "remove": host.remove, "unpack": host.unpack, "install": host.install,
                  "files": host.files, "lifetime": self.lifetime,
                  "keep": os.environ[dns_namespace.FOLDER],
                  "sshd": [SSHD, "-D", "-e", "-f", self.path("sshd_config"), "-o",
                           "ListenAddress=%s" % host.address]}
        host.process = fleet_host.start(config, self.folder, host.name)

    def _wait(self, host):
        """Until the host's sshd answers: its set-up may take as long as its own bounds add up
        to, then sshd has 30 s to listen."""
        with open(self.path(host.name + ".json")) as f:
            set_up = fleet_host.set_up_limit(json.load(f))
        fleet_host.wait(host.process, (host.address, 22), self.path(host.name + ".log"),
                        "the sshd of " + host.name, 30, set_up)

    def _inventory(self):
        lines = ["[fleet]"]
        lines += [" ".join(["%s ansible_host=%s" % (host.name, host.address)]
                           + ["%s=%s" % item for item in sorted(host.variables.items())])
                  for host in self.hosts]
        lines += ["", "[fleet:vars]", "ansible_user=root",
                  "ansible_ssh_private_key_file=" + self.path("client_key"),
                  "ansible_python_interpreter=/usr/bin/python3",
                  "ansible_ssh_common_args='-o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes"
                  " -o ConnectTimeout=10'" % self.path("known_hosts")]
        with open(self.path("inventory"), "w") as f:
            f.write("\n".join(lines) + "\n")
        with open(self.path("empty_inventory"), "w") as f:
            f.write("[fleet]\n")
        os.makedirs(self.path("home"))
        os.makedirs(self.path("work"))
        open(self.path("ansible.cfg"), "w").close()

    def _install_collection(self):
        """The release's collection, installed as users install it, into a folder of this
        fleet's own."""
        tarballs = glob.glob(os.path.join(self.dist, "zemblor-quendral-*.tar.gz"))
        if len(tarballs) != 1:
            raise RuntimeError("%s holds %d collection tarballs, not one" % (self.dist,
                                                                          len(tarballs)))
        done = subprocess.run(["ansible-galaxy", "collection", "install", "--offline", "-p",
                               self.path("collections"), tarballs[0]],
                              env=dict(os.environ, HOME=self.path("home"),
                                       ANSIBLE_CONFIG=self.path("ansible.cfg")),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if done.returncode != 0:
            raise RuntimeError("ansible-galaxy could not install %s: %s"
                               % (tarballs[0], done.stdout.decode(errors="replace")))

    def stop(self):
        for host in self.hosts:
            if host.process is not None and host.process.poll() is None:
                host.process.terminate()
                try:
                    host.process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    host.process.kill()
                    host.process.wait(timeout=15)
        if self.dns is not None:
            self.dns.__exit__(None, None, None)
            self.dns = None

    def run_on(self, name, *command):
        """A command run on the host of this inventory name through SSH: (exit status, its
        standard output)."""
        host = next(host for host in self.hosts if host.name == name)
        done = subprocess.run(
            ["ssh", "-i", self.path("client_key"), "-o", "UserKnownHostsFile=" +
             self.path("known_hosts"), "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes",
             "root@" + host.address, " ".join(shlex.quote(word) for word in command)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, timeout=60)
        return done.returncode, done.stdout.decode(errors="replace")

    def playbook(self, variables, *options, inventory=None, timeout=None, playbook=None,
                 **environment):
        """ansible-playbook zemblor.quendral.audit (or playbook) from a folder outside the
        checkout, with this environment added: (exit status, output)."""
        variables_path = tempfile.mktemp(suffix=".json", dir=self.folder)
        with open(variables_path, "w") as f:
            json.dump(variables, f)
        env = dict(dns_namespace.resolver_environment(), HOME=self.path("home"),
                   ANSIBLE_CONFIG=self.path("ansible.cfg"), ANSIBLE_NOCOLOR="1",
                   ANSIBLE_SSH_CONTROL_PATH_DIR=self.path("control"),
                   ANSIBLE_LOCAL_TEMP=self.path("home", "tmp"),
                   ANSIBLE_COLLECTIONS_PATH=self.path("collections"),
                   # Only the collections of this fleet's folder and ansible.builtin: Debian's
                   # own set, when a machine has it, is never there for users of ours.
                   ANSIBLE_COLLECTIONS_SCAN_SYS_PATH="false")
        env.update(environment)
        done = subprocess.run(["ansible-playbook", "-i", inventory or self.path("inventory"),
                               playbook or "zemblor.quendral.audit", "-e",
                               "@" + variables_path, *options],
                              cwd=self.path("work"), env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout or self.lifetime)
        return done.returncode, done.stdout.decode(errors="replace")
