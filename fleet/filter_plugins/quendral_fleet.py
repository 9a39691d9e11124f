"""The fleet audit's decisions and results: what each host needs before quendral can run, and
the hosts' records gathered into fleet.json, fleet.csv and the summary."""
import collections
import csv
import io
import json
import os
import re
import sys

# Ansible loads each plugin file as a module of its own; the report's reader is found beside
# this file, so that there is one reader for the playbook and the tests alike.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quendral_report import parse_report  # noqa: E402

try:
    # Names and reports come from the hosts: marked unsafe, so that Ansible never templates
    # a "{{" that a hosts file or a resolver put in them.
    from ansible.utils.unsafe_proxy import wrap_var
except ImportError:  # outside Ansible, in the unit tests
    def wrap_var(value):
        return value

STATUSES = ("ok", "warnings", "failed", "unreachable", "missing", "unparsed")
VERDICTS = ("ok", "mismatched-name", "unresolved-name", "unresolved-address")
LOOKUP_FAILURES = ("not-found", "relookup-failed", "timed-out")
PACKAGE = re.compile(r"quendral_(?P<version>[^_/]+)_(?P<arch>[^_/]+)\.deb")


def _version_key(part):
    """dpkg's order of a version's upstream or revision part: runs of non-digits compared
    character by character (~ first, then the end, letters, other characters), then runs of
    digits by value."""
    key = []
    while part:
        letters = re.match(r"[^0-9]*", part).group()
        part = part[len(letters):]
        digits = re.match(r"[0-9]*", part).group()
        part = part[len(digits):]
        key.append(tuple((0, 0) if c == "~" else (2, ord(c)) if c.isalpha() else (3, ord(c))
                         for c in letters) + ((1, 0),))
        key.append(int(digits or 0))
    # The end of a part sorts before anything but ~, whatever the other part goes on with.
    return key + [((1, 0),)]


def debian_version_key(version):
    """A sort key for Debian package versions (epoch, upstream version, revision)."""
    epoch, _, rest = version.rpartition(":") if ":" in version else ("0", "", version)
    upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "0")
    return (int(epoch or 0), _version_key(upstream), _version_key(revision))


def probe_facts(probe):
    """What fleet/files/run_quendral.py found on a host: {"path" (of quendral, empty when not
    found), "arch" (dpkg's, only on a Debian-family host), "package" ("installed VERSION"
    when dpkg has it), "runs": [{"item": the name asked or None, "rc", "stdout"}]}, or None
    when it did not run to its end."""
    if not probe or probe.get("rc") != 0:
        return None
    try:
        facts = json.loads(probe.get("stdout") or "")
    except ValueError:
        return None
    return facts if isinstance(facts, dict) else None


def plan(probe, package_dir, packages):
    """What a host needs: {"action": "run" | "install" | "missing" | "unreachable", "package":
    the .deb to install and its "version", or the "reason" it is missing}. probe: the first
    task's result; packages: the paths of the .deb files at the top of package_dir."""
    if not probe or probe.get("unreachable") or probe.get("skipped"):
        return {"action": "unreachable"}
    facts = probe_facts(probe)
    if facts is None:
        return {"action": "missing", "reason": "looking for quendral failed: %s" % (
            (probe.get("stderr") or probe.get("msg") or probe.get("stdout") or "").strip())}
    path, arch = facts.get("path") or "", facts.get("arch") or ""
    status, _, installed = (facts.get("package") or "").partition(" ")
    installed = installed if status == "installed" else ""
    best = None
    for package in packages or []:
        match = PACKAGE.fullmatch(os.path.basename(package))
        if match and arch and match.group("arch") in (arch, "all"):
            key = debian_version_key(match.group("version"))
            if best is None or key > best[0]:
                best = (key, package, match.group("version"))
    if arch and best and (not path or installed) and (
            not installed or debian_version_key(installed) < best[0]):
        return {"action": "install", "package": best[1], "version": best[2]}
    if path:
        return {"action": "run"}
    if not arch:
        reason = ("quendral is not installed and this host is no Debian-family system: install"
                  " it from your repositories")
    elif not package_dir:
        reason = "quendral is not installed and no quendral_package_dir was given"
    else:
        reason = "quendral is not installed and %s holds no quendral_*_%s.deb" % (package_dir,
                                                                                 arch)
    return {"action": "missing", "reason": reason}


def _record(run):
    """One run's record: {"item": the name asked or None, "rc", "stdout"}."""
    return parse_report(run.get("stdout") or "", run.get("item"), run.get("rc"))


def host_result(hostvars, package_dir=None, packages=None):
    """A host's entry of fleet.json from its variables after the audit's tasks: the first
    look (quendral_probe), and the one after an install (quendral_rerun)."""
    probe = hostvars.get("quendral_probe") or {}
    if not probe or probe.get("unreachable"):
        # The plain connection's word on why (quendral_reach): the probe's own, sent through
        # SSH's input, is at times only a broken pipe that hides SSH's error, and would make an
        # unchanged fleet's results differ from run to run.
        reach = hostvars.get("quendral_reach") or {}
        said = reach.get("msg") if reach.get("unreachable") else None
        return {"status": "unreachable",
                "reason": (said or probe.get("msg") or "the host was not reached").strip(),
                "reports": []}
    host_plan = plan(probe, package_dir, packages)
    if hostvars.get("quendral_install_error"):
        return {"status": "missing", "reason": "installing %s failed: %s" % (
            os.path.basename(host_plan.get("package", "")), hostvars["quendral_install_error"]),
            "reports": []}
    if host_plan["action"] == "missing":
        return {"status": "missing", "reason": host_plan["reason"], "reports": []}
    rerun = hostvars.get("quendral_rerun") or {}
    facts = probe_facts(rerun if rerun and not rerun.get("skipped") else probe)
    if facts is None:
        return {"status": "unparsed", "reason": "quendral's runs gave no result: %s" % (
            (rerun.get("stderr") or rerun.get("msg") or "").strip()), "reports": []}
    reports = [_record(result) for result in facts.get("runs", [])]
    if not reports:
        return {"status": "missing", "reason": "quendral was not found after the install"
                if host_plan["action"] == "install" else "quendral gave no report",
                "reports": []}
    status, _, version = (facts.get("package") or "").partition(" ")
    version = version if status == "installed" else None
    failures = {report["failure"] for report in reports}
    if failures & set(LOOKUP_FAILURES):
        status = "failed"
    elif failures & {"unparsed"}:
        status = "unparsed"
    elif any(any(report["warnings"].values()) for report in reports):
        status = "warnings"
    else:
        status = "ok"
    return {"status": status, "version": version, "reports": reports}


def _view(report):
    """What a host sees for a name, as compared across hosts; None when its run tells
    nothing sure (unparsed, stopped, or the walk cut short by a failed re-lookup)."""
    if report["failure"] == "not-found":
        return (False, None, ())
    if report["failure"] is None:
        return (True, report["host_name"],
                tuple(sorted({address["address"] for address in report["addresses"]})))
    return None


def _view_dict(view, hosts):
    return {"hosts": sorted(hosts), "found": view[0], "host_name": view[1],
            "addresses": list(view[2])}


def disagreements(hosts, names):
    """For each name asked of every host, the hosts that see it otherwise than most."""
    found = []
    for name in names:
        seen = collections.defaultdict(list)
        for host, entry in hosts.items():
            for report in entry["reports"]:
                view = _view(report) if report["asked"] == name else None
                if view is not None:
                    seen[view].append(host)
        if len(seen) < 2:
            continue
        ordered = sorted(seen.items(), key=lambda item: (-len(item[1]), sorted(item[1])))
        tie = len(ordered[1][1]) == len(ordered[0][1])
        others = ordered if tie else ordered[1:]
        found.append({"asked": name,
                      "hosts": sorted(host for _, group in others for host in group),
                      "views": [_view_dict(view, group) for view, group in others],
                      "majority": None if tie else _view_dict(*ordered[0])})
    return found


def fleet(inventory_hosts, hostvars, names, package_dir=None, packages=None):
    """fleet.json: every inventory host's entry and the disagreements over names."""
    hosts = {host: host_result(hostvars[host], package_dir, packages)
             for host in inventory_hosts}
    return {"hosts": hosts, "names": list(names or []),
            "disagreements": disagreements(hosts, names or [])}


def _asked(report):
    return "itself" if report["asked"] is None else report["asked"]


def _outcome(report):
    failure = report["failure"]
    if failure == "not-found":
        return "not found"
    if failure == "timed-out":
        return "stopped at the time limit"
    if failure == "unparsed":
        return "unparsed report (%s), kept in fleet.json" % report.get("reason")
    addresses = report["addresses"]
    problems = []
    for address in addresses:
        if address["verdict"] == "mismatched-name":
            problems.append("%s: name %s leads to %s" % (
                address["address"], address["interface_name"], address["resolves_to"]))
        elif address["verdict"] == "unresolved-name":
            problems.append("%s: name %s resolves to no address" % (
                address["address"], address["interface_name"]))
        elif address["verdict"] == "unresolved-address":
            problems.append("%s: no reverse entry" % address["address"])
    text = "%d address%s" % (len(addresses), "" if len(addresses) == 1 else "es")
    if report["host_name"] != report["asked"]:
        text = "%s, %s" % (report["host_name"], text)
    if failure == "relookup-failed":
        text += ", then the re-lookup failed"
    return text + ("; " + "; ".join(problems) if problems else
                   ", all consistent" if failure is None else "")


def _see(view, asked):
    if not view["found"]:
        return "nothing (not found)"
    text = ", ".join(view["addresses"]) or "no address"
    if view["host_name"] != asked:
        text += " (named %s)" % view["host_name"]
    return text


def _hosts_phrase(hosts):
    return ("%s sees" % hosts[0]) if len(hosts) == 1 else ("%s see" % ", ".join(hosts))


def findings(result):
    """Whether the audit found anything to act on."""
    return bool(result["disagreements"]) or any(
        entry["status"] != "ok" for entry in result["hosts"].values())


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
    verdicts = collections.Counter()
    failures = collections.Counter()
    for host in sorted(hosts):
        entry = hosts[host]
        statuses[entry["status"]] += 1
        if not entry["reports"]:
            lines.append("%-*s  %-11s %s" % (width, host, entry["status"], entry["reason"]))
        for report in entry["reports"]:
            failures[report["failure"]] += 1
            verdicts.update(address["verdict"] for address in report["addresses"])
            lines.append("%-*s  %-11s %s: %s" % (width, host, entry["status"], _asked(report),
                                                 _outcome(report)))
    lines.append("addresses: " + ", ".join("%d %s" % (verdicts[v], v) for v in VERDICTS))
    lines.append("lookups: %d complete, %d not found, %d re-lookup failed, %d timed out,"
                 " %d unparsed" % (failures[None], failures["not-found"],
                                   failures["relookup-failed"], failures["timed-out"],
                                   failures["unparsed"]))
    lines.append("hosts: " + ", ".join("%d %s" % (statuses[s], s) for s in STATUSES))
    if statuses["unreachable"] == len(hosts):
        lines.append("No host of the inventory could be reached: nothing was audited.")
    for disagreement in result["disagreements"]:
        asked = disagreement["asked"]
        majority = disagreement["majority"]
        if majority is None:
            lines.append("no majority for %s: " % asked + "; ".join(
                "%s %s" % (_hosts_phrase(view["hosts"]), _see(view, asked))
                for view in disagreement["views"]))
            continue
        count = len(majority["hosts"])
        for view in disagreement["views"]:
            lines.append("%s %s as %s; %d host%s %s" % (
                _hosts_phrase(view["hosts"]), asked, _see(view, asked), count,
                " sees" if count == 1 else "s see", _see(majority, asked)))
    lines.append("findings: %s" % ("yes" if findings(result) else "none"))
    return lines


def _cell(value):
    """A cell that a spreadsheet shows as text: a leading =, +, -, @ would start a formula."""
    value = "" if value is None else str(value)
    return "'" + value if value[:1] in ("=", "+", "-", "@", "\t", "\r") else value


def _address_cell(address):
    text = "%s %s" % (address["address"], address["verdict"])
    if address["interface_name"] is not None:
        text += " %s" % address["interface_name"]
    if address["verdict"] == "mismatched-name":
        text += " -> %s" % address["resolves_to"]
    return text


def to_csv(result):
    """fleet.csv: one row per host and name asked (one row for a host with no report)."""
    disagreeing = {(d["asked"], host) for d in result["disagreements"] for host in d["hosts"]}
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["host", "status", "report", "asked", "failure", "host_name", "aliases",
                     "addresses", "unresolved_addresses", "unresolved_names",
                     "mismatched_names", "disagrees", "reason"])
    for host in sorted(result["hosts"]):
        entry = result["hosts"][host]
        if not entry["reports"]:
            writer.writerow([_cell(v) for v in (host, entry["status"], "", "", "", "", "", "",
                                                "", "", "", "", entry.get("reason"))])
        for report in entry["reports"]:
            warnings = report["warnings"]
            writer.writerow([_cell(v) for v in (
                host, entry["status"], "itself" if report["asked"] is None else "name",
                report["asked"], report["failure"], report["host_name"],
                " ".join(report["aliases"]),
                "; ".join(_address_cell(address) for address in report["addresses"]),
                warnings["unresolved_addresses"], warnings["unresolved_names"],
                warnings["mismatched_names"],
                "yes" if (report["asked"], host) in disagreeing else "",
                report.get("reason"))])
    return out.getvalue()


def _unsafe(function):
    def wrapped(*arguments):
        return wrap_var(function(*arguments))
    return wrapped


class FilterModule:
    """quendral_plan, quendral_fleet, quendral_summary, quendral_findings, quendral_csv."""

    def filters(self):
        return {"quendral_plan": _unsafe(plan), "quendral_fleet": _unsafe(fleet),
                "quendral_summary": _unsafe(summary), "quendral_findings": findings,
                "quendral_csv": _unsafe(to_csv)}
