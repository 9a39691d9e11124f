"""The fleet audit's results as people read them: the console summary's lines and fleet.csv.
fleet.html and the changes since the previous run are quendral_page's and quendral_changes'."""
import collections
import csv
import io
import ipaddress

from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_reader import (
    records as reading)
from ansible_collections.zemblor.quendral.plugins.plugin_utils import quendral_changes
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_changes import natural_key
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_results import (
    STATUSES, findings)


def _asked(report):
    return "itself" if report["asked"] is None else report["asked"]


def _plural(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "es" if word.endswith("s") else "s")


def _outcome(report):
    failure = report["failure"]
    if failure == "not-found":
        return "not found"
    if failure == "timed-out":
        return "stopped at the time limit"
    if failure == "unparsed":
        return "unparsed report (%s), kept in fleet.json" % report.get("reason")
    problems = []
    # In the addresses' order, not the entry's: the same entry in another order reads the same.
    for trip in sorted(reading.judged(report),
                       key=lambda trip: ipaddress.IPv4Address(trip["address"])):
        kind = trip["round_trip"]
        if kind == "elsewhere":
            problems.append("%s: name %s leads to %s" % (
                trip["address"], trip["interface_name"], ", ".join(trip["resolves_to"])))
        elif kind == "unresolved-name":
            problems.append("%s: name %s resolves to no address" % (
                trip["address"], trip["interface_name"]))
        elif kind == "unresolved-address":
            problems.append("%s: no reverse entry" % trip["address"])
    # What the printed lines' "-" meant, where the entry shows it is no fault.
    not_first = {address["address"] for address in report["addresses"]
                 if address["round_trip"] == "confirmed-not-first"}
    entry = report.get("entry")
    shown = entry["addresses"] if entry else [a["address"] for a in report["addresses"]]
    text = _plural(len(set(shown)), "address")
    host_name = entry["host_name"] if entry else report["host_name"]
    if host_name and host_name.lower() != (report["asked"] or "").lower():
        text = "%s, %s" % (host_name, text)
    if failure == "relookup-failed":
        text += ", then the re-lookup failed"
    if report.get("reason"):
        text += " (%s)" % report["reason"]
    if problems:
        return text + "; " + "; ".join(problems)
    if failure is not None:
        return text
    text += ", all consistent"
    if not_first:
        text += " (%d not first in the name's entry: several addresses)" % len(not_first)
    return text


def _see(view, asked):
    if not view["found"]:
        return "nothing (not found)"
    text = ", ".join(view["addresses"]) or "no address"
    if view["host_name"] != asked.lower():
        text += " (named %s)" % view["host_name"]
    return text


def _hosts_phrase(hosts):
    return ("%s sees" % hosts[0]) if len(hosts) == 1 else ("%s see" % ", ".join(hosts))


def summary(result):
    """The summary's lines: one per host and name asked, the counts, the disagreements."""
    hosts = result["hosts"]
    if not hosts:
        return ["The inventory holds no host: nothing was audited. Give an inventory with -i."]
    width = max(len(host) for host in hosts)
    lines = ["Quendral fleet audit: %d host%s, asked for %s" % (
        len(hosts), "" if len(hosts) == 1 else "s",
        ", ".join(["itself"] + result["names"]))]
    statuses = collections.Counter()
    round_trips = collections.Counter()
    failures = collections.Counter()
    for host in sorted(hosts, key=natural_key):
        entry = hosts[host]
        statuses[entry["status"]] += 1
        if not entry["reports"]:
            lines.append("%-*s  %-11s %s" % (width, host, entry["status"], entry["reason"]))
        for note in (entry.get("reason"), entry.get("pending")):
            if entry["reports"] and note:
                lines.append("%-*s  %-11s %s" % (width, host, entry["status"], note))
        for report in entry["reports"]:
            failures[report["failure"]] += 1
            round_trips.update(trip["round_trip"] for trip in reading.judged(report))
            lines.append("%-*s  %-11s %s: %s" % (width, host, entry["status"], _asked(report),
                                                 _outcome(report)))
    lines.append("addresses: " + ", ".join("%d %s" % (round_trips[kind], kind)
                                           for kind in reading.ROUND_TRIPS))
    lines.append("lookups: %d complete, %d not found, %d re-lookup failed, %d timed out,"
                 " %d unparsed" % (failures[None], failures["not-found"],
                                   failures["relookup-failed"], failures["timed-out"],
                                   failures["unparsed"]))
    lines.append("hosts: " + ", ".join("%d %s" % (statuses[s], s) for s in STATUSES))
    if statuses["unreachable"] == len(hosts):
        lines.append("No host of the inventory could be reached: nothing was audited.")
    for disagreement in result["disagreements"]:
        asked = disagreement["asked"]
        # The name as the line says it: within its DNS view, when the hosts have views.
        said = asked if disagreement.get("dns_view") is None else "%s in DNS view %s" % (
            asked, disagreement["dns_view"])
        majority = disagreement["majority"]
        if majority is None:
            lines.append("no majority for %s: " % said + "; ".join(
                "%s %s" % (_hosts_phrase(view["hosts"]), _see(view, asked))
                for view in disagreement["views"]))
            continue
        count = len(majority["hosts"])
        for view in disagreement["views"]:
            lines.append("%s %s as %s; %d host%s %s" % (
                _hosts_phrase(view["hosts"]), said, _see(view, asked), count,
                " sees" if count == 1 else "s see", _see(majority, asked)))
    lines.append("findings: %s" % ("yes" if findings(result) else "none"))
    if "changes" in result:
        lines += quendral_changes.summary_lines(result)
    return lines


def _cell(value):
    """A cell that a spreadsheet shows as text: a leading =, +, -, @, tab or carriage return
    would start a formula."""
    value = "" if value is None else str(value)
    return "'" + value if value[:1] in ("=", "+", "-", "@", "\t", "\r") else value


def _address_cell(address):
    text = "%s %s" % (address["address"], address["round_trip"])
    if address["interface_name"] is not None:
        text += " %s" % address["interface_name"]
    if address["verdict"] == "mismatched-name":
        text += " -> %s" % address["resolves_to"]
    return text


def _entry_cell(report):
    view = reading.view(report)
    return "" if view is None else reading.view_text(view)


def to_csv(result):
    """fleet.csv: one row per host and name asked (one row for a host with no report), with
    RFC 4180's line ends, so that a cell holding a carriage return is quoted too."""
    disagreeing = {(d["asked"], host) for d in result["disagreements"] for host in d["hosts"]}
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\r\n")
    writer.writerow(["host", "status", "report", "asked", "failure", "host_name", "aliases",
                     "addresses", "unresolved_addresses", "unresolved_names",
                     "mismatched_names", "entry", "disagrees", "reason"])
    for host in sorted(result["hosts"], key=natural_key):
        entry = result["hosts"][host]
        if not entry["reports"]:
            writer.writerow([_cell(v) for v in (host, entry["status"], "", "", "", "", "", "",
                                                "", "", "", "", "", entry.get("reason"))])
        for report in entry["reports"]:
            warnings = report["warnings"]
            writer.writerow([_cell(v) for v in (
                host, entry["status"], "itself" if report["asked"] is None else "name",
                report["asked"], report["failure"], report["host_name"],
                " ".join(report["aliases"]),
                "; ".join(_address_cell(address) for address in report["addresses"]),
                warnings["unresolved_addresses"], warnings["unresolved_names"],
                warnings["mismatched_names"], _entry_cell(report),
                "yes" if (report["asked"], host) in disagreeing else "",
                report.get("reason") or entry.get("reason"))])
    return out.getvalue()
