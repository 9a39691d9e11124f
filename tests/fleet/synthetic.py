"""Synthetic fleets for the tests of the page and of the changes since a run, and for the page's
benchmark: results as the fleet filter makes them from hosts' answers (fleet_results_test's
fixtures), some with texts that a compromised host could send."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fleet_results_test as base  # noqa: E402
from fleet_results_test import (  # noqa: E402,F401
    BANNER, OWN, answer, audit, entry, first_is, healthy, ok, q, quendral_plans, quendral_render,
    quendral_results, report, run, sees)

# Texts from hosts that must show as these characters and make no element or attribute.
ALIAS = "<img src=x onerror=alert(1)>"
REASON = "</td></tr><script>alert(2)</script>"
RAW = "<script>alert(3)</script><a href=\"http://192.0.2.66/\">x</a>"
HOST = "\"><svg onload=alert(4)>"  # an inventory name, which the page treats as text as well
HOSTILE = (ALIAS, REASON, RAW, HOST, "{{7*7}}")


def odd_alias_run():
    """db.test as a stale hosts file line gives it: another address, and aliases."""
    return run("db.test", report("db.test", [("192.0.2.99", ok("db.test"))]),
               entry=entry("db.test", "192.0.2.99", aliases=[ALIAS, "{{7*7}}"]))


def no_reverse_entry():
    return run(None, report(None, [("192.0.2.7", "<Unknown>")]),
               entry=entry("n1.test", "192.0.2.7", trips={"192.0.2.7": (None, [])}))


def not_found():
    return run("db.test", BANNER + "n1 looking up host info for db.test\nFailed to Lookup host"
               " entry for db.test\n")


def hostile_fleet():
    """Hosts in an order that sorts otherwise as text (node10 before node2): node3 sees db.test
    otherwise than most through a hosts file line with hostile aliases, node7's address has no
    reverse entry, node12's report is no report and holds markup, node5 is unreachable with
    markup in its reason, node8 does not find db.test at all."""
    return audit({
        "node10": healthy(), "node2": healthy(), "node1": healthy(), HOST: healthy(),
        "node3": answer(runs=[OWN, odd_alias_run()]),
        "node7": answer(runs=[no_reverse_entry(), sees("192.0.2.50")]),
        "node12": answer(runs=[OWN, run("db.test", BANNER + RAW)]),
        "node5": {"unreachable": True, "msg": REASON},
        "node8": answer(runs=[OWN, not_found()]),
        "node9": healthy(),
    })


def big_fleet(hosts=1000, names=5):
    """A fleet of this many hosts, each asked for this many names of three addresses: most see
    them alike; every 50th host pins one name to one address, every 40th has an address without
    a reverse entry, every 100th is unreachable."""
    asked = ["name%d.test" % number for number in range(names)]
    three = ["198.51.100.%d" % n for n in (10, 11, 12)]
    answers = {}
    for number in range(hosts):
        host = "node%d" % number
        if number % 100 == 99:
            answers[host] = {"unreachable": True, "msg": "ssh: connect to host %s port 22:"
                             " Connection refused" % host}
            continue
        own = no_reverse_entry() if number % 40 == 39 else OWN
        runs = [own]
        for index, name in enumerate(asked):
            addresses = three[:1] if number % 50 == 49 and index == 0 else three
            found = entry(name, *addresses)
            lines = [(three[0], ok(name))] + [(address, first_is(name, three[0]))
                                              for address in addresses[1:]]
            runs.append(run(name, report(name, lines), entry=found, names={name: found}))
        answers[host] = answer(runs=runs)
    plans = quendral_plans.plans(answers, asked, base.PACKAGES, "/dist")
    return quendral_results.fleet(answers, asked, plans)
