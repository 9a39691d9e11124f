#!/usr/bin/env bash
# A tier of simulated hosts in namespaces of its own, run on a release: namespace_tier.sh NAME
# VARIABLE SCRIPT DIST runs SCRIPT with VARIABLE naming DIST. Under CI a skip fails. Nothing of
# the tier may reach the machine: its dpkg and rpm databases hold none of the release's
# packages before and after, and nothing is mounted under the tier's folders.
set -euo pipefail
name=$1 variable=$2 script=$3
dist=$(cd "$4" && pwd)
cd "$(dirname "$0")/../.."
packages=(quendral quendral-prometheus)

# installed_here: the machine's own dpkg or rpm database holds one of the release's packages.
# Asked one at a time: both tools fail a whole query when any name in it is unknown.
installed_here() {
  local package
  for package in "${packages[@]}"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] && return 0
    command -v rpm >/dev/null && rpm -q --quiet "$package" && return 0
  done
  return 1
}
# mounted_here: a mount of the machine's own whose source or target is a folder of a tier.
mounted_here() {
  findmnt -rn -o SOURCE,TARGET | grep -E '(^|[ /])(fleet-|quendral-dns-|monitoring-)' >&2
}

if installed_here; then
  echo "FAIL: ${packages[*]}: one is installed on this machine before the $name tier, where it" \
    "would hide what the tier's hosts install" >&2
  exit 1
fi

status=0
env "$variable=$dist" /usr/bin/python3 "$script" || status=$?
if [ "$status" -eq 77 ]; then
  if [ "${CI:-}" = true ]; then
    echo "== CI skips nothing: the $name tier was skipped" >&2
    exit 1
  fi
  echo "== $name tier skipped"
  exit 0
fi
if installed_here; then
  echo "FAIL: the $name tier left ${packages[*]} (one or both) installed on this machine" >&2
  status=1
fi
if mounted_here; then
  echo "FAIL: a mount of the $name tier is left on this machine (above)" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "== $name tier passed"
exit "$status"
