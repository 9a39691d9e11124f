"""The resolver's whole entries on a host, beside quendral's reports: the entry of the name a
report asked, every distinct address of it taken round the trip (reverse lookup, then the
reverse name's whole entry), and the entries of the interface names the report printed.

The report prints one address line per address of the entry, but under rotation or random
order a line may show one address twice and another never: its lines are a sample. Taking each
address of the entry here makes the judgement the same whatever order DNS answers in. Every
lookup goes through the host's own resolver with the calls the tool uses (gethostbyname,
gethostbyaddr), never to a DNS server directly: the audit is about what applications on the
host see. One run's lookups ask each name once; they are bounded in time as a whole.
"""
from __future__ import absolute_import, division, print_function

__metaclass__ = type

import socket
import threading

from .report import escaped

_NOT_UTF8 = "the resolver's entry holds a name that is no UTF-8"


def round_trip_of(address, interface_name, resolves_to):
    """An address's round trip, from its reverse name (None: there is none) and that name's
    addresses ([]: it resolves nowhere)."""
    if interface_name is None:
        return "unresolved-address"
    if not resolves_to:
        return "unresolved-name"
    return "confirmed" if address in resolves_to else "elsewhere"


class _Unknown(Exception):
    """A lookup whose answer exists but cannot be read: the entry is unknown, not missing."""


def _printable(name):
    """A name from the resolver as the report shows it (see report.escaped), with bytes
    that are no UTF-8 as U+FFFD so that it travels as JSON."""
    return escaped(name.encode("utf-8", "surrogateescape").decode("utf-8", "replace"))


def text(data):
    """A name as text: bytes that are no UTF-8 (a resolver's Latin-1 name) as U+FFFD, so that
    it stays readable and travels as JSON."""
    return data.decode("utf-8", "replace")


class _Resolver:
    """One run's lookups, each name asked once: the entry of the name asked, the round trips
    and the printed interface names share what they find."""

    def __init__(self):
        self.found = {}

    def entry(self, name):
        """The entry for name (bytes) as the report would print its parts, or None when the
        resolver has none; _Unknown when it cannot be read."""
        if name not in self.found:
            self.found[name] = self._ask(name)
        found = self.found[name]
        if isinstance(found, _Unknown):
            raise found
        return found

    @staticmethod
    def _ask(name):
        try:
            host_name, aliases, addresses = socket.gethostbyname_ex(name)
        except UnicodeDecodeError:
            # Python will not hand over an entry holding a name that is no UTF-8 (a hosts file
            # in Latin-1): the entry exists, so it is unknown rather than missing.
            return _Unknown(_NOT_UTF8)
        except (OSError, UnicodeError, ValueError):
            return None
        return {"host_name": _printable(host_name),
                "aliases": [_printable(alias) for alias in aliases],
                "addresses": list(addresses)}

    def round_trip(self, address):
        try:
            reverse = socket.gethostbyaddr(address)[0]
        except UnicodeDecodeError:
            raise _Unknown("the resolver's reverse entry for %s holds a name that is no UTF-8"
                           % address)
        except (OSError, UnicodeError, ValueError):
            reverse = None
        resolves_to = []
        if reverse is not None:
            entry = self.entry(reverse.encode("utf-8", "surrogateescape"))
            resolves_to = entry["addresses"] if entry else []
        name = None if reverse is None else _printable(reverse)
        return {"address": address, "interface_name": name, "resolves_to": resolves_to,
                "round_trip": round_trip_of(address, name, resolves_to)}

    def whole_entry(self, name):
        """The entry for name with "round_trips": one per distinct address, in its order."""
        entry = self.entry(name)
        if entry is not None:
            entry = dict(entry, round_trips=[self.round_trip(address)
                                             for address in dict.fromkeys(entry["addresses"])])
        return entry


def lookups(asked, interface_names, limit):
    """(entry, names) for one report, all asked within limit seconds in all: the whole entry
    of asked (bytes; see _Resolver.whole_entry), and {interface name: its entry} for each of
    interface_names (bytes, keyed by their text). An entry that is unknown, or that the
    resolver did not give in time, is {"error": why}: a lookup that hangs is left behind in a
    thread of its own, which cannot keep the program from ending."""
    resolver = _Resolver()
    whole, found = [], {}
    pending = list(dict.fromkeys(interface_names))

    def known(ask, name):
        try:
            return ask(name)
        except _Unknown as unknown:
            return {"error": str(unknown)}

    def ask():
        whole.append(known(resolver.whole_entry, asked))
        for name in pending:
            found[name] = known(resolver.entry, name)

    worker = threading.Thread(target=ask, daemon=True)
    worker.start()
    worker.join(limit)
    late = {"error": "no answer from the resolver within %g s" % limit}
    return (whole[0] if whole else late,
            {text(name): found.get(name, late) for name in pending})
