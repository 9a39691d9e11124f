#!/usr/bin/env bash
# Static checks: clang-tidy (the checked-in .clang-tidy) and cppcheck over every source the
# build compiles, the tool's and the tests', from the compile commands of a configure-only
# build dir; the collection's copy of the report reader against the reader, and its package
# file names against the release's facts; ansible-lint, ansible-doc and ansible-test sanity over
# the collection. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-static

cmake -S . -B "$build" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
mapfile -t sources < <(/usr/bin/python3 -c '
import json, os, sys
root = os.getcwd() + "/"
files = sorted({entry["file"] for entry in json.load(open(sys.argv[1]))})
print("\n".join(f[len(root):] if f.startswith(root) else f for f in files))
' "$build/compile_commands.json")
echo "== clang-tidy: ${#sources[@]} files"
# clang-tidy counts the (suppressed) findings in system headers on standard error: dropped.
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet 2> >(grep -v "warnings generated" >&2)

echo "== cppcheck"
# useStlAlgorithm: a raw loop is the clearer form for the small loops here.
cppcheck --project="$build/compile_commands.json" --library=googletest --library=posix \
  --enable=warning,style,performance,portability --std=c++17 --inline-suppr --quiet \
  --suppress=missingIncludeSystem --suppress=useStlAlgorithm --error-exitcode=1

# The collection's committed copy of the report reader, which the checks below lint and the
# checkout's tests import: the reader's own code, or the message says how to make it so.
echo "== the report reader's copy in the collection"
/usr/bin/python3 packaging/copy_reader.py --check fleet/plugins/module_utils
# Its committed copy of the package file names: the release's facts', or the message says how.
echo "== the collection's package file names"
/usr/bin/python3 packaging/package_names.py --check \
  fleet/plugins/module_utils/quendral_package_names.py

# The collection as Ansible finds it from the checkout (tests/fleet/collections links fleet/).
export ANSIBLE_COLLECTIONS_PATH=$PWD/tests/fleet/collections
# ...and no other: the collections a machine may hold beside ansible-core are not the users'.
export ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false
echo "== ansible-lint: the collection, production profile"
ansible-lint --offline -q --profile production fleet/galaxy.yml fleet/meta fleet/playbooks \
  fleet/roles fleet/plugins
echo "== ansible-doc: the modules', the roles' and the filters' documentation"
# ansible-doc answers a name it cannot find with a warning and status 0: the documentation
# itself must be in its answer. The filters for users, then the roles' own.
filters=(summary csv html findings changes plans fleet failure metrics_packages metrics_settings
  names_line)
for documented in "module zemblor.quendral.probe" \
  "role zemblor.quendral.audit" "role zemblor.quendral.metrics" \
  "${filters[@]/#/filter zemblor.quendral.}"; do
  read -r kind name <<<"$documented"
  if ! ansible-doc --json -t "$kind" "$name" | /usr/bin/python3 -c \
    'import json, sys; sys.exit(0 if json.load(sys.stdin).get(sys.argv[1]) else 1)' "$name"; then
    echo "ansible-doc: no documentation of the $kind $name" >&2
    exit 1
  fi
done
echo "== ansible-test sanity: the collection, the tests that need no network"
# ansible-test wants the collection under ansible_collections/NAMESPACE/NAME, as real files;
# the tests it runs in virtual environments of their own download those, so are left out.
sanity=$(mktemp -d)
trap 'rm -rf "$sanity"' EXIT
mkdir -p "$sanity/ansible_collections/zemblor"
cp -rL fleet "$sanity/ansible_collections/zemblor/quendral"
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
if ! (cd "$sanity/ansible_collections/zemblor/quendral" &&
  ansible-test sanity --python "$python_version" --skip-test ansible-doc --skip-test import \
    --skip-test pep8 --skip-test pylint --skip-test runtime-metadata \
    --skip-test validate-modules --skip-test yamllint) >"$sanity/log" 2>&1; then
  cat "$sanity/log" >&2
  exit 1
fi
echo "== static checks clean"
