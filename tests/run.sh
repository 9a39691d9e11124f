#!/usr/bin/env bash
# The test command: installs what the tests need (Debian packages, when run as root), then
# configures, builds and runs every tier: plainly, under the sanitizers, as Windows programs
# under 64-bit and 32-bit Wine, as 64-bit ARM programs under qemu-user, a bounded fuzz run, the
# static checks, the release, the fleet audit and the monitoring of its findings.
set -euo pipefail
cd "$(dirname "$0")/.."

# What the tests need, by Debian package name.
packages=(cmake g++ make libgtest-dev python3 libnss-wrapper clang-format)
# The packages (.deb, manual page) and the Windows exe, cross-built and run under Wine. The
# Windows programs are compiled by clang-16 and linked by lld-16 against MinGW-w64's runtime.
packages+=(dpkg-dev groff-base g++-mingw-w64-x86-64 wine64 python3-pefile llvm-14 clang-14)
packages+=(clang-16 lld-16)
# 64-bit ARM Linux: cross compiler, qemu-user, the target's resolver shim and C library.
packages+=(g++-aarch64-linux-gnu qemu-user libnss-wrapper:arm64 libc6:arm64)
# The 32-bit Windows exe under 32-bit Wine (through qemu-user where the kernel runs no 32-bit x86
# programs; the prefix is booted by wine64), with the 32-bit resolver shim.
packages+=(g++-mingw-w64-i686 wine32:i386 libnss-wrapper:i386)
# Real DNS: a DNS server, and namespaces with loopback up (unshare, mount; ip).
packages+=(unbound util-linux iproute2)
# BIND 9, whose answers come in a random order: the DNS of the fleet and monitoring tiers'
# hosts, beside the scripted responder.
packages+=(bind9)
# Fuzzing, memory and static checks.
packages+=(libclang-rt-14-dev valgrind cppcheck clang-tidy)

# The release and the rules its packages are held to: Debian policy, hardening, RPM's, the MSI
# under Wine, Authenticode signing.
packages+=(git lintian devscripts rpm rpmlint wixl msitools faketime osslsigncode openssl)
# The release's repositories and manifests: throwaway OpenPGP keys and signature checks, apt
# and dnf as clients, the published manifest schemas, process listings.
packages+=(gnupg gpgv dnf python3-jsonschema python3-yaml procps)
# The release recipe's repository steps, run on fixture packages.
packages+=(apt-utils createrepo-c)
# The fleet audit: an sshd per simulated host, become through sudo, the apt and dnf modules'
# Python bindings on the hosts, and rpmbuild for the RPM-family hosts' packages. Ansible itself
# is installed below without its recommended packages.
packages+=(openssh-server openssh-client sudo python3-apt python3-dnf)
# The alerting rules: promtool, in Debian's prometheus package; the monitoring tier runs
# Prometheus itself, and a node_exporter per simulated host; systemd-analyze checks the
# service and timer the monitoring package ships.
packages+=(prometheus prometheus-node-exporter systemd)
# The monitoring package under a real systemd: a container booted by systemd-nspawn.
packages+=(systemd-container)
# The audit's fleet.html as a browser builds it: headless Chromium dumps its DOM for the checks
# and takes the README's screenshot.
packages+=(chromium)

source packaging/debian_packages.sh
bind9_before=$(dpkg-query -W -f='${Status}' bind9 2>/dev/null || true)
install_debian_packages "${packages[@]}"
# The bind9 package enables its named, and starts it where services run: the tests start
# their own in namespaces, and no server of theirs may serve the machine. Only when this run
# installed it: a named the machine had before is its owner's.
if [[ $bind9_before != *'ok installed'* ]] &&
  dpkg-query -W -f='${Status}' bind9 2>/dev/null | grep -q 'ok installed'; then
  # Best effort, and said when it fails: the tests do not need it stopped, the machine does.
  if [ -d /run/systemd/system ]; then
    systemctl disable --now named.service >/dev/null 2>&1 ||
      echo "== bind9's named could not be stopped and disabled: do it by hand" >&2
  else
    invoke-rc.d named stop >/dev/null 2>&1 || true
    systemctl disable named.service >/dev/null 2>&1 ||
      echo "== bind9's named could not be disabled: do it by hand" >&2
  fi
fi
missing_before=("${missing[@]}")
# Ansible and its linter alone: ansible-core recommends Debian's whole set of collections
# (500 MB), which the collection must not need. What a machine holds of them anyway is hidden
# from every Ansible command of the run, so that a use of any collection but zemblor.quendral
# and ansible.builtin fails a test.
install_debian_packages --no-install-recommends ansible-core ansible-lint
missing+=("${missing_before[@]}")
export ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false
[ ${#missing[@]} -eq 0 ] || echo "== the tests that need them are skipped"

jobs=$(nproc)

# Every temporary file of the run goes to a folder of its own, which must be empty at the end:
# what a test or a tool leaves in it would otherwise stay in the machine's /tmp.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendral-tests.XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
export TMPDIR=$run_tmp

# Runs ctest in build dir $1, with any further arguments. Under CI every tier must run: a
# skipped test fails the run.
run_ctest() {
  local log
  log=$(mktemp)
  (cd "$1" && ctest --output-on-failure --no-tests=error -j"$jobs" "${@:2}") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ] && [ "${CI:-}" = true ] && grep -q '\*\*\*Skipped' "$log"; then
    echo "== CI skips nothing: the tests above were skipped" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

echo "== plain build"
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-tests -j"$jobs"
run_ctest build-tests

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DQUENDRAL_SANITIZE=ON
cmake --build build-asan -j"$jobs"
run_ctest build-asan

# A Windows build: windows_stage BUILD TOOLCHAIN. Its tests run under Wine, and its reports are
# compared with the plain build's.
windows_stage() {
  cmake -S . -B "$1" --toolchain "$2" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQUENDRAL_NATIVE_BINARY="$PWD/build-tests/quendral"
  cmake --build "$1" -j"$jobs"
  local status=0
  run_ctest "$1" || status=$?
  # Wine's server stays a few seconds after its last program: let it go before returning.
  local prefix
  for prefix in "$1/wineprefix" "$1/wineprefix-isolated"; do
    [ -d "$prefix" ] && WINEPREFIX="$PWD/$prefix" timeout 60 /usr/lib/wine/wineserver -w || true
  done
  return "$status"
}

echo "== Windows build: MinGW-w64 cross build, its tests under Wine, compared with the plain build"
windows_stage build-win cmake/mingw-w64-x86_64.cmake

echo "== 32-bit Windows build: MinGW-w64 i686, its tests under 32-bit Wine (qemu-i386 where needed)"
windows_stage build-win32 cmake/mingw-w64-i686.cmake

echo "== 64-bit ARM Linux: cross build, its tests under qemu-user"
# The toolchain file stops with the package's name when the cross compiler is missing; outside
# CI that only skips this stage.
if command -v aarch64-linux-gnu-g++ >/dev/null || [ "${CI:-}" = true ]; then
  cmake -S . -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  cmake --build build-arm64 -j"$jobs"
  run_ctest build-arm64
else
  echo "SKIP: aarch64-linux-gnu-g++ not found (Debian package g++-aarch64-linux-gnu)"
fi

echo "== fuzzing: clang with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DQUENDRAL_SANITIZE=ON -DQUENDRAL_FUZZ=ON
cmake --build build-fuzz -j"$jobs" --target report_fuzz
run_ctest build-fuzz -L fuzz
# A bounded run from the checked-in corpus; new inputs go to a scratch folder (the first one
# named), so the corpus changes only by hand, and a finding is written to build-fuzz/.
scratch=$(mktemp -d)
if ! build-fuzz/tests/fuzz/report_fuzz -max_total_time=60 -max_len=4096 \
  -entropic_scale_per_exec_time=1 -timeout=10 -rss_limit_mb=3000 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$scratch" tests/fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "== the fuzzer found a fault (input in build-fuzz/, log in build-fuzz/fuzz.log)" >&2
  exit 1
fi
rm -rf "$scratch"
grep -E '^(Done|stat::)' build-fuzz/fuzz.log

echo "== static checks"
bash tests/static_checks.sh

echo "== release: two clean clones' packages byte for byte, then each against its rules"
bash tests/release/run.sh "$PWD/build-release"

echo "== fleet: the release's collection over a simulated fleet, installing its .deb and .rpm"
bash tests/fleet/run.sh "$PWD/build-release/first/dist"

echo "== monitoring: the release's quendral-prometheus on simulated hosts, with Prometheus"
bash tests/monitoring/run.sh "$PWD/build-release/first/dist"

# Wine's server keeps its lock file in a folder of its own under TMPDIR, as it does for every
# user: with no server left running, that lock is all such a folder may hold.
leftovers=$(find "$run_tmp" -mindepth 1 \( ! -type d -o -empty \) \
  ! -path "$run_tmp/wine-*/server-*/lock" | sort)
if [ -n "$leftovers" ]; then
  echo "== left behind in the temporary folder:" >&2
  echo "$leftovers" >&2
  exit 1
fi

echo "== all tiers passed"
