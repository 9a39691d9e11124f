"""The metrics role's decisions on the controller: which of the release's packages a host needs
for quendral-metrics (quendral as the fleet audit decides, then quendral-prometheus), where its
service's settings are, and the names written there."""
import re

from ansible.errors import AnsibleFilterError

from ansible_collections.zemblor.quendral.plugins.module_utils import quendral_packages as packages
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_plans import quendral_plan

MONITORING = "quendral-prometheus"
# A name the service passes as one argument: no blank splits it, and no quote or backslash
# changes the line it is written on. No host name starts with a dash, and quendral-metrics run
# by hand with the file's names, without the service's "--", would take one for an option.
NAME = re.compile(r"[^\s\"\\\-\x00-\x1f\x7f][^\s\"\\\x00-\x1f\x7f]*")


def metrics_packages(answer, release, package_dir=""):
    """The release's files a host needs, quendral first: quendral where it is missing or
    older (as the fleet audit decides), quendral-prometheus where it is missing or older.
    answer: the probe module's result on the host with packages_only, asked for
    quendral-prometheus."""
    try:
        facts = packages.checked_facts(answer, (MONITORING,))
    except ValueError as error:
        raise AnsibleFilterError("the host's answer is not what the role asked for: %s" % error)
    family = facts["family"]
    if not family:
        raise AnsibleFilterError("this host has %s: install quendral and %s by your own means"
                                 % (packages.NO_FAMILY, MONITORING))
    key = packages.version_key(family)
    needed = []
    quendral = quendral_plan(facts, release, package_dir)
    if quendral["action"] == "install":
        needed.append(quendral["package"])
        base = quendral["version"]
    elif quendral["action"] == "run":
        base = facts["version"]
    else:
        raise AnsibleFilterError(quendral["reason"])
    newest = packages.newest(MONITORING, family, facts["arch"], release)
    installed = facts["installed"][MONITORING]
    if newest is None:
        if installed:
            return needed
        raise AnsibleFilterError("%s is not installed and %s" % (MONITORING, (
            "%s holds no %s" % (package_dir, packages.wanted(MONITORING, family, facts["arch"]))
            if package_dir else "no quendral_package_dir was given")))
    if packages.older(family, installed, newest[1]):
        # Its package depends on quendral of its very version.
        if key(base or "0") != key(newest[1]):
            raise AnsibleFilterError(
                "%s %s needs quendral %s, and this host keeps quendral %s"
                % (MONITORING, newest[1], newest[1], base or "from no package"))
        needed.append(newest[0])
    return needed


def settings_file(family):
    """quendral-metrics' settings file on a host of the family, where its package puts it."""
    if family not in packages.FAMILIES:
        raise AnsibleFilterError("this host has %s: quendral-metrics has no settings file there"
                                 % packages.NO_FAMILY)
    return "%s/quendral-metrics" % packages.FAMILIES[family].settings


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
