#!/usr/bin/env bash
# The fleet tier: the audit playbook (fleet/audit.yml) against a simulated fleet in namespaces
# of its own, installing the release's .deb from DIST. run.sh DIST. Under CI a skip fails.
# Afterwards nothing of the fleet may be left mounted or running on the machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=$(cd "$1" && pwd)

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
if findmnt -n -t overlay | grep -q 'fleet-'; then
  echo "FAIL: a fleet host's overlay is still mounted:" >&2
  findmnt -t overlay >&2
  status=1
fi
if pgrep -a -f 'sshd .*/fleet-[^/]*/sshd_config' >&2; then
  echo "FAIL: a fleet host's sshd is still running (above)" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "== fleet tier passed"
exit "$status"
