"""Throwaway OpenPGP keys for the release tier, made with gpg in a keyring of their own that
is removed, its gpg-agent stopped, before make_key returns: no key is committed, and none is
left in a keyring of the machine's."""
import os
import shutil
import subprocess
import tempfile
import time

import release_env

USER_ID = "Quendral throwaway release key <release@example.test>"


def _gpg(home, *arguments, passphrase=""):
    done = subprocess.run(["gpg", "--homedir", home, "--batch", "--no-tty", "--quiet",
                           "--pinentry-mode", "loopback", "--passphrase", passphrase,
                           *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    if done.returncode != 0:
        raise RuntimeError("gpg %s failed: %s" % (" ".join(arguments),
                                                  done.stderr.decode(errors="replace")))
    return done.stdout


def make_key(folder, name, passphrase="", usage="sign"):
    """Writes folder/name.asc, an armoured secret key whose primary key has the capabilities
    usage ("sign", or "cert" for a key that cannot sign), protected by passphrase if one is
    given, and folder/name.pub, its public key. Returns the secret key file's path."""
    release_env.need({"gpg": "gnupg", "gpgconf": "gnupg"})
    home = tempfile.mkdtemp(prefix="gnupg-", dir=folder)
    try:
        _gpg(home, "--quick-generate-key", USER_ID, "rsa3072", usage, "2d",
             passphrase=passphrase)
        secret = os.path.join(folder, name + ".asc")
        with open(secret, "wb") as f:
            f.write(_gpg(home, "--armor", "--export-secret-keys", passphrase=passphrase))
        with open(os.path.join(folder, name + ".pub"), "wb") as f:
            f.write(_gpg(home, "--armor", "--export"))
        return secret
    finally:
        stop_agent(home)
        shutil.rmtree(home, ignore_errors=True)


def running(pid):
    """Whether the process is there and not a zombie (an ended agent waiting to be reaped)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_agent(home):
    """Ends the gpg-agent of the keyring in home, waiting (10 s at most) until it has gone, and
    removes the folder under /run/user/ that gpg may have made for its sockets, once empty."""
    sockets = subprocess.run(["gpgconf", "--homedir", home, "--list-dirs", "socketdir"],
                             stdout=subprocess.PIPE, timeout=60).stdout.decode().strip()
    # The agent removes its socket before it exits: its process is what must be gone.
    said = subprocess.run(["gpg-connect-agent", "--homedir", home, "--no-autostart",
                           "getinfo pid", "/bye"], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60).stdout.decode()
    pids = [int(line[2:]) for line in said.splitlines() if line.startswith("D ")]
    subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"], timeout=60)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and (
            os.path.exists(os.path.join(sockets, "S.gpg-agent"))
            or any(running(pid) for pid in pids)):
        time.sleep(0.2)
    if os.path.realpath(sockets) != os.path.realpath(home):
        try:
            os.rmdir(sockets)
        except OSError:
            pass
