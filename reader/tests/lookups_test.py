"""The resolver's whole entries beside a report (lookups), against a resolver whose answers the
test gives: every distinct address round the trip, names as the report prints them, entries
that cannot be read, and a resolver that does not answer in time."""
import os
import socket
import sys
import time
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stand_ins import resolver  # noqa: E402
from quendral_reader.lookups import lookups  # noqa: E402


class Entries(unittest.TestCase):
    def test_every_distinct_address_of_the_entry_is_taken_round_the_trip(self):
        addresses = ["192.0.2.20", "192.0.2.21", "192.0.2.22", "192.0.2.23", "192.0.2.21"]
        forward = {b"lb.test": ("lb.test", [], addresses),
                   b"moved.test": ("moved.test", [], ["192.0.2.99"]),
                   b"tab\there.test": ("tab\there.test", [], ["192.0.2.23"])}
        reverse = {"192.0.2.20": "lb.test", "192.0.2.21": "moved.test",
                   "192.0.2.22": "gone.test", "192.0.2.23": "tab\there.test"}
        by_name, by_address = resolver(forward, reverse)
        with by_name, by_address:
            entry, names = lookups(b"lb.test", [], 5)
        self.assertEqual(([("192.0.2.20", "lb.test", addresses, "confirmed"),
                           ("192.0.2.21", "moved.test", ["192.0.2.99"], "elsewhere"),
                           ("192.0.2.22", "gone.test", [], "unresolved-name"),
                           ("192.0.2.23", "tab\\x09here.test", ["192.0.2.23"], "confirmed")],
                          {}),
                         ([(t["address"], t["interface_name"], t["resolves_to"], t["round_trip"])
                           for t in entry["round_trips"]], names))
        reverse.pop("192.0.2.23")
        by_name, by_address = resolver(forward, reverse)
        with by_name, by_address:
            entry, _ = lookups(b"lb.test", [], 5)
        self.assertEqual({"address": "192.0.2.23", "interface_name": None, "resolves_to": [],
                          "round_trip": "unresolved-address"}, entry["round_trips"][3])

    def test_a_resolver_that_does_not_answer_in_time(self):
        def slow(name):
            if name in (b"hang.test", "192.0.2.30"):
                time.sleep(30)
            if name == b"slow-reverse.test":
                return ("slow-reverse.test", [], ["192.0.2.30"])
            raise socket.gaierror(-2, "Name or service not known")

        late = {"error": "no answer from the resolver within 1 s"}
        cases = [
            ("the name", b"hang.test", [b"gone.test"], late, {"gone.test": late}),
            ("an interface name", b"gone.test", [b"hang.test", b"late.test"], None,
             {"hang.test": late, "late.test": late}),
            ("a reverse lookup", b"slow-reverse.test", [], late, {}),
        ]
        for what, asked, interface_names, entry, names in cases:
            with self.subTest(what), \
                    mock.patch.object(socket, "gethostbyname_ex", side_effect=slow), \
                    mock.patch.object(socket, "gethostbyaddr", side_effect=slow):
                self.assertEqual((entry, names),
                                 lookups(asked, interface_names, 1))

    def test_names_as_the_report_prints_them(self):
        with mock.patch.object(socket, "gethostbyname_ex",
                               return_value=("tab\there.test", ["caf\udce9.test"], [])):
            self.assertEqual({"host_name": "tab\\x09here.test", "aliases": ["caf\ufffd.test"],
                              "addresses": [], "round_trips": []},
                             lookups(b"x", [], 5)[0])
        # What Python does with a Latin-1 name in an entry: the name is there, unreadable. So
        # the entry is unknown, whether the name is in its own or in an address's reverse one.
        latin = UnicodeDecodeError("utf-8", b"caf\xe9.test", 3, 4, "invalid continuation byte")
        by_name, by_address = resolver({b"x": ("x", [], ["192.0.2.40"])},
                                       {"192.0.2.40": latin})
        with by_name, by_address:
            self.assertEqual({"error": "the resolver's reverse entry for 192.0.2.40 holds a name"
                                       " that is no UTF-8"},
                             lookups(b"x", [], 5)[0])
        with mock.patch.object(socket, "gethostbyname_ex", side_effect=latin):
            self.assertEqual(({"error": "the resolver's entry holds a name that is no UTF-8"},
                              {"y": {"error": "the resolver's entry holds a name that is no"
                                              " UTF-8"}}),
                             lookups(b"x", [b"y"], 5))


if __name__ == "__main__":
    unittest.main(verbosity=2)
