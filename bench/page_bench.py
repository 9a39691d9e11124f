"""What fleet.html and the changes since the previous run cost the controller for a large
fleet: a synthetic result of 1,000 hosts asked 5 names of 3 addresses each (tests/fleet/
synthetic.py's big_fleet), the page written and the previous fleet.json read and compared, each
timed as the median of several runs; the sizes of fleet.json and fleet.html; and once, how long
headless Chromium takes to load the page and build its document (--dump-dom, wall time).
Prints a table; asserts nothing.

page_bench.py [HOSTS [NAMES]]"""
import json
import os
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "fleet"))
import page_check  # noqa: E402
import synthetic  # noqa: E402
from ansible_collections.zemblor.quendral.plugins.plugin_utils import (  # noqa: E402
    quendral_changes, quendral_page)

RUNS = 5
TIME = "2025-03-04T05:06:07Z"


def median_seconds(function):
    times = []
    for _ in range(RUNS):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main():
    hosts = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
    names = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    result = synthetic.big_fleet(hosts, names)
    with tempfile.TemporaryDirectory(prefix="page-bench-") as folder:
        previous = os.path.join(folder, "fleet.json")
        first = quendral_changes.changes(result, previous, TIME)
        with open(previous, "w") as f:
            f.write(json.dumps(first, indent=2, sort_keys=True) + "\n")
        changes = median_seconds(lambda: quendral_changes.changes(result, previous, TIME))
        second = quendral_changes.changes(result, previous, TIME)
        page_seconds = median_seconds(lambda: quendral_page.page(second))
        page = quendral_page.page(second)
        path = os.path.join(folder, "fleet.html")
        with open(path, "w") as f:
            f.write(page)
        counts = (len(quendral_changes.findings(result)), len(second["changes"]["new"]))
        print("fleet of %d hosts, %d names of 3 addresses each: %d findings, %d new on the"
              " second run" % (hosts, names, *counts))
        print("%-46s %10s" % ("", "median s"))
        print("%-46s %10.3f" % ("changes: previous fleet.json read and compared", changes))
        print("%-46s %10.3f" % ("fleet.html written", page_seconds))
        print("fleet.json: %.2f MB; fleet.html: %.2f MB, %d cells" % (
            os.path.getsize(previous) / 1e6, len(page.encode()) / 1e6, hosts * (names + 1)))
        try:
            page_check.chromium()
        except page_check.Missing as error:
            print("Chromium: not measured (%s)" % error)
            return
        started = time.perf_counter()
        dom, blocked = page_check.dump_dom(path)
        wall = time.perf_counter() - started
        print("Chromium --dump-dom of fleet.html: %.2f s wall (start-up included), %d problems"
              " found by page_check, %d blocked by its policy" % (
                  wall, len(page_check.problems(dom)), len(blocked)))
        empty = os.path.join(folder, "empty.html")
        with open(empty, "w") as f:
            f.write("<!DOCTYPE html>\n<title>empty</title>\n")
        started = time.perf_counter()
        page_check.dump_dom(empty)
        print("Chromium --dump-dom of an empty page, its start-up alone: %.2f s wall"
              % (time.perf_counter() - started))


if __name__ == "__main__":
    main()
