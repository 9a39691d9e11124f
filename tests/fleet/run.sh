#!/usr/bin/env bash
# The fleet tier: the release's collection (zemblor.quendral) against a simulated fleet in
# namespaces of its own, installing the release's .deb and .rpm from DIST. run.sh DIST. Under
# CI a skip fails. Nothing of the fleet may reach the machine: its package databases hold no
# quendral before and after, and nothing is mounted under the tier's folders.
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=$(cd "$1" && pwd)

# installed_here: the machine's own dpkg or rpm database holds a quendral package.
installed_here() {
  dpkg-query -W -f='${db:Status-Status}\n' quendral 2>/dev/null | grep -qx installed ||
    { command -v rpm >/dev/null && rpm -q quendral >/dev/null 2>&1; }
}
# mounted_here: a mount of the machine's own whose source or target is a folder of the tier.
mounted_here() {
  findmnt -rn -o SOURCE,TARGET | grep -E '(^|[ /])(fleet-|quendral-dns-)' >&2
}

if installed_here; then
  echo "FAIL: quendral is installed on this machine before the fleet tier: it would hide what" \
    "the tier's hosts install" >&2
  exit 1
fi

status=0
QUENDRAL_FLEET_DIST=$dist /usr/bin/python3 tests/fleet/fleet_test.py || status=$?
if [ "$status" -eq 77 ]; then
  if [ "${CI:-}" = true ]; then
    echo "== CI skips nothing: the fleet tier was skipped" >&2
    exit 1
  fi
  echo "== fleet tier skipped"
  exit 0
fi
if installed_here; then
  echo "FAIL: the fleet tier left quendral installed on this machine" >&2
  status=1
fi
if mounted_here; then
  echo "FAIL: a mount of the fleet tier is left on this machine (above)" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "== fleet tier passed"
exit "$status"
