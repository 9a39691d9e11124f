"""What the probe module asks of a host: where quendral is and which package manager knows it
(the package chooser's package_facts, quendral_packages), then quendral's runs for the host
itself and for each name (quendral_reader.runs, the reader's copy the release puts beside this
file). Nothing here raises on the host's faults; they come back as text for the reasons.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shutil

from .quendral_packages import package_facts
from .quendral_reader.runner import OUTPUT_CAP
from .quendral_reader.runs import runs


def probe(names, limit, cap=OUTPUT_CAP, path=None):
    """Everything the audit asks of one host, as JSON-ready data: {"path" of quendral ("" when
    not found), "family", "arch", "version", "error" (see package_facts), "runs": one per
    report, the host itself first (see quendral_reader.runs.runs)}."""
    found = dict(package_facts(), path=path or shutil.which("quendral") or "", runs=[])
    if found["path"]:
        found["runs"] = runs(found["path"], names, limit, cap)
    return found
