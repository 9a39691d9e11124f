"""The package chooser: the package families that the fleet audit and the metrics role install
the release's packages with, each stated once, on the host and on the controller.

A family is a package manager that can install the release's files, with the order it compares
versions in: "debian" (dpkg, installed with apt, the release's .deb files) and "rpm" (rpm with
dnf, the .rpm files). FAMILIES holds each one's:
- questions on the host (package_facts(), which the probe module answers with):
  whether it is this family, its architecture, and a package's installed version;
- version order (debian_key, rpm_key below), so that "older than the release's package" means
  what apt or dnf would take it to mean;
- kind of package file, whose names the release's facts state (packaging/release_facts.txt;
  quendral_package_names is generated from them), and the folder where its packages keep a
  service's settings;
and on the controller newest() picks a host's file of the release by them.

A new family touches this module (an entry in FAMILIES, and its version order if it has one of
its own) and the roles' one install task file, roles/audit/tasks/install_packages.yml (the task
that installs with it); and, when it installs a new kind of package, the release's facts, which
name that kind's files (packaging/release_facts.txt, whose patterns package_names.py makes
anew). zypper: an entry "rpm with zypper" (programs rpm and zypper, kind rpm, rpm_key,
/etc/sysconfig) after rpm with dnf, and a zypper task; it installs the .rpm files the release
already names. apk: its entry with an apk version order, its task, and apk files in the facts.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import collections
import functools
import os
import re
import shutil
import subprocess

from .quendral_package_names import FILES

PACKAGE_TIMEOUT = 60  # seconds dpkg or rpm may take to say what they know
_NAME_CAP = 256  # characters of a path, an architecture or a version from a host
_TEXT_CAP = 4096  # characters of a message from a host
# Architectures a package of every host's architecture carries in its name.
ANY_ARCH = ("all", "noarch")


def _debian_part_key(part):
    """dpkg's order of a version's upstream or revision part: runs of non-digits compared
    character by character (~ first, then the end, letters, other characters), then runs of
    digits by value."""
    key = []
    while part:
        letters = re.match(r"[^0-9]*", part).group()
        part = part[len(letters):]
        digits = re.match(r"[0-9]*", part).group()
        part = part[len(digits):]
        key.append(tuple((0, 0) if c == "~" else (2, ord(c)) if c.isalpha() else (3, ord(c))
                         for c in letters) + ((1, 0),))
        key.append(int(digits or 0))
    # The end of a part sorts before anything but ~, whatever the other part goes on with.
    return key + [((1, 0),)]


def debian_key(version):
    """A sort key for Debian package versions ([epoch:]upstream[-revision])."""
    epoch, _, rest = version.partition(":") if ":" in version else ("0", "", version)
    upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "0")
    return (int(epoch or 0), _debian_part_key(upstream), _debian_part_key(revision))


def _alnum(c):
    return c.isascii() and c.isalnum()


def rpmvercmp(one, two):
    """rpm's comparison of two version (or release) strings: -1, 0 or 1. Alphanumeric runs are
    compared in turn, digits by value and above letters; ~ sorts before everything, even the
    end, and ^ after the end but before anything else."""
    if one == two:
        return 0
    i = j = 0
    while i < len(one) or j < len(two):
        while i < len(one) and not _alnum(one[i]) and one[i] not in "~^":
            i += 1
        while j < len(two) and not _alnum(two[j]) and two[j] not in "~^":
            j += 1
        a, b = one[i:i + 1], two[j:j + 1]
        if a == "~" or b == "~":
            if a != "~":
                return 1
            if b != "~":
                return -1
            i, j = i + 1, j + 1
            continue
        if a == "^" or b == "^":
            if not a:
                return -1
            if not b:
                return 1
            if a != "^":
                return 1
            if b != "^":
                return -1
            i, j = i + 1, j + 1
            continue
        if not (a and b):
            break
        numeric = a.isdigit()
        kind = str.isdigit if numeric else (lambda c: c.isascii() and c.isalpha())
        start_i, start_j = i, j
        while i < len(one) and kind(one[i]):
            i += 1
        while j < len(two) and kind(two[j]):
            j += 1
        first, second = one[start_i:i], two[start_j:j]
        if not second:
            # A number against letters: the number is newer.
            return 1 if numeric else -1
        if numeric:
            first, second = first.lstrip("0"), second.lstrip("0")
            if len(first) != len(second):
                return 1 if len(first) > len(second) else -1
        if first != second:
            return 1 if first > second else -1
    if i >= len(one) and j >= len(two):
        return 0
    return -1 if i >= len(one) else 1


def _rpm_fields(evr):
    epoch, _, rest = evr.partition(":") if ":" in evr else ("0", "", evr)
    version, _, release = rest.rpartition("-") if "-" in rest else (rest, "", "")
    return int(epoch or 0), version, release


def rpm_compare(one, two):
    """rpm's order of two [epoch:]version[-release] strings: -1, 0 or 1. A missing epoch is 0;
    the releases count only when both have one, as rpm has it."""
    first, second = _rpm_fields(one), _rpm_fields(two)
    if first[0] != second[0]:
        return 1 if first[0] > second[0] else -1
    result = rpmvercmp(first[1], second[1])
    if result == 0 and first[2] and second[2]:
        result = rpmvercmp(first[2], second[2])
    return result


rpm_key = functools.cmp_to_key(rpm_compare)


# A family: what it is called in the messages, the programs that make a host one of it, the
# kind of package file it installs, its version order, where its packages keep a service's
# settings, and its questions on the host (see package_facts).
Family = collections.namedtuple("Family", ("described", "programs", "kind", "key", "settings",
                                           "arch_command", "version_query"))


def _dpkg_version(name, limit):
    status, _, version = _output(
        ["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", name],
        limit, missing_ok=True).partition(" ")
    return version if status == "installed" else ""


def _rpm_version(name, limit):
    return _output(["rpm", "-q", "--qf", "%|EPOCH?{%{EPOCH}:}:{}|%{VERSION}-%{RELEASE}", name],
                   limit, missing_ok=True)


# In the order a host is asked: the first whose programs it has is its family.
FAMILIES = collections.OrderedDict([
    ("debian", Family("dpkg", ("dpkg-query",), "deb", debian_key, "/etc/default",
                      ["dpkg", "--print-architecture"], _dpkg_version)),
    ("rpm", Family("rpm with dnf", ("rpm", "dnf"), "rpm", rpm_key, "/etc/sysconfig",
                   ["rpm", "--eval", "%{_arch}"], _rpm_version)),
])
# Said of a host of no family.
NO_FAMILY = "neither %s" % " nor ".join(family.described for family in FAMILIES.values())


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
        raise _Failed("%s failed with status %d%s" % (
            command[0], done.returncode, ": " + said[-1] if said else ""))
    return done.stdout.decode("utf-8", "replace").strip()


def package_facts(limit=PACKAGE_TIMEOUT, packages=()):
    """{"family": one of FAMILIES or "", "arch": the package manager's architecture,
    "version": quendral's installed version or "", "error": why the package manager could not
    be asked, or ""}; with packages, "installed" too: {name: its installed version or ""}.
    A version is in the form the family compares ([epoch:]version for dpkg,
    [epoch:]version-release for rpm), as the release's file names give it."""
    facts = {"family": "", "arch": "", "version": "", "error": ""}
    if packages:
        facts["installed"] = {name: "" for name in packages}
    try:
        for name, family in FAMILIES.items():
            if all(shutil.which(program) for program in family.programs):
                facts["family"] = name
                facts["arch"] = _output(family.arch_command, limit)
                facts["version"] = family.version_query("quendral", limit)
                for package in packages:
                    facts["installed"][package] = family.version_query(package, limit)
                break
    except _Failed as failure:
        facts["error"] = str(failure)
    return facts


def checked_family(value):
    """A host's family as its answer gives it, or ValueError."""
    if value != "" and not (isinstance(value, str) and value in FAMILIES):
        raise ValueError("family is %r, none of %s" % (value, ", ".join([*FAMILIES, ""])))
    return value


def _checked_text(value, where, cap):
    if not isinstance(value, str):
        raise ValueError("%s is %s, not text" % (where, type(value).__name__))
    if len(value) > cap:
        raise ValueError("%s is longer than %d characters" % (where, cap))
    return value


def checked_facts(answer, packages=()):
    """A host's package facts as the probe module answers them (package_facts() and "path",
    quendral's path or ""), checked and copied: ValueError says what is not as it should be.
    packages: those whose installed versions the answer must give (packages_only)."""
    if not isinstance(answer, dict):
        raise ValueError("the answer is %s, not an object" % type(answer).__name__)
    missing = [key for key in ("path", "family", "arch", "version", "error")
               if key not in answer]
    if missing:
        raise ValueError("the answer has no %s" % ", ".join(missing))
    found = {key: _checked_text(answer[key], key, _NAME_CAP) for key in ("path", "arch",
                                                                         "version")}
    found["error"] = _checked_text(answer["error"], "error", _TEXT_CAP)
    found["family"] = checked_family(answer["family"])
    if packages:
        installed = answer.get("installed")
        if not isinstance(installed, dict):
            raise ValueError("installed is %s, not an object" % type(installed).__name__)
        found["installed"] = {name: _checked_text(installed.get(name), "installed[%r]" % name,
                                                  _NAME_CAP) for name in packages}
    return found


def version_key(family):
    """The sort key of versions in the family's order."""
    return FAMILIES[family].key


def newest(package, family, arch, files):
    """The newest of the release's files (paths) of package ("quendral",
    "quendral-prometheus") for a host's family and architecture: (file, version), the version
    as the family compares it; or None."""
    pattern = re.compile(FILES[package][FAMILIES[family].kind]["pattern"])
    key = version_key(family)
    best = None
    for path in files or []:
        match = pattern.fullmatch(os.path.basename(path))
        if match and arch and match.group("arch") in (arch, *ANY_ARCH):
            version = match.group("version")
            if best is None or key(version) > key(best[1]):
                best = (path, version)
    return best


def older(family, installed, version):
    """Whether an installed version (text, "" for none) is older than version, in the family's
    order."""
    key = version_key(family)
    return not installed or key(installed) < key(version)


def wanted(package, family, arch):
    """The file name a host of the family and architecture wants of package, with * for the
    version: for the messages that say none was found."""
    return FILES[package][FAMILIES[family].kind]["glob"].replace("{arch}", arch)
