"""The metrics role's decisions: which of the release's packages a host needs for
quendral-metrics, in which order, and the names its service is given."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "e2e"))
import collection  # noqa: E402,F401
import harness  # noqa: E402

try:
    from ansible.errors import AnsibleFilterError  # noqa: E402
except ImportError:
    harness.skip("ansible-core not found (Debian package ansible-core)")
from ansible_collections.zemblor.quendral.plugins.plugin_utils import (  # noqa: E402
    quendral_metrics as metrics)

RELEASE = ["/dist/quendral_6.1.0_amd64.deb", "/dist/quendral_6.1.0_arm64.deb",
           "/dist/quendral-6.1.0-1.x86_64.rpm", "/dist/quendral-prometheus_6.1.0_all.deb",
           "/dist/quendral-prometheus-6.1.0-1.noarch.rpm"]


def host(family="debian", version="6.1.0", path=None):
    """The probe module's answer (packages_only) on a host with quendral of this version
    (none: "")."""
    path = ("/usr/bin/quendral" if version else "") if path is None else path
    return {"path": path, "family": family, "arch": {"debian": "amd64", "rpm": "x86_64"}.get(
        family, ""), "version": version, "error": "", "installed": {"quendral-prometheus": ""}}


def with_facts(answer, installed):
    """The answer with quendral-prometheus installed at that version ("" for none)."""
    return dict(answer, installed={"quendral-prometheus": installed})


def deb(version):
    return version


def rpm(version, release="1"):
    return "%s-%s" % (version, release)


class Packages(unittest.TestCase):
    def test_what_each_host_needs_quendral_first(self):
        cases = [
            ("Debian, neither", host(version=""), "", [RELEASE[0], RELEASE[3]]),
            ("Debian, quendral only", host(), "", [RELEASE[3]]),
            ("Debian, both of the release", host(), deb("6.1.0"), []),
            ("Debian, an older quendral-prometheus", host(), deb("6.0.0"), [RELEASE[3]]),
            ("Debian, both older", host(version="6.0.0"), deb("6.0.0"),
             [RELEASE[0], RELEASE[3]]),
            ("RPM, neither", host("rpm", version=""), "", [RELEASE[2], RELEASE[4]]),
            ("RPM, both of the release", host("rpm", "6.1.0-1"), rpm("6.1.0"), []),
            ("RPM, an older release of quendral-prometheus", host("rpm", "6.1.0-1"),
             rpm("6.1.0", "0.rc1"), [RELEASE[4]]),
        ]
        for what, answer, installed, expected in cases:
            with self.subTest(what):
                self.assertEqual(expected, metrics.metrics_packages(
                    with_facts(answer, installed), RELEASE, "/dist"))

    def test_hosts_it_cannot_serve_say_why(self):
        cases = [
            ("neither dpkg nor rpm", host("", version=""), "", RELEASE,
             "this host has neither dpkg nor rpm with dnf: install quendral and"
             " quendral-prometheus by your own means"),
            ("a newer quendral kept", host(version="6.2.0"), "", RELEASE,
             "quendral-prometheus 6.1.0 needs quendral 6.1.0, and this host keeps quendral"
             " 6.2.0"),
            ("quendral built by hand", host(version="", path="/usr/local/bin/quendral"), "",
             RELEASE, "quendral-prometheus 6.1.0 needs quendral 6.1.0, and this host keeps"
             " quendral from no package"),
            ("no package folder", host(), "", [],
             "quendral-prometheus is not installed and no quendral_package_dir was given"),
            ("no monitoring package in it", host(), "", RELEASE[:3],
             "quendral-prometheus is not installed and /dist holds no"
             " quendral-prometheus_*_all.deb"),
        ]
        for what, answer, installed, release, message in cases:
            with self.subTest(what):
                with self.assertRaises(AnsibleFilterError) as raised:
                    metrics.metrics_packages(with_facts(answer, installed), release,
                                             "/dist" if release else "")
                self.assertEqual(message, str(raised.exception))

    def test_answers_of_the_wrong_shape_are_refused(self):
        cases = [
            ("no installed versions", {k: v for k, v in host().items() if k != "installed"},
             "installed is NoneType, not an object"),
            ("a version that is no text", with_facts(host(), ["6.1.0"]),
             "installed['quendral-prometheus'] is list, not text"),
            ("a family of no chooser", dict(host(), family="gentoo"),
             "family is 'gentoo', none of debian, rpm, "),
            ("no path", {k: v for k, v in host().items() if k != "path"}, "the answer has no path"),
            ("a failed task's result", {"failed": True, "msg": "sudo: a password is required"},
             "the answer has no path, family, arch, version, error"),
        ]
        for what, answer, reason in cases:
            with self.subTest(what):
                with self.assertRaises(AnsibleFilterError) as raised:
                    metrics.metrics_packages(answer, RELEASE, "/dist")
                self.assertEqual("the host's answer is not what the role asked for: " + reason,
                                 str(raised.exception))

    def test_the_settings_file_where_the_familys_package_keeps_it(self):
        self.assertEqual(["/etc/default/quendral-metrics", "/etc/sysconfig/quendral-metrics"],
                         [metrics.settings_file(family) for family in ("debian", "rpm")])
        with self.assertRaises(AnsibleFilterError):
            metrics.settings_file("")


class Names(unittest.TestCase):
    def test_names_the_service_can_pass_as_arguments(self):
        self.assertEqual("db.example kdc_1.example", metrics.names_line(["db.example",
                                                                          "kdc_1.example"]))
        self.assertEqual("", metrics.names_line([]))
        for bad in (["a b"], ['a"b'], ["a\\b"], ["-x"], ["a\nb"], [""], "db.example", [7]):
            with self.subTest(bad=bad):
                with self.assertRaises(AnsibleFilterError):
                    metrics.names_line(bad)


if __name__ == "__main__":
    unittest.main(verbosity=2)
