"""The metrics role's decisions on the controller: which of the release's packages a host needs
for quendral-metrics, and the names written for its service."""
import re

from ansible.errors import AnsibleFilterError

from ansible_collections.zemblor.quendral.plugins.filter.quendral import _best_package, plan
from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_versions import (
    debian_key, rpm_key)

# The release's monitoring package, by file name: quendral-prometheus_VERSION_all.deb and
# quendral-prometheus-VERSION-RELEASE.noarch.rpm.
MONITORING = {"debian": (re.compile(r"quendral-prometheus_(?P<version>[0-9][^_/]*)"
                                    r"_(?P<arch>all)\.deb"), debian_key),
              "rpm": (re.compile(r"quendral-prometheus-(?P<version>[0-9][^-/]*-[^-/]+)"
                                 r"\.(?P<arch>noarch)\.rpm"), rpm_key)}
# A name the service passes as one argument: no blank splits it, and no quote or backslash
# changes the line it is written on. No host name starts with a dash, and quendral-metrics run
# by hand with the file's names, without the service's "--", would take one for an option.
NAME = re.compile(r"[^\s\"\\\-\x00-\x1f\x7f][^\s\"\\\x00-\x1f\x7f]*")


def _installed(facts, family, name):
    """A package's installed version as package_facts gives it, in the form the release's
    file names use, or ""."""
    found = (facts or {}).get(name) or []
    if not found:
        return ""
    entry = found[0]
    if family == "debian":
        return str(entry.get("version") or "")
    epoch = entry.get("epoch")
    return "%s%s-%s" % ("%s:" % epoch if epoch else "", entry.get("version"),
                        entry.get("release"))


def metrics_packages(answer, facts, release, package_dir=""):
    """The release's files a host needs, quendral first: quendral where it is missing or
    older (as the fleet audit decides), quendral-prometheus where it is missing or older.
    answer: the probe module's result on the host; facts: package_facts' packages."""
    family = answer.get("family") if isinstance(answer, dict) else None
    if family not in MONITORING:
        raise AnsibleFilterError("this host has neither dpkg nor rpm with dnf: install quendral"
                                 " and quendral-prometheus by your own means")
    key = MONITORING[family][1]
    needed = []
    quendral = plan(answer, [], release, package_dir)
    if quendral["action"] == "install":
        needed.append(quendral["package"])
        base = quendral["version"]
    elif quendral["action"] == "run":
        base = answer["version"]
    else:
        raise AnsibleFilterError(quendral["reason"])
    newest = _best_package(family, answer["arch"], release, MONITORING)
    installed = _installed(facts, family, "quendral-prometheus")
    if newest is None:
        if installed:
            return needed
        wanted = ("quendral-prometheus_*_all.deb" if family == "debian"
                  else "quendral-prometheus-*.noarch.rpm")
        raise AnsibleFilterError("quendral-prometheus is not installed and %s" % (
            "%s holds no %s" % (package_dir, wanted) if package_dir
            else "no quendral_package_dir was given"))
    if not installed or key(installed) < key(newest[1]):
        # Its package depends on quendral of its very version.
        if key(base or "0") != key(newest[1]):
            raise AnsibleFilterError(
                "quendral-prometheus %s needs quendral %s, and this host keeps quendral %s"
                % (newest[1], newest[1], base or "from no package"))
        needed.append(newest[0])
    return needed


def names_line(names):
    """The names as QUENDRAL_NAMES holds them: separated by blanks."""
    if isinstance(names, str) or not all(isinstance(name, str) for name in names or []):
        raise AnsibleFilterError("quendral_names must be a list of names")
    for name in names:
        if not NAME.fullmatch(name):
            raise AnsibleFilterError(
                "quendral_names: %r cannot be one argument of the service: a name holds no"
                " blank, quote, backslash or control character, and starts with no dash" % name)
    return " ".join(names)


class FilterModule:
    """metrics_packages, names_line: called by their full names, zemblor.quendral.NAME."""

    def filters(self):
        return {"metrics_packages": metrics_packages, "names_line": names_line}
