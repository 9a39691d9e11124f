#!/usr/bin/env bash
# The fleet tier: the release's collection (zemblor.quendral) against a simulated fleet in
# namespaces of its own, installing the release's .deb and .rpm from DIST: the fleet of many
# faults with the scripted DNS responder, then a small one with BIND. Both run; both must pass.
# run.sh DIST.
set -uo pipefail
tier=$(dirname "$0")/../e2e/namespace_tier.sh
status=0
bash "$tier" fleet QUENDRAL_FLEET_DIST tests/fleet/fleet_test.py "$1" || status=$?
bash "$tier" "fleet (BIND)" QUENDRAL_FLEET_DIST tests/fleet/bind_test.py "$1" || status=$?
exit "$status"
