"""Writes a promtool test of QuendralNameDisagreement from the fleets of
tests/fleet/fleet_views.json, the table the fleet audit's disagreements are tested on too
(tests/fleet/fleet_views_test.py): each fleet's views as the hosts' series, and exactly the table's
hosts firing once the hold is over. The test loads quendral-fleet-alerts.yml alone, as the global
Prometheus of a sharded setup does.

    fleet_views_rules.py OUT    the test into the file OUT (JSON, which promtool reads as YAML)
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TABLE = os.path.join(ROOT, "tests", "fleet", "fleet_views.json")
RULES = os.path.join(ROOT, "monitoring", "quendral-fleet-alerts.yml")
ALERT = "QuendralNameDisagreement"
# The alert's hold, in minutes: nothing fires a minute before it, and the table's hosts at it.
HOLD = 15
JOB = "node"
# What an unsure host's file holds beside its failure, as another writer's file might:
# quendral-metrics writes no view there, and the rules must not count one that comes all the
# same. fleet_views_test.py gives the audit's unsure hosts the same address.
UNSURE_ADDRESS = "192.0.2.254"


def series(metric, labels):
    return "%s{%s}" % (metric, ",".join("%s=%s" % (name, json.dumps(value))
                                        for name, value in labels if value is not None))


def fleet_test(case):
    """One test group: the case's hosts' series, and the alerts expected of them."""
    hosts = case["hosts"]
    inputs = []
    sure = {}
    for host in sorted(hosts):
        dns_view = hosts[host].get("dns_view")
        for asked, seen in sorted(hosts[host]["sees"].items()):
            scope = [("instance", host), ("job", JOB), ("dns_view", dns_view)]
            failure = {"unsure": "timed-out", "not-found": "not-found"}.get(seen)
            if failure:
                inputs.append(series("quendral_report_failure", scope + [
                    ("report", "name"), ("asked", asked), ("failure", failure)]))
            view = "%s %s" % (asked, UNSURE_ADDRESS) if seen == "unsure" else seen
            inputs.append(series("quendral_name_view", scope + [("asked", asked),
                                                                ("view", view)]))
            if seen != "unsure":
                sure[host, asked] = (dns_view, seen)
    expected = []
    for disagreement in case["disagree"]:
        asked, dns_view = disagreement["asked"], disagreement["dns_view"]
        for host in disagreement["hosts"]:
            held = sure[host, asked]
            expected.append(alert(host, asked, dns_view, held[1],
                                  sum(1 for (_, name), other in sure.items()
                                      if name == asked and other == held)))
    return {"name": case["case"], "interval": "1m",
            "input_series": [{"series": one, "values": "1x%d" % (HOLD + 5)} for one in inputs],
            "alert_rule_test": [
                {"eval_time": "%dm" % (HOLD - 1), "alertname": ALERT, "exp_alerts": []},
                {"eval_time": "%dm" % HOLD, "alertname": ALERT, "exp_alerts": expected}]}


def alert(host, asked, dns_view, view, holders):
    """The alert on host, with its texts; promtool compares them whole. Their wording is held
    to in name_disagreement_test.yml: here they follow from the table's counts."""
    labels = {"severity": "warning", "instance": host, "job": JOB, "asked": asked, "view": view}
    of_view, query = "", "asked=%s" % json.dumps(asked)
    if dns_view is not None:
        labels["dns_view"] = dns_view
        of_view = " of the DNS view %s" % json.dumps(dns_view)
        query += ",dns_view=%s" % json.dumps(dns_view)
    summary = "%s does not see %s as most hosts%s do" % (
        host, asked, "" if dns_view is None else " of the DNS view %s" % dns_view)
    description = (
        "%s sees %s as \"%s\"; %d host(s)%s hold that view, fewer than hold the name's most"
        " common one, or as many as hold another. The name's views: count by (view)"
        " (quendral_name_view{%s})" % (host, asked, view, holders, of_view, query))
    return {"exp_labels": labels,
            "exp_annotations": {"summary": summary, "description": description}}


def main(arguments):
    if len(arguments) != 1:
        sys.stderr.write("usage: fleet_views_rules.py OUT\n")
        return 2
    with open(TABLE) as f:
        cases = json.load(f)["cases"]
    with open(arguments[0], "w") as f:
        json.dump({"rule_files": [RULES], "evaluation_interval": "1m",
                   "tests": [fleet_test(case) for case in cases]}, f, indent=1)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
