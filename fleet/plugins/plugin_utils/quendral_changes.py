"""The audit's findings as objects that stay equal while their host is unchanged, and what
changed since the previous run: the findings new in this run and those resolved since the
previous fleet.json in the report folder. Also the hosts' natural order (node2 before node10),
which the summary, fleet.csv and the page share.

The previous fleet.json is data: an old run may have left a file of another layout, a user may
have edited it, a disk may have cut it. Any file that is not what a run writes gives no
comparison and says why (changes.reason); it never stops the audit."""
import datetime
import ipaddress
import json
import os
import re
import stat

from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_reader.records import (
    PROBLEMS)

# Words for a report's failure, as a finding names it: no time, count or output of the run.
FAILURES = {"not-found": "not found", "relookup-failed": "re-lookup failed",
            "timed-out": "stopped at the time limit", "unparsed": "unparsed"}
# The most of the previous fleet.json read. A run's file is about 13 MB per 1,000 hosts asked
# five names (bench/page_bench.py), plus up to 1 MiB for each unparsed report's output, and
# reading it costs the controller about three times its size in memory: 256 MiB is a fleet of
# some 20,000 hosts, under a GB. A bigger file is no fleet.json this audit wrote, or one whose
# reading would cost more than the comparison is worth: it is left unread, and the reason says
# so.
PREVIOUS_CAP = 256 << 20
_TIME_CAP = 64  # characters of a run's time: an ISO 8601 text is about 20
# The repr of a report's text that some reasons end with: output of the run, left out.
_QUOTED = re.compile(r":\s*(['\"]).*\Z", re.S)


def natural_key(name):
    """Sorts host names as a person counts: node2 before node10, then by the text itself. A
    number compares by its digits' count, then its digits, never through int(), which refuses
    over 4,300 digits."""
    text = str(name)
    parts = re.split(r"([0-9]+)", text)
    return (tuple((len(part.lstrip("0")), part.lstrip("0")) if index % 2 else part.lower()
                  for index, part in enumerate(parts)), text)


def _address_key(address):
    try:
        return (0, int(ipaddress.ip_address(address)), address)
    except ValueError:
        return (1, 0, str(address))


def _asked(report):
    return "itself" if report["asked"] is None else report["asked"]


def problem_trips(report):
    """The report's addresses whose round trip is a problem, each once, in address order: from
    the entry's round_trips when the report has them, else from its printed lines. In address
    order, as rotation changes the entry's own order from run to run."""
    entry = report.get("entry")
    trips = entry.get("round_trips") if isinstance(entry, dict) else None
    if trips is None:
        trips = report["addresses"]
    found = {}
    for trip in trips:
        if trip["round_trip"] in PROBLEMS:
            found.setdefault((trip["address"], trip["round_trip"]), trip)
    return [found[key] for key in sorted(found, key=lambda key: (_address_key(key[0]), key[1]))]


def _problems(report):
    """A report's failure and problem addresses, in words."""
    failure = report["failure"]
    if failure in FAILURES:
        words = FAILURES[failure]
        if failure == "unparsed" and report.get("reason"):
            words += " (%s)" % _QUOTED.sub("", str(report["reason"]))
        yield words
    for trip in problem_trips(report):
        words = "%s %s" % (trip["address"], trip["round_trip"])
        if trip.get("interface_name"):
            words += " (%s)" % trip["interface_name"]
        yield words


def host_reason(entry):
    """Why a host is not ok, for its finding: each failed run and each problem address, by the
    names asked ("every run" when all of them). Never a time, a duration or the run's output,
    and nothing of the names it agrees on, so that the text stays the same while the host
    does."""
    said = {}
    for report in entry["reports"]:
        for words in _problems(report):
            said.setdefault(words, {})[_asked(report)] = None
    reports = len(entry["reports"])
    return "; ".join("%s: %s" % ("every run" if reports > 1 and len(asked) == reports
                                 else ", ".join(asked), words)
                     for words, asked in said.items()) or str(entry.get("reason") or "")


def _sees(view):
    return {"found": view["found"], "host_name": view["host_name"],
            "addresses": list(view["addresses"])}


def findings(result):
    """Every finding of a run, one object each: a host that sees a name otherwise than most
    hosts of its DNS view, {"kind": "disagreement", "asked", "dns_view", "host", "sees"}, and a
    host that is not ok, {"kind": "host", "host", "status", "reason"}."""
    found = []
    for disagreement in result["disagreements"]:
        for view in disagreement["views"]:
            for host in sorted(view["hosts"], key=natural_key):
                found.append({"kind": "disagreement", "asked": disagreement["asked"],
                              "dns_view": disagreement.get("dns_view"), "host": host,
                              "sees": _sees(view)})
    hosts = result["hosts"]
    for host in sorted(hosts, key=natural_key):
        entry = hosts[host]
        if entry["status"] != "ok":
            found.append({"kind": "host", "host": host, "status": entry["status"],
                          "reason": host_reason(entry)})
    return found


def seen_text(sees, asked):
    """What a host sees of a name, in words: its addresses, and its official name where that
    is not the name asked."""
    if not sees["found"]:
        return "nothing (not found)"
    text = ", ".join(sees["addresses"]) or "no address"
    if sees["host_name"] and sees["host_name"].lower() != asked.lower():
        text += " (named %s)" % sees["host_name"]
    return text


def finding_text(finding):
    """A finding in one line, for the summary and the page."""
    if finding["kind"] == "host":
        return "%s %s: %s" % (finding["host"], finding["status"], finding["reason"])
    view = finding.get("dns_view")
    return "%s sees %s%s as %s" % (finding["host"], finding["asked"],
                                   "" if view is None else " (DNS view %s)" % view,
                                   seen_text(finding["sees"], finding["asked"]))


class Damaged(ValueError):
    """A previous fleet.json that is not what a run writes; the message says where."""


class OlderLayout(Damaged):
    """A fleet.json of an audit that wrote no time and no changes."""


# JSON's names of the types json.loads makes.
_JSON_TYPES = {dict: "an object", list: "a list", str: "text", bool: "a boolean", int: "a number",
               float: "a number", type(None): "null"}


def _need(value, kind, where, none=False):
    if (value is None and none) or isinstance(value, kind):
        return value
    raise Damaged("%s is %s, not %s" % (where, _JSON_TYPES.get(type(value), "unknown"),
                                        _JSON_TYPES[kind]))


def _field(mapping, key, kinds, where, none=False, optional=False):
    if key not in mapping:
        if optional:
            return None
        raise Damaged("%s has no %s" % (where or "the file", key))
    return _need(mapping[key], kinds, "%s.%s" % (where, key) if where else key, none)


def _texts(value, where):
    for index, item in enumerate(_need(value, list, where)):
        _need(item, str, "%s[%d]" % (where, index))


def _trips(value, where):
    for index, trip in enumerate(_need(value, list, where)):
        here = "%s[%d]" % (where, index)
        _need(trip, dict, here)
        _field(trip, "address", str, here)
        _field(trip, "round_trip", str, here)
        _field(trip, "interface_name", str, here, none=True, optional=True)


def checked_previous(value):
    """The previous fleet.json, every part that the findings read checked: Damaged when any
    is missing or of another type."""
    _need(value, dict, "the file")
    missing = [key for key in ("time", "changes") if key not in value]
    if missing:
        raise OlderLayout("it has no %s" % " and no ".join(missing))
    time = _need(value["time"], str, "time")
    try:
        if len(time) > _TIME_CAP:
            raise ValueError
        datetime.datetime.fromisoformat(time[:-1] + "+00:00" if time.endswith("Z") else time)
    except ValueError:
        raise Damaged("time is no ISO 8601 time: %r" % time[:_TIME_CAP])
    _field(value, "changes", dict, "")
    for index, disagreement in enumerate(_field(value, "disagreements", list, "")):
        where = "disagreements[%d]" % index
        _need(disagreement, dict, where)
        _field(disagreement, "asked", str, where)
        _field(disagreement, "dns_view", str, where, none=True, optional=True)
        for number, view in enumerate(_field(disagreement, "views", list, where)):
            here = "%s.views[%d]" % (where, number)
            _need(view, dict, here)
            _texts(_field(view, "hosts", list, here), here + ".hosts")
            _field(view, "found", bool, here)
            _field(view, "host_name", str, here, none=True)
            _texts(_field(view, "addresses", list, here), here + ".addresses")
    for host, entry in _field(value, "hosts", dict, "").items():
        where = "hosts[%r]" % host[:64]
        _need(entry, dict, where)
        _field(entry, "status", str, where)
        _field(entry, "reason", str, where, none=True, optional=True)
        for index, report in enumerate(_field(entry, "reports", list, where)):
            here = "%s.reports[%d]" % (where, index)
            _need(report, dict, here)
            _field(report, "asked", str, here, none=True)
            _field(report, "failure", str, here, none=True)
            _field(report, "reason", str, here, none=True, optional=True)
            _trips(_field(report, "addresses", list, here), here + ".addresses")
            found = _field(report, "entry", dict, here, none=True, optional=True)
            if found is not None and "round_trips" in found:
                _trips(found["round_trips"], here + ".entry.round_trips")
    return value


def read_previous(path):
    """(the previous run's fleet.json, None), (None, None) when there is none, or (None, why it
    cannot be used)."""
    try:
        # Without blocking: a FIFO in its place would otherwise wait for a writer forever.
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except FileNotFoundError:
        return None, None
    except OSError as error:
        return None, "the previous fleet.json could not be opened: %s" % error.strerror
    try:
        status = os.fstat(descriptor)
        if not stat.S_ISREG(status.st_mode):
            return None, "the previous fleet.json is no regular file"
        if status.st_size > PREVIOUS_CAP:
            return None, "the previous fleet.json is larger than %d MiB: left unread" % (
                PREVIOUS_CAP >> 20)
        with os.fdopen(descriptor, "rb") as f:
            descriptor = None  # the file object's now
            # No more than the cap, whatever size the file claims.
            data = f.read(PREVIOUS_CAP + 1)
    except OSError as error:
        return None, "the previous fleet.json could not be read: %s" % error.strerror
    finally:
        if descriptor is not None:
            os.close(descriptor)
    if len(data) > PREVIOUS_CAP:
        return None, "the previous fleet.json is larger than %d MiB: left unread" % (
            PREVIOUS_CAP >> 20)
    try:
        return checked_previous(json.loads(data.decode("utf-8"))), None
    except UnicodeDecodeError as error:
        return None, "the previous fleet.json is not UTF-8 (byte %d)" % error.start
    except RecursionError:
        return None, "the previous fleet.json nests deeper than it can be read"
    except OlderLayout as error:
        return None, "the previous fleet.json is of an older layout: %s" % error
    except Damaged as error:
        return None, "the previous fleet.json is not what an audit writes: %s" % error
    except ValueError as error:  # json's own errors, and numbers too long to read
        return None, "the previous fleet.json is not JSON: %s" % error


def _key(finding):
    return json.dumps(finding, sort_keys=True)


def changes(result, previous_path, time):
    """The run's result with its "time" and its "changes" since the run whose fleet.json is at
    previous_path: {"since": that run's time or None, "new": [...], "resolved": [...]}, and a
    "reason" when that file could not be used. Read before this run's file replaces it."""
    previous, reason = read_previous(previous_path)
    now = findings(result)
    before = findings(previous) if previous is not None else []
    now_keys = {_key(finding) for finding in now}
    before_keys = {_key(finding) for finding in before}
    found = {"since": previous["time"] if previous is not None else None,
             "new": [finding for finding in now if _key(finding) not in before_keys],
             "resolved": [finding for finding in before if _key(finding) not in now_keys]}
    if reason:
        found["reason"] = reason
    return dict(result, time=time, changes=found)


def summary_lines(result):
    """The summary's closing lines on what changed: the new findings, then the resolved."""
    found = result["changes"]
    resolved = "resolved: %s" % ("; ".join(finding_text(f) for f in found["resolved"])
                                 or "none")
    if found["since"] is None:
        # Every finding is new: the lines above list them already.
        count = len(found["new"])
        return ["new: %s (no previous run to compare with%s)" % (
            "none" if not count else "the 1 finding" if count == 1 else "all %d findings" % count,
            ": " + found["reason"] if found.get("reason") else ""), resolved]
    new = "; ".join(finding_text(finding) for finding in found["new"])
    return ["new since %s: %s" % (found["since"], new or "none"), resolved]
