"""The records of what a host answered: each run's report through the report reader
(report), the resolver's entries beside it, each address's round trip, and the view of a name
that hosts are compared by. The answer comes from a machine that may be compromised: any part
of the wrong shape or size is refused with the reason (BadAnswer), never taken on trust.

A host is judged by its entry's round trips (lookups): every distinct address of the
resolver's whole entry, whatever order DNS gave them in. The report's printed address lines
are a sample of that entry under rotation; each keeps its own round_trip beside its verdict:
- confirmed: the interface name's first address is this one (verdict ok);
- confirmed-not-first: its first address is another, but the interface name's whole entry on
  that host holds this one (several addresses, rotation, netmask ordering): the forward-
  confirmed reverse check;
- elsewhere: the interface name's entry does not hold it (verdict mismatched-name);
- unresolved-name, unresolved-address: as the verdict.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import ipaddress

from .lookups import round_trip_of
from .report import parse_report
from .runner import OUTPUT_CAP

ROUND_TRIPS = ("confirmed", "confirmed-not-first", "elsewhere", "unresolved-name",
               "unresolved-address")
PROBLEMS = ("elsewhere", "unresolved-name", "unresolved-address")
NOT_FOUND = "not-found"
_TEXT_CAP = 4096  # characters of one name or message from a host
_NAMES_CAP = OUTPUT_CAP // 8  # names and addresses of one entry: more than any resolver gives


class BadAnswer(Exception):
    """A host's answer that is not what the audit asked for; the message says where."""


def _text(value, where, cap=_TEXT_CAP):
    if not isinstance(value, str):
        raise BadAnswer("%s is %s, not text" % (where, type(value).__name__))
    if len(value) > cap:
        raise BadAnswer("%s is longer than %d characters" % (where, cap))
    return value


def _list(value, where):
    if not isinstance(value, list):
        raise BadAnswer("%s is %s, not a list" % (where, type(value).__name__))
    return value


def _mapping(value, where, keys):
    if not isinstance(value, dict):
        raise BadAnswer("%s is %s, not an object" % (where, type(value).__name__))
    missing = [key for key in keys if key not in value]
    if missing:
        raise BadAnswer("%s has no %s" % (where, ", ".join(missing)))
    return value


def _dotted(value, where):
    _text(value, where, 15)
    try:
        ipaddress.IPv4Address(value)
    except ValueError:
        raise BadAnswer("%s is no IPv4 address: %r" % (where, value))
    return value


def checked_entry(value, where, whole=False):
    """A resolver entry from a host: None (not found), {"error": why it is unknown}, or
    {"host_name", "aliases", "addresses"}, checked and copied; whole: the entry of a name a
    report asked, which holds "round_trips" too."""
    if value is None:
        return None
    if isinstance(value, dict) and set(value) == {"error"}:
        return {"error": _text(value["error"], where + ".error")}
    _mapping(value, where, ("host_name", "aliases", "addresses")
             + (("round_trips",) if whole else ()))
    aliases = _list(value["aliases"], where + ".aliases")
    addresses = _list(value["addresses"], where + ".addresses")
    if len(aliases) + len(addresses) > _NAMES_CAP:
        raise BadAnswer("%s holds more names and addresses than any resolver gives" % where)
    entry = {"host_name": _text(value["host_name"], where + ".host_name"),
             "aliases": [_text(a, "%s.aliases[%d]" % (where, i))
                         for i, a in enumerate(aliases)],
             "addresses": [_dotted(a, "%s.addresses[%d]" % (where, i))
                           for i, a in enumerate(addresses)]}
    if whole:
        entry["round_trips"] = _checked_round_trips(value["round_trips"], entry["addresses"],
                                                    where + ".round_trips")
    return entry


def _checked_round_trips(value, addresses, where):
    """One round trip for each distinct address of the entry, in its order, each as
    round_trip_of() judges it from the names and addresses given."""
    trips = _list(value, where)
    expected = list(dict.fromkeys(addresses))
    if len(trips) != len(expected):
        raise BadAnswer("%s holds %d round trips for %d addresses" % (where, len(trips),
                                                                      len(expected)))
    found = []
    total = 0
    for i, (trip, address) in enumerate(zip(trips, expected)):
        here = "%s[%d]" % (where, i)
        _mapping(trip, here, ("address", "interface_name", "resolves_to", "round_trip"))
        if trip["address"] != address:
            raise BadAnswer("%s.address is %r, not the entry's address %s" % (
                here, trip["address"], address))
        name = trip["interface_name"]
        if name is not None:
            _text(name, here + ".interface_name")
        resolves_to = _list(trip["resolves_to"], here + ".resolves_to")
        total += len(resolves_to)
        if total > _NAMES_CAP:
            raise BadAnswer("%s holds more addresses than any resolver gives" % where)
        resolves_to = [_dotted(a, "%s.resolves_to[%d]" % (here, j))
                       for j, a in enumerate(resolves_to)]
        judged = round_trip_of(address, name, resolves_to)
        if trip["round_trip"] != judged:
            raise BadAnswer("%s.round_trip is %r, where its names make it %s" % (
                here, trip["round_trip"], judged))
        found.append({"address": address, "interface_name": name, "resolves_to": resolves_to,
                      "round_trip": judged})
    return found


def checked_runs(runs, names):
    """What runs.runs() gave for the names asked (None: quendral was not found, so no runs),
    checked and copied: BadAnswer when any part is not as it makes it."""
    runs = _list(runs, "runs")
    expected = [] if names is None else [None, *names]
    if len(runs) != len(expected):
        raise BadAnswer("runs holds %d runs for %d reports" % (len(runs), len(expected)))
    return [_checked_run(run, asked, "runs[%d]" % i)
            for i, (run, asked) in enumerate(zip(runs, expected))]


def _checked_run(run, asked, where):
    _mapping(run, where, ("item", "rc", "stdout", "error", "entry", "names"))
    if run["item"] != asked:
        raise BadAnswer("%s.item is %r, not the name asked" % (where, run["item"]))
    if run["rc"] is not None and (type(run["rc"]) is not int or not -1024 < run["rc"] < 1024):
        raise BadAnswer("%s.rc is %r, no exit status" % (where, run["rc"]))
    names = _mapping(run["names"], where + ".names", ())
    if len(names) > OUTPUT_CAP // 64:
        raise BadAnswer("%s.names holds more names than a report can" % where)
    return {"item": asked, "rc": run["rc"],
            "stdout": _text(run["stdout"], where + ".stdout", OUTPUT_CAP),
            "error": _text(run["error"], where + ".error"),
            "entry": checked_entry(run["entry"], where + ".entry", whole=True),
            "names": {_text(name, where + ".names key"):
                      checked_entry(entry, "%s.names[%r]" % (where, name))
                      for name, entry in names.items()}}


def round_trip(address, names):
    """The round trip of one address line of a report, given the entries of its interface
    names on the same host."""
    verdict = address["verdict"]
    if verdict == "ok":
        return "confirmed"
    if verdict == "mismatched-name":
        entry = names.get(address["interface_name"])
        held = entry and "addresses" in entry and address["address"] in entry["addresses"]
        return "confirmed-not-first" if held else "elsewhere"
    return verdict


def record(run):
    """One checked run as fleet.json's report: the record the reader makes of its text, its
    "entry" (None when not found; "entry_error" says why it is unknown, when it is) and a
    "round_trip" on every address line. A report with address lines but no entry to judge
    them by says in its "reason" that its lines are judged instead."""
    if run["error"]:
        result = parse_report("", run["item"], 0)
        result["reason"] = run["error"]
    else:
        result = parse_report(run["stdout"], run["item"], run["rc"])
    entry = run["entry"]
    if entry is not None and "error" in entry:
        result["entry"] = None
        result["entry_error"] = entry["error"]
    else:
        result["entry"] = entry
    for address in result["addresses"]:
        address["round_trip"] = round_trip(address, run["names"])
    if result["entry"] is None and result["addresses"] and "reason" not in result:
        result["reason"] = "judged by its address lines: %s" % (
            "the resolver's entry is unknown (%s)" % result["entry_error"]
            if "entry_error" in result else "the resolver had no entry for the name when asked"
            " beside the report")
    return result


def judged(report):
    """The round trips a report's host is judged by: its entry's, one per distinct address
    whatever order DNS gave them in; or, when there is no entry to read, its printed address
    lines', each address once, as {"address", "interface_name", "resolves_to" (a list),
    "round_trip"}."""
    entry = report.get("entry")
    if entry and "round_trips" in entry:
        return entry["round_trips"]
    lines = {}
    for address in report["addresses"]:
        lines.setdefault(address["address"], {
            "address": address["address"], "interface_name": address["interface_name"],
            "resolves_to": [address["resolves_to"]] if address["resolves_to"] else [],
            "round_trip": address["round_trip"]})
    return list(lines.values())


def sorted_addresses(addresses):
    """Distinct dotted addresses in numeric order."""
    return sorted(set(addresses), key=lambda dotted: ipaddress.IPv4Address(dotted))


def view(report):
    """What a host sees for the name a report asked: (True, official name in lower case, its
    sorted addresses), (False, None, ()) when not found, or None when the host says nothing
    sure: its resolver did not answer in time or gave an entry that could not be read, or
    quendral's run was stopped, cut short or unreadable there. Taken from the whole entry,
    never from the report's address lines, which under rotation are a sample of it."""
    if report.get("entry_error") or report["failure"] not in (None, NOT_FOUND):
        return None
    entry = report["entry"]
    if entry is None:
        return (False, None, ())
    return (True, entry["host_name"].lower(), tuple(sorted_addresses(entry["addresses"])))


def view_text(found):
    """A view as one text: "not-found", or the name, a blank and the addresses joined by
    commas."""
    if not found[0]:
        return NOT_FOUND
    return "%s %s" % (found[1], ",".join(found[2]))
