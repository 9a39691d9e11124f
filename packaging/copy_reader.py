#!/usr/bin/env python3
"""The report reader (reader/quendral_reader/) copied into a product that carries it, as the
package quendral_reader/ in a folder of that product:

    python3 packaging/copy_reader.py DEST           # DEST/quendral_reader/, made the reader's
    python3 packaging/copy_reader.py --check DEST   # says how DEST's copy differs; status 1

Two products carry it and neither imports the other: the fleet audit's collection in
fleet/plugins/module_utils/ (committed, so that the checkout's collection runs as it is; the
release's make_collection.py copies it again into the collection it builds, and the drift check
holds the committed copy to the reader), and quendral-prometheus in
/usr/lib/quendral-prometheus/ (packaging/monitoring_packages.sh). The copy holds the reader's
.py files only, mode 0644 in a folder of mode 0755, and nothing else: a file the reader no
longer has goes with the copy it is in.
"""
import os
import shutil
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "reader", "quendral_reader")
NAME = os.path.basename(SOURCE)
# What Python writes beside the copy it imports: no part of it.
CACHE = "__pycache__"


class Failure(Exception):
    pass


def files(source=SOURCE):
    """The reader's files, by name."""
    return sorted(name for name in os.listdir(source)
                  if name.endswith(".py") and os.path.isfile(os.path.join(source, name)))


def copy(dest, source=SOURCE):
    """DEST/quendral_reader/ as the reader holds it, whatever stood there before; returns it."""
    if not os.path.isdir(dest):
        raise Failure("%s is no folder" % dest)
    target = os.path.join(dest, NAME)
    if os.path.isdir(target) and not os.path.islink(target):
        shutil.rmtree(target)
    elif os.path.lexists(target):
        os.remove(target)
    os.mkdir(target)
    os.chmod(target, 0o755)
    for name in files(source):
        shutil.copyfile(os.path.join(source, name), os.path.join(target, name))
        os.chmod(os.path.join(target, name), 0o644)
    return target


def differences(dest, source=SOURCE):
    """How DEST/quendral_reader/ differs from the reader, one line each; [] when it does not."""
    target = os.path.join(dest, NAME)
    if not os.path.isdir(target):
        return ["%s is missing" % target]
    expected = files(source)
    found = sorted(name for name in os.listdir(target) if name != CACHE)
    lines = ["%s/%s: the reader has no such file" % (target, name)
             for name in found if name not in expected]
    for name in expected:
        if name not in found:
            lines.append("%s/%s is missing" % (target, name))
            continue
        with open(os.path.join(source, name), "rb") as a, \
                open(os.path.join(target, name), "rb") as b:
            if a.read() != b.read():
                lines.append("%s/%s differs from %s/%s" % (target, name, source, name))
    return sorted(lines)


def main(arguments):
    check = arguments[:1] == ["--check"]
    if check:
        arguments = arguments[1:]
    if len(arguments) != 1:
        sys.exit("usage: copy_reader.py [--check] DEST")
    dest = arguments[0]
    try:
        if not check:
            copy(dest)
            return 0
    except (Failure, OSError) as failure:
        sys.exit("copy_reader.py: %s" % failure)
    found = differences(dest)
    if found:
        print("copy_reader.py: the copy of the report reader in %s is not the reader's "
              "(reader/quendral_reader/):\n  %s\nMake it the reader's: python3 "
              "packaging/copy_reader.py %s" % (dest, "\n  ".join(found), dest),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
