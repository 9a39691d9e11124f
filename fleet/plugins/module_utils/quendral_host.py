"""What runs on a host: where quendral is and which package manager knows it (the package
chooser's package_facts, quendral_packages), and its runs for the host itself and for each name,
each run bounded in time and in output, with the resolver's whole entries beside it
(quendral_lookups). Nothing here raises on the host's faults; they come back as text for the
reasons.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import selectors
import shutil
import signal
import socket
import subprocess
import time

from .quendral_lookups import lookups
from .quendral_packages import package_facts
from .quendral_report import CUT, OUTPUT_CAP, TIMED_OUT, parse_report


def run_tool(path, arguments, limit, cap=OUTPUT_CAP):
    """One run of quendral: (status, output bytes, error). The run is stopped after limit
    seconds (status TIMED_OUT) or once it has written more than cap bytes (status CUT, the
    first cap bytes kept), so that a tool that hangs or prints without end costs the host and
    the controller no more than that. error: why it could not be started, or ""."""
    try:
        process = subprocess.Popen([path, *arguments], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
    except OSError as error:
        return None, b"", "%s could not be run: %s" % (path, error.strerror or error)
    except ValueError as error:  # an argument no program can be given: a NUL in a name
        return None, b"", "%s could not be run: %s" % (path, error)
    data = bytearray()
    status = None
    deadline = time.monotonic() + limit
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                status = TIMED_OUT
                break
            if not selector.select(left):
                continue
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            data += chunk
            if len(data) > cap:
                del data[cap:]
                status = CUT
                break
    if status is None:
        # The end of its output is not the end of the run: a tool that closes it and goes on
        # is held to the same limit.
        try:
            process.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            status = TIMED_OUT
    if status is not None:
        # Its whole session: whatever it started must not outlive the run either.
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
    process.stdout.close()
    code = process.wait()
    return (code if status is None else status), bytes(data), ""


def _text(data):
    """A name or a report as text: bytes that are no UTF-8 (a resolver's Latin-1 name) as
    U+FFFD, so that it stays readable and travels as JSON."""
    return data.decode("utf-8", "replace")


def probe(names, limit, cap=OUTPUT_CAP, path=None):
    """Everything the audit asks of one host, as JSON-ready data: {"path" of quendral ("" when
    not found), "family", "arch", "version", "error" (see package_facts), "runs": one per
    report, the host itself first: {"item": the name asked or None, "rc", "stdout", "seconds",
    "error", "entry": the resolver's whole entry for the name with the round trip of each of
    its addresses (None: not found), "names": {interface name: its entry} for each interface
    name whose first address was another one}} (see quendral_lookups.lookups)."""
    found = dict(package_facts(), path=path or shutil.which("quendral") or "", runs=[])
    if not found["path"]:
        return found
    for name in [None, *names]:
        started = time.monotonic()
        status, data, error = run_tool(found["path"], [] if name is None else [name], limit,
                                       cap)
        run = {"item": name, "rc": status, "stdout": _text(data),
               "seconds": round(time.monotonic() - started, 6), "error": error}
        asked = (socket.gethostname() if name is None else name).encode("utf-8",
                                                                        "surrogateescape")
        # The names to look up come from the one reader of the report, here on the host; the
        # text is read with its undecodable bytes kept, so that a name is asked as printed.
        record = parse_report(data.decode("utf-8", "surrogateescape"), name, status or 0)
        interface_names = [address["interface_name"].encode("utf-8", "surrogateescape")
                           for address in record["addresses"]
                           if address["verdict"] == "mismatched-name"]
        run["entry"], run["names"] = lookups(asked, interface_names, limit)
        found["runs"].append(run)
    return found
