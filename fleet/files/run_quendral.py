# Runs on each host, as: python3 -c THIS TIMEOUT [NAME...]. Says where quendral is and what dpkg
# knows of it, then runs it for the host itself and for each name, each name one argument of
# its own and no shell in between, each run stopped after TIMEOUT seconds. Prints one JSON
# object; the controller reads the reports. One program for all of it, so that a host costs
# one round trip.
import json
import shutil
import subprocess
import sys
import time

TIMED_OUT = 124  # what timeout(1) answers, for the controller's reader


def output(command):
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=60)
    except OSError:
        return ""
    return done.stdout.decode("utf-8", "replace").strip()


def run(path, arguments, limit):
    try:
        done = subprocess.run([path, *arguments], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=limit)
        status, data = done.returncode, done.stdout
    except subprocess.TimeoutExpired as stopped:
        status, data = TIMED_OUT, stopped.stdout or b""
    # Bytes that are no UTF-8 (a resolver's Latin-1 name) become U+FFFD: the report stays
    # readable and JSON stays valid.
    return status, data.decode("utf-8", "replace")


def main(limit, names):
    found = {"path": shutil.which("quendral") or "", "arch": "", "package": "", "runs": []}
    if shutil.which("dpkg-query"):
        found["arch"] = output(["dpkg", "--print-architecture"])
        found["package"] = output(["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}",
                                   "quendral"])
    if found["path"]:
        for name in [None, *names]:
            started = time.monotonic()
            status, report = run(found["path"], [] if name is None else [name], limit)
            found["runs"].append({"item": name, "rc": status, "stdout": report,
                                  "seconds": round(time.monotonic() - started, 6)})
    json.dump(found, sys.stdout)


main(float(sys.argv[1]), sys.argv[2:])
