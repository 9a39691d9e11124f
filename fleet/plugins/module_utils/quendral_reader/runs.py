"""The runs of quendral a probe makes on a host: for the host itself, then for each name, each
under the runner's limits, with the resolver's whole entries beside it (lookups), as JSON-ready
data: what the fleet audit's probe module answers with, and what quendral-metrics reads on its
own host. Nothing here raises on the host's faults; they come back as text for the reasons.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import socket
import time

from .lookups import lookups, text
from .report import parse_report
from .runner import OUTPUT_CAP, run_tool


def runs(path, names, limit, cap=OUTPUT_CAP):
    """One run of quendral at path per report, the host itself first, then each of names:
    {"item": the name asked or None, "rc", "stdout", "seconds", "error", "entry": the
    resolver's whole entry for the name with the round trip of each of its addresses (None:
    not found), "names": {interface name: its entry} for each interface name whose first
    address was another one} (see lookups.lookups)."""
    found = []
    for name in [None, *names]:
        started = time.monotonic()
        status, data, error = run_tool(path, [] if name is None else [name], limit, cap)
        run = {"item": name, "rc": status, "stdout": text(data),
               "seconds": round(time.monotonic() - started, 6), "error": error}
        asked = (socket.gethostname() if name is None else name).encode("utf-8",
                                                                        "surrogateescape")
        # The names to look up come from the report reader, here on the host; the text is read
        # with its undecodable bytes kept, so that a name is asked as printed.
        record = parse_report(data.decode("utf-8", "surrogateescape"), name, status or 0)
        interface_names = [address["interface_name"].encode("utf-8", "surrogateescape")
                           for address in record["addresses"]
                           if address["verdict"] == "mismatched-name"]
        run["entry"], run["names"] = lookups(asked, interface_names, limit)
        found.append(run)
    return found
