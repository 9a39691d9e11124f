"""The fleet audit's results on the controller: each host's entry of fleet.json from its
answers (host_result, fleet), the disagreements over names within each DNS view, the findings
and the run's own failure."""
import collections
import os

from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_reader import (
    records as reading)
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_plans import (
    checked_answer, plan)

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
        return {"status": "missing",
                "reason": "installing %s failed: %s" % (package, install_error), "reports": []}
    answer = checked_answer(result, names)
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
