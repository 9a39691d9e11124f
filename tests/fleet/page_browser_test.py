"""fleet.html in a real browser: Chromium, headless, loads the page of a synthetic fleet whose
hosts send markup, and page_check's checks run on the document it built and on what its
security policy blocked. A page with an image and an event handler slipped in must fail the
same checks, so that they can. Skipped (77) when Chromium is not installed."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402
import page_check  # noqa: E402
import synthetic  # noqa: E402
from ansible_collections.zemblor.quendral.plugins.plugin_utils import (  # noqa: E402
    quendral_changes, quendral_page)


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="page-browser-")
        cls.page = os.path.join(cls.folder.name, "fleet.html")
        result = quendral_changes.changes(synthetic.hostile_fleet(), cls.page + ".none",
                                          "2025-03-04T05:06:07Z")
        cls.document = quendral_page.page(result)
        with open(cls.page, "w") as f:
            f.write(cls.document)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_the_page_as_chromium_builds_it(self):
        self.assertEqual([], page_check.check(self.page, ["node3", "node8"], synthetic.HOSTILE))
        dom, blocked = page_check.dump_dom(self.page)
        root, _ = page_check.parse(dom)
        self.assertEqual(10, len(root.find("section", id="grid")[0].find("tbody")[0]
                                 .find("tr")))
        self.assertEqual([synthetic.ALIAS, "{{7*7}}"],
                         [item.text() for item in root.find("tr", id="h1")[0].find("li")
                          if item.text() in synthetic.HOSTILE])

    def test_the_checks_fail_on_a_page_that_loads_or_runs_anything(self):
        bad = os.path.join(self.folder.name, "bad.html")
        with open(bad, "w") as f:
            f.write(self.document.replace(
                "</header>", '<img src="http://192.0.2.1/x.png" onerror="alert(1)"></header>'))
        found = page_check.check(bad, ["node3"])
        self.assertEqual(1, sum(problem.startswith("blocked by the page's own policy: ")
                                and "192.0.2.1/x.png" in problem for problem in found), found)
        self.assertIn("a <img> element", found)
        self.assertIn("an event handler: <img onerror='alert(1)'>", found)

    def test_a_screenshot(self):
        shot = os.path.join(self.folder.name, "fleet.png")
        page_check.screenshot(self.page, shot, "1000,700")
        with open(shot, "rb") as f:
            self.assertEqual(b"\x89PNG\r\n\x1a\n", f.read(8))


if __name__ == "__main__":
    try:
        page_check.chromium()
    except page_check.Missing as error:
        harness.skip(str(error))
    harness.main()
