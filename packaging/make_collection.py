#!/usr/bin/env python3
"""Builds the fleet audit's Ansible collection, NAMESPACE-NAME-VERSION.tar.gz as galaxy.yml
names it, with ansible-galaxy:

    SOURCE_DATE_EPOCH=... python3 packaging/make_collection.py --fleet fleet \\
        --version 6.1.0 --license build/copyright --out dist

galaxy.yml is taken as it is but for what the release stamps into a copy of it: the version,
the maker as the author (the release's facts) and the licence file, whose text --license gives.
A collection with code for its hosts (plugins/module_utils/) gets the report reader there from
reader/quendral_reader/ by packaging/copy_reader.py, whatever copy it holds itself.
The release's package file names go into plugins/module_utils/quendral_package_names.py, made
from the facts (package_names.py) whatever copy fleet/ holds.
The same fleet/, version, licence and SOURCE_DATE_EPOCH give the same bytes, from any folder, at
any time: ansible-galaxy stamps the time it runs at and lists files in the order the file
system gives them, so the tarball is packed again with the commit's time, owner root, and
files in the order of their names, every file's bytes as built.
"""
import argparse
import gzip
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

import yaml

import copy_reader
import package_names
import release_facts


class Failure(Exception):
    pass


def stage(fleet, folder, version, licence, facts):
    """A copy of fleet/ in folder, its galaxy.yml stamped, the licence's text in its file, the
    package file names as the facts state them."""
    maker = facts.maker
    shutil.copytree(fleet, folder, symlinks=True)
    galaxy_file = os.path.join(folder, "galaxy.yml")
    with open(galaxy_file) as f:
        galaxy = yaml.safe_load(f)
    # An admin installs the tarball where there may be no network to fetch anything else from.
    if galaxy.get("dependencies"):
        raise Failure("%s/galaxy.yml declares dependencies (%s): the collection must install "
                      "with ansible-core alone" % (fleet, ", ".join(galaxy["dependencies"])))
    galaxy["version"] = version
    galaxy["authors"] = [maker]
    galaxy["license_file"] = galaxy.get("license_file") or "LICENSE"
    with open(galaxy_file, "w") as f:
        yaml.safe_dump(galaxy, f, sort_keys=False)
    # The text itself, whatever stands in fleet/ under the licence file's name.
    licence_file = os.path.join(folder, galaxy["license_file"])
    if os.path.lexists(licence_file):
        os.remove(licence_file)
    shutil.copyfile(licence, licence_file)
    top = os.path.realpath(fleet)
    for where, folders, names in os.walk(folder):
        for name in folders + names:
            copy = os.path.join(where, name)
            if not os.path.islink(copy):
                continue
            original = os.path.join(top, os.path.relpath(copy, folder))
            target = os.path.realpath(original)
            # ansible-galaxy would pack what it points at, which the copy no longer reaches.
            if os.path.commonpath([top, target]) != top:
                raise Failure("%s links outside %s (to %s): the collection would not carry it"
                              % (original, fleet, target))
    # The hosts import the reader from the collection's own copy (the probe module), so the
    # collection carries the reader's code as it is, never a copy that was not made again.
    module_utils = os.path.join(folder, "plugins", "module_utils")
    if os.path.isdir(module_utils):
        copy_reader.copy(module_utils)
        # The installed collection reads nothing outside itself: the names are its own module.
        names = os.path.join(module_utils, os.path.basename(package_names.COPY))
        if os.path.lexists(names):
            os.remove(names)
        package_names.write(names, facts)
        os.chmod(names, 0o644)


def build(folder, out, work):
    """ansible-galaxy's tarball of the collection in folder, in out."""
    # Nothing of the caller's Ansible settings (ANSIBLE_*, ~/.ansible.cfg), and nothing left in
    # their home. Ansible runs in a UTF-8 locale only; C.UTF-8 is there on every system.
    env = {name: value for name, value in os.environ.items() if not name.startswith("ANSIBLE_")}
    env.update(HOME=work, ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-tmp"),
               ANSIBLE_NOCOLOR="1", LC_ALL="C.UTF-8")
    done = subprocess.run(["ansible-galaxy", "collection", "build", "--output-path", out, folder],
                          cwd=work, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=300)
    if done.returncode != 0:
        raise Failure("ansible-galaxy collection build failed:\n"
                      + done.stdout.decode(errors="replace"))
    built = [name for name in os.listdir(out) if name.endswith(".tar.gz")]
    if len(built) != 1:
        raise Failure("ansible-galaxy collection build made %s, not one tarball" % built)
    return os.path.join(out, built[0])


def pack_again(built, out, epoch):
    """The tarball built, as the same bytes wherever and whenever it is built."""
    with tarfile.open(built, "r:gz") as tar:
        members = {member.name: member for member in tar.getmembers()}
        contents = {name: tar.extractfile(member).read()
                    for name, member in members.items() if member.isfile()}
    files = json.loads(contents["FILES.json"])
    manifest = json.loads(contents["MANIFEST.json"])
    # The collection itself first, as ansible-galaxy lists it; then by name, which puts every
    # folder before what it holds.
    files["files"].sort(key=lambda entry: (entry["name"] != ".", entry["name"]))
    listed = [entry["name"] for entry in files["files"] if entry["name"] != "."]
    if sorted(listed) != sorted(set(members) - {"MANIFEST.json", "FILES.json"}):
        raise Failure("%s: its members are not the files FILES.json lists" % built)
    # Written as ansible-galaxy writes them, so that only the order of FILES.json's entries can
    # differ from what it built; MANIFEST.json holds FILES.json's digest.
    contents["FILES.json"] = json.dumps(files, indent=True).encode()
    manifest["file_manifest_file"]["chksum_sha256"] = hashlib.sha256(
        contents["FILES.json"]).hexdigest()
    contents["MANIFEST.json"] = json.dumps(manifest, indent=True).encode()

    packed = io.BytesIO()
    with tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name in ["MANIFEST.json", "FILES.json"] + listed:
            member = members[name]
            member.mtime = epoch
            member.uid = member.gid = 0
            member.uname = member.gname = ""
            member.pax_headers = {}
            if member.isfile():
                member.size = len(contents[name])
                tar.addfile(member, io.BytesIO(contents[name]))
            else:
                tar.addfile(member)
    # Into place in one step, so a failed run leaves no half-written tarball behind.
    partial = out + ".partial"
    with open(partial, "wb") as f:
        # No file name, and the commit's time, in gzip's header.
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9,
                           mtime=epoch) as compressed:
            compressed.write(packed.getvalue())
    os.replace(partial, out)


def make_collection(fleet, version, licence, out_folder):
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        raise Failure("SOURCE_DATE_EPOCH=%r is not a number of seconds: it gives the time "
                      "stamped into the tarball" % epoch)
    if shutil.which("ansible-galaxy") is None:
        raise Failure("ansible-galaxy not found (Debian package ansible-core)")
    facts = release_facts.load()
    with tempfile.TemporaryDirectory(prefix="quendral-collection-") as work:
        folder = os.path.join(work, "collection")
        stage(fleet, folder, version, licence, facts)
        built = build(folder, os.path.join(work, "built"), work)
        os.makedirs(out_folder, exist_ok=True)
        out = os.path.join(out_folder, os.path.basename(built))
        pack_again(built, out, int(epoch))
    return out


def main():
    parser = argparse.ArgumentParser(description="Builds the fleet audit's Ansible collection.")
    parser.add_argument("--fleet", required=True, help="the collection's folder (galaxy.yml)")
    parser.add_argument("--version", required=True, help="the version stamped into it")
    parser.add_argument("--license", required=True, help="the file whose text it carries")
    parser.add_argument("--out", required=True, help="the folder to write the tarball into")
    args = parser.parse_args()
    try:
        print(make_collection(args.fleet, args.version, args.license, args.out))
    except (Failure, copy_reader.Failure, release_facts.Failure) as failure:
        sys.exit("make_collection.py: %s" % failure)


if __name__ == "__main__":
    main()
