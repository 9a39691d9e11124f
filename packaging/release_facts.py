#!/usr/bin/env python3
"""The release's facts (release_facts.txt beside this file), for the release recipe and its
Python generators. From the shell:

    python3 packaging/release_facts.py maker      # one fact's value
    python3 packaging/release_facts.py windows    # each Windows target, its columns on a line
    python3 packaging/release_facts.py file quendral-prometheus.deb 6.1.0 [LINUX_TARGET]
                                                  # a package's file name

CMake reads the same file through cmake/release_facts.cmake; both refuse a file that states a
fact twice, leaves one out, gives a target the wrong number of columns, or names a package file
otherwise than a template of its kind with the release's version in it, so that no reader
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
    "package": ("name", "template"),
}
# What a package file's name may hold besides its own text, each filled in by file_name().
PLACEHOLDERS = ("{version}", "{debian_arch}", "{rpm_arch}")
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
            if name == "package":
                _check_package(where, *row)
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


def _check_package(where, name, template):
    """A package file: PACKAGE.KIND, whose name ends in .KIND and holds {version} once and no
    other placeholder than PLACEHOLDERS."""
    package, _, kind = name.rpartition(".")
    if not re.fullmatch(r"[a-z0-9][a-z0-9+-]*", package) or not re.fullmatch(r"[a-z]+", kind):
        raise Failure("%s: a package file is named PACKAGE.KIND (quendral.deb), not %s"
                      % (where, name))
    if not template.endswith("." + kind) or "/" in template:
        raise Failure("%s: the %s file's name %s is no file name ending in .%s"
                      % (where, name, template, kind))
    if template.count("{version}") != 1:
        raise Failure("%s: the %s file's name %s holds {version} not once"
                      % (where, name, template))
    rest = template
    for placeholder in PLACEHOLDERS:
        rest = rest.replace(placeholder, "")
    if "{" in rest or "}" in rest:
        raise Failure("%s: the %s file's name %s holds a placeholder other than %s"
                      % (where, name, template, " ".join(PLACEHOLDERS)))


def file_name(facts, name, version, target=None):
    """The name of a package's file (name: PACKAGE.KIND) of version, for a Linux target (a row
    of facts.linux, or its name) where the name holds its architecture."""
    templates = {row.name: row.template for row in facts.package}
    if name not in templates:
        raise Failure("no package file %s in the release's facts (%s)"
                      % (name, ", ".join(templates)))
    template = templates[name]
    if isinstance(target, str):
        named = target
        target = next((row for row in facts.linux if row.name == named), None)
        if target is None:
            raise Failure("no Linux target %s in the release's facts" % named)
    if target is None and ("{debian_arch}" in template or "{rpm_arch}" in template):
        raise Failure("the %s file's name %s needs a Linux target" % (name, template))
    result = template.replace("{version}", version)
    if target is not None:
        result = result.replace("{debian_arch}", target.debian).replace("{rpm_arch}", target.rpm)
    return result


def main():
    if sys.argv[1:2] == ["file"] and len(sys.argv) in (4, 5):
        try:
            print(file_name(load(), *sys.argv[2:]))
        except Failure as failure:
            sys.exit("release_facts.py: %s" % failure)
        return
    if len(sys.argv) != 2 or sys.argv[1] not in NAMES + tuple(COLUMNS):
        sys.exit("usage: release_facts.py %s | file PACKAGE.KIND VERSION [LINUX_TARGET]"
                 % "|".join(NAMES + tuple(COLUMNS)))
    try:
        facts = load()
    except Failure as failure:
        sys.exit("release_facts.py: %s" % failure)
    value = getattr(facts, sys.argv[1])
    print(value if isinstance(value, str) else "\n".join(" ".join(row) for row in value))


if __name__ == "__main__":
    main()
