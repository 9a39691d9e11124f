"""The winget and Scoop manifests and the apt and dnf source files of a release made with a
download URL: valid against the published schemas (the copies in schemas/), and naming the
URLs, digests, product and upgrade codes of the packages beside them. QUENDRAL_SIGNED_DIST
names that release's dist/ folder (signed_release.py)."""
import hashlib
import json
import os
import re
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import release_env  # noqa: E402

DIST = release_env.signed_dist()
VERSION = release_env.VERSION
URL = release_env.DOWNLOAD_URL
SCHEMAS = os.path.join(HERE, "schemas")
release_env.need({"msiinfo": "msitools"})
try:
    import jsonschema
    import yaml
except ImportError as missing:
    harness.skip("%s (Debian packages python3-jsonschema and python3-yaml)" % missing)

IDENTIFIER = "Zemblor.Quendral"
WINGET = os.path.join(DIST, "winget", "manifests", "z", "Zemblor", "Quendral", VERSION)
# Each winget manifest: its file and its schema.
WINGET_FILES = {
    "version": (IDENTIFIER + ".yaml", "manifest.version.1.10.0.json"),
    "installer": (IDENTIFIER + ".installer.yaml", "manifest.installer.1.10.0.json"),
    "defaultLocale": (IDENTIFIER + ".locale.en-US.yaml", "manifest.defaultLocale.1.10.0.json"),
}
# Windows targets: package name, winget's and Scoop's architecture names.
TARGETS = [("win64", "x64", "64bit"), ("win32", "x86", "32bit")]
GUID = r"\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}"


def sha256(name):
    with open(os.path.join(DIST, name), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def msi_properties(name):
    done = subprocess.run(["msiinfo", "export", os.path.join(DIST, name), "Property"],
                          stdout=subprocess.PIPE, check=True, timeout=60)
    lines = done.stdout.decode().split("\r\n")[3:]
    return dict(line.split("\t", 1) for line in lines if "\t" in line)


def served(url):
    """The file of dist/ that url serves."""
    if not url.startswith(URL):
        raise AssertionError("%s is not under the download URL %s" % (url, URL))
    return os.path.join(DIST, url[len(URL):])


def checkver_version(regex, page):
    """The version Scoop's checkver takes from page: the first match, case-insensitive, its
    group named version or else its first group; None without a match."""
    match = re.search(regex, page, re.IGNORECASE)
    if match is None:
        return None
    return match.groupdict().get("version") or match.group(1)


def schema_errors(document, schema_file):
    with open(os.path.join(SCHEMAS, schema_file)) as f:
        schema = json.load(f)
    validator = jsonschema.Draft7Validator(schema, format_checker=jsonschema.FormatChecker())
    return ["%s: %s" % ("/".join(str(part) for part in error.absolute_path), error.message)
            for error in validator.iter_errors(document)]


class Winget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.manifests = {}
        for kind, (name, _) in WINGET_FILES.items():
            with open(os.path.join(WINGET, name)) as f:
                cls.manifests[kind] = yaml.safe_load(f)

    def test_valid_against_the_schemas(self):
        self.assertEqual(sorted(name for name, _ in WINGET_FILES.values()),
                         sorted(os.listdir(WINGET)),
                         "winget: the three manifests of the community layout, in "
                         "manifests/z/Zemblor/Quendral/%s/" % VERSION)
        for kind, (name, schema) in WINGET_FILES.items():
            with self.subTest(kind):
                manifest = self.manifests[kind]
                self.assertEqual([], schema_errors(manifest, "winget-1.10.0/" + schema),
                                 "winget: %s is valid against %s" % (name, schema))
                self.assertEqual((IDENTIFIER, VERSION, kind, "1.10.0"),
                                 (manifest["PackageIdentifier"], manifest["PackageVersion"],
                                  manifest["ManifestType"], manifest["ManifestVersion"]),
                                 "winget: %s names the package, version and kind" % name)

    def test_installers_are_the_msis_beside_them(self):
        installer = self.manifests["installer"]
        self.assertEqual(["quendral"], installer["Commands"], "winget: the command")
        found = {entry["Architecture"]: entry for entry in installer["Installers"]}
        self.assertEqual(sorted(arch for _, arch, _ in TARGETS), sorted(found),
                         "winget: one installer per MSI")
        for windows, arch, _ in TARGETS:
            with self.subTest(arch):
                msi = "quendral-%s-%s.msi" % (VERSION, windows)
                properties = msi_properties(msi)
                entry = found[arch]
                self.assertRegex(properties["ProductCode"], GUID)
                self.assertEqual(
                    {"InstallerType": "msi", "Scope": "machine", "InstallerUrl": URL + msi,
                     "InstallerSha256": sha256(msi).upper(),
                     "ProductCode": properties["ProductCode"],
                     "AppsAndFeaturesEntries": [{"UpgradeCode": properties["UpgradeCode"]}]},
                    {key: entry.get(key) for key in (
                        "InstallerType", "Scope", "InstallerUrl", "InstallerSha256",
                        "ProductCode", "AppsAndFeaturesEntries")},
                    "winget: the %s installer is %s, as its Property table and digest say"
                    % (arch, msi))

    def test_default_locale(self):
        locale = self.manifests["defaultLocale"]
        description = subprocess.run(
            ["dpkg-deb", "-f", os.path.join(DIST, "quendral_%s_amd64.deb" % VERSION),
             "Description"], stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()
        summary = description.splitlines()[0]
        self.assertEqual({"Publisher": "Zemblor Systems Inc.", "PackageName": "Quendral",
                          "License": "LicenseRef-Zemblor",
                          "ShortDescription": summary[0].upper() + summary[1:]},
                         {key: locale.get(key) for key in ("Publisher", "PackageName",
                                                           "License", "ShortDescription")},
                         "winget: publisher, licence and description are the project's")
        self.assertEqual("en-US", self.manifests["version"]["DefaultLocale"],
                         "winget: the version manifest names the default locale")


class Scoop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(DIST, "scoop", "quendral.json")) as f:
            cls.manifest = json.load(f)

    def test_valid_against_the_schema(self):
        self.assertEqual([], schema_errors(self.manifest, "scoop/schema.json"),
                         "scoop: quendral.json is valid against Scoop's schema")
        self.assertEqual((VERSION, "quendral.exe"), (self.manifest["version"],
                                                     self.manifest["bin"]),
                         "scoop: the version and the command")

    def test_zips_beside_it_and_autoupdate(self):
        autoupdate = self.manifest["autoupdate"]["architecture"]
        for windows, _, bits in TARGETS:
            with self.subTest(bits):
                zip_name = "quendral-%s-%s.zip" % (VERSION, windows)
                entry = self.manifest["architecture"][bits]
                self.assertEqual((URL + zip_name, sha256(zip_name)),
                                 (entry["url"], entry["hash"]),
                                 "scoop: the %s url and hash are %s's" % (bits, zip_name))
                self.assertEqual({key: value.replace("$version", VERSION)
                                  for key, value in autoupdate[bits].items()},
                                 {key: entry[key] for key in autoupdate[bits]},
                                 "scoop: autoupdate's %s entry, with $version filled in, is "
                                 "this version's" % bits)
                # Scoop's $baseurl: the entry's URL without its file name.
                self.assertEqual(URL + "SHA256SUMS", self.manifest["autoupdate"]["hash"]["url"]
                                 .replace("$baseurl", entry["url"].rsplit("/", 1)[0]),
                                 "scoop: autoupdate takes the %s digest from SHA256SUMS" % bits)

    def test_each_zip_unpacks_into_its_extract_dir(self):
        for _, _, bits in TARGETS:
            with self.subTest(bits):
                entry = self.manifest["architecture"][bits]
                with zipfile.ZipFile(served(entry["url"])) as packed:
                    names = packed.namelist()
                folder = entry["extract_dir"] + "/"
                self.assertEqual([], [name for name in names if not name.startswith(folder)],
                                 "scoop: every member of the %s zip is under extract_dir %s"
                                 % (bits, folder))
                self.assertIn(folder + self.manifest["bin"], names,
                              "scoop: the %s zip's extract_dir holds bin" % bits)

    def test_checkver_finds_this_version_in_sha256sums(self):
        checkver = self.manifest["checkver"]
        self.assertEqual((["regex", "url"], URL + "SHA256SUMS"), (sorted(checkver),
                                                                  checkver.get("url")),
                         "scoop: checkver reads the served SHA256SUMS with a regular expression")
        with open(served(checkver["url"])) as f:
            text = f.read()
        later = "%s.%d.12" % (VERSION.split(".")[0], int(VERSION.split(".")[1]) + 10)
        for version, page in ((VERSION, text), (later, text.replace(VERSION, later))):
            with self.subTest(version):
                self.assertEqual(version, checkver_version(checkver["regex"], page),
                                 "scoop: checkver's regex on SHA256SUMS captures exactly the "
                                 "version it lists")


class Sources(unittest.TestCase):
    def test_apt_and_dnf_sources_name_the_url_and_key(self):
        with open(os.path.join(DIST, "apt", "quendral.sources")) as f:
            sources = dict(re.findall(r"^(\S+): (.+)$", f.read(), re.MULTILINE))
        self.assertEqual({"Types": "deb", "URIs": URL + "apt", "Suites": "stable",
                          "Components": "main",
                          "Signed-By": "/usr/share/keyrings/quendral-archive-keyring.gpg"},
                         sources, "apt: quendral.sources")
        with open(os.path.join(DIST, "rpm", "quendral.repo")) as f:
            repo = f.read()
        self.assertTrue(repo.startswith("[quendral]\n"), "dnf: quendral.repo's section")
        fields = dict(re.findall(r"^(\w+)=(.*)$", repo, re.MULTILINE))
        self.assertEqual({"baseurl": URL + "rpm/$basearch", "gpgcheck": "1",
                          "repo_gpgcheck": "1", "gpgkey": URL + "rpm/RPM-GPG-KEY-quendral",
                          "enabled": "1"},
                         {key: fields.get(key) for key in ("baseurl", "gpgcheck", "repo_gpgcheck",
                                                           "gpgkey", "enabled")},
                         "dnf: quendral.repo")


if __name__ == "__main__":
    harness.main()
