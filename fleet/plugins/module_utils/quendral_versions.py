"""Package versions in the order of the package manager that installs them: dpkg's for a
Debian-family host, rpm's for an RPM-family one, so that "older than the release's package"
means what apt or dnf would take it to mean."""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import functools
import re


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
