#!/usr/bin/env bash
# The monitoring tier: the release's quendral and quendral-prometheus from DIST on simulated
# hosts, each with its node_exporter, and one Prometheus with the package's alerting rules, in
# namespaces of their own (tier_test.py). run.sh DIST. Under CI a skip fails. Nothing of the
# tier may reach the machine: its dpkg database holds neither package before and after, and
# nothing is mounted under the tier's folders.
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=$(cd "$1" && pwd)

# installed_here: the machine's own dpkg database holds quendral or quendral-prometheus.
installed_here() {
  dpkg-query -W -f='${db:Status-Status}\n' quendral quendral-prometheus 2>/dev/null |
    grep -qx installed
}
# mounted_here: a mount of the machine's own whose source or target is a folder of the tier.
mounted_here() {
  findmnt -rn -o SOURCE,TARGET | grep -E '(^|[ /])(fleet-|quendral-dns-|monitoring-)' >&2
}

if installed_here; then
  echo "FAIL: quendral or quendral-prometheus is installed on this machine before the" \
    "monitoring tier: it would hide what the tier's hosts install" >&2
  exit 1
fi

status=0
QUENDRAL_MONITORING_DIST=$dist /usr/bin/python3 tests/monitoring/tier_test.py || status=$?
if [ "$status" -eq 77 ]; then
  if [ "${CI:-}" = true ]; then
    echo "== CI skips nothing: the monitoring tier was skipped" >&2
    exit 1
  fi
  echo "== monitoring tier skipped"
  exit 0
fi
if installed_here; then
  echo "FAIL: the monitoring tier left quendral or quendral-prometheus installed on this" \
    "machine" >&2
  status=1
fi
if mounted_here; then
  echo "FAIL: a mount of the monitoring tier is left on this machine (above)" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "== monitoring tier passed"
exit "$status"
