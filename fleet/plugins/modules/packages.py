#!/usr/bin/python
# -*- coding: utf-8 -*-
# What a host's package manager knows of quendral's packages, and nothing else.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: packages
short_description: Say which package manager a host has and which of quendral's packages it holds
description:
  - Says where C(quendral) is and which of the package families the collection installs with
    the host belongs to (dpkg on a Debian-family host, rpm with dnf on an RPM-family host), its
    architecture and the installed versions of C(quendral) and of the packages named.
  - Runs neither C(quendral) nor any lookup; the role zemblor.quendral.metrics asks this alone
    of a host before it installs the release's packages there.
  - Changes nothing on the host, so it runs in check mode as it does otherwise.
version_added: 6.1.0
author: Zemblor Systems Inc.
options:
  packages:
    description:
      - Other packages whose installed versions the answer gives in C(installed).
    type: list
    elements: str
    default: []
  timeout:
    description: Seconds the package manager may take to answer one question.
    type: float
    default: 60
attributes:
  check_mode:
    support: full
    description: Nothing is changed in either mode.
"""

EXAMPLES = r"""
- name: Look at the host's package manager
  zemblor.quendral.packages:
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
    The installed version of each package of C(packages), by its name, in the form of
    C(version), or empty.
  returned: always
  type: dict
"""

import shutil

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zemblor.quendral.plugins.module_utils.quendral_packages import (
    package_facts)


def main():
    module = AnsibleModule(argument_spec={"packages": {"type": "list", "elements": "str",
                                                       "default": []},
                                          "timeout": {"type": "float", "default": 60}},
                           supports_check_mode=True)
    packages = list(dict.fromkeys(module.params["packages"]))
    found = dict(package_facts(module.params["timeout"], packages),
                 path=shutil.which("quendral") or "")
    found.setdefault("installed", {})
    module.exit_json(changed=False, **found)


if __name__ == "__main__":
    main()
