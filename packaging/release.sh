#!/usr/bin/env bash
# The release: every package of one commit, built from the committed sources into dist/, the
# same bytes wherever and whenever it runs (--help says what dist/ holds). Its steps follow in
# order; the helpers they call are in release_lib.sh, the targets and names they use in
# release_facts.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source packaging/release_lib.sh

## 1. Inputs. Every refusal comes before anything is built: a key that cannot be read must not
## be found out after the unsigned packages are made.
parse_arguments "$@"
check_authenticode_inputs
check_openpgp_inputs
check_download_url
install_release_packages
check_work_tree
# Whatever the caller's clock, zone, locale and umask: the commit's time, and the same modes.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
make_scratch
if $gpg_sign; then import_gpg_key; fi
# Each target on a line: its columns as release_facts.txt names them.
rows=$(release_fact linux)
mapfile -t linux_targets <<<"$rows"
rows=$(release_fact windows)
mapfile -t windows_targets <<<"$rows"

## 2. Build: into the staged dist/, every target's packages, then the fleet audit's collection
## and the monitoring packages.
for target in "${linux_targets[@]}"; do
  read -r name processor toolchain _ <<<"$target"
  echo "== Linux, $processor: Debian and RPM packages"
  build "$name" "$toolchain"
  pack "$name" "DEB;RPM"
done
first_linux=${linux_targets[0]%% *}
version=$(built_version "$first_linux")

for target in "${windows_targets[@]}"; do
  read -r name _ toolchain arch _ <<<"$target"
  echo "== Windows, $arch: zip and MSI"
  build "$name" "$toolchain"
  # Authenticode before it is packed, so the zip and the MSI carry the same signed exe.
  if $sign; then sign_file "$scratch/$name/quendral.exe"; fi
  pack "$name" ZIP
  python3 packaging/make_msi.py --arch "$arch" --version "$version" \
    --exe "$scratch/$name/quendral.exe" --out "$staged/quendral-$version-$name.msi"
  if $sign; then sign_file "$staged/quendral-$version-$name.msi"; fi
done

echo "== Ansible collection: the fleet audit"
# The licence's text as CMake wrote it for the packages.
python3 packaging/make_collection.py --fleet fleet --version "$version" \
  --license "$scratch/$first_linux/copyright" --out "$staged" >/dev/null

echo "== quendral-metrics: its Debian and RPM packages, for every architecture"
bash packaging/monitoring_packages.sh "$staged" "$version" "$scratch/$first_linux/copyright"

## 3. Sign: the .rpm packages (the Windows programs were signed as they were built; the
## repositories and SHA256SUMS are signed as they are written).
if $gpg_sign; then
  echo "== OpenPGP: the .rpm packages"
  sign_rpms
fi

## 4. Repositories: of every .deb and .rpm in the staged dist/.
echo "== apt repository"
make_apt_repository
echo "== dnf repositories"
make_dnf_repositories

## 5. Manifests, and the package sources, for where dist/ will be served from.
if [ -n "$url" ]; then
  echo "== winget and Scoop manifests for $url"
  python3 packaging/make_manifests.py --dist "$staged" --url "$url" --version "$version"
  if $gpg_sign; then write_package_sources; fi
fi

## 6. Sums, and dist/ into place.
write_sums
put_in_place
echo "== dist/ for $version ($(git rev-parse --short HEAD)$($allow_dirty && echo ', work tree'))"
cat dist/SHA256SUMS
