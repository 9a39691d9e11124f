#!/usr/bin/env python3
"""Writes the winget and Scoop manifests of a release into its dist/ folder, for the URL the
folder will be served under:

    python3 packaging/make_manifests.py --dist dist --url https://example.test/quendral/ \\
        --version 6.1.0

winget: dist/winget/manifests/z/Zemblor/Quendral/VERSION/ (by the winget identifier of the
release's facts), the three files of the community repository's layout (version, installer,
default locale), for every MSI. Scoop: dist/scoop/quendral.json, for every zip. Every digest,
product code and description is read from the packages in dist/, every name from the release's
facts, so the manifests say what the packages are.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys

import release_facts

MANIFEST_VERSION = "1.10.0"
LOCALE = "en-US"
SCHEMA = "https://aka.ms/winget-manifest.%s.1.10.0.schema.json"


class Failure(Exception):
    pass


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(command), done.stderr.decode(errors="replace")))
    return done.stdout.decode()


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_properties(msi):
    """The MSI's Property table, as msiinfo exports it: three header lines, then name TAB
    value."""
    lines = run(["msiinfo", "export", msi, "Property"]).split("\r\n")
    return dict(line.split("\t", 1) for line in lines[3:] if "\t" in line)


def debian_description(deb):
    """The summary and the long description of the .deb, as dpkg shows them."""
    text = run(["dpkg-deb", "-f", deb, "Description"]).rstrip("\n").split("\n")
    body = [line[1:] for line in text[1:]]
    paragraphs = "\n".join("" if line == "." else line for line in body)
    return text[0], re.sub(r"(?<!\n)\n(?!\n)", " ", paragraphs)


def yaml_scalar(value):
    """A string YAML reads back as that string, whatever it holds."""
    return "'" + value.replace("'", "''") + "'"


def yaml_document(kind, fields):
    """One winget manifest: the schema comment its editors use, then fields in their order.
    A value is a string, or a list of strings or of dicts of strings."""
    lines = ["# yaml-language-server: $schema=" + SCHEMA % kind, ""]

    def emit(items, indent, first=None):
        """Writes items at indent; the first key after first instead (a list's "- ")."""
        for index, (key, value) in enumerate(items):
            prefix = first if index == 0 and first is not None else indent
            if isinstance(value, str):
                lines.append("%s%s: %s" % (prefix, key, yaml_scalar(value)))
                continue
            lines.append("%s%s:" % (prefix, key))
            for element in value:
                if isinstance(element, str):
                    lines.append("%s- %s" % (indent, yaml_scalar(element)))
                else:
                    emit(list(element.items()), indent + "  ", indent + "- ")

    emit(fields, "")
    return "\n".join(lines) + "\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="\n") as f:
        f.write(text)


def make_manifests(dist, url, version):
    facts = release_facts.load()
    identifier = facts.winget_identifier
    # The descriptions as the first Linux target's .deb shows them; every quendral .deb has them.
    summary, description = debian_description(
        os.path.join(dist, "quendral_%s_%s.deb" % (version, facts.linux[0].debian)))
    copyright_line = "Copyright (c) %s %s" % (facts.copyright_year, facts.maker)
    short = summary[:1].upper() + summary[1:]
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    release_date = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)

    installers = []
    for target in facts.windows:
        name = "quendral-%s-%s.msi" % (version, target.name)
        msi = os.path.join(dist, name)
        properties = msi_properties(msi)
        installers.append([
            ("Architecture", target.windows),
            ("InstallerType", "msi"),
            ("Scope", "machine"),
            ("InstallerUrl", url + name),
            ("InstallerSha256", sha256(msi).upper()),
            ("ProductCode", properties["ProductCode"]),
            ("AppsAndFeaturesEntries", [dict([("UpgradeCode", properties["UpgradeCode"])])]),
        ])
    folder = os.path.join(dist, "winget", "manifests", identifier[0].lower(),
                          *identifier.split("."), version)
    head = [("PackageIdentifier", identifier), ("PackageVersion", version)]
    tail = [("ManifestVersion", MANIFEST_VERSION)]
    write(os.path.join(folder, identifier + ".yaml"), yaml_document(
        "version", head + [("DefaultLocale", LOCALE), ("ManifestType", "version")] + tail))
    write(os.path.join(folder, identifier + ".installer.yaml"), yaml_document(
        "installer", head + [("Commands", ["quendral"]),
                             ("ReleaseDate", release_date.strftime("%Y-%m-%d")),
                             ("Installers", [dict(installer) for installer in installers]),
                             ("ManifestType", "installer")] + tail))
    write(os.path.join(folder, "%s.locale.%s.yaml" % (identifier, LOCALE)), yaml_document(
        "defaultLocale", head + [("PackageLocale", LOCALE), ("Publisher", facts.maker),
                                 ("PackageName", facts.product), ("Moniker", "quendral"),
                                 ("License", facts.licence), ("Copyright", copyright_line),
                                 ("ShortDescription", short), ("Description", description),
                                 ("ManifestType", "defaultLocale")] + tail))

    # Scoop unpacks the zip and keeps its top folder's contents: the exe and its readme.
    architecture, autoupdate = {}, {}
    for target in facts.windows:
        name = "quendral-%s-%s.zip" % (version, target.name)
        architecture[target.scoop] = {"url": url + name, "hash": sha256(os.path.join(dist, name)),
                                      "extract_dir": name[:-len(".zip")]}
        autoupdate[target.scoop] = {"url": url + "quendral-$version-%s.zip" % target.name,
                                    "extract_dir": "quendral-$version-%s" % target.name}
    scoop = {
        "version": version,
        "description": short,
        "homepage": url,
        "license": facts.licence,
        "architecture": architecture,
        "bin": "quendral.exe",
        # The served SHA256SUMS names the zips of the version being served, with their digests.
        "checkver": {"url": url + "SHA256SUMS",
                     "regex": r"quendral-([\d.]+)-%s\.zip" % re.escape(facts.windows[0].name)},
        "autoupdate": {"architecture": autoupdate, "hash": {"url": "$baseurl/SHA256SUMS"}},
    }
    write(os.path.join(dist, "scoop", "quendral.json"), json.dumps(scoop, indent=4) + "\n")


def main():
    parser = argparse.ArgumentParser(description="Writes the winget and Scoop manifests.")
    parser.add_argument("--dist", required=True, help="the release's dist/ folder")
    parser.add_argument("--url", required=True, help="the https URL dist/ is served under")
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    try:
        make_manifests(args.dist, args.url, args.version)
    except (Failure, release_facts.Failure) as failure:
        sys.exit("make_manifests.py: %s" % failure)


if __name__ == "__main__":
    main()
