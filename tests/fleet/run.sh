#!/usr/bin/env bash
# The fleet tier: the release's collection (zemblor.quendral) against a simulated fleet in
# namespaces of its own, installing the release's .deb and .rpm from DIST. run.sh DIST.
exec bash "$(dirname "$0")/../e2e/namespace_tier.sh" fleet QUENDRAL_FLEET_DIST \
  tests/fleet/fleet_test.py "$1"
