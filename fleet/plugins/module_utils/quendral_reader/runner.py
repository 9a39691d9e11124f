"""One run of quendral under limits: stopped at its time limit or once it has written more than
its output cap, with everything it started, so that a tool that hangs or prints without end
costs the host and whoever reads its answer no more than that. The statuses such a run ends
with are the runner's own (TIMED_OUT, CUT); the report reader reads them as the run's failure.
Nothing here raises on the host's faults; they come back as text for the reasons.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import selectors
import signal
import subprocess
import time

TIMED_OUT = 124  # the status of a run stopped at its time limit: timeout(1)'s, read as one
OUTPUT_CAP = 1 << 20  # bytes of one run's output kept; a real report is a few kilobytes
CUT = 125  # the status of a run stopped once it wrote more than OUTPUT_CAP bytes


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
