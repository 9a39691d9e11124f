"""fleet.html: the audit's results as one page that a person reads. The findings first (each
disagreement, the hosts with problems, what changed since the previous run), then a grid of
every host and name asked, whose cells open on the entry's details.

The page refers to nothing outside itself, runs no script, and its Content-Security-Policy
allows its own style element only (by hash), so that it opens alike from a file, a static
server or a mail attachment. Every text from a host (names, aliases, reasons, output) may be
hostile: it is escaped, its invisible characters shown as \\xNN or \\uNNNN, and it goes into
element text only, never into an attribute; ids and fragments are made here (h1, d1)."""
import base64
import collections
import hashlib
import html

from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_changes import (
    FAILURES, finding_text, host_reason, natural_key, problem_trips, seen_text)

# The hosts with problems, by status, in this order; and each status's colour.
PROBLEM_STATUSES = ("failed", "unparsed", "unreachable", "missing", "warnings")
STATUS_CLASS = {"ok": "ok", "warnings": "warn", "failed": "bad", "unparsed": "bad",
                "unreachable": "gone", "missing": "gone"}
# Each cell's colour has words and a sign beside it: a page printed in black and white, or
# read by someone who does not tell these colours apart, says the same.
SIGNS = {"ok": "\u2713", "warn": "!", "bad": "\u2717", "gone": "\u2013", "odd": "\u2260"}
TRIP_WORDS = {"elsewhere": "leads elsewhere", "unresolved-name": "name resolves nowhere",
              "unresolved-address": "no reverse entry"}
RAW_SHOWN = 4096  # characters of a run's output on the page; fleet.json keeps up to 1 MiB

STYLE = """
:root{color-scheme:light;font:13px/1.35 system-ui,-apple-system,"Segoe UI",sans-serif;
color:#1b1b1b;background:#fff}
body{margin:0 1rem 2rem}
h1{font-size:1.35rem;margin:.8rem 0 .2rem}
h2{font-size:1.1rem;margin:1.6rem 0 .4rem;border-bottom:1px solid #bbb}
h3{font-size:1rem;margin:1rem 0 .3rem}
h4{font-size:.95rem;margin:.8rem 0 .2rem}
p,ul{margin:.3rem 0}
nav a{margin-right:1.2rem}
a{color:#0b4f9c}
.counts{display:flex;flex-wrap:wrap;gap:.35rem;padding:0;list-style:none}
.counts li{padding:.1rem .55rem;border:1px solid #aaa;border-radius:.8rem}
.ok{background:#e2f3e5;border-color:#79b884}
.warn{background:#fff1c2;border-color:#d9b23c}
.bad{background:#fbd9d9;border-color:#d06464}
.gone{background:#e4e6e9;border-color:#9aa0a6}
.odd{background:#ebe2fb;border-color:#9878d0}
.sign{display:inline-block;width:1em;font-weight:bold}
.st{padding:0 .35rem;border:1px solid;border-radius:.6rem;font-size:.9em}
table.views{border-collapse:collapse;margin:.3rem 0}
table.views th,table.views td{border:1px solid #ccc;padding:2px 8px;text-align:left;
vertical-align:top}
#grid table{border-collapse:separate;border-spacing:0}
#grid th,#grid td{border-bottom:1px solid #d6d6d6;border-right:1px solid #ececec;
padding:1px 6px;text-align:left;vertical-align:top;max-width:30em}
#grid thead th{position:sticky;top:0;z-index:2;background:#f2f2f2;
border-bottom:2px solid #888}
#grid tbody th{position:sticky;left:0;z-index:1;background:#fff;white-space:nowrap}
#grid td.gone{white-space:normal}
summary{cursor:pointer;white-space:nowrap}
details[open]{padding-bottom:.3rem}
dl{margin:.2rem 0;display:grid;grid-template-columns:max-content auto;gap:0 .6rem}
dt{font-weight:600}
dd{margin:0;overflow-wrap:anywhere}
dd ul{padding-left:1.1rem}
pre{white-space:pre-wrap;overflow-wrap:anywhere;max-height:16em;overflow:auto;margin:.2rem 0;
background:#f5f5f5;padding:.3rem}
.note{font-size:.9em;color:#444;white-space:normal}
@media print{
nav{display:none}
body{margin:0;font-size:8.5pt}
#grid thead th,#grid tbody th{position:static}
tr,li,table.views{break-inside:avoid}
h2,h3,h4{break-after:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
a{color:inherit;text-decoration:none}
}
"""
# The one thing the page may load: its own style element, named by its hash.
CSP = ("default-src 'none'; style-src 'sha256-%s'; base-uri 'none'; form-action 'none'"
       % base64.b64encode(hashlib.sha256(STYLE.encode()).digest()).decode())


def text(value, keep=""):
    """A host's text as element text: escaped, and every character that shows nothing
    (controls, bidirectional overrides, zero widths, lone surrogates) shown as its escape,
    those in keep aside."""
    value = "" if value is None else str(value)
    if not value.isprintable():
        value = "".join(c if c.isprintable() or c in keep else
                        "\\x%02x" % ord(c) if ord(c) < 0x100 else "\\u%04x" % ord(c)
                        for c in value)
    return html.escape(value, quote=True)


def _plural(count, word):
    return "%d %s%s" % (count, word, "" if count == 1 else "es" if word.endswith("s") else "s")


def _sign(kind):
    return '<span class="sign" aria-hidden="true">%s</span>' % SIGNS[kind]


def _status(status):
    kind = STATUS_CLASS.get(status, "bad")
    return '<span class="st %s">%s%s</span>' % (kind, _sign(kind), text(status))


class _Page:
    def __init__(self, result):
        self.result = result
        self.hosts = result["hosts"]
        self.names = list(result["names"])
        self.disagreements = result["disagreements"]
        # (name asked, host) -> (its disagreement, the view it is in)
        self.odd = {}
        for disagreement in self.disagreements:
            for view in disagreement["views"]:
                for host in view["hosts"]:
                    self.odd[(disagreement["asked"], host)] = (disagreement, view)
        self.views_shown = any(d.get("dns_view") is not None for d in self.disagreements) or any(
            entry.get("dns_view") is not None for entry in self.hosts.values())
        troubled = {host for (_, host) in self.odd}
        troubled |= {host for host, entry in self.hosts.items() if entry["status"] != "ok"}
        self.order = sorted(self.hosts, key=lambda host: (host not in troubled,
                                                          natural_key(host)))
        self.ids = {host: "h%d" % number for number, host in enumerate(self.order, start=1)}

    def link(self, host):
        """A host's name, linked to its row when the grid has it."""
        if host in self.ids:
            return '<a href="#%s">%s</a>' % (self.ids[host], text(host))
        return text(host)

    def page(self):
        out = ['<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
               '<meta http-equiv="Content-Security-Policy" content="%s">\n'
               '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
               '<title>Quendral fleet audit%s</title>\n<style>%s</style>\n</head>\n<body>\n'
               % (CSP, text(": " + self.result["time"]) if self.result.get("time") else "",
                  STYLE)]
        out += self.header()
        out += self.findings()
        out += self.changes()
        out += self.grid()
        out.append("</body>\n</html>\n")
        return "".join(out)

    def header(self):
        statuses = collections.Counter(entry["status"] for entry in self.hosts.values())
        out = ["<header>\n<h1>Quendral fleet audit</h1>\n<p>%s, asked for %s%s.</p>\n"
               % (_plural(len(self.hosts), "host"),
                  ", ".join(["itself"] + [text(name) for name in self.names]),
                  text(", run at " + self.result["time"]) if self.result.get("time") else ""),
               '<ul class="counts">']
        for status in ("ok",) + PROBLEM_STATUSES:
            if statuses[status] or status == "ok":
                kind = STATUS_CLASS[status]
                out.append('<li class="%s">%s%d %s</li>' % (kind, _sign(kind), statuses[status],
                                                            status))
        odd = {host for (_, host) in self.odd}
        kind = "odd" if odd else "ok"
        out.append('<li class="%s">%s%s</li>' % (kind, _sign(kind), "%s %s otherwise than most"
                                                 % (_plural(len(odd), "host"), "sees a name"
                                                    if len(odd) == 1 else "see names")
                                                 if odd else "every host sees each name as"
                                                 " most do"))
        changes = self.result.get("changes")
        if changes is not None and changes["since"] is not None:
            out.append('<li class="%s">%s%d new, %d resolved since the previous run</li>' % (
                "warn" if changes["new"] else "ok", _sign("warn" if changes["new"] else "ok"),
                len(changes["new"]), len(changes["resolved"])))
        out.append("</ul>\n<nav><a href=\"#findings\">Findings</a><a href=\"#changes\">Changes"
                   "</a><a href=\"#grid\">Every host</a></nav>\n</header>\n")
        return out

    def findings(self):
        out = ['<section id="findings">\n<h2>Findings</h2>\n<h3>Names that hosts see otherwise'
               ' than most</h3>\n']
        if not self.disagreements:
            out.append("<p>None: every host sees each name as most hosts do.</p>\n")
        for number, disagreement in enumerate(self.disagreements, start=1):
            asked = disagreement["asked"]
            view = disagreement.get("dns_view")
            out.append('<h4 id="d%d">%s%s</h4>\n' % (
                number, text(asked), (" in DNS view %s" % text(view) if view is not None
                                      else " in the default DNS view")
                if self.views_shown else ""))
            majority = disagreement["majority"]
            if majority is None:
                out.append("<p>No majority: the hosts split evenly.</p>\n")
            else:
                out.append("<p>Most hosts (%d) see %s.</p>\n" % (
                    len(majority["hosts"]), text(seen_text(majority, asked))))
            out.append('<table class="views">\n<thead><tr><th>host</th><th>sees</th></tr>'
                       '</thead>\n<tbody>\n')
            for group in disagreement["views"]:
                out.append('<tr class="odd"><td>%s</td><td>%s</td></tr>\n' % (
                    ", ".join(self.link(host) for host in sorted(group["hosts"],
                                                                 key=natural_key)),
                    text(seen_text(group, asked))))
            out.append("</tbody>\n</table>\n")
        out.append("<h3>Hosts with problems</h3>\n")
        troubled = [host for host in self.order if self.hosts[host]["status"] != "ok"]
        if not troubled:
            out.append("<p>None: every host is ok.</p>\n")
        for status in PROBLEM_STATUSES + tuple(sorted(
                {self.hosts[host]["status"] for host in troubled} - set(PROBLEM_STATUSES))):
            group = sorted((host for host in troubled if self.hosts[host]["status"] == status),
                           key=natural_key)
            if not group:
                continue
            out.append("<p>%s %s</p>\n<ul>\n" % (_status(status), _plural(len(group), "host")))
            for host in group:
                reason = host_reason(self.hosts[host])
                out.append("<li>%s: %s</li>\n" % (self.link(host), text(reason)))
            out.append("</ul>\n")
        out.append("</section>\n")
        return out

    def changes(self):
        out = ['<section id="changes">\n<h2>Changes since the previous run</h2>\n']
        changes = self.result.get("changes")
        if changes is None:
            out.append("<p>Not compared with any previous run.</p>\n")
        elif changes["since"] is None:
            out.append("<p>No previous run to compare with%s: every finding above is new."
                       "</p>\n" % (text(" (%s)" % changes["reason"]) if changes.get("reason")
                                   else ""))
        else:
            out.append("<p>Since the run of %s:</p>\n" % text(changes["since"]))
            for title, kind, found in (("New", "warn", changes["new"]),
                                       ("Resolved", "ok", changes["resolved"])):
                out.append("<h3>%s: %d</h3>\n" % (title, len(found)))
                if found:
                    out.append("<ul>\n")
                    for finding in found:
                        rest = finding_text(finding)[len(finding["host"]):]
                        out.append('<li>%s%s%s</li>\n' % (_sign(kind), self.link(
                            finding["host"]), text(rest)))
                    out.append("</ul>\n")
        out.append("</section>\n")
        return out

    def grid(self):
        out = ['<section id="grid">\n<h2>Every host</h2>\n<p>Hosts with problems first. Open a'
               " cell for the entry: its official name, aliases and each address's round trip."
               "</p>\n<table>\n<thead><tr><th>host</th><th>itself</th>"]
        out += ["<th>%s</th>" % text(name) for name in self.names]
        out.append("</tr></thead>\n<tbody>\n")
        for host in self.order:
            out.append(self.row(host))
        out.append("</tbody>\n</table>\n</section>\n")
        return out

    def row(self, host):
        entry = self.hosts[host]
        notes = [entry.get(key) for key in ("reason", "pending") if entry.get(key)]
        head = '<tr id="%s"><th scope="row">%s %s' % (
            self.ids[host], text(host), _status(entry["status"]))
        if entry.get("version"):
            head += ' <span class="note">%s</span>' % text(entry["version"])
        if entry.get("dns_view") is not None:
            head += '<div class="note">DNS view %s</div>' % text(entry["dns_view"])
        if not entry["reports"]:
            kind = STATUS_CLASS.get(entry["status"], "bad")
            return '%s</th><td class="%s" colspan="%d">%s%s</td></tr>\n' % (
                head, kind, len(self.names) + 1, _sign(kind),
                text("; ".join(notes) or entry["status"]))
        head += "".join('<div class="note">%s</div>' % text(note) for note in notes)
        reports = {report["asked"]: report for report in entry["reports"]}
        cells = [self.cell(host, reports.get(asked)) for asked in [None] + self.names]
        return "%s</th>%s</tr>\n" % (head, "".join(cells))

    def cell(self, host, report):
        if report is None:
            return '<td class="gone">%snot asked</td>' % _sign("gone")
        failure = report["failure"]
        odd = self.odd.get((report["asked"], host))
        entry = report.get("entry")
        words = []
        if odd:
            words.append("disagrees")
        if failure in FAILURES:
            kind = "bad"
            words.append(FAILURES[failure])
        else:
            trips = collections.Counter(trip["round_trip"] for trip in problem_trips(report))
            kind = "warn" if trips else "odd" if odd else "ok"
            words += ["%d %s" % (trips[trip], said) for trip, said in TRIP_WORDS.items()
                      if trips[trip]]
            if not words:
                words.append("ok")
        shown = entry["addresses"] if entry else [a["address"] for a in report["addresses"]]
        if entry or report["addresses"]:
            words.append(_plural(len(set(shown)), "address"))
        summary = "%s%s" % (_sign(kind), text(", ".join(words)))
        return '<td class="%s"><details><summary>%s</summary>%s</details></td>' % (
            kind, summary, self.details(report, odd))

    def details(self, report, odd):
        entry = report.get("entry")
        source = entry if entry else report
        out = ["<dl>"]
        if report["asked"] is None and report.get("computer"):
            out.append("<dt>computer</dt><dd>%s</dd>" % text(report["computer"]))
        if entry is None and report["failure"] is None:
            out.append("<dt>entry</dt><dd>%s</dd>" % text(
                "unknown: %s; as the report printed it" % report["entry_error"]
                if report.get("entry_error") else "as the report printed it"))
        if source.get("host_name") is not None:
            out.append("<dt>official name</dt><dd>%s</dd>" % text(source["host_name"]))
            out.append("<dt>aliases</dt><dd>%s</dd>" % (
                "<ul>%s</ul>" % "".join("<li>%s</li>" % text(alias)
                                        for alias in source["aliases"])
                if source.get("aliases") else "none"))
        trips = self.trips(report)
        if trips:
            out.append("<dt>addresses</dt><dd><ul>%s</ul></dd>" % "".join(
                "<li>%s</li>" % text(line) for line in trips))
        if odd:
            majority = odd[0]["majority"]
            out.append("<dt>most hosts see</dt><dd>%s</dd>" % (
                text(seen_text(majority, report["asked"])) if majority
                else "no majority: the hosts split evenly"))
        if report.get("reason"):
            out.append("<dt>reason</dt><dd>%s</dd>" % text(report["reason"]))
        if report.get("raw"):
            raw = report["raw"]
            out.append("<dt>output</dt><dd><pre>%s</pre>%s</dd>" % (
                text(raw[:RAW_SHOWN], keep="\n\t"),
                " %d more characters in fleet.json" % (len(raw) - RAW_SHOWN)
                if len(raw) > RAW_SHOWN else ""))
        out.append("</dl>")
        return "".join(out)

    @staticmethod
    def trips(report):
        """Each address of the entry and its round trip, in words: from the entry's
        round_trips when it has them, else from the report's printed lines."""
        entry = report.get("entry")
        trips = entry.get("round_trips") if entry else None
        if trips is None:
            trips = list({a["address"]: a for a in report["addresses"]}.values())
        lines = []
        for trip in trips:
            name = trip.get("interface_name")
            kind = trip["round_trip"]
            if kind == "elsewhere":
                leads = trip.get("resolves_to")
                leads = ", ".join(leads) if isinstance(leads, list) else leads
                words = "elsewhere: %s leads to %s" % (name, leads or "another address")
            elif kind == "unresolved-name":
                words = "unresolved name: %s resolves to no address" % name
            elif kind == "unresolved-address":
                words = "unresolved address: no reverse entry"
            else:
                words = "%s (%s)" % (kind, name) if name else kind
            lines.append("%s %s" % (trip["address"], words))
        if entry and not entry.get("round_trips"):
            # The report's lines are a sample of the entry under rotation.
            printed = {trip["address"] for trip in trips}
            lines += ["%s not printed in the report" % address
                      for address in entry["addresses"] if address not in printed]
        return lines


def page(result):
    """fleet.html of a run's result (fleet.json's content, with its time and changes when it
    has them)."""
    return _Page(result).page()
