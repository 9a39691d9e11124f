"""Checks of fleet.html on the document a browser built from it: Chromium, headless, loads the
file and dumps its DOM, and the checks run on that, so that what a host's text does to a real
parser is what is checked. Also the screenshot of the page.

page_check.py FILE [--disagreeing HOST]... [--hostile TEXT]... [--screenshot PNG]
exits 0 when every check passes, 1 with the problems, 77 when Chromium is not installed.
problems(document, ...) runs the same checks on any HTML text (the unit tests use it on the
page as written)."""
import argparse
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

CHROMIUM = ("chromium", "chromium-browser")
# Headless flags that work here as root, with nothing sent anywhere: no sandbox (root), no GPU,
# no QUIC, and none of the browser's own traffic (first run, updates, sync).
FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--enable-logging=stderr", "--v=0")
TIMEOUT = 120  # seconds for one load of a page of 1,000 hosts on a busy 2-core machine
# Elements the page may hold: none that loads, runs or embeds anything.
ELEMENTS = {"html", "head", "meta", "title", "style", "body", "header", "nav", "section", "h1",
            "h2", "h3", "h4", "p", "ul", "li", "a", "span", "div", "table", "thead", "tbody", "tr",
            "th", "td", "details", "summary", "dl", "dt", "dd", "pre"}
# Attributes the page may carry, and what their values may be: ids and fragments are the
# page's own (h17, d2, the sections'), never a host's text.
IDS = re.compile(r"(h|d)[0-9]+|findings|changes|grid")
ATTRIBUTES = {
    "lang": re.compile(r"en"), "charset": re.compile(r"utf-8"),
    "http-equiv": re.compile(r"Content-Security-Policy"),
    "name": re.compile(r"viewport"), "content": re.compile(r"[ -~]*"),
    "class": re.compile(r"[a-z]+( [a-z]+)*"), "id": IDS, "href": re.compile(r"#[a-z0-9]+"),
    "colspan": re.compile(r"[0-9]+"), "scope": re.compile(r"row"),
    "aria-hidden": re.compile(r"true"), "open": re.compile(r""),
}
CSP = re.compile(r"default-src 'none'; style-src 'sha256-[A-Za-z0-9+/]+=*'; base-uri 'none';"
                 r" form-action 'none'")


class Missing(Exception):
    """Chromium is not installed."""


class Node:
    def __init__(self, tag, attributes, parent):
        self.tag = tag
        self.attributes = attributes
        self.parent = parent
        self.children = []

    def text(self):
        return "".join(child if isinstance(child, str) else child.text()
                       for child in self.children)

    def walk(self):
        yield self
        for child in self.children:
            if not isinstance(child, str):
                yield from child.walk()

    def find(self, tag, **attributes):
        return [node for node in self.walk() if node.tag == tag and all(
            node.attributes.get(key) == value for key, value in attributes.items())]


VOID = {"meta", "br", "img", "link", "input", "hr", "source", "embed", "area", "base", "col",
        "param", "track", "wbr"}


class _Builder(html.parser.HTMLParser):
    """The document as a tree of Nodes, as the serialized DOM gives it (every element closed)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = Node("#document", {}, None)
        self.current = self.root
        self.doctype = None

    def handle_decl(self, decl):
        self.doctype = decl

    def handle_starttag(self, tag, attrs):
        node = Node(tag, dict(attrs), self.current)
        node.attribute_list = attrs
        self.current.children.append(node)
        if tag not in VOID:
            self.current = node

    def handle_startendtag(self, tag, attrs):
        node = Node(tag, dict(attrs), self.current)
        node.attribute_list = attrs
        self.current.children.append(node)

    def handle_endtag(self, tag):
        node = self.current
        while node is not self.root and node.tag != tag:
            node = node.parent
        if node is not self.root:
            self.current = node.parent

    def handle_data(self, data):
        self.current.children.append(data)


def parse(document):
    builder = _Builder()
    builder.feed(document)
    builder.close()
    return builder.root, builder.doctype


def problems(document, disagreeing=(), hostile=()):
    """What is wrong with the page: [] when nothing. disagreeing: hosts the findings must name
    as seeing a name otherwise than most; hostile: texts from hosts that must show as text."""
    root, doctype = parse(document)
    found = []
    if (doctype or "").lower() != "doctype html":
        found.append("no <!DOCTYPE html>: %r" % doctype)
    ids = [node.attributes["id"] for node in root.walk() if "id" in node.attributes]
    if len(ids) != len(set(ids)):
        found.append("ids used twice: %s" % sorted({i for i in ids if ids.count(i) > 1}))
    for node in root.walk():
        if node is root:
            continue
        if node.tag not in ELEMENTS:
            found.append("a <%s> element" % node.tag)
        for name, value in node.attribute_list:
            if name.startswith("on"):
                found.append("an event handler: <%s %s=%r>" % (node.tag, name, value))
            elif name not in ATTRIBUTES:
                found.append("an attribute of no use here: <%s %s=%r>" % (node.tag, name,
                                                                          value))
            elif not ATTRIBUTES[name].fullmatch(value or ""):
                found.append("<%s %s=%r>: not a value the page makes" % (node.tag, name, value))
            elif name == "href" and value[1:] not in ids:
                found.append("a link to no part of the page: %r" % value)
    policies = [node.attributes.get("content") for node in root.find("meta")
                if node.attributes.get("http-equiv") == "Content-Security-Policy"]
    head = root.find("head")
    if len(policies) != 1 or not CSP.fullmatch(policies[0] or ""):
        found.append("not one Content-Security-Policy of default-src 'none': %r" % policies)
    elif not head or head[0].find("meta", **{"http-equiv": "Content-Security-Policy"}) == []:
        found.append("the Content-Security-Policy is not in <head>")
    sections = [node.attributes.get("id") for node in root.find("section")]
    if sections != ["findings", "changes", "grid"]:
        found.append("the sections are %s, not findings, changes, grid" % sections)
    else:
        findings = root.find("section", id="findings")[0]
        named = {link.text() for table in findings.find("table") for link in table.find("a")}
        for host in disagreeing:
            if host not in named:
                found.append("the findings do not name %s among the hosts that disagree"
                             % host)
    texts = root.text()
    for text in hostile:
        if text not in texts:
            found.append("%r does not show as text" % text)
    return found


def chromium():
    for name in CHROMIUM:
        path = shutil.which(name)
        if path:
            return path
    raise Missing("chromium is not installed (Debian package chromium)")


def _run(*arguments):
    """Chromium, headless, with a profile of its own, removed after: (stdout, stderr)."""
    with tempfile.TemporaryDirectory(prefix="page-check-") as profile:
        done = subprocess.run([chromium(), *FLAGS, "--user-data-dir=" + profile, *arguments],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)
    if done.returncode != 0:
        raise RuntimeError("chromium %s exited %d: %s" % (
            " ".join(arguments), done.returncode, done.stderr.decode(errors="replace")))
    return done.stdout.decode(), done.stderr.decode(errors="replace")


def _url(path):
    return "file://" + os.path.abspath(path)


def dump_dom(path):
    """(the DOM Chromium built from the file, what the page's console said of its security
    policy: any line is something the policy blocked)."""
    dom, log = _run("--dump-dom", _url(path))
    blocked = [line for line in log.splitlines()
               if "CONSOLE" in line and "Content Security Policy" in line]
    return dom, blocked


def screenshot(path, out, size="1280,900"):
    _run("--screenshot=" + os.path.abspath(out), "--window-size=" + size,
         "--hide-scrollbars", _url(path))
    if not os.path.isfile(out):
        raise RuntimeError("chromium wrote no screenshot to %s" % out)


def check(path, disagreeing=(), hostile=()):
    """Every problem of the page at path, as Chromium built it."""
    dom, blocked = dump_dom(path)
    return ["blocked by the page's own policy: " + line for line in blocked] + problems(
        dom, disagreeing, hostile)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("page")
    parser.add_argument("--disagreeing", action="append", default=[])
    parser.add_argument("--hostile", action="append", default=[])
    parser.add_argument("--screenshot")
    options = parser.parse_args()
    try:
        found = check(options.page, options.disagreeing, options.hostile)
        if options.screenshot:
            screenshot(options.page, options.screenshot)
    except Missing as error:
        print("SKIP: %s" % error)
        return 77
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
