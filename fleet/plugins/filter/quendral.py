"""The fleet audit's filters, called by their full names, zemblor.quendral.NAME.

For users, on the results of a run (fleet.json, or the role's own): summary, csv, html,
findings and changes, each documented in its NAME.yml beside this file (ansible-doc -t filter).
The role's internals, whose arguments are the role's own and may change with it: plans (what
each host needs), fleet (the results from the hosts' answers) and failure (why the run ends with
a failure of its own). The work is done in plugin_utils: quendral_plans, quendral_results,
quendral_render, quendral_page and quendral_changes."""
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_changes import changes
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_page import page
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_plans import plans
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_render import (
    summary, to_csv)
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_results import (
    failure, findings, fleet)

try:
    # Names and reports come from the hosts: marked unsafe, so that Ansible never templates
    # a "{{" that a hosts file or a resolver put in them.
    from ansible.utils.unsafe_proxy import wrap_var
except ImportError:  # outside Ansible, in the unit tests
    def wrap_var(value):
        return value


def _unsafe(function):
    def wrapped(*arguments, **keywords):
        return wrap_var(function(*arguments, **keywords))
    return wrapped


class FilterModule:
    """summary, csv, html, findings, changes; the role's plans, fleet and failure."""

    def filters(self):
        return {"plans": _unsafe(plans), "fleet": _unsafe(fleet), "changes": _unsafe(changes),
                "summary": _unsafe(summary), "findings": findings, "failure": failure,
                "csv": _unsafe(to_csv), "html": _unsafe(page)}
