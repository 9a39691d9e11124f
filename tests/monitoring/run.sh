#!/usr/bin/env bash
# The monitoring tier: the release's quendral and quendral-prometheus from DIST on simulated
# hosts, each with its node_exporter, and one Prometheus with the package's two rules files, in
# namespaces of their own (tier_test.py); then quendral-metrics run again and again against
# BIND, whose answers come in a random order (bind_test.py); then the package installed by apt
# from DIST's apt repository in a container whose PID 1 is systemd, its timer, sandboxed service
# and node_exporter live (systemd_test.py). All run; all must pass.
# run.sh DIST.
set -uo pipefail
tier=$(dirname "$0")/../e2e/namespace_tier.sh
status=0
bash "$tier" monitoring QUENDRAL_MONITORING_DIST tests/monitoring/tier_test.py "$1" || status=$?
bash "$tier" "monitoring (BIND)" QUENDRAL_MONITORING_DIST tests/monitoring/bind_test.py "$1" ||
  status=$?
bash "$tier" "monitoring (systemd)" QUENDRAL_MONITORING_DIST tests/monitoring/systemd_test.py \
  "$1" || status=$?
exit "$status"
