"""The fleet audit's decisions and results on the controller: what each host needs before
quendral can run there, and the hosts' answers gathered into fleet.json, fleet.csv, the
summary and the findings."""
import collections
import csv
import io
import ipaddress
import os
import re

from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_reader import (
    records as reading)
from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_versions import (
    debian_key, rpm_key)
from ansible_collections.zemblor.quendral.plugins.plugin_utils import quendral_changes
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_changes import (
    changes, natural_key)
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_page import page

try:
    # Names and reports come from the hosts: marked unsafe, so that Ansible never templates
    # a "{{" that a hosts file or a resolver put in them.
    from ansible.utils.unsafe_proxy import wrap_var
except ImportError:  # outside Ansible, in the unit tests
    def wrap_var(value):
        return value
try:
    from ansible.module_utils.parsing.convert_bool import boolean
except ImportError:  # outside Ansible, in the unit tests: its spellings of true and false
    def boolean(value, strict=True):
        said = value.lower() if isinstance(value, str) else value
        if said in ("y", "yes", "on", "1", "true", "t", 1, 1.0, True):
            return True
        if said in ("n", "no", "off", "0", "false", "f", 0, 0.0, False):
            return False
        raise TypeError("%r is not a valid boolean" % (value,))

STATUSES = ("ok", "warnings", "failed", "unreachable", "missing", "unparsed")
LOOKUP_FAILURES = ("not-found", "relookup-failed", "timed-out")
# The release's packages, by file name: quendral_VERSION_ARCH.deb, quendral-V-R.ARCH.rpm.
PACKAGES = {"debian": (re.compile(r"quendral_(?P<version>[0-9][^_/]*)_(?P<arch>[^_/]+)\.deb"),
                       debian_key),
            "rpm": (re.compile(r"quendral-(?P<version>[0-9][^-/]*-[^-/]+)\.(?P<arch>[^./]+)"
                               r"\.rpm"), rpm_key)}
ANY_ARCH = ("all", "noarch")


def _failure_text(result):
    """What Ansible says of a task that did not run to its end on a host."""
    said = result.get("msg") or result.get("module_stderr") or result.get("stderr") or ""
    return str(said).strip() or "no reason given"


def _best_package(family, arch, packages, table=PACKAGES):
    """The newest of the release's packages named as table names them (quendral's by default)
    for a host's family and architecture: (file, version), or None."""
    pattern, key = table[family]
    best = None
    for package in packages or []:
        match = pattern.fullmatch(os.path.basename(package))
        if match and arch and match.group("arch") in (arch, *ANY_ARCH):
            version = match.group("version")
            if best is None or key(version) > key(best[1]):
                best = (package, version)
    return best


def _answer(result, names):
    """A host's checked answer, or (status, reason) when there is none to read."""
    if not isinstance(result, dict):
        return ("unparsed", "the host's answer is not what the audit asked for: a %s"
                % type(result).__name__)
    if result.get("unreachable"):
        return ("unreachable", _failure_text(result))
    if result.get("failed") or "runs" not in result:
        return ("missing", "looking for quendral failed: %s" % _failure_text(result))
    try:
        return reading.checked_answer(result, names)
    except reading.BadAnswer as error:
        return ("unparsed", "the host's answer is not what the audit asked for: %s" % error)


def plan(result, names, packages, package_dir=""):
    """What a host needs: {"action": "run" | "install" | "missing" | "unparsed" |
    "unreachable", and for an install the "package" and its "version", otherwise the
    "reason"}. result: the probe's result on the host; packages: the release's files at the
    top of package_dir."""
    answer = _answer(result, names)
    if isinstance(answer, tuple):
        return {"action": answer[0], "reason": answer[1]}
    family, arch, installed = answer["family"], answer["arch"], answer["version"]
    best = _best_package(family, arch, packages) if family and not answer["error"] else None
    if best and (not answer["path"] or installed):
        key = PACKAGES[family][1]
        if not installed or key(installed) < key(best[1]):
            return {"action": "install", "package": best[0], "version": best[1],
                    "installed": installed or None}
    if answer["path"]:
        return {"action": "run"}
    if answer["error"]:
        reason = "quendral is not installed, and %s" % answer["error"]
    elif not family:
        reason = ("quendral is not installed, and this host has neither dpkg nor rpm with dnf:"
                  " install it by your own means")
    elif not package_dir:
        reason = "quendral is not installed and no quendral_package_dir was given"
    else:
        wanted = ("quendral_*_%s.deb" if family == "debian" else "quendral-*.%s.rpm") % arch
        reason = "quendral is not installed and %s holds no %s" % (package_dir, wanted)
    return {"action": "missing", "reason": reason}


def plans(answers, names, packages, package_dir=""):
    """{host: plan} for each host's probe result ({host: result})."""
    return {host: plan(result, names, packages, package_dir)
            for host, result in answers.items()}


def _status(reports):
    failures = {report["failure"] for report in reports}
    if failures & set(LOOKUP_FAILURES):
        return "failed"
    if "unparsed" in failures:
        return "unparsed"
    if any(trip["round_trip"] in reading.PROBLEMS
           for report in reports for trip in reading.judged(report)):
        return "warnings"
    return "ok"


def host_result(result, names, planned, install_error=None, reach=None, check_mode=False,
                dns_view=None):
    """A host's entry of fleet.json: result, its probe's last result (after an install, the
    one that followed it); planned, what plan() said before any install; install_error, why
    the install failed; reach, the plain connection's result for an unreachable host;
    dns_view, the DNS view it is compared within (see dns_view())."""
    return dict(_host_result(result, names, planned or {}, install_error, reach, check_mode),
                dns_view=dns_view)


def dns_view(value):
    """A host's quendral_dns_view as the view's name: any text, None (or nothing) for the
    default view that every host without one shares."""
    return None if value is None or value == "" else str(value)


def _host_result(result, names, planned, install_error, reach, check_mode):
    if planned.get("action") == "unreachable":
        # The plain connection's word on why: the probe's own, sent through SSH's input, is at
        # times only a broken pipe that hides SSH's error, and would make an unchanged fleet's
        # results differ from run to run.
        said = reach.get("msg") if isinstance(reach, dict) and reach.get("unreachable") else None
        return {"status": "unreachable", "reason": str(said or planned["reason"]).strip(),
                "reports": []}
    package = os.path.basename(planned.get("package") or "")
    if install_error:
        return {"status": "missing", "reason": "installing %s failed: %s" % (package,
                                                                           install_error),
                "reports": []}
    answer = _answer(result, names)
    if isinstance(answer, tuple):
        return {"status": answer[0], "reason": answer[1], "reports": []}
    entry = {"status": None, "version": answer["version"] or None, "reports": []}
    if planned.get("action") == "install" and check_mode:
        entry["pending"] = "%s would be installed (check mode)" % package
    if not answer["path"]:
        if "pending" in entry:
            reason = "quendral is not installed; %s" % entry["pending"]
        elif planned.get("action") == "install":
            reason = "quendral was not found after installing %s" % package
        else:
            reason = planned.get("reason") or plan(result, names, [])["reason"]
        return {"status": "missing", "reason": reason, "reports": []}
    if answer["error"]:
        entry["reason"] = answer["error"]
    entry["reports"] = [reading.record(run) for run in answer["runs"]]
    entry["status"] = _status(entry["reports"])
    return entry


def disagreements(hosts, names):
    """For each name asked and each DNS view, the hosts of that view that see the name
    otherwise than most of the view's hosts: by the resolver's whole entry, official names
    without regard to letter case. Views are meant to differ (split horizon), so hosts of
    different views are never compared."""
    found = []
    for name in names:
        seen = collections.defaultdict(lambda: collections.defaultdict(list))
        for host, entry in hosts.items():
            for report in entry["reports"]:
                view = reading.view(report) if report["asked"] == name else None
                if view is not None:
                    seen[entry.get("dns_view")][view].append(host)
        for dns_view_name in sorted(seen, key=lambda name: (name is not None, name)):
            views = seen[dns_view_name]
            if len(views) < 2:
                continue
            ordered = sorted(views.items(), key=lambda item: (-len(item[1]), sorted(item[1])))
            tie = len(ordered[1][1]) == len(ordered[0][1])
            others = ordered if tie else ordered[1:]
            found.append({"asked": name, "dns_view": dns_view_name,
                          "hosts": sorted(host for _, group in others for host in group),
                          "views": [_view_dict(view, group) for view, group in others],
                          "majority": None if tie else _view_dict(*ordered[0])})
    return found


def _view_dict(view, hosts):
    return {"hosts": sorted(hosts), "found": view[0], "host_name": view[1],
            "addresses": list(view[2])}


def fleet(answers, names, plans_made, after_install=None, install_errors=None, reaches=None,
          check_mode=False, dns_views=None):
    """fleet.json: every audited host's entry and the disagreements over names. answers: each
    host's probe result ({host: result}); plans_made: what plans() said of them; the others,
    for the hosts they concern: the probe's result after an install, why an install failed,
    the plain connection's result for an unreachable host, each host's quendral_dns_view (see
    host_result)."""
    after_install = after_install or {}
    install_errors = install_errors or {}
    reaches = reaches or {}
    dns_views = dns_views or {}
    entries = {host: host_result(after_install.get(host, result), names, plans_made.get(host),
                                 install_errors.get(host), reaches.get(host), check_mode,
                                 dns_view(dns_views.get(host)))
               for host, result in answers.items()}
    return {"hosts": entries, "names": list(names),
            "disagreements": disagreements(entries, names)}


def findings(result):
    """Whether the audit found anything to act on: a host that is not ok (an address that
    leads elsewhere or nowhere, a failed lookup, a host missing, unreachable or unparsed), or a
    disagreement. Several addresses of one name, in any order, are no finding."""
    return bool(result["disagreements"]) or any(
        entry["status"] != "ok" for entry in result["hosts"].values())


def failure(result, fail_on_findings=True):
    """Why the run ends with a failure of its own, or "": an empty inventory, or findings when
    asked to fail on them (fail_on_findings true or any of Ansible's spellings of it), or with
    "new", findings that the previous run did not have. When no host could be reached, nothing
    was audited: the status is Ansible's own for unreachable hosts."""
    hosts = result["hosts"]
    if not hosts:
        return "The inventory holds no host: nothing was audited. Give an inventory with -i."
    if all(entry["status"] == "unreachable" for entry in hosts.values()):
        return ""
    if fail_on_findings == "new":
        if result["changes"]["new"]:
            return ("The audit found something new since the previous run: see the summary"
                    " above, and fleet.json's changes.")
        return ""
    # The option as given: "false" from -e is text, which Python would take for true.
    if boolean(fail_on_findings, strict=True) and findings(result):
        return "The audit found something to act on: see the summary above, and fleet.json."
    return ""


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


def _unsafe(function):
    def wrapped(*arguments, **keywords):
        return wrap_var(function(*arguments, **keywords))
    return wrapped


class FilterModule:
    """plans, fleet, changes, summary, findings, failure, csv, html: called by their full names,
    zemblor.quendral.NAME."""

    def filters(self):
        return {"plans": _unsafe(plans), "fleet": _unsafe(fleet), "changes": _unsafe(changes),
                "summary": _unsafe(summary), "findings": findings, "failure": failure,
                "csv": _unsafe(to_csv), "html": _unsafe(page)}
