"""The fleet audit's disagreements over the fleets of fleet_views.json, the table that
tests/monitoring/fleet_views_rules.py turns into a promtool test of QuendralNameDisagreement: for
each fleet, the audit names exactly the hosts the alert fires on."""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import collection  # noqa: E402,F401
import fleet_results_test as results  # noqa: E402
from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_reader import (  # noqa
    records as reading)

TABLE = os.path.join(HERE, "fleet_views.json")
# What an unsure host's resolver gave: its run timed out all the same, so the entry says nothing
# sure and must not count. The same address stands in for it on the promtool side.
UNSURE_ADDRESS = "192.0.2.254"


def cases():
    with open(TABLE) as f:
        return json.load(f)["cases"]


def name_run(asked, seen, turn):
    """The probe's run of asked on a host that sees it as seen (a text of the table), with the
    entry's addresses turned by turn places, as a resolver that rotates them gives them. The
    audit asks every host every name: a host that does not ask it in the table gets no answer
    from its resolver in time, which says nothing sure either."""
    if seen is None:
        return results.run(asked, results.report(asked, [(UNSURE_ADDRESS, results.ok(asked))]),
                           entry={"error": "no answer from the resolver within 60 s"})
    if seen == "not-found":
        return results.run(asked, results.BANNER + "n1 looking up host info for %s\nFailed to"
                           " Lookup host entry for %s\n" % (asked, asked))
    if seen == "unsure":
        return results.run(asked, results.BANNER, 124,
                           entry=results.entry(asked, UNSURE_ADDRESS))
    host_name, _, addresses = seen.partition(" ")
    addresses = addresses.split(",")
    turn %= len(addresses)
    addresses = addresses[turn:] + addresses[:turn]
    text = results.report(asked, [(addresses[0], results.ok(host_name))], host_name)
    return results.run(asked, text, entry=results.entry(host_name, *addresses))


def in_order(found):
    """(asked, dns_view, hosts) of each disagreement, by name and view, the default view
    first."""
    return sorted(((d["asked"], d["dns_view"], d["hosts"]) for d in found),
                  key=lambda d: (d[0], d[1] is not None, d[1] or ""))


class FleetViews(unittest.TestCase):
    def test_the_audit_names_the_tables_hosts(self):
        for case in cases():
            with self.subTest(case["case"]):
                hosts = case["hosts"]
                names = sorted({asked for host in hosts.values() for asked in host["sees"]})
                answers = {
                    host: results.answer(runs=[results.OWN] + [
                        name_run(asked, hosts[host]["sees"].get(asked), turn)
                        for asked in names])
                    for turn, host in enumerate(sorted(hosts))}
                result = results.audit(answers, names=names, dns_views={
                    host: hosts[host].get("dns_view") for host in hosts})
                # Each host's view, as the audit reads it, is the table's text: the label the
                # promtool side gives the same host.
                seen = {(host, report["asked"]): reading.view(report)
                        for host, entry in result["hosts"].items()
                        for report in entry["reports"] if report["asked"] is not None}
                self.assertEqual(
                    {(host, asked): None if hosts[host]["sees"].get(asked, "unsure") == "unsure"
                     else hosts[host]["sees"][asked] for host in hosts for asked in names},
                    {key: view if view is None else reading.view_text(view)
                     for key, view in seen.items()})
                self.assertEqual(in_order(case["disagree"]),
                                 in_order(result["disagreements"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
