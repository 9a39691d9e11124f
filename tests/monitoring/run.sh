#!/usr/bin/env bash
# The monitoring tier: the release's quendral and quendral-prometheus from DIST on simulated
# hosts, each with its node_exporter, and one Prometheus with the package's alerting rules, in
# namespaces of their own (tier_test.py); then the package installed by apt from DIST's apt
# repository in a container whose PID 1 is systemd, its timer and sandboxed service live
# (systemd_test.py). run.sh DIST.
exec bash "$(dirname "$0")/../e2e/namespace_tier.sh" monitoring QUENDRAL_MONITORING_DIST \
  tests/monitoring/tier_test.py tests/monitoring/systemd_test.py "$1"
