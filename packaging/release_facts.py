#!/usr/bin/env python3
"""The release's facts (release_facts.txt beside this file), for the release recipe and its
Python generators. From the shell:

    python3 packaging/release_facts.py maker      # one fact's value
    python3 packaging/release_facts.py windows    # each Windows target, its columns on a line

CMake reads the same file through cmake/release_facts.cmake; both refuse a file that states a
fact twice, leaves one out, or gives a target the wrong number of columns, so that no reader
quietly takes another value than the other.
"""
import collections
import os
import re
import sys

FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "release_facts.txt")

NAMES = ("product", "maker", "contact", "summary", "licence", "copyright_year",
         "winget_identifier")
# Each kind of target and its columns, in the file's order.
COLUMNS = {
    "linux": ("name", "processor", "toolchain", "debian", "rpm"),
    "windows": ("name", "processor", "toolchain", "windows", "scoop", "upgrade_code"),
}
TARGETS = {kind: collections.namedtuple(kind.capitalize() + "Target", columns)
           for kind, columns in COLUMNS.items()}
Facts = collections.namedtuple("Facts", NAMES + tuple(COLUMNS))


class Failure(Exception):
    pass


def load(path=FILE):
    """The facts of path: each fact by its name, each kind of target as a list of rows."""
    values = {}
    targets = {kind: [] for kind in COLUMNS}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.startswith("#"):
            continue
        where = "%s:%d" % (path, number)
        # CMake splits lists at ";" and keeps what stands in square brackets together: it
        # would read another value than this reader.
        match = re.fullmatch(r"([a-z_]+): ([^][;\s]|[^][;\s][^][;]*[^][;\s])", line)
        if not match:
            raise Failure("%s: not NAME: VALUE (no ';', '[' or ']', no blank around the "
                          "value): %r" % (where, line))
        name, value = match.groups()
        if name in COLUMNS:
            row = value.split()
            if len(row) != len(COLUMNS[name]):
                raise Failure("%s: a %s target has %d columns (%s), not %d"
                              % (where, name, len(COLUMNS[name]), " ".join(COLUMNS[name]),
                                 len(row)))
            if any(row[0] == target.name for rows in targets.values() for target in rows):
                raise Failure("%s: the target %s is named twice" % (where, row[0]))
            targets[name].append(TARGETS[name](*row))
        elif name in NAMES:
            if name in values:
                raise Failure("%s: %s is stated twice" % (where, name))
            values[name] = value
        else:
            raise Failure("%s: %s is no fact of the release (%s)"
                          % (where, name, ", ".join(NAMES + tuple(COLUMNS))))
    missing = [name for name in NAMES if name not in values]
    missing += [kind for kind in COLUMNS if not targets[kind]]
    if missing:
        raise Failure("%s does not state %s" % (path, ", ".join(missing)))
    return Facts(**values, **targets)


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in NAMES + tuple(COLUMNS):
        sys.exit("usage: release_facts.py %s" % "|".join(NAMES + tuple(COLUMNS)))
    try:
        facts = load()
    except Failure as failure:
        sys.exit("release_facts.py: %s" % failure)
    value = getattr(facts, sys.argv[1])
    print(value if isinstance(value, str) else "\n".join(" ".join(row) for row in value))


if __name__ == "__main__":
    main()
