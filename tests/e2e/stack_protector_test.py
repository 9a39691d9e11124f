"""The stack protector at work, not only linked: a program built like the tool copies more
bytes than its 16-byte stack buffer holds, and must be stopped before its function returns.

libssp's failure handler writes its message to the console (CONOUT$), which a test's pipes do
not see, then ends the program with a trap instruction: the program's SIGILL handler, which
MinGW's runtime calls for it, says so and exits with a status of its own. A return through the
overwritten frame would print "returned", or jump to the copied bytes (a page fault, which Wine
reports through its debugger); a build without the protector was seen to do each.
"""
import subprocess
import unittest

import harness
from wine_env import PREFIX, wine_command

PROGRAM = harness.built("QUENDRAL_STACK_OVERRUN")
# tests/stack_overrun.cpp's status and words for the trap.
TRAPPED = 99
TRAPPED_SAYS = b"stopped by a trap"
RETURNED = b"returned"
TIMEOUT = 120

# Bytes copied into the 16-byte buffer. x64 frames keep padding between the buffer and the
# canary, so only copies past it are overruns the protector can see on both targets.
WITHIN = (0, 16)
OVERRUNS = (32, 256)


def run(length):
    return subprocess.run(wine_command(PREFIX, PROGRAM) + [str(length)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)


class StackProtector(unittest.TestCase):
    def test_copies_that_fit_return(self):
        for length in WITHIN:
            with self.subTest(length=length):
                done = run(length)
                self.assertEqual((0, b"x" * length + b"\n" + RETURNED + b"\n"),
                                 (done.returncode, done.stdout.replace(b"\r\n", b"\n")),
                                 done.stderr.decode(errors="replace"))

    def test_overruns_are_stopped_by_the_handler(self):
        for length in OVERRUNS:
            with self.subTest(length=length):
                done = run(length)
                said = done.stderr.decode(errors="replace")
                self.assertNotIn(RETURNED, done.stdout, said)
                self.assertEqual((TRAPPED, True), (done.returncode, TRAPPED_SAYS in done.stderr),
                                 "stack_overrun.exe %d: not stopped by the stack protector's "
                                 "trap\n%s" % (length, said))


if __name__ == "__main__":
    harness.main()
