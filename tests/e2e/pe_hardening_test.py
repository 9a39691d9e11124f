"""The mitigations of every Windows program, as the loader and the checkers of Windows' rules
read them from the file: ASLR (with its relocations) and DEP, Control Flow Guard and its load
configuration, a stack protector, CET shadow-stack compatibility on x64, and on x86 NO_SEH, which
must be true of the code. What hardening_test is for the Linux build.

The programs are every .exe under QUENDRAL_PE_FOLDER (else the build folder QUENDRAL_BUILD):
in a build, each program it makes; in the release tier, the exe of a zip or an MSI. Each
failure names the program and the property.
"""
import os
import re
import shutil
import subprocess
import unittest

import harness
from windows_target import ARCH, TARGET

try:
    import pefile
except ImportError:
    harness.skip("pefile not found (Debian package python3-pefile, run with /usr/bin/python3)")

FOLDER = os.environ.get("QUENDRAL_PE_FOLDER", "") or os.environ.get("QUENDRAL_BUILD", "")
if not FOLDER or not os.path.isdir(FOLDER):
    harness.skip("neither QUENDRAL_PE_FOLDER nor QUENDRAL_BUILD names a folder of Windows programs")
# A build's own programs, which must be among those found; the release tier names none.
NAMED = ("QUENDRAL", "QUENDRAL_REFUSED", "QUENDRAL_CXX_EXE", "QUENDRAL_STACK_OVERRUN")
# What is in a build folder but is not the build's: Wine's prefixes, CMake's probes of the
# compiler, CPack's staging.
NOT_PROGRAMS = re.compile(r"^(wineprefix.*|CMakeFiles|_CPack_Packages)$")

# The code of the x86 image, read for structured exception handlers being registered.
OBJDUMP = "i686-w64-mingw32-objdump"
if ARCH == "i686" and shutil.which(OBJDUMP) is None:
    harness.skip(OBJDUMP + " not found (Debian package binutils-mingw-w64-i686)")

GUARD_CF = "IMAGE_DLLCHARACTERISTICS_GUARD_CF"
NO_SEH = "IMAGE_DLLCHARACTERISTICS_NO_SEH"
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_DIRECTORY_ENTRY_BASERELOC = 5
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
# GuardFlags: the code checks its indirect calls, and the table of their valid targets is there.
IMAGE_GUARD_CF_INSTRUMENTED = 0x100
IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT = 0x400
# The debug directory entry of the extended DLL characteristics, and its shadow-stack bit.
IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS = 20
IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT = 0x1
# libssp's failure handler, linked only when compiled code calls it; and what seeds its canary.
SSP_MESSAGE = b"*** stack smashing detected ***"
CANARY_SOURCE = (b"advapi32.dll", b"CryptGenRandom")


def programs():
    found = {}
    for top, folders, files in os.walk(FOLDER):
        folders[:] = sorted(name for name in folders if not NOT_PROGRAMS.match(name))
        for name in sorted(files):
            if name.lower().endswith(".exe"):
                path = os.path.join(top, name)
                found[os.path.relpath(path, FOLDER)] = path
    return found


def pointer_size():
    return 8 if TARGET.magic == 0x20B else 4


class Program:
    """One exe, and what the checks below read of it."""

    def __init__(self, name, path):
        self.name = name
        self.path = path
        self.pe = pefile.PE(path)
        self.flags = self.pe.OPTIONAL_HEADER.DllCharacteristics
        self.base = self.pe.OPTIONAL_HEADER.ImageBase

    def section(self, va):
        """The section holding address va, or None."""
        return self.pe.get_section_by_rva(va - self.base) if va >= self.base else None

    def pointer_at(self, va):
        data = self.pe.get_data(va - self.base, pointer_size())
        return int.from_bytes(data, "little")

    def imports(self):
        return {(entry.dll.lower(), symbol.name) for entry in
                getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", []) for symbol in entry.imports}


class Programs(unittest.TestCase):
    """Every Windows program of the build folder, each checked on its own."""

    @classmethod
    def setUpClass(cls):
        found = programs()
        cls.programs = [Program(name, path) for name, path in found.items()]
        cls.paths = {os.path.realpath(path) for path in found.values()}

    def for_each(self, property_name, check):
        """check(program, what) for every program, each in a subtest named after the program and
        the property; what starts each failure's message with both."""
        if not self.programs:
            self.fail("no Windows program in " + FOLDER)
        for program in self.programs:
            with self.subTest(program=program.name, property=property_name):
                check(program, "%s: %s" % (program.name, property_name))


class Hardening(Programs):
    """What every Windows program has, on both targets."""

    def test_the_builds_programs_are_all_found(self):
        for variable in NAMED:
            path = os.environ.get(variable, "")
            if path and os.path.realpath(path).startswith(os.path.realpath(FOLDER) + os.sep):
                self.assertIn(os.path.realpath(path), self.paths, variable)

    def test_aslr_dep_and_high_entropy(self):
        def check(program, what):
            self.assertTrue(program.flags & pefile.DLL_CHARACTERISTICS[name],
                            "%s (DllCharacteristics %#06x)" % (what, program.flags))
        for name in TARGET.hardening:
            self.for_each(name, check)

    def test_relocations_for_aslr(self):
        # Without its relocations a program is loaded at its preferred base, whatever its flags
        # say: a strip that dropped them would take ASLR away unseen.
        def check(program, what):
            pe = program.pe
            self.assertFalse(pe.FILE_HEADER.Characteristics & IMAGE_FILE_RELOCS_STRIPPED, what)
            self.assertGreater(
                pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size, 0, what)
            self.assertTrue(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None), what)
        self.for_each("base relocations", check)

    def test_control_flow_guard(self):
        def check(program, what):
            self.assertTrue(program.flags & pefile.DLL_CHARACTERISTICS[GUARD_CF],
                            "%s: no GUARD_CF (DllCharacteristics %#06x)" % (what, program.flags))
            config = getattr(program.pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
            self.assertIsNotNone(config, what + ": no load configuration")
            config = config.struct
            wanted = IMAGE_GUARD_CF_INSTRUMENTED | IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT
            self.assertEqual(wanted, config.GuardFlags & wanted,
                             "%s: GuardFlags %#x" % (what, config.GuardFlags))
            self.assertGreater(config.GuardCFFunctionCount, 0, what + ": empty function table")
            self.assertIsNotNone(program.section(config.GuardCFFunctionTable),
                                 what + ": the function table is outside the image")
            pointers = {"check": config.GuardCFCheckFunctionPointer}
            if ARCH == "x86_64":
                pointers["dispatch"] = config.GuardCFDispatchFunctionPointer
            for role, va in pointers.items():
                # Where the loader writes its own function: read-only, so that no write in the
                # program can turn the guard off, and holding a default in the code till then.
                holder = program.section(va)
                self.assertIsNotNone(holder, "%s: no %s function pointer" % (what, role))
                self.assertFalse(holder.Characteristics & IMAGE_SCN_MEM_WRITE,
                                 "%s: the %s function pointer is writable" % (what, role))
                default = program.section(program.pointer_at(va))
                self.assertTrue(default and default.Characteristics & IMAGE_SCN_MEM_EXECUTE,
                                "%s: the %s function pointer holds no code address" % (what, role))
        self.for_each("Control Flow Guard", check)

    def test_stack_protector(self):
        def check(program, what):
            with open(program.path, "rb") as f:
                data = f.read()
            self.assertTrue(SSP_MESSAGE in data, what + ": libssp's failure handler is not linked")
            self.assertIn(CANARY_SOURCE, program.imports(),
                          what + ": the canary is not drawn from CryptGenRandom")
        self.for_each("stack protector", check)


class CetShadowStack(Programs):
    """x64 only: Windows keeps shadow stacks for 64-bit processes."""

    def test_cet_shadow_stack_compatible(self):
        def check(program, what):
            entries = [entry.struct for entry in getattr(program.pe, "DIRECTORY_ENTRY_DEBUG", [])
                       if entry.struct.Type == IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS]
            self.assertEqual(1, len(entries), what + ": no extended DLL characteristics")
            value = int.from_bytes(program.pe.get_data(entries[0].AddressOfRawData, 4), "little")
            self.assertTrue(value & IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT,
                            "%s: extended DLL characteristics %#x" % (what, value))
        self.for_each("CET shadow-stack compatible", check)


class NoSeh(Programs):
    """x86 only: x64 handlers are in the exception table, never registered at run time."""

    def test_no_seh_and_none_registered(self):
        # A 32-bit program registers a handler by linking it into the chain at the head of the
        # thread's information block, %fs:0. NO_SEH tells Windows to call no handler of the
        # image, so it is true only of code that never does: none may address %fs:0, nor %fs
        # through a register. Fixed offsets are other fields, such as the stack's bounds.
        def check(program, what):
            self.assertTrue(program.flags & pefile.DLL_CHARACTERISTICS[NO_SEH],
                            "%s: not set (DllCharacteristics %#06x)" % (what, program.flags))
            code = subprocess.run([OBJDUMP, "-d", "--no-show-raw-insn", program.path],
                                  stdout=subprocess.PIPE, check=True, timeout=300).stdout
            registering = re.findall(rb"^.*%fs:(?:0x0(?![0-9a-f])|\().*$", code, re.MULTILINE)
            self.assertEqual([], registering, what + ": code that addresses the handler chain")
        self.for_each("NO_SEH", check)


def load_tests(loader, tests, pattern):
    """The target's own classes only: a property of the other target is not skipped, it does
    not apply."""
    del tests, pattern
    own = CetShadowStack if ARCH == "x86_64" else NoSeh
    return unittest.TestSuite(loader.loadTestsFromTestCase(case) for case in (Hardening, own))


if __name__ == "__main__":
    harness.main()
