"""lintian and rpmlint, run and read: their findings, once the linter has shown that it ran to
its end. A linter that crashes or cannot read the package prints no error line either, so
silence alone passes nothing."""
import os
import re
import subprocess
import tempfile

# lintian's exit status when it found something at a level --fail-on names.
LINTIAN_FOUND = 2
# rpmlint's exit status when it found an error.
RPMLINT_ERRORS = 64


class LinterFailed(AssertionError):
    """The linter did not run to its end: its findings say nothing."""


def _run(command, env):
    # A temporary folder of the linter's own, which goes with it: lintian leaves its
    # scratch files (mldbm-elf-*) in the temporary folder it is given.
    with tempfile.TemporaryDirectory(prefix="quendral-linter-") as scratch:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300, env=dict(env or os.environ, TMPDIR=scratch))
    return done.returncode, done.stdout.decode(errors="replace")


def lintian(deb, env=None):
    """(level letter, tag) of each finding of lintian --pedantic on deb, info ones included,
    and the report. Fails unless lintian's exit status is the one its findings call for:
    errors and warnings fail it (--fail-on), anything else of it is a failure to run."""
    status, report = _run(["lintian", "--pedantic", "--display-info", "--fail-on",
                           "error,warning", deb], env)
    tags = re.findall(r"^([A-Z]): [^:\n]+: (\S+)", report, re.MULTILINE)
    expected = LINTIAN_FOUND if any(level in "EW" for level, _ in tags) else 0
    if status != expected:
        raise LinterFailed("lintian on %s ended with %d, not the %d its findings call for: it "
                           "did not run to its end:\n%s" % (deb, status, expected, report))
    return tags, report


def rpmlint(rpm, env=None):
    """(level letter, tag) of each error and warning rpmlint finds in rpm, and the report.
    Fails unless rpmlint printed its summary with as many errors and warnings as were read,
    and ended with the status they call for."""
    status, report = _run(["rpmlint", rpm], env)
    tags = re.findall(r"^\S+: ([EW]): (\S+)", report, re.MULTILINE)
    counts = tuple(sum(level == wanted for level, _ in tags) for wanted in "EW")
    summary = re.search(r"^ *1 packages and 0 specfiles checked; (\d+) errors, (\d+) warnings",
                        report, re.MULTILINE)
    if summary is None or tuple(int(count) for count in summary.groups()) != counts:
        raise LinterFailed("rpmlint on %s gave no summary of the %d errors and %d warnings "
                           "read: it did not run to its end:\n%s" % ((rpm,) + counts + (report,)))
    expected = RPMLINT_ERRORS if counts[0] else 0
    if status != expected:
        raise LinterFailed("rpmlint on %s ended with %d, not the %d its findings call for:\n%s"
                           % (rpm, status, expected, report))
    return tags, report
