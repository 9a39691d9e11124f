#!/usr/bin/env bash
# Checks the rules files with promtool and runs their unit tests: the *_test.yml beside it, and
# the one fleet_views_rules.py makes from the fleets the fleet audit is tested on too.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v promtool >/dev/null; then
  echo "SKIP: promtool not found (Debian package prometheus)"
  exit 77
fi
host=monitoring/quendral-host-alerts.yml
fleet=monitoring/quendral-fleet-alerts.yml
promtool check rules "$host" "$fleet"

# rules FILE: the names of its rules, in order. promtool passes a test of an alert that no
# loaded file holds, so each file's rules are held to here, and the two are the whole set.
rules() {
  sed -n 's/^ *- \(alert\|record\): *\(.*\)$/\2/p' "$1" | paste -sd ' '
}
check() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1 holds the rules: $2 (expected: $3)" >&2
    exit 1
  fi
}
check "$host" "$(rules "$host")" \
  "QuendralRoundTripBroken QuendralLookupFailed QuendralMetricsStale"
check "$fleet" "$(rules "$fleet")" \
  "instance_asked:quendral_name_view:sure QuendralNameDisagreement"
check monitoring/ "$(cd monitoring && ls -- *.yml | paste -sd ' ')" \
  "quendral-fleet-alerts.yml quendral-host-alerts.yml"

generated=$(mktemp -d "${TMPDIR:-/tmp}/quendral-rules.XXXXXX")
trap 'rm -rf "$generated"' EXIT
python3 tests/monitoring/fleet_views_rules.py "$generated/fleet_views_test.yml"
promtool test rules tests/monitoring/*_test.yml "$generated/fleet_views_test.yml"
