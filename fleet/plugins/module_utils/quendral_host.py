"""What the probe module asks of a host: where quendral is and which package manager knows it,
then quendral's runs for the host itself and for each name (quendral_reader.runs, the reader's
copy the release puts beside this file). Nothing here raises on the host's faults; they come
back as text for the reasons.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import shutil
import subprocess

from .quendral_reader.runner import OUTPUT_CAP
from .quendral_reader.runs import runs

PACKAGE_TIMEOUT = 60  # seconds dpkg or rpm may take to say what they know


def package_facts(limit=PACKAGE_TIMEOUT):
    """{"family": "debian" | "rpm" | "", "arch": the package manager's architecture,
    "version": quendral's installed version or "", "error": why the package manager could not
    be asked, or ""}. dpkg-query decides a Debian-family host; rpm with dnf an RPM-family one."""
    facts = {"family": "", "arch": "", "version": "", "error": ""}
    try:
        if shutil.which("dpkg-query"):
            facts["family"] = "debian"
            facts["arch"] = _output(["dpkg", "--print-architecture"], limit)
            status, _, version = _output(
                ["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", "quendral"],
                limit, missing_ok=True).partition(" ")
            facts["version"] = version if status == "installed" else ""
        elif shutil.which("rpm") and shutil.which("dnf"):
            facts["family"] = "rpm"
            facts["arch"] = _output(["rpm", "--eval", "%{_arch}"], limit)
            facts["version"] = _output(
                ["rpm", "-q", "--qf", "%|EPOCH?{%{EPOCH}:}:{}|%{VERSION}-%{RELEASE}",
                 "quendral"], limit, missing_ok=True)
    except _Failed as failure:
        facts["error"] = str(failure)
    return facts


class _Failed(Exception):
    """A command of the package manager that did not answer as it should."""


def _output(command, limit, missing_ok=False):
    """A command's standard output, stripped; missing_ok: a status of 1 (not installed) gives
    an empty answer."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=limit, check=False)
    except subprocess.TimeoutExpired:
        raise _Failed("%s did not answer within %g s" % (command[0], limit))
    except OSError as error:
        raise _Failed("%s could not be run: %s" % (command[0], error.strerror or error))
    if done.returncode == 1 and missing_ok:
        return ""
    if done.returncode != 0:
        said = done.stderr.decode("utf-8", "replace").strip().splitlines()
        raise _Failed("%s failed with status %d%s" % (command[0], done.returncode,
                                                       ": " + said[-1] if said else ""))
    return done.stdout.decode("utf-8", "replace").strip()


def probe(names, limit, cap=OUTPUT_CAP, path=None):
    """Everything the audit asks of one host, as JSON-ready data: {"path" of quendral ("" when
    not found), "family", "arch", "version", "error" (see package_facts), "runs": one per
    report, the host itself first (see quendral_reader.runs.runs)}."""
    found = dict(package_facts(), path=path or shutil.which("quendral") or "", runs=[])
    if found["path"]:
        found["runs"] = runs(found["path"], names, limit, cap)
    return found
