#!/usr/bin/env bash
# The monitoring tier: the release's quendral and quendral-prometheus from DIST on simulated
# hosts, each with its node_exporter, and one Prometheus with the package's two rules files, in
# namespaces of their own (tier_test.py); then quendral-metrics run again and again against
# BIND, whose answers come in a random order (bind_test.py). Both run; both must pass.
# run.sh DIST.
set -uo pipefail
tier=$(dirname "$0")/../e2e/namespace_tier.sh
status=0
bash "$tier" monitoring QUENDRAL_MONITORING_DIST tests/monitoring/tier_test.py "$1" || status=$?
bash "$tier" "monitoring (BIND)" QUENDRAL_MONITORING_DIST tests/monitoring/bind_test.py "$1" ||
  status=$?
exit "$status"
