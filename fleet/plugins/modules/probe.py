#!/usr/bin/python
# -*- coding: utf-8 -*-
# The fleet audit's one look at a host: quendral's reports and the resolver's entries.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: probe
short_description: Run quendral on a host and read the resolver's entries beside it
description:
  - Says where C(quendral) is and what the host's package manager knows of it (dpkg on a
    Debian-family host, rpm with dnf on an RPM-family host).
  - Runs C(quendral) for the host itself and C(quendral NAME) for each name, each name one
    argument and no shell in between; each run is stopped after O(timeout) seconds or once it
    has written 1 MiB.
  - Asks the host's resolver (C(gethostbyname), as the tool does) for the whole entry of each
    name asked, and takes every distinct address of that entry round the trip
    (C(gethostbyaddr), then the reverse name's whole entry), so that the judgement does not
    depend on the order DNS answers in; and asks for the entry of each interface name whose
    first address was another one, so that a name with several addresses can be told from
    one that leads elsewhere.
  - With O(packages_only), says only where C(quendral) is and what the package manager knows,
    and runs neither C(quendral) nor any lookup; the role zemblor.quendral.metrics asks this
    alone of a host before it installs the release's packages there.
  - Changes nothing on the host, so it runs in check mode as it does otherwise.
version_added: 6.1.0
author: Zemblor Systems Inc.
options:
  names:
    description:
      - The names to run C(quendral NAME) for, after the run for the host itself; a name given
        twice is run once.
    type: list
    elements: str
    default: []
  timeout:
    description: Seconds one run of quendral, and the lookups beside it, may take.
    type: float
    default: 60
  packages_only:
    description:
      - Answer the package facts only (path, family, arch, version, error, and RV(installed)),
        with no run; RV(runs) is empty.
    type: bool
    default: false
  packages:
    description:
      - With O(packages_only), other packages whose installed versions the answer gives in
        RV(installed).
    type: list
    elements: str
    default: []
attributes:
  check_mode:
    support: full
    description: Nothing is changed in either mode.
"""

EXAMPLES = r"""
- name: Look at a host
  zemblor.quendral.probe:
    names: [db.example, ldap.example]
    timeout: 30
  register: answer

- name: Ask the host's package manager only
  zemblor.quendral.probe:
    packages_only: true
    packages: [quendral-prometheus]
  register: host_packages
"""

RETURN = r"""
path:
  description: Where quendral is on the host; empty when it is not found.
  returned: always
  type: str
family:
  description: C(debian), C(rpm), or empty for a host with neither package manager.
  returned: always
  type: str
arch:
  description: The package manager's architecture (C(amd64), C(x86_64), ...).
  returned: always
  type: str
version:
  description: >-
    quendral's installed version as its package manager knows it ([epoch:]version for dpkg,
    [epoch:]version-release for rpm), or empty.
  returned: always
  type: str
error:
  description: Why the package manager could not be asked, or empty.
  returned: always
  type: str
installed:
  description: >-
    The installed version of each package of O(packages), by its name, in the form of
    RV(version), or empty.
  returned: with packages_only
  type: dict
runs:
  description: >-
    One per report, the host itself first; the audit's wire format. Empty with
    O(packages_only).
  returned: always
  type: list
  elements: dict
  contains:
    item:
      description: The name asked, or null for the host itself.
      type: str
    rc:
      description: >-
        quendral's exit status; 124 when stopped at the time limit, 125 when cut after
        1 MiB of output; null when it could not be run.
      type: int
    stdout:
      description: quendral's report as text, bytes that are no UTF-8 as U+FFFD.
      type: str
    seconds:
      description: How long the run took.
      type: float
    error:
      description: Why quendral could not be run, or empty.
      type: str
    entry:
      description: >-
        The resolver's whole entry for the name (host_name, aliases, addresses, and
        round_trips, one per distinct address in the entry's order, each with address,
        interface_name (null when there is no reverse name), resolves_to (the reverse name's
        addresses) and round_trip (confirmed, elsewhere, unresolved-name,
        unresolved-address)); null when the resolver has none; {error} when it is unknown.
      type: dict
    names:
      description: >-
        The entry of each interface name whose first address was another one, by that name
        (host_name, aliases, addresses), or {error}.
      type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_host import probe


def main():
    module = AnsibleModule(argument_spec={"names": {"type": "list", "elements": "str",
                                                    "default": []},
                                          "timeout": {"type": "float", "default": 60},
                                          "packages_only": {"type": "bool", "default": False},
                                          "packages": {"type": "list", "elements": "str",
                                                       "default": []}},
                           supports_check_mode=True)
    if not module.params["packages_only"]:
        if module.params["packages"]:
            module.fail_json(msg="packages is for packages_only: a whole probe answers of"
                                 " quendral alone")
        names = list(dict.fromkeys(module.params["names"]))
        module.exit_json(changed=False, **probe(names, module.params["timeout"]))
    module.exit_json(changed=False, **probe([], module.params["timeout"],
                                            list(dict.fromkeys(module.params["packages"]))))


if __name__ == "__main__":
    main()
