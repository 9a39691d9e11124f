"""What the probe module asks of a host: where quendral is and which package manager knows it
(the package chooser's package_facts, quendral_packages), then quendral's runs for the host
itself and for each name (quendral_reader.runs, the reader's copy the release puts beside this
file). Nothing here raises on the host's faults; they come back as text for the reasons.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shutil

from .quendral_packages import package_facts
from .quendral_reader.runs import runs


def probe(names, limit, packages=None):
    """Everything the audit asks of one host, as JSON-ready data: {"path" of quendral ("" when
    not found), "family", "arch", "version", "error" (see package_facts), "runs": one per
    report, the host itself first (see quendral_reader.runs.runs)}. With packages (a list),
    the package facts alone, with "installed" for those packages, and no runs."""
    path = shutil.which("quendral") or ""
    if packages is not None:
        found = dict(package_facts(packages=packages), path=path, runs=[])
        found.setdefault("installed", {})
        return found
    return dict(package_facts(), path=path, runs=runs(path, names, limit) if path else [])
