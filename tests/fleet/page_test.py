"""fleet.html as the filter writes it, on small synthetic fleets: its parts and their order,
texts from hosts that hold markup, the grid's order and its cells' words, the entry's details
from each address's round trip, and the hosts' natural order shared with the summary and
fleet.csv. page_check.problems is the checker that the browser test runs on Chromium's DOM:
here it runs on the page as written, and on pages it must refuse."""
import copy
import csv
import io
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_check  # noqa: E402
import synthetic  # noqa: E402
from synthetic import q, quendral_render  # noqa: E402
from ansible_collections.zemblor.quendral.plugins.plugin_utils import (  # noqa: E402
    quendral_changes as changes, quendral_page)

TIME = "2025-03-04T05:06:07Z"


def written(result, previous="/nonexistent/fleet.json"):
    """The page of a run's result, as the playbook makes it: with the run's time and changes."""
    return q.FilterModule().filters()["html"](changes.changes(result, previous, TIME))


def grid(document):
    """{host: [each cell's summary or text, the host's own first]} in the grid's order."""
    root, _ = page_check.parse(document)
    rows = {}
    for row in root.find("section", id="grid")[0].find("tbody")[0].find("tr"):
        head = row.find("th")[0]
        host = head.children[0].strip()
        cells = []
        for cell in row.find("td"):
            summary = cell.find("summary")
            cells.append((cell.attributes["class"],
                          (summary[0] if summary else cell).text().lstrip(
                              "".join(quendral_page.SIGNS.values()))))
        rows[host] = cells
    return rows


class Page(unittest.TestCase):
    def test_texts_from_hosts_are_text_and_the_page_refers_to_nothing_outside(self):
        document = written(synthetic.hostile_fleet())
        self.assertEqual([], page_check.problems(document, ["node3", "node8"],
                                                 synthetic.HOSTILE))
        root, _ = page_check.parse(document)
        # The alias is one list item of node3's entry, in the cell of db.test.
        aliases = [item.text() for item in root.find("li")]
        self.assertEqual(1, aliases.count(synthetic.ALIAS))
        self.assertEqual([], [node.tag for node in root.walk()
                              if node.tag in ("img", "script", "svg", "iframe", "link")])
        # Nothing from a host in an attribute: every id is the page's own.
        self.assertEqual(["findings", "d1", "changes", "grid"]
                         + ["h%d" % n for n in range(1, 11)],
                         [node.attributes["id"] for node in root.walk()
                          if "id" in node.attributes])
        self.assertNotIn("<script", document)
        self.assertNotIn("<img", document)
        # The unparsed run's output shows as the characters it held.
        self.assertEqual(1, sum(synthetic.RAW in node.text() for node in root.find("pre")))

    def test_characters_that_show_nothing_are_shown_as_escapes(self):
        result = synthetic.hostile_fleet()
        result["hosts"]["node5"]["reason"] = "refused\u202e\x00\x1b[31m\ud800 by\u00a0host"
        root, _ = page_check.parse(written(result))
        self.assertIn("refused\\u202e\\x00\\x1b[31m\\ud800 by\\xa0host", root.text())

    def test_the_checker_refuses_what_the_page_must_never_hold(self):
        good = written(synthetic.hostile_fleet())
        body = good.index('<section id="grid">')
        cases = [
            ("an image", good[:body] + '<img src="x">' + good[body:], "a <img> element"),
            ("an event handler", good.replace('<tr id="h1">', '<tr id="h1" onclick="x()">'),
             "an event handler: <tr onclick='x()'>"),
            ("a link out of the file", good[:body] + '<a href="fleet.json">json</a>'
             + good[body:], "<a href='fleet.json'>: not a value the page makes"),
            ("a fragment of a host's name", good.replace('<tr id="h1">', '<tr id="node3">'),
             "<tr id='node3'>: not a value the page makes"),
            ("a link to no part of the page", good.replace('href="#h1"', 'href="#h99"'),
             "a link to no part of the page: '#h99'"),
            ("no policy", good.replace("Content-Security-Policy", "X-Nothing"),
             "not one Content-Security-Policy of default-src 'none': []"),
            ("the alias as markup", good.replace("&lt;img src=x onerror=alert(1)&gt;",
                                                 "<b>alias</b>"), "a <b> element"),
            ("a script by its hash", good.replace("</head>", "<script>1</script></head>"),
             "a <script> element"),
        ]
        for what, document, problem in cases:
            with self.subTest(what):
                self.assertIn(problem, page_check.problems(document, ["node3"],
                                                           [synthetic.REASON]))
        self.assertEqual(["the findings do not name node2 among the hosts that disagree",
                          "'nowhere' does not show as text"],
                         page_check.problems(good, ["node2"], ["nowhere"]))

    def test_the_style_is_the_one_the_policy_allows(self):
        document = written(synthetic.hostile_fleet())
        root, _ = page_check.parse(document)
        styles = root.find("style")
        self.assertEqual([quendral_page.STYLE], [style.text() for style in styles])
        policy = root.find("meta", **{"http-equiv": "Content-Security-Policy"})[0]
        import base64
        import hashlib
        self.assertIn("style-src 'sha256-%s'" % base64.b64encode(hashlib.sha256(
            quendral_page.STYLE.encode()).digest()).decode(), policy.attributes["content"])
        self.assertIn("@media print", quendral_page.STYLE)

    def test_findings_come_first_then_the_changes_then_the_grid(self):
        document = written(synthetic.hostile_fleet())
        root, _ = page_check.parse(document)
        findings = root.find("section", id="findings")[0]
        # Each group of odd hosts and what it sees, beside what most hosts see.
        self.assertEqual(["Most hosts (6) see 192.0.2.50."],
                         [p.text() for p in findings.find("p") if p.text().startswith("Most")])
        self.assertEqual([["node3", "192.0.2.99"], ["node8", "nothing (not found)"]],
                         [[cell.text() for cell in row.find("td")]
                          for row in findings.find("table")[0].find("tbody")[0].find("tr")])
        # The hosts with problems by status, each with its reason, linked to its row.
        self.assertEqual(["node8: db.test: not found",
                          "node12: db.test: unparsed (the header line is cut off)",
                          "node5: " + synthetic.REASON,
                          "node7: itself: 192.0.2.7 unresolved-address"],
                         [item.text() for item in findings.find("ul")[0].parent.find("li")])
        links = {a.text(): a.attributes["href"] for a in findings.find("a")}
        rows = {row.children[0].children[0].strip(): "#" + row.attributes["id"]
                for row in root.find("tr") if row.attributes.get("id")}
        self.assertEqual({"node3", "node5", "node7", "node8", "node12"}, set(links))
        self.assertEqual({host: rows[host] for host in links}, links)
        self.assertEqual("No previous run to compare with: every finding above is new.",
                         root.find("section", id="changes")[0].find("p")[0].text())

    def test_the_grid_puts_hosts_with_problems_first_in_natural_order(self):
        rows = grid(written(synthetic.hostile_fleet()))
        self.assertEqual(["node3", "node5", "node7", "node8", "node12", synthetic.HOST,
                          "node1", "node2", "node9", "node10"], list(rows))
        self.assertEqual({
            "node3": [("ok", "ok, 1 address"), ("odd", "disagrees, 1 address")],
            "node5": [("gone", synthetic.REASON)],
            "node7": [("warn", "1 no reverse entry, 1 address"), ("ok", "ok, 1 address")],
            "node8": [("ok", "ok, 1 address"), ("bad", "disagrees, not found")],
            "node12": [("ok", "ok, 1 address"), ("bad", "unparsed")],
            "node1": [("ok", "ok, 1 address"), ("ok", "ok, 1 address")],
        }, {host: rows[host] for host in ("node3", "node5", "node7", "node8", "node12",
                                          "node1")})

    def test_each_address_with_its_round_trip_and_the_dns_view(self):
        result = synthetic.hostile_fleet()
        db = result["hosts"]["node3"]["reports"][1]
        # As main's reader gives them: every address of the entry judged, in the entry's order.
        db["entry"]["addresses"] = ["192.0.2.99", "192.0.2.98"]
        db["entry"]["round_trips"] = [
            {"address": "192.0.2.99", "interface_name": "db.test",
             "resolves_to": ["192.0.2.99"], "round_trip": "confirmed"},
            {"address": "192.0.2.98", "interface_name": "old.test",
             "resolves_to": ["192.0.2.9", "192.0.2.8"], "round_trip": "elsewhere"}]
        for host, entry in result["hosts"].items():
            entry["dns_view"] = "inside" if host == "node3" else None
        result["disagreements"][0]["dns_view"] = "inside"
        root, _ = page_check.parse(written(result))
        cell = root.find("tr", id="h1")[0].find("td")[1]
        self.assertEqual("warn", cell.attributes["class"])
        self.assertEqual(["192.0.2.99 confirmed (db.test)",
                          "192.0.2.98 elsewhere: old.test leads to 192.0.2.9, 192.0.2.8"],
                         [item.text() for item in cell.find("dd")[2].find("li")])
        self.assertEqual("!disagrees, 1 leads elsewhere, 2 addresses",
                         cell.find("summary")[0].text())
        self.assertEqual("db.test in DNS view inside", root.find("h4")[0].text())
        self.assertEqual("DNS view inside", root.find("tr", id="h1")[0].find("div")[0].text())

    def test_a_rotating_name_shows_every_address_of_its_entry(self):
        lb = synthetic.entry("lb.test", "192.0.2.80", "192.0.2.81", "192.0.2.82")
        rotating = synthetic.run("lb.test", synthetic.report("lb.test", [
            ("192.0.2.81", synthetic.first_is("lb.test", "192.0.2.80")),
            ("192.0.2.81", synthetic.first_is("lb.test", "192.0.2.82")),
            ("192.0.2.80", synthetic.ok("lb.test"))]), entry=lb, names={"lb.test": lb})
        result = synthetic.audit({"a": synthetic.answer(runs=[synthetic.OWN, rotating])},
                                 names=["lb.test"])
        older = copy.deepcopy(result)
        # fleet.json of a reader that judged only the report's lines, a sample of the entry.
        del older["hosts"]["a"]["reports"][1]["entry"]["round_trips"]
        for what, found, lines in (
                ("every address judged", result, ["192.0.2.80 confirmed (lb.test)",
                                                  "192.0.2.81 confirmed (lb.test)",
                                                  "192.0.2.82 confirmed (lb.test)"]),
                ("the printed lines", older, ["192.0.2.81 confirmed-not-first (lb.test)",
                                              "192.0.2.80 confirmed (lb.test)",
                                              "192.0.2.82 not printed in the report"])):
            with self.subTest(what):
                root, _ = page_check.parse(written(found))
                cell = root.find("tr", id="h1")[0].find("td")[1]
                self.assertEqual(("ok", "\u2713ok, 3 addresses"),
                                 (cell.attributes["class"], cell.find("summary")[0].text()))
                self.assertEqual(lines, [item.text() for item in cell.find("dd")[2].find("li")])

    def test_the_changes_since_the_previous_run(self):
        result = changes.changes(synthetic.hostile_fleet(), "/nonexistent", TIME)
        result["changes"] = {"since": "2025-03-03T05:06:07Z", "new": result["changes"]["new"][:1],
                             "resolved": [{"kind": "host", "host": "gone<b>1</b>",
                                           "status": "warnings", "reason": "itself: x"}]}
        document = q.FilterModule().filters()["html"](result)
        self.assertEqual([], page_check.problems(document, ["node3"], ["gone<b>1</b>"]))
        section = page_check.parse(document)[0].find("section", id="changes")[0]
        self.assertEqual(["Since the run of 2025-03-03T05:06:07Z:", "New: 1", "Resolved: 1"],
                         [node.text() for node in section.walk() if node.tag in ("p", "h3")])
        self.assertEqual(["!node3 sees db.test as 192.0.2.99",
                          "\u2713gone<b>1</b> warnings: itself: x"],
                         [item.text() for item in section.find("li")])
        # A host of the grid is linked to its row; one that left the fleet is only named.
        self.assertEqual(["#h1"], [a.attributes["href"] for a in section.find("a")])

    def test_an_empty_inventory_and_a_fleet_without_findings(self):
        for what, result in (("empty", synthetic.audit({})),
                             ("healthy", synthetic.audit({"a": synthetic.healthy(),
                                                          "b": synthetic.healthy()}))):
            with self.subTest(what):
                document = written(result)
                self.assertEqual([], page_check.problems(document))
                findings = page_check.parse(document)[0].find("section", id="findings")[0]
                self.assertEqual(["None: every host sees each name as most hosts do.",
                                  "None: every host is ok."],
                                 [p.text() for p in findings.find("p")])


class NaturalOrder(unittest.TestCase):
    HOSTS = ["node10", "web2", "node2", "Node3", "node1", "web10", "db", "node02", "9" * 5000,
             "8" * 5000]
    ORDER = ["8" * 5000, "9" * 5000, "db", "node1", "node02", "node2", "Node3", "node10", "web2",
             "web10"]

    def test_one_order_for_the_summary_the_csv_and_the_page(self):
        self.assertEqual(self.ORDER, sorted(self.HOSTS, key=changes.natural_key))
        result = synthetic.audit({host: synthetic.answer(runs=[synthetic.OWN])
                                  for host in self.HOSTS}, names=[])
        summary = [line.split()[0]
                   for line in quendral_render.summary(result)[1:len(self.HOSTS) + 1]]
        rows = [row[0] for row in csv.reader(io.StringIO(quendral_render.to_csv(result)))][1:]
        self.assertEqual((self.ORDER, self.ORDER, self.ORDER),
                         (summary, rows, list(grid(written(copy.deepcopy(result))))))


if __name__ == "__main__":
    unittest.main(verbosity=2)
