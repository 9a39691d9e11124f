"""A system to install packages into that vanishes: the calling test module runs again in
mount and PID namespaces of its own whose /etc, /var, /usr and /root are overlays on a tmpfs
(and /run/user a tmpfs), so that apt, dnf and rpm install, cache and log there, and nothing
reaches the machine.

A test module calls enter() first. Outside, enter() re-runs the module in the namespaces,
waits for it, checks that no overlay of its own is left mounted, that the machine's dpkg
database still has no quendral and that its rpm database gained nothing, and exits with the
module's status; inside, it mounts the overlays and returns.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import harness
import overlays

INSIDE = "QUENDRAL_THROWAWAY_SYSTEM"
FOLDER = "QUENDRAL_THROWAWAY_FOLDER"
SOURCE = "quendral-throwaway"  # the overlays' and the tmpfs's source name, as findmnt shows it
# rpm keeps its database under /root on Debian (~/.rpmdb): overlaid too, or a key that dnf or
# rpm imports would stay in the machine's own.
OVERLAID = ("/etc", "/var", "/usr", "/root")
LIFETIME = 600  # seconds, the whole module inside its namespaces
UNSHARE = ["unshare", "--mount", "--propagation", "private", "--pid", "--fork", "--kill-child",
           "--mount-proc"]


def _left_mounted():
    done = subprocess.run(["findmnt", "-rn", "-o", "SOURCE,TARGET"], stdout=subprocess.PIPE,
                          timeout=60)
    return [line for line in done.stdout.decode().splitlines() if line.startswith(SOURCE)]


def _machine_has_quendral():
    done = subprocess.run(["dpkg-query", "-W", "quendral"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=60)
    return done.returncode == 0


def _machine_rpms():
    """What the machine's own rpm database holds, keys (gpg-pubkey) included."""
    if shutil.which("rpm") is None:
        return []
    done = subprocess.run(["rpm", "-qa"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)
    if done.returncode != 0:
        # An unreadable database lists nothing, before and after alike: no comparison at all.
        raise RuntimeError("rpm -qa failed: " + done.stderr.decode(errors="replace"))
    return sorted(done.stdout.decode().split())


def enter():
    """Returns inside the throwaway system, or runs the module there and exits."""
    if os.environ.get(INSIDE) == "1":
        _set_up_inside()
        return
    if os.geteuid() != 0:
        harness.skip("needs root to mount overlays in a mount namespace")
    for tool, package in (("unshare", "util-linux"), ("findmnt", "util-linux")):
        if shutil.which(tool) is None:
            harness.skip("%s not found (Debian package %s)" % (tool, package))
    had_quendral = _machine_has_quendral()
    had_rpms = _machine_rpms()
    # Made out here, where it stays an empty folder; inside, the tmpfs goes over it.
    folder = tempfile.mkdtemp(prefix="quendral-throwaway-")
    env = dict(os.environ, **{INSIDE: "1", FOLDER: folder})
    try:
        done = subprocess.run(UNSHARE + [sys.executable, os.path.abspath(sys.argv[0])]
                              + sys.argv[1:], env=env, timeout=LIFETIME)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    status = done.returncode
    left = _left_mounted()
    if left:
        print("FAIL: throwaway system: mounts left on the machine: %s" % left)
        status = 1
    if _machine_has_quendral() and not had_quendral:
        print("FAIL: throwaway system: quendral was installed on the machine itself")
        status = 1
    added = sorted(set(_machine_rpms()) - set(had_rpms))
    if added:
        print("FAIL: throwaway system: the machine's rpm database gained %s" % ", ".join(added))
        status = 1
    sys.exit(status)


def _set_up_inside():
    folder = os.environ[FOLDER]
    overlays.overlay(folder, OVERLAID, SOURCE, "1g")
    # gpg, which dnf runs on its own keyrings, keeps their agents' sockets under /run/user/
    # when that exists: a tmpfs of the namespace's own over it, where they vanish too.
    if os.path.isdir("/run/user"):
        overlays.mount("-t", "tmpfs", "-o", "size=16m,mode=755", SOURCE, "/run/user")
    tempfile.tempdir = os.path.join(folder, "tmp")
    os.makedirs(tempfile.tempdir)


def scratch():
    """A folder on the namespace's tmpfs."""
    return tempfile.mkdtemp()
