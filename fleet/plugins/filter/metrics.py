"""The metrics role's filters, internal to the role zemblor.quendral.metrics (their arguments
are the role's own and may change with it): metrics_packages (the release's files a host needs),
metrics_settings (its service's settings file) and names_line (QUENDRAL_NAMES' value). The work
is done in plugin_utils/quendral_metrics."""
from ansible_collections.zemblor.quendral.plugins.plugin_utils.quendral_metrics import (
    metrics_packages, names_line, settings_file)


class FilterModule:
    """metrics_packages, metrics_settings, names_line: called by their full names,
    zemblor.quendral.NAME."""

    def filters(self):
        return {"metrics_packages": metrics_packages, "metrics_settings": settings_file,
                "names_line": names_line}
