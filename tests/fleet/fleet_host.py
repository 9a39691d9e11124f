"""One host of the simulated fleet, run as the first process of its own mount and UTS
namespaces: writable overlays of /etc, /usr, /var and /root on a tmpfs (what the host installs
stays on the host), fresh /run and /tmp, its own name and resolver files, then its sshd.

fleet_host.py CONFIG, a JSON file: {"state": tmpfs folder, "hostname", "hosts", "resolv_conf",
"nsswitch_conf", "remove": [paths to take away on this host], "unpack": [.deb files whose
contents to put in place], "install": [.deb or .rpm files that dpkg or rpm installs, in
turn], "files": {path: [text, mode]}, "keep": the test's folder, kept visible, "sshd": [sshd's
command line], "lifetime": seconds}. sshd is exec'd under timeout(1), so the caller's PID is its bound.
Once set up, it writes READY on a line of its own to its standard output, before sshd starts.
"""
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from overlays import mount, overlay  # noqa: E402

OVERLAID = ("/etc", "/usr", "/var", "/root")
READY = "fleet_host: set up, starting sshd"
UNPACK_LIMIT = 60  # seconds one package's unpacking may take
INSTALL_LIMIT = 120  # seconds one package's install by dpkg or rpm may take


def set_up_limit(config):
    """Seconds the whole set-up of a host with this config may take: its own bounds added up,
    so that a loaded machine's slow installs are waited for, and a set-up that hangs is not."""
    return 30 + UNPACK_LIMIT * len(config.get("unpack", [])) + INSTALL_LIMIT * len(
        config.get("install", []))


def start(config, folder, name):
    """Starts the host of config in mount and UTS namespaces of its own, its config written to
    folder/NAME.json and its output to folder/NAME.log. unshare execs the set-up, which execs
    timeout(1), which runs the host's command: the process returned is timeout's, which hands
    a SIGTERM on to that command."""
    config_path = os.path.join(folder, name + ".json")
    with open(config_path, "w") as f:
        json.dump(config, f)
    with open(os.path.join(folder, name + ".log"), "wb") as log:
        return subprocess.Popen(["unshare", "--mount", "--uts", "--propagation", "private",
                                 "/usr/bin/python3", os.path.abspath(__file__), config_path],
                                stdout=log, stderr=log)


def wait(process, address, log_path, what, seconds, set_up=None):
    """Until address answers: with set_up, once the set-up started by start() said READY
    within set_up seconds (installs on a machine busy with other builds are slow), then within
    seconds; without, within seconds of now. RuntimeError naming what and its log otherwise."""
    ready = set_up is None
    deadline = time.monotonic() + (seconds if ready else set_up)
    while True:
        if not ready:
            with open(log_path, "rb") as f:
                ready = READY.encode() in f.read()
            if ready:
                deadline = time.monotonic() + seconds
        if ready:
            try:
                socket.create_connection(address, timeout=1).close()
                return
            except OSError:
                pass
        if process.poll() is not None or time.monotonic() > deadline:
            with open(log_path, "rb") as f:
                raise RuntimeError("%s did not start%s (its log, %s): %s" % (
                    what, "" if ready else ": its set-up did not finish", log_path,
                    f.read().decode(errors="replace")))
        time.sleep(0.05)


def main(config_path):
    with open(config_path) as f:
        config = json.load(f)
    mount("--make-rprivate", "/")
    overlay(config["state"], OVERLAID, "fleet-host", "512m")
    # A fresh /run first: a package's maintainer scripts must not find the machine's systemd
    # (/run/systemd/system) and ask it to reload or start the host's units.
    mount("-t", "tmpfs", "-o", "size=64m,mode=755", "fleet-run", "/run")
    # quendral put in place by hand, not by dpkg; before /tmp is replaced, as the packages may
    # lie under it.
    for package in config.get("unpack", []):
        subprocess.run(["dpkg-deb", "-x", package, "/"], check=True, timeout=UNPACK_LIMIT)
    for package in config.get("install", []):
        # rpm keeps its database under /root on this system: an overlay of the host's own.
        command = ["dpkg" if package.endswith(".deb") else "rpm", "-i", package]
        subprocess.run(command, check=True, timeout=INSTALL_LIMIT, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    os.makedirs("/run/sshd", mode=0o755)
    # The test's own folder may lie under /tmp: it is moved onto the host's fresh /tmp.
    keep = config["keep"]
    os.makedirs("/run/fleet-keep")
    mount("--rbind", keep, "/run/fleet-keep")
    mount("-t", "tmpfs", "-o", "size=64m,mode=1777", "fleet-tmp", "/tmp")
    os.makedirs(keep, exist_ok=True)
    mount("--move", "/run/fleet-keep", keep)
    socket.sethostname(config["hostname"])
    for name in ("hosts", "resolv.conf", "nsswitch.conf", "hostname"):
        path = "/etc/" + name
        if os.path.islink(path) or os.path.exists(path):
            os.unlink(path)  # a link would lead out of the overlay
        with open(path, "w") as f:
            f.write(config["hostname"] + "\n" if name == "hostname"
                    else config[name.replace(".", "_")])
    for path in config.get("remove", []):
        os.unlink(path)
    for path, (text, mode) in config.get("files", {}).items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
    print(READY, flush=True)
    os.execvp("timeout", ["timeout", "--kill-after=5", str(config["lifetime"])]
              + config["sshd"])


if __name__ == "__main__":
    main(sys.argv[1])
