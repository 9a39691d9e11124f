"""The Windows Installer package, installed, upgraded, refused and removed by Wine's msiexec in
a prefix of the test's own, and its tables as Windows Installer reads them.

QUENDRAL_MSI names the package to test. The test makes the next version's package itself with
packaging/make_msi.py, from the exe QUENDRAL_EXE names or else from the one in the package, and
twice, to see that both makes give the same bytes.

What Wine 8's msiexec does not do as Windows Installer does, found here (the tests that say so
are expected failures as long as Wine does exactly what Wine 8 does; a Wine that does anything
else, right or wrong otherwise, makes them unexpected successes, which fail the run):
- RemoveEnvironmentStrings takes the folder out of PATH but leaves its ";" behind: every
  uninstall, and the removal of the old version in an upgrade, leaves PATH one empty entry
  longer.
- A launch condition that fails ends the install with 1603 but its message reaches neither the
  /l*v log nor, under /qn, anything else: the downgrade message is in the package but not in
  Wine's log. An error custom action (type 19) would not help: Wine shows its message in a
  message box only, and looks a numbered Error table message up by a text key that never
  matches.
"""
import collections
import getpass
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import release_env  # noqa: E402

MAKE_MSI = os.path.join(HERE, "..", "..", "packaging", "make_msi.py")
MSI = os.environ.get("QUENDRAL_MSI", "")
if not MSI or not os.path.isfile(MSI):
    harness.skip("QUENDRAL_MSI does not name the Windows Installer package to test")
WINE = os.environ.get("QUENDRAL_WINE64", "/usr/lib/wine/wine64")
if not os.path.exists(WINE):
    harness.skip(WINE + " not found (Debian package wine64)")
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")
release_env.need({"msiinfo": "msitools", "msiextract": "msitools", "msibuild": "msitools",
                  "wixl": "wixl", "faketime": "faketime"})

Target = collections.namedtuple("Target", "arch upgrade_code program_files folder suffix win64 "
                                 "software")
# Each product line's UpgradeCode, published once; a package with another one would install
# beside the old version instead of upgrading it. Keyed by the platform the package's summary
# names. The tests run in a 64-bit prefix, where a 32-bit package goes to Program Files (x86).
TARGETS = {
    "x64": Target("x64", "{B0B60D6C-2D95-4A3D-9530-1569EA7D3D2A}", "ProgramFiles64Folder",
                  "Program Files", "win64", True, "HKLM\\Software"),
    "Intel": Target("x86", "{6762216A-EEA5-49F0-8C01-A9550E3145DC}", "ProgramFilesFolder",
                    "Program Files (x86)", "win32", False, "HKLM\\Software\\Wow6432Node"),
}


def package_target(msi):
    done = subprocess.run(["msiinfo", "suminfo", msi], stdout=subprocess.PIPE, timeout=60)
    platform = re.search(rb"^Template: ([^;\n]*)", done.stdout, re.MULTILINE)
    if not platform or platform.group(1).decode() not in TARGETS:
        harness.skip("%s names no platform known here: %r" % (MSI, done.stdout))
    return TARGETS[platform.group(1).decode()]


TARGET = package_target(MSI)
UPGRADE_CODE = TARGET.upgrade_code
INSTALL_FOLDER = "C:\\%s\\Quendral" % TARGET.folder
DOWNGRADE_MESSAGE = "A newer version of Quendral is already installed."
ENVIRONMENT_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
# A 32-bit product registers in the registry's 32-bit view.
UNINSTALL_KEY = TARGET.software + "\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
# Windows Installer's exit code for a refused or failed install; Linux sees its low byte.
INSTALL_FAILURE = 1603 & 0xFF
GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")
# Any fixed time: the package is made for this test only.
EPOCH = "1767225600"
TIMEOUT = 300
NOT_FOUND = "quendral-not-found"
# All that reg query prints, exiting 1, for a key or value that is not there: Wine's words, and
# Windows' documented ones.
REG_ABSENT = {"reg: Unable to find the specified registry key",
              "reg: Unable to find the specified registry value",
              "ERROR: The system was unable to find the specified registry key or value."}
# What Wine 8's msiexec logs of the launch conditions when one refuses the install (times left
# out): they pass, as far as the log says, and the condition's message is nowhere.
WINE_8_LAUNCH_CONDITIONS = ["Action LaunchConditions. Evaluating launch conditions",
                            "Action start LaunchConditions.",
                            "Action ended LaunchConditions. Return value 0."]


def read_table(msi, table):
    """A table of the package as rows of column name to text, through msiinfo export."""
    done = subprocess.run(["msiinfo", "export", msi, table], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)
    if done.returncode != 0:
        raise AssertionError("%s: msiinfo cannot export the %s table: %s"
                             % (os.path.basename(msi), table, done.stderr.decode(errors="replace")))
    lines = done.stdout.decode("utf-8").split("\r\n")
    columns = lines[0].split("\t")
    # The second and third lines give the column types and the table's keys.
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def properties(msi):
    return {row["Property"]: row["Value"] for row in read_table(msi, "Property")}


def path_entries(value):
    return [] if value is None else value.split(";")


def same_folder(entry):
    return entry.rstrip("\\").lower() == INSTALL_FOLDER.lower()


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def make_msi(version, exe, out, folder, tz, umask):
    """Runs make_msi.py from folder, under the zone tz and the umask given."""
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, TZ=tz)
    done = subprocess.run([sys.executable, MAKE_MSI, "--arch", TARGET.arch, "--version", version,
                           "--exe", exe, "--out", out], cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT,
                          preexec_fn=lambda: os.umask(umask))
    if done.returncode != 0:
        raise AssertionError("make_msi.py --version %s failed:\n%s"
                             % (version, done.stdout.decode(errors="replace")))


Run = collections.namedtuple("Run", "status stdout log stderr")
# What an installer step leaves behind: the system PATH, the products registered as Quendral
# (product code to version) and the installed exe's bytes.
State = collections.namedtuple("State", "path products exe")


class Wine:
    """wine64 in a prefix of its own; every program bounded in time."""

    def __init__(self, folder):
        self.folder = folder
        self.prefix = os.path.join(folder, "prefix")
        # Nothing of the caller's Wine setup, and no display to open a window on.
        self.env = {name: value for name, value in os.environ.items()
                    if not name.startswith("WINE") and name != "DISPLAY"}
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def run(self, *arguments, log=None):
        # Output goes to files: Wine's background processes inherit it and would hold a pipe
        # open after the program ends.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            done = subprocess.run([WINE] + list(arguments), env=self.env, cwd=self.folder,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                  timeout=TIMEOUT)
            out.seek(0)
            stdout = out.read()
            err.seek(0)
            stderr = err.read()
        text = None
        if log is not None and os.path.exists(log):
            with open(log, "rb") as logged:
                text = logged.read().decode("latin-1")
        return Run(done.returncode, stdout, text, stderr)

    def boot(self):
        if self.run("wineboot", "--init").status != 0:
            raise AssertionError("wineboot could not make the prefix " + self.prefix)

    def msiexec(self, action, msi, name):
        log = os.path.join(self.folder, name + ".log")
        return self.run("msiexec", action, windows_path(msi), "/qn", "/l*v", windows_path(log),
                        log=log)

    def end_session(self):
        """Waits until every program and the wineserver have ended, so the next program starts
        a new session that reads its environment from the registry afresh."""
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=TIMEOUT)

    def kill(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL,
                       timeout=TIMEOUT)

    def registry(self, key):
        """The values under key and its subkeys: subkey path to value name to data; nothing
        when reg answers that the key is not there. Any other failure of reg or of Wine fails:
        it says nothing of what is registered."""
        done = self.run("reg", "query", key, "/s")
        output = done.stdout.decode("latin-1")
        if done.status == 1 and output.strip() in REG_ABSENT:
            return {}
        if done.status != 0:
            raise AssertionError("reg query %s /s failed with %d: %r %r"
                                 % (key, done.status, output, done.stderr))
        found = {}
        values = None
        for line in output.splitlines():
            line = line.rstrip("\r")
            if line.startswith("HKEY_"):
                values = found.setdefault(line, {})
                continue
            value = re.match(r"^ {4}(.*?) {4}REG_[A-Z_]+ {4}(.*)$", line)
            if value and values is not None:
                values[value.group(1)] = value.group(2)
        return found

    def state(self):
        environment = self.registry(ENVIRONMENT_KEY)
        path = next((values.get("PATH") for key, values in environment.items()
                     if key.lower().endswith("session manager\\environment")), None)
        products = {key.rsplit("\\", 1)[1]: values.get("DisplayVersion")
                    for key, values in self.registry(UNINSTALL_KEY).items()
                    if values.get("DisplayName") == "Quendral"}
        exe = os.path.join(self.prefix, "drive_c", TARGET.folder, "Quendral", "quendral.exe")
        data = None
        if os.path.exists(exe):
            with open(exe, "rb") as installed:
                data = installed.read()
        return State(path, products, data)

    def quendral_through_path(self, *fallback):
        command = ("cmd", "/c", " ".join(("quendral", "localhost") + fallback))
        self.end_session()
        done = self.run(*command)
        if not done.stdout:
            # Wine's cmd, started as the previous session's wineserver goes, now and then
            # prints nothing at all: neither quendral's report nor the fallback's words. Once
            # more in a session of its own; a second silence fails the test.
            self.end_session()
            done = self.run(*command)
        return done


def packed_exe(msi, folder):
    """The exe packed in the package, taken out into folder."""
    target = os.path.join(folder, "extracted")
    subprocess.run(["msiextract", "-C", target, msi], stdout=subprocess.DEVNULL, check=True,
                   timeout=TIMEOUT)
    for top, _, files in os.walk(target):
        if "quendral.exe" in files:
            return os.path.join(top, "quendral.exe")
    raise AssertionError("%s holds no quendral.exe" % os.path.basename(msi))


class Packages:
    """The package under test and the next version's, made once for every test here."""


def setUpModule():
    made = Packages
    made.folder = tempfile.mkdtemp(prefix="quendral-msi-test-")
    unittest.addModuleCleanup(shutil.rmtree, made.folder, ignore_errors=True)
    made.lower = MSI
    made.lower_name = os.path.basename(MSI)
    made.version = properties(MSI).get("ProductVersion", "")
    major, minor, _ = (int(field) for field in made.version.split("."))
    made.higher_version = "%d.%d.0" % (major, minor + 1)
    made.higher_name = "quendral-%s-%s.msi" % (made.higher_version, TARGET.suffix)
    lower_exe = packed_exe(MSI, made.folder)
    with open(lower_exe, "rb") as exe:
        made.lower_exe = exe.read()
    # A signed release packs another exe than the build's: each package is checked against its
    # own.
    higher_exe = os.environ.get("QUENDRAL_EXE", "") or lower_exe
    with open(higher_exe, "rb") as exe:
        made.higher_exe = exe.read()
    # The next version, made twice as differently as a build allows: another folder, and a
    # copy of the exe there, another time, zone and umask.
    made.makes = []
    for number, tz, umask in ((1, "America/Los_Angeles", 0o022), (2, "Asia/Kolkata", 0o077)):
        where = os.path.join(made.folder, "make-%d" % number)
        os.makedirs(where)
        exe = os.path.join(where, "quendral.exe")
        shutil.copyfile(higher_exe, exe)
        out = os.path.join(where, "out", made.higher_name)
        make_msi(made.higher_version, exe, out, where, tz, umask)
        made.makes.append(out)
        if number == 1:
            time.sleep(2)
    made.higher = made.makes[0]


class Lifecycle(unittest.TestCase, Packages):
    """Installs the package, upgrades it to the next version, tries the package again over that
    and removes the next version, recording after each step what Windows would show; each test
    below checks one rule on what was recorded."""

    @classmethod
    def setUpClass(cls):
        cls.wine_folder = tempfile.mkdtemp(prefix="quendral-wine-")
        cls.addClassCleanup(shutil.rmtree, cls.wine_folder, ignore_errors=True)
        cls.wine = Wine(cls.wine_folder)
        cls.addClassCleanup(cls.wine.kill)
        cls.wine.boot()
        cls.before = cls.wine.state()
        cls.install = cls.wine.msiexec("/i", cls.lower, "install")
        cls.installed = cls.wine.state()
        cls.found = cls.wine.quendral_through_path()
        cls.upgrade = cls.wine.msiexec("/i", cls.higher, "upgrade")
        cls.upgraded = cls.wine.state()
        cls.downgrade = cls.wine.msiexec("/i", cls.lower, "downgrade")
        cls.after_downgrade = cls.wine.state()
        cls.remove = cls.wine.msiexec("/x", cls.higher, "remove")
        cls.removed = cls.wine.state()
        # Wine's cmd exits 0 when it finds no such program: say so on the output instead.
        cls.gone = cls.wine.quendral_through_path("||", "echo", NOT_FOUND)
        cls.wine.end_session()

    def check_installed(self, package, state, version, product_code, exe):
        """The rules that hold whenever exactly one version is installed."""
        self.assertTrue(state.exe == exe,
                        "%s: quendral.exe is installed at %s\\quendral.exe as packed"
                        % (package, INSTALL_FOLDER))
        entries = path_entries(state.path)
        self.assertEqual(1, sum(same_folder(entry) for entry in entries),
                         "%s: the system PATH holds %s exactly once: %r"
                         % (package, INSTALL_FOLDER, state.path))
        self.assertEqual({product_code: version}, state.products,
                         "%s: only Quendral %s is registered for uninstall" % (package, version))
        self.check_rest_of_path(package, state)

    def wine_8_fault(self, wine_8, observed, right, what):
        """For an expected failure: fails, as expected, while Wine does exactly what Wine 8 does
        (wine_8); anything else returns, an unexpected success that fails the run and says
        whether Wine now does as Windows does (right) or is wrong otherwise."""
        if observed == wine_8:
            self.fail("%s: Wine 8's known fault: %r" % (what, observed))
        print("%s: Wine no longer does what Wine 8 did (%r) but %r, %s" % (
            what, wine_8, observed, "as Windows does: make the test a plain one" if right
            else "wrong otherwise: look at what changed"))

    def check_rest_of_path(self, package, state):
        kept = [entry for entry in path_entries(state.path) if entry and not same_folder(entry)]
        self.assertEqual([entry for entry in path_entries(self.before.path) if entry], kept,
                         "%s: the system PATH keeps every other entry, in order" % package)

    def test_install(self):
        self.assertEqual(0, self.install.status,
                         "%s: msiexec /i succeeds on a clean machine" % self.lower_name)
        self.check_installed(self.lower_name, self.installed, self.version,
                             properties(self.lower)["ProductCode"], self.lower_exe)

    def test_new_session_finds_the_exe_through_path(self):
        output = self.found.stdout
        self.assertTrue(output.startswith(b"\r\n Quendral utility - Zemblor Systems Inc.\r\n\r\n"),
                        "%s: cmd /c quendral localhost finds the exe through the system PATH in "
                        "a new session and prints the banner: %r" % (self.lower_name, output))
        self.assertIn(b"Host Name:", output, "%s: the report on localhost" % self.lower_name)
        self.assertEqual(0, self.found.status, "%s: the report exits 0" % self.lower_name)

    def test_upgrade_in_place(self):
        self.assertEqual(0, self.upgrade.status,
                         "%s: msiexec /i over %s succeeds" % (self.higher_name, self.lower_name))
        self.check_installed(self.higher_name, self.upgraded, self.higher_version,
                             properties(self.higher)["ProductCode"], self.higher_exe)

    def test_downgrade_is_refused(self):
        package = "%s over %s" % (self.lower_name, self.higher_name)
        self.assertEqual(INSTALL_FAILURE, self.downgrade.status,
                         "%s: msiexec refuses the older version with 1603" % package)
        self.assertEqual((self.upgraded.path, self.upgraded.products),
                         (self.after_downgrade.path, self.after_downgrade.products),
                         "%s: the refused install leaves PATH and the registered newer version "
                         "as they were" % package)
        self.assertTrue(self.after_downgrade.exe == self.higher_exe,
                        "%s: the refused install leaves the exe in place" % package)
        # The refusal comes from finding the newer product, not from some other failure.
        self.assertIn(properties(self.higher)["ProductCode"], self.downgrade.log or "",
                      "%s: the log shows the newer product found" % package)

    @unittest.expectedFailure  # Wine 8 never logs a failed launch condition's message
    def test_downgrade_message_is_logged(self):
        log = self.downgrade.log or ""
        launch = [re.sub(r"\d+:\d\d:\d\d: ", "", line) for line in log.splitlines()
                  if "LaunchConditions" in line or DOWNGRADE_MESSAGE in line]
        self.wine_8_fault(WINE_8_LAUNCH_CONDITIONS, launch, DOWNGRADE_MESSAGE in log,
                          "%s over %s: the msiexec log gives the reason for the refusal"
                          % (self.lower_name, self.higher_name))

    def test_uninstall(self):
        package = self.higher_name
        self.assertEqual(0, self.remove.status, "%s: msiexec /x succeeds" % package)
        self.assertTrue(self.removed.exe is None, "%s: msiexec /x removes quendral.exe" % package)
        self.assertFalse(os.path.exists(os.path.join(self.wine.prefix, "drive_c",
                                                     TARGET.folder, "Quendral")),
                         "%s: msiexec /x removes the folder it made" % package)
        self.assertFalse(any(same_folder(entry) for entry in path_entries(self.removed.path)),
                         "%s: msiexec /x takes %s out of the system PATH: %r"
                         % (package, INSTALL_FOLDER, self.removed.path))
        self.check_rest_of_path(package, self.removed)
        self.assertEqual({}, self.removed.products,
                         "%s: no Quendral is registered after msiexec /x" % package)
        self.assertEqual(NOT_FOUND.encode() + b"\r\n", self.gone.stdout,
                         "%s: after msiexec /x a new session no longer finds quendral (cmd's"
                         " status %d, standard error %r)" % (package, self.gone.status,
                                                            self.gone.stderr))

    @unittest.expectedFailure  # Wine 8 leaves the removed entry's ";" behind
    def test_path_is_left_as_it_was(self):
        # The upgrade's removal of the old version leaves one ";", the uninstall another.
        before = self.before.path
        observed = (self.upgraded.path, self.removed.path)
        self.wine_8_fault((before + ";;" + INSTALL_FOLDER + "\\", before + ";;"), observed,
                          observed == (self.installed.path, before),
                          "%s: the upgrade leaves the system PATH as the install made it, and "
                          "msiexec /x as it was before the install" % self.higher_name)

    def test_reg_failing_is_no_empty_registry(self):
        unusable = Wine(self.wine_folder)
        # A prefix that is a file: Wine itself cannot start.
        unusable.env["WINEPREFIX"] = os.path.join(self.wine_folder, "not-a-prefix")
        with open(unusable.env["WINEPREFIX"], "w"):
            pass
        cases = [("a key that is not there", self.wine, UNINSTALL_KEY + "\\Quendral-absent", {}),
                 ("a root key reg does not know", self.wine, "HKXX\\Software", None),
                 ("Wine that cannot start", unusable, ENVIRONMENT_KEY, None)]
        for what, wine, key, expected in cases:
            with self.subTest(what):
                if expected is not None:
                    self.assertEqual(expected, wine.registry(key), "reg query: %s" % what)
                else:
                    with self.assertRaises(AssertionError, msg="reg query: %s" % what):
                        wine.registry(key)
        self.wine.end_session()


class Package(unittest.TestCase, Packages):
    """What the two packages hold, as msiinfo reads them, and how they were made."""

    @classmethod
    def setUpClass(cls):
        cls.packages = {
            Packages.lower_name: (Packages.lower, Packages.version, Packages.lower_exe),
            Packages.higher_name: (Packages.higher, Packages.higher_version, Packages.higher_exe),
        }

    def each_package(self, check):
        """Runs check(name, msi, version, exe) on each package, as a subtest of its own."""
        for name, (msi, version, exe) in sorted(self.packages.items()):
            with self.subTest(name):
                check(name, msi, version, exe)

    def test_file_directory_and_component(self):
        def check(name, msi, _version, exe):
            files = read_table(msi, "File")
            self.assertEqual(["quendral.exe"], [row["FileName"].split("|")[-1] for row in files],
                             "%s: the File table installs quendral.exe alone" % name)
            self.assertEqual(str(len(exe)), files[0]["FileSize"],
                             "%s: the File table gives the exe's size" % name)
            directories = {row["Directory"]: row for row in read_table(msi, "Directory")}
            component = {row["Component"]: row
                         for row in read_table(msi, "Component")}.get(files[0]["Component_"])
            self.assertIsNotNone(component, "%s: the exe's component exists" % name)
            install = directories.get(component["Directory_"])
            self.assertEqual((TARGET.program_files, "Quendral"),
                             (install and install["Directory_Parent"],
                              install and install["DefaultDir"].split("|")[-1]),
                             "%s: the exe goes to [%s]Quendral" % (name, TARGET.program_files))
            self.assertEqual("TARGETDIR",
                             directories[TARGET.program_files]["Directory_Parent"],
                             "%s: Program Files is under the root" % name)
            self.assertEqual(TARGET.win64, bool(int(component["Attributes"]) & 256),
                             "%s: the component is a %s one" % (name, TARGET.arch))
            self.assertEqual(files[0]["File"], component["KeyPath"],
                             "%s: the exe is its component's key path" % name)
            self.assertRegex(component["ComponentId"], GUID,
                             "%s: the component has a fixed GUID" % name)

        self.each_package(check)

    def test_component_guid_is_the_same_in_every_version(self):
        # Two versions that install the same file to the same place share the component, as
        # Windows Installer's component rules require.
        ids = {name: {row["Component"]: row["ComponentId"] for row in read_table(msi, "Component")}
               for name, (msi, _, _) in self.packages.items()}
        self.assertEqual(1, len({tuple(sorted(value.items())) for value in ids.values()}),
                         "the packages' component GUIDs stay from version to version: %r" % ids)

    def test_environment(self):
        def check(name, msi, _version, _exe):
            rows = read_table(msi, "Environment")
            self.assertEqual(1, len(rows), "%s: one Environment row" % name)
            row = rows[0]
            flags, variable = re.match(r"^([=+!*-]*)(.*)$", row["Name"]).groups()
            self.assertEqual("PATH", variable.upper(), "%s: the row sets PATH" % name)
            self.assertEqual({"=", "-", "*"}, set(flags),
                             "%s: PATH is set on install (=), removed on uninstall (-), and the "
                             "system's (*): %r" % (name, row["Name"]))
            self.assertEqual("[~];[INSTALLDIR]", row["Value"],
                             "%s: the install folder is appended to what PATH holds" % name)
            components = {row["Component"]: row for row in read_table(msi, "Component")}
            self.assertEqual("INSTALLDIR", components[row["Component_"]]["Directory_"],
                             "%s: the PATH entry comes and goes with the exe's component" % name)
            actions = {row["Action"]: int(row["Sequence"])
                       for row in read_table(msi, "InstallExecuteSequence")}
            self.assertTrue({"WriteEnvironmentStrings", "RemoveEnvironmentStrings"} <= set(actions),
                            "%s: the execute sequence writes and removes environment strings"
                            % name)

        self.each_package(check)

    def test_upgrade_and_downgrade(self):
        def check(name, msi, version, _exe):
            rows = [row for row in read_table(msi, "Upgrade") if row["UpgradeCode"] == UPGRADE_CODE]
            only_detect = 2
            include_minimum, include_maximum = 256, 512
            older = [row for row in rows if not int(row["Attributes"]) & only_detect]
            newer = [row for row in rows if int(row["Attributes"]) & only_detect]
            self.assertEqual([("", version)], [(row["VersionMin"], row["VersionMax"])
                                               for row in older],
                             "%s: every older version is removed (major upgrade)" % name)
            self.assertFalse(int(older[0]["Attributes"]) & include_maximum,
                             "%s: the same version is not removed as an older one" % name)
            self.assertEqual([(version, "")], [(row["VersionMin"], row["VersionMax"])
                                               for row in newer],
                             "%s: a newer version is detected" % name)
            self.assertFalse(int(newer[0]["Attributes"]) & include_minimum,
                             "%s: the same version is not detected as a newer one" % name)
            conditions = {row["Condition"]: row["Description"]
                          for row in read_table(msi, "LaunchCondition")}
            self.assertEqual(DOWNGRADE_MESSAGE, conditions.get("NOT " + newer[0]["ActionProperty"]),
                             "%s: a newer version found refuses the install with the downgrade "
                             "message" % name)
            secure = properties(msi).get("SecureCustomProperties", "").split(";")
            self.assertTrue({row["ActionProperty"] for row in rows} <= set(secure),
                            "%s: the upgrade properties reach the per-machine install" % name)
            actions = {row["Action"]: int(row["Sequence"])
                       for row in read_table(msi, "InstallExecuteSequence")}
            self.assertTrue(actions["FindRelatedProducts"] < actions["LaunchConditions"],
                            "%s: newer versions are looked for before the launch conditions"
                            % name)
            self.assertTrue(actions["InstallValidate"] < actions["RemoveExistingProducts"]
                            < actions["InstallInitialize"],
                            "%s: the old version is removed before anything is installed" % name)

        self.each_package(check)

    def test_properties(self):
        codes = set()

        def check(name, msi, version, _exe):
            found = properties(msi)
            expected = {"ALLUSERS": "1", "ProductName": "Quendral", "ProductVersion": version,
                        "Manufacturer": "Zemblor Systems Inc.", "UpgradeCode": UPGRADE_CODE,
                        "ARPNOMODIFY": "1",
                        "ARPCONTACT": "Zemblor Systems Inc. <quendral@zemblor.example>",
                        "ARPCOMMENTS": "Checks that a host's names and addresses resolve back to"
                                       " each other."}
            self.assertEqual(expected, {key: found.get(key) for key in expected},
                             "%s: the Property table" % name)
            self.assertRegex(found.get("ProductCode", ""), GUID, "%s: a fixed ProductCode" % name)
            codes.add(found["ProductCode"])

        self.each_package(check)
        self.assertEqual(len(self.packages), len(codes), "each version is a product of its own")


class Reproducible(unittest.TestCase, Packages):
    """The two makes of the next version: the same bytes, and nothing of the
    machine they were made on."""

    def test_same_bytes(self):
        first, second = self.makes
        with open(first, "rb") as one, open(second, "rb") as other:
            self.assertTrue(one.read() == other.read(),
                            "%s: two makes in other folders, times, zones and umasks give the "
                            "same bytes" % self.higher_name)

    def test_nothing_of_the_machine(self):
        with open(self.makes[0], "rb") as made:
            data = made.read()
        # Names shorter than this turn up by chance in the compressed exe.
        leaks = [text for text in (self.folder, socket.gethostname(), getpass.getuser())
                 if len(text) >= 4 and (text.encode() in data or text.encode("utf-16-le") in data)]
        self.assertEqual([], leaks, "%s: no folder, host or user name of the machine that made "
                         "it" % self.higher_name)


if __name__ == "__main__":
    harness.main()
