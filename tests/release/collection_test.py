"""The fleet audit's Ansible collection in the release: its MANIFEST.json, that it holds what
fleet/ holds and the copyright's text, that ansible-galaxy installs it with no network, and that
it is packed the same way wherever it is built (make_collection.py, on small fixtures whose
folders list their files in other orders). QUENDRAL_DIST names the dist/ folder that
packaging/release.sh wrote."""
import fnmatch
import hashlib
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import release_env  # noqa: E402

DIST = release_env.dist()
CLONE = os.path.dirname(os.path.abspath(DIST))
VERSION = release_env.VERSION
TARBALL = os.path.join(DIST, "zemblor-quendral-%s.tar.gz" % VERSION)
MAKE_COLLECTION = os.path.join(release_env.ROOT, "packaging", "make_collection.py")
release_env.need({"ansible-galaxy": "ansible-core", "dpkg-deb": "dpkg-dev", "git": "git",
                  "unshare": "util-linux"})
try:
    import yaml
except ImportError as missing:
    harness.skip("%s (Debian package python3-yaml)" % missing)
# Ansible runs in a UTF-8 locale only.
ANSIBLE_ENV = dict(os.environ, LC_ALL="C.UTF-8", ANSIBLE_NOCOLOR="1")


def members(path):
    """The tarball's members in their order, and each file's bytes."""
    with tarfile.open(path, "r:gz") as tar:
        listed = tar.getmembers()
        return listed, {m.name: tar.extractfile(m).read() for m in listed if m.isfile()}


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def run(command, **options):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=300, **options)
    return done.returncode, done.stdout.decode(errors="replace")


class Released(unittest.TestCase):
    """The tarball in dist/."""

    @classmethod
    def setUpClass(cls):
        cls.members, cls.contents = members(TARBALL)
        cls.manifest = json.loads(cls.contents["MANIFEST.json"])
        cls.files = json.loads(cls.contents["FILES.json"])["files"]

    def test_manifest_names_the_collection_and_needs_nothing_else(self):
        info = self.manifest["collection_info"]
        self.assertEqual({"namespace": "zemblor", "name": "quendral", "version": VERSION,
                          "dependencies": {}, "authors": ["Zemblor Systems Inc."],
                          "license_file": "LICENSE"},
                         {key: info[key] for key in ("namespace", "name", "version",
                                                     "dependencies", "authors",
                                                     "license_file")},
                         "collection: MANIFEST.json")
        self.assertEqual(sha256(self.contents["FILES.json"]),
                         self.manifest["file_manifest_file"]["chksum_sha256"],
                         "collection: MANIFEST.json holds FILES.json's digest")
        wrong = [entry["name"] for entry in self.files if entry["ftype"] == "file"
                 and entry["chksum_sha256"] != sha256(self.contents[entry["name"]])]
        self.assertEqual([], wrong, "collection: every file's digest in FILES.json holds")

    def test_holds_what_fleet_holds_and_the_copyright(self):
        with open(os.path.join(CLONE, "fleet", "galaxy.yml")) as f:
            ignored = yaml.safe_load(f).get("build_ignore") or []
        tracked = subprocess.run(["git", "-C", os.path.join(CLONE, "fleet"), "ls-files", "-z",
                                  "."], stdout=subprocess.PIPE, check=True,
                                 timeout=60).stdout.decode().split("\0")
        expected = set()
        for name in filter(None, tracked):
            # A pattern of build_ignore leaves out the file, or a folder and all it holds.
            parts = name.split("/")
            paths = ["/".join(parts[:end]) for end in range(1, len(parts) + 1)]
            if not any(fnmatch.fnmatch(path, pattern) for path in paths for pattern in ignored):
                expected.add(name)
        expected = expected - {"galaxy.yml"} | {"LICENSE"}
        packed = {entry["name"] for entry in self.files if entry["ftype"] == "file"}
        self.assertEqual(sorted(expected), sorted(packed),
                         "collection: the files of fleet/, but galaxy.yml and what build_ignore "
                         "leaves out, and the licence")
        deb = os.path.join(DIST, "quendral_%s_amd64.deb" % VERSION)
        with tempfile.TemporaryDirectory() as root:
            subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=60)
            with open(os.path.join(root, "usr/share/doc/quendral/copyright"), "rb") as f:
                copyright_text = f.read()
        licence = [m for m in self.members if m.name == "LICENSE"]
        self.assertTrue(licence and licence[0].isfile(), "collection: LICENSE is a file, not "
                        "a link that would point out of the collection")
        self.assertEqual(copyright_text, self.contents["LICENSE"],
                         "collection: LICENSE is the packages' copyright file")

    def test_packed_with_the_commits_time_and_no_owner(self):
        epoch = release_env.source_date_epoch()
        with open(TARBALL, "rb") as f:
            header = f.read(10)
        # gzip's header: magic, method, flags (no FNAME: no name), modification time.
        self.assertEqual((b"\x1f\x8b\x08", 0, epoch),
                         (header[:3], header[3] & 0x08, int.from_bytes(header[4:8], "little")),
                         "collection: gzip's header holds no name and the commit's time")
        stamped = {(m.mtime, m.uid, m.gid, m.uname, m.gname, tuple(m.pax_headers))
                   for m in self.members}
        self.assertEqual({(epoch, 0, 0, "", "", ())}, stamped,
                         "collection: every member has the commit's time and owner 0, unnamed")
        names = [entry["name"] for entry in self.files]
        self.assertEqual(["."] + sorted(names[1:]), names,
                         "collection: FILES.json lists the collection, then every entry by name")
        self.assertEqual(["MANIFEST.json", "FILES.json"] + names[1:],
                         [m.name for m in self.members],
                         "collection: the archive holds its manifests, then FILES.json's order")

    def test_installs_with_no_network(self):
        if os.geteuid() != 0:
            # Inside a test, harness.skip's exit would read as an error; CI runs as root.
            self.skipTest("not root: the install runs in a network namespace of its own")
        with tempfile.TemporaryDirectory() as folder:
            # HOME too, so that nothing of Ansible's stays in the machine's.
            env = dict(ANSIBLE_ENV, HOME=folder, ANSIBLE_LOCAL_TEMP=os.path.join(folder, "tmp"))
            status, output = run(["unshare", "--net", "ansible-galaxy", "collection", "install",
                                  TARBALL, "-p", os.path.join(folder, "collections")], env=env)
            self.assertEqual(0, status, "collection: installs with no network:\n" + output)
            top = os.path.join(folder, "collections", "ansible_collections", "zemblor",
                               "quendral")
            installed = {}
            for where, folders, names in os.walk(top):
                for name in folders:
                    installed[os.path.relpath(os.path.join(where, name), top)] = "dir"
                for name in names:
                    with open(os.path.join(where, name), "rb") as f:
                        installed[os.path.relpath(os.path.join(where, name), top)] = f.read()
        expected = {entry["name"]: "dir" if entry["ftype"] == "dir"
                    else self.contents[entry["name"]] for entry in self.files[1:]}
        for name in ("MANIFEST.json", "FILES.json"):
            expected[name] = self.contents[name]
        self.assertEqual(sorted(expected), sorted(installed),
                         "collection: installs the files and folders FILES.json lists")
        self.assertTrue(expected == installed, "collection: installs every file as packed")


class Packing(unittest.TestCase):
    """make_collection.py on fixture collections in a tmpfs, where a folder lists its files in
    the order they were made: the same bytes whatever that order and the files' times."""

    def make_fixture(self, folder, order, mtime, **galaxy):
        galaxy = dict({"namespace": "example", "name": "fixture", "version": "0.0.0",
                       "readme": "README.md", "authors": ["someone"], "license_file": "LICENSE",
                       "build_ignore": ["*.tmp"]}, **galaxy)
        os.makedirs(os.path.join(folder, "plugins"))
        files = {"README.md": "# Fixture\n", "site.yml": "---\n- hosts: all\n",
                 "plugins/b.py": "B = 1\n", "plugins/a.py": "A = 1\n", "scratch.tmp": "left\n"}
        for name in sorted(files, reverse=order == "reversed"):
            with open(os.path.join(folder, name), "w") as f:
                f.write(files[name])
            os.utime(os.path.join(folder, name), (mtime, mtime))
        with open(os.path.join(folder, "galaxy.yml"), "w") as f:
            yaml.safe_dump(galaxy, f)

    def make(self, fleet, out):
        """make_collection.py's status and output; its copy of the collection is made beside
        fleet, in the same file system."""
        licence = os.path.join(os.path.dirname(fleet), "copyright")
        with open(licence, "w") as f:
            f.write("Fixture licence\n")
        return run([sys.executable, MAKE_COLLECTION, "--fleet", fleet, "--version", "1.2.3",
                    "--license", licence, "--out", out],
                   env=dict(ANSIBLE_ENV, SOURCE_DATE_EPOCH="1797000000",
                            TMPDIR=os.path.dirname(fleet)))

    def test_same_bytes_from_folders_listed_in_other_orders(self):
        with tempfile.TemporaryDirectory(dir="/dev/shm") as folder:
            built = []
            for order, mtime in (("sorted", 1700000000), ("reversed", 1800000000)):
                fleet = os.path.join(folder, order, "fleet")
                self.make_fixture(fleet, order, mtime)
                if order == "reversed":
                    # A link out of the folder, as fleet/LICENSE once was: the text replaces it.
                    os.symlink("../copyright", os.path.join(fleet, "LICENSE"))
                listing = os.listdir(os.path.join(fleet, "plugins"))
                status, output = self.make(fleet, os.path.join(folder, order, "out"))
                self.assertEqual(0, status, output)
                built.append((listing, output.strip()))
            (first_listing, first), (second_listing, second) = built
            self.assertNotEqual(first_listing, second_listing,
                                "fixture: the two folders list their files in other orders")
            self.assertEqual("example-fixture-1.2.3.tar.gz", os.path.basename(first))
            with open(first, "rb") as a, open(second, "rb") as b:
                self.assertTrue(a.read() == b.read(), "collection: the same bytes from both")
            listed, contents = members(first)
        self.assertEqual(["MANIFEST.json", "FILES.json", "LICENSE", "README.md", "plugins",
                          "plugins/a.py", "plugins/b.py", "site.yml"],
                         [m.name for m in listed], "collection: build_ignore honoured, "
                         "then every file by name")
        self.assertEqual(b"Fixture licence\n", contents["LICENSE"])

    def test_refuses_dependencies_and_links_out_of_the_collection(self):
        cases = [
            ("a dependency", {"dependencies": {"community.general": ">=1.0.0"}}, None,
             "galaxy.yml declares dependencies (community.general): the collection must "
             "install with ansible-core alone"),
            ("a link out of the folder", {}, "../../copyright", "plugins/c.py links outside"),
        ]
        for what, galaxy, link, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                fleet = os.path.join(folder, "fleet")
                self.make_fixture(fleet, "sorted", 1700000000, **galaxy)
                if link:
                    os.symlink(link, os.path.join(fleet, "plugins", "c.py"))
                out = os.path.join(folder, "out")
                status, output = self.make(fleet, out)
                self.assertNotEqual(0, status, "make_collection.py: refuses %s" % what)
                self.assertIn(expected, output)
                self.assertFalse(os.path.exists(out), "make_collection.py: writes nothing")


if __name__ == "__main__":
    harness.main()
