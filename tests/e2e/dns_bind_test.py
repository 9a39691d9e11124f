"""BIND 9 as the fleet and monitoring tiers run it (dns_namespace.Bind): every answer's
addresses in a random order, NXDOMAIN outside its zones, every query in its log."""
import socket
import struct
import unittest

import dns_namespace
import dns_responder
import harness

NAME = "rr.test."
ADDRESSES = ["192.0.2.21", "192.0.2.22", "192.0.2.23"]
ZONES = {"test.": "".join("rr IN A %s\n" % address for address in ADDRESSES)
                  + "host IN A 198.51.100.7\n",
         "100.51.198.in-addr.arpa.": "7 IN PTR host.test.\n"}
NXDOMAIN = 3


def ask(name, qtype="A", tcp=False):
    """BIND's reply to one query: (rcode, [(type, value)] of the answer, in its order)."""
    query = dns_responder.build_query(name, qtype)
    if tcp:
        with socket.create_connection(("127.0.0.1", 53), timeout=5) as connection:
            connection.sendall(struct.pack(">H", len(query)) + query)
            reply = b""
            while len(reply) < 2 or len(reply) < 2 + struct.unpack(">H", reply[:2])[0]:
                chunk = connection.recv(4096)
                if not chunk:
                    raise RuntimeError("the connection closed before the whole reply")
                reply += chunk
            reply = reply[2:]
    else:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
            client.settimeout(5)
            client.sendto(query, ("127.0.0.1", 53))
            reply = client.recv(4096)
    message = dns_responder.parse_message(reply)
    return message["flags"] & 0xF, [(rtype, value) for _, rtype, value in message["answers"]]


class BindServer(unittest.TestCase):
    def test_a_name_of_three_addresses_comes_in_random_order(self):
        with dns_namespace.Bind(ZONES) as server:
            replies = [ask(NAME) for _ in range(30)]
        orders = [tuple(value for _, value in answers) for _, answers in replies]
        # Each answer holds the three addresses once each, and no other record.
        self.assertEqual([(0, sorted(ADDRESSES))] * 30,
                         [(rcode, sorted(order)) for (rcode, _), order in zip(replies, orders)])
        self.assertEqual([("A",) * 3] * 30,
                         [tuple(rtype for rtype, _ in answers) for _, answers in replies])
        # A rotation gives three orders at most; thirty shuffles give more but for a chance
        # of about 2e-8.
        self.assertGreater(len(set(orders)), 3, orders)
        self.assertEqual([("udp", NAME, "A")] * 30, server.queries)

    def test_what_it_answers_and_logs(self):
        cases = [
            ("a PTR record", "7.100.51.198.in-addr.arpa.", "PTR", False,
             (0, [("PTR", "host.test.")])),
            ("by TCP", "host.test.", "A", True, (0, [("A", "198.51.100.7")])),
            ("a name in a zone with no record", "gone.test.", "A", False, (NXDOMAIN, [])),
            # Refused by a server without recursion, were the root zone not its own.
            ("a name outside every zone", "db.fleet.example.", "A", False, (NXDOMAIN, [])),
            ("an address outside the reverse zones", "9.113.0.203.in-addr.arpa.", "PTR",
             False, (NXDOMAIN, [])),
        ]
        with dns_namespace.Bind(ZONES) as server:
            for what, name, qtype, tcp, expected in cases:
                with self.subTest(what):
                    self.assertEqual(expected, ask(name, qtype, tcp))
        self.assertEqual([("tcp" if tcp else "udp", name, qtype)
                          for _, name, qtype, tcp, _ in cases], server.queries)


if __name__ == "__main__":
    dns_namespace.require_named()
    dns_namespace.enter()
    harness.main()
