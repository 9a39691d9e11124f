"""The reader of quendral's report: the text of one run turned into a record. The tool's report
code (Quendral/host_info.cpp, Quendral/entry.cpp) names this file at its format strings; the
two change together.

The report is read exactly as the tool writes it to a pipe: the banner, a header line, then
either a failed lookup or the entry, whose `Addresses:` label and first warning stand after a
carriage return; address lines end in a line feed and 16 blanks; an interface name is padded
to 40 columns but never cut. Names are kept as the report shows them, control bytes as \\xNN:
that form is what may be printed on a terminal or written to a spreadsheet unchanged, and the
report does not escape a backslash, so turning \\xNN back into a byte could not be undone.
Anything that is not such a report, or stops before its end, is "unparsed" and keeps its text.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import re

from .runner import CUT, OUTPUT_CAP, TIMED_OUT

BANNER = "\n Quendral utility - Zemblor Systems Inc.\n\n"
NO_NAME = "(null)"  # how the report names the local computer in its failure messages
ADDRESS_COLUMN = 16  # the dotted address, left-justified, then one blank
NAME_COLUMN = 40  # the interface name, left-justified, then one blank; longer ones push right
LINE_END = "\n" + " " * 16
ALIAS_END = "\n" + " " * 20
ENTRY = re.compile(r"Host Name:      (?P<host_name>[^\n]*)\n"
                   r"Address Type:   (?P<type>-?[0-9]+)\n"
                   r"Address Length: (?P<length>-?[0-9]+)\n"
                   r"Aliases:            \n"
                   r"(?P<aliases>[^\r]*)\r"
                   r"Addresses:      ")
DOTTED = re.compile(r"(?:[0-9]{1,3}\.){3}[0-9]{1,3}")
MISMATCH = re.compile(r"- (?P<first>(?:[0-9]{1,3}\.){3}[0-9]{1,3}) *$")
WARNINGS = (("unresolved_addresses", "Addresses could not be resolved back to names"),
            ("unresolved_names", "Interface Names could not be resolved back to addresses"),
            ("mismatched_names", "Interface Names did not resolve back to the correct address"))
VERDICT_COUNTER = {"unresolved-address": "unresolved_addresses",
                   "unresolved-name": "unresolved_names",
                   "mismatched-name": "mismatched_names"}
CONTROL = re.compile(r"[\x01-\x1f\x7f]")


class Unparsed(Exception):
    """The text is not a complete report; the message says where it stopped making sense."""


def escaped(name):
    """A name as the report prints it: control bytes as \\xNN."""
    return CONTROL.sub(lambda match: "\\x%02x" % ord(match.group()), name)


def _empty_record(asked):
    return {"asked": asked, "failure": None, "computer": None, "host_name": None,
            "address_type": None, "address_length": None, "aliases": [], "addresses": [],
            "warnings": {key: 0 for key, _ in WARNINGS}}


def _address_line(text):
    """One address line, without its line end: the address, its interface name and verdict."""
    column = ADDRESS_COLUMN + 1
    dotted = text[:column]
    if len(dotted) != column or not DOTTED.fullmatch(dotted.rstrip(" ")):
        raise Unparsed("an address line that starts with no dotted address: %r" % text)
    dotted = dotted.rstrip(" ")
    rest = text[column:]
    if rest == "<Unknown>":
        return {"address": dotted, "interface_name": None, "verdict": "unresolved-address",
                "resolves_to": None}
    mismatch = MISMATCH.search(rest)
    tail = "- %-16s " % mismatch.group("first") if mismatch else None
    if tail and rest.endswith(tail):
        verdict, resolves_to, field = "mismatched-name", mismatch.group("first"), \
            rest[:-len(tail)]
    elif rest.endswith(" +"):
        verdict, resolves_to, field = "ok", dotted, rest[:-1]
    elif rest.endswith(" ???"):
        verdict, resolves_to, field = "unresolved-name", None, rest[:-3]
    else:
        raise Unparsed("an address line with no verdict: %r" % text)
    # field is the name in its column and the blank after it.
    if len(field) < NAME_COLUMN + 1 or not field.endswith(" "):
        raise Unparsed("an interface name out of its column: %r" % text)
    name = field[:-1]
    if len(name) == NAME_COLUMN:
        name = name.rstrip(" ")  # padding, or a name of exactly 40 columns
    if not name:
        raise Unparsed("an address line with an empty interface name: %r" % text)
    return {"address": dotted, "interface_name": name, "verdict": verdict,
            "resolves_to": resolves_to}


def _warnings(text, record):
    """The warning lines after the closing carriage return, in their fixed order; each must
    count what the address lines show."""
    counted = {key: 0 for key, _ in WARNINGS}
    for address in record["addresses"]:
        if address["verdict"] in VERDICT_COUNTER:
            counted[VERDICT_COUNTER[address["verdict"]]] += 1
    for key, words in WARNINGS:
        line = "WARNING: %d %s\n" % (counted[key], words)
        if counted[key] > 0:
            if not text.startswith(line):
                raise Unparsed("the warnings do not count the address lines")
            text = text[len(line):]
        record["warnings"][key] = counted[key]
    if text:
        raise Unparsed("text after the warnings: %r" % text[:80])


def _parse(text, asked):
    record = _empty_record(asked)
    if not text.startswith(BANNER):
        raise Unparsed("no banner: not quendral's report")
    text = text[len(BANNER):]
    header, newline, text = text.partition("\n")
    if not newline:
        raise Unparsed("the header line is cut off")
    if asked is None:
        prefix = "Looking up Local Host info for "
        if not header.startswith(prefix):
            raise Unparsed("the header line is not the local computer's")
        record["computer"] = header[len(prefix):]
    else:
        suffix = " looking up host info for " + escaped(asked)
        if not header.endswith(suffix):
            raise Unparsed("the header line names another host")
        record["computer"] = header[:-len(suffix)]
    shown = NO_NAME if asked is None else escaped(asked)
    if text == "Failed to Lookup host entry for %s\n" % shown:
        record["failure"] = "not-found"
        return record
    entry = ENTRY.match(text)
    if not entry:
        raise Unparsed("no host entry after the header line")
    record["host_name"] = entry.group("host_name")
    record["address_type"] = int(entry.group("type"))
    record["address_length"] = int(entry.group("length"))
    aliases = entry.group("aliases")
    if aliases and not aliases.endswith(ALIAS_END):
        raise Unparsed("an alias list that does not end as the report ends it")
    record["aliases"] = aliases.split(ALIAS_END)[:-1] if aliases else []
    text = text[entry.end():]
    relookup = "Failed to Re-Lookup host entry for %s\n" % shown
    while text and text[0] != "\r":
        line, end, text = text.partition(LINE_END)
        if not end:
            raise Unparsed("an address line that does not end: the report is cut off")
        record["addresses"].append(_address_line(line))
        if text == relookup:
            record["failure"] = "relookup-failed"
            return record
    if not text:
        raise Unparsed("the report is cut off before its end")
    _warnings(text[1:], record)
    return record


def parse_report(text, asked=None, status=0):
    """The record of one run of `quendral` (asked None) or `quendral ASKED`: its standard
    output, and its exit status, the runner's TIMED_OUT and CUT read as the run's failure. See
    the README's "Checking a fleet" for the fields."""
    try:
        if status == TIMED_OUT:
            raise Unparsed("stopped at the time limit")
        if status == CUT:
            raise Unparsed("cut after %d bytes: more output than any report has" % OUTPUT_CAP)
        if status != 0:
            raise Unparsed("exit status %s" % status)
        return _parse(text, asked)
    except Unparsed as error:
        record = _empty_record(asked)
        record["failure"] = "timed-out" if status == TIMED_OUT else "unparsed"
        record["reason"] = str(error)
        record["raw"] = text
        return record
