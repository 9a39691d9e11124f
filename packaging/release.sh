#!/usr/bin/env bash
# The release: every package of one commit, built from the committed sources into dist/, the
# same bytes wherever and whenever it runs. See usage below.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  cat <<'EOF'
usage: bash packaging/release.sh [--allow-dirty]

Builds the Linux and Windows programs from this commit and writes dist/:
  quendral_VERSION_amd64.deb, quendral-VERSION-1.x86_64.rpm (x86-64 Linux),
  quendral_VERSION_arm64.deb, quendral-VERSION-1.aarch64.rpm (64-bit ARM Linux),
  quendral-VERSION-win64.zip, quendral-VERSION-win64.msi (64-bit Windows),
  quendral-VERSION-win32.zip, quendral-VERSION-win32.msi (32-bit Windows) and SHA256SUMS.
Every time stamp is the commit's, so two runs of one commit give the same bytes.

  --allow-dirty  build the work tree as it is, uncommitted changes included (such packages
                 are no release of any commit: for trying the packaging out)

Signing (Authenticode, the exe before it is packed, and the MSI), when both are set:
  QUENDRAL_SIGN_CERT        the certificate (chain), PEM or DER
  QUENDRAL_SIGN_KEY         its private key, PEM or DER
  QUENDRAL_SIGN_PASS_FILE   optional: a file holding the key's passphrase
  QUENDRAL_SIGN_TIMESTAMP   optional: an RFC 3161 time-stamp server's URL

dist/ also holds an apt repository (apt/) and a dnf repository per architecture (rpm/ARCH/).
OpenPGP signing (the apt Release, the .rpm packages, repomd.xml and SHA256SUMS), when set:
  QUENDRAL_GPG_KEY          an ASCII-armoured OpenPGP secret key file
  QUENDRAL_GPG_PASS_FILE    optional: a file holding its passphrase
Where dist/ will be served from, when set (winget and Scoop manifests; with the key, also the
apt and dnf source files):
  QUENDRAL_DOWNLOAD_URL     an https URL ending in /, under which dist/'s contents are served
EOF
}

fail() {
  echo "release.sh: $*" >&2
  exit 1
}

allow_dirty=false
for argument in "$@"; do
  case $argument in
    --allow-dirty) allow_dirty=true ;;
    -h | --help) usage && exit 0 ;;
    *) usage >&2 && fail "unknown argument '$argument'" ;;
  esac
done

# readable VARIABLE: stops unless the variable names a file that can be read.
readable() {
  local file=${!1}
  { [ -f "$file" ] && : <"$file"; } 2>/dev/null ||
    fail "$1 names '$file', which is not a readable file"
}

# Signing is all or nothing, and checked before anything is built: a key that cannot be read
# must not be found out after the unsigned packages are made.
sign=false
if [ -n "${QUENDRAL_SIGN_CERT:-}${QUENDRAL_SIGN_KEY:-}" ]; then
  [ -n "${QUENDRAL_SIGN_CERT:-}" ] || fail "QUENDRAL_SIGN_KEY is set but QUENDRAL_SIGN_CERT is not"
  [ -n "${QUENDRAL_SIGN_KEY:-}" ] || fail "QUENDRAL_SIGN_CERT is set but QUENDRAL_SIGN_KEY is not"
  for variable in QUENDRAL_SIGN_CERT QUENDRAL_SIGN_KEY QUENDRAL_SIGN_PASS_FILE; do
    [ -z "${!variable:-}" ] || readable "$variable"
  done
  sign=true
fi

gpg_sign=false
if [ -n "${QUENDRAL_GPG_KEY:-}" ]; then
  readable QUENDRAL_GPG_KEY
  [ -z "${QUENDRAL_GPG_PASS_FILE:-}" ] || readable QUENDRAL_GPG_PASS_FILE
  gpg_sign=true
elif [ -n "${QUENDRAL_GPG_PASS_FILE:-}" ]; then
  fail "QUENDRAL_GPG_PASS_FILE is set but QUENDRAL_GPG_KEY is not"
fi

# The URL goes into manifests and into .repo and .sources files, where a blank, a quote or a
# "$" (dnf's variables) would change their meaning: only a plain https URL of a folder.
url=${QUENDRAL_DOWNLOAD_URL:-}
if [ -n "$url" ]; then
  [[ $url == https://* ]] || fail "QUENDRAL_DOWNLOAD_URL='$url' is not an https URL"
  [[ $url == */ ]] ||
    fail "QUENDRAL_DOWNLOAD_URL='$url' does not end in '/' (the folder dist/ is served as)"
  [[ $url =~ ^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~%!\&\(\)*+,\;=:@/-]*/)?$ ]] ||
    fail "QUENDRAL_DOWNLOAD_URL='$url' is not a plain https URL of a folder (a host, then" \
      "a path of letters, digits and ._~%!&()*+,;=:@/- only)"
fi

# What the release builds with, by Debian package. libc6:arm64 gives dpkg-shlibdeps the C
# library's symbols for the ARM package's Depends; the Windows exes are compiled by clang-16 and
# linked by lld-16 against the runtime of MinGW-w64's GCC.
packages=(cmake g++ make git gzip python3 dpkg-dev rpm g++-aarch64-linux-gnu libc6:arm64
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 clang-16 lld-16 wixl msitools faketime apt-utils
  createrepo-c)
if $sign; then packages+=(osslsigncode); fi
if $gpg_sign; then packages+=(gnupg); fi
source packaging/debian_packages.sh
install_debian_packages "${packages[@]}"
[ ${#missing[@]} -eq 0 ] ||
  fail "missing Debian packages: ${missing[*]} (as root, this script installs them)"

git rev-parse --git-dir >/dev/null 2>&1 || fail "not a git work tree: a release is of a commit"
if ! $allow_dirty && [ -n "$(git status --porcelain)" ]; then
  git status --short >&2
  fail "the work tree has uncommitted changes (above): commit them, or pass --allow-dirty"
fi

# Whatever the caller's clock, zone, locale and umask: the commit's time, and the same modes.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

# Built in a scratch folder; dist/ is replaced only once every package is there, so a failed
# step never leaves a dist/ that looks complete.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quendral-release.XXXXXX")
staged=$(mktemp -d "$root/.dist-new.XXXXXX")
# The OpenPGP keyring is the release's own, in the scratch folder: the signing key never
# enters the user's, and no gpg-agent outlives the run.
gnupg_home=$scratch/gnupg
clean_up() {
  [ ! -d "$gnupg_home" ] || stop_gpg_agent
  rm -rf "$scratch" "$staged"
}
# running PID: the process is there and not a zombie (an ended agent waiting to be reaped).
running() {
  local state
  read -r _ _ state _ <"/proc/$1/stat" 2>/dev/null && [ "$state" != Z ]
}
# gpgconf --kill only asks the agent to end, which it does once done with what it was doing,
# and it removes its socket before it exits: wait (10 s at most) until the process is gone. gpg
# keeps the sockets of a keyring outside the default one in a folder under /run/user/ when
# there is one: that goes too, once empty.
stop_gpg_agent() {
  local sockets pid
  sockets=$(gpgconf --homedir "$gnupg_home" --list-dirs socketdir)
  pid=$(gpg-connect-agent --homedir "$gnupg_home" --no-autostart 'getinfo pid' /bye \
    2>/dev/null | sed -n 's/^D //p')
  gpgconf --homedir "$gnupg_home" --kill all 2>/dev/null || true
  for _ in $(seq 50); do
    [ -S "$sockets/S.gpg-agent" ] || { [ -n "$pid" ] && running "$pid"; } || break
    sleep 0.2
  done
  [ "$sockets" = "$gnupg_home" ] || rmdir "$sockets" 2>/dev/null || true
}
trap clean_up EXIT
# The compilers' and packagers' own temporary files go with the scratch folder.
export TMPDIR=$scratch
jobs=$(nproc)

gpg_release() {
  gpg --homedir "$gnupg_home" --batch --no-tty --quiet "$@"
}

# Imports QUENDRAL_GPG_KEY and signs a probe with it, so that a key that cannot sign stops the
# release before anything is built. Sets gpg_key, the key's fingerprint.
import_gpg_key() {
  local key=$QUENDRAL_GPG_KEY log=$scratch/gpg.log
  mkdir -m 700 "$gnupg_home"
  # Unattended: the passphrase, if any, from its file (gpg.conf takes the rest of the line).
  {
    echo "pinentry-mode loopback"
    [ -z "${QUENDRAL_GPG_PASS_FILE:-}" ] ||
      echo "passphrase-file $(realpath "$QUENDRAL_GPG_PASS_FILE")"
  } >"$gnupg_home/gpg.conf"
  gpg_release --import "$key" 2>"$log" ||
    fail "QUENDRAL_GPG_KEY: gpg cannot import '$key': $(tail -n 1 "$log")"
  local keys
  # One line per secret primary key: its fingerprint and the usable capabilities of the whole
  # key (upper case: those of a valid, unexpired, unrevoked key or subkey).
  keys=$(gpg_release --list-secret-keys --with-colons |
    awk -F: '$1 == "sec" { caps = $12; want = 1; next }
             want && $1 == "fpr" { print $10, caps; want = 0 }')
  [ -n "$keys" ] ||
    fail "QUENDRAL_GPG_KEY names '$key', which holds no OpenPGP secret key" \
      "(gpg --armor --export-secret-keys gives one)"
  [ "$(wc -l <<<"$keys")" -eq 1 ] ||
    fail "QUENDRAL_GPG_KEY names '$key', which holds $(wc -l <<<"$keys") secret keys:" \
      "the release signs with one"
  local capabilities
  read -r gpg_key capabilities <<<"$keys"
  [[ $capabilities == *S* ]] ||
    fail "QUENDRAL_GPG_KEY: the key $gpg_key in '$key' cannot sign (its usable" \
      "capabilities: '$capabilities'; it needs a valid signing key or subkey)"
  if ! echo probe | gpg_release --local-user "$gpg_key" --detach-sign >/dev/null 2>"$log"; then
    [ -n "${QUENDRAL_GPG_PASS_FILE:-}" ] ||
      fail "QUENDRAL_GPG_KEY: the key in '$key' cannot sign without a passphrase: name a" \
        "file holding it in QUENDRAL_GPG_PASS_FILE ($(tail -n 1 "$log"))"
    fail "QUENDRAL_GPG_PASS_FILE: the passphrase in '$QUENDRAL_GPG_PASS_FILE' does not" \
      "unlock the key in '$key' ($(tail -n 1 "$log"))"
  fi
}

if $gpg_sign; then import_gpg_key; fi

sign_file() {
  local input=$1
  local signed=$input.signed
  local options=(-certs "$QUENDRAL_SIGN_CERT" -key "$QUENDRAL_SIGN_KEY" -h sha256
    -n "Quendral")
  [ -z "${QUENDRAL_SIGN_PASS_FILE:-}" ] || options+=(-readpass "$QUENDRAL_SIGN_PASS_FILE")
  [ -z "${QUENDRAL_SIGN_TIMESTAMP:-}" ] || options+=(-ts "$QUENDRAL_SIGN_TIMESTAMP")
  osslsigncode sign "${options[@]}" -in "$input" -out "$signed" >/dev/null ||
    fail "signing $(basename "$input") failed"
  chmod --reference="$input" "$signed"
  mv "$signed" "$input"
}

# Builds one target in $scratch/NAME: build NAME [TOOLCHAIN].
build() {
  local toolchain=()
  [ -z "${2:-}" ] || toolchain=(--toolchain "$2")
  cmake -S . -B "$scratch/$1" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >/dev/null
  cmake --build "$scratch/$1" -j"$jobs" >/dev/null
}

# Packs what CPack makes of build NAME into the staged dist/: pack NAME GENERATORS.
pack() {
  (cd "$scratch/$1" && cpack -G "$2" -B "$scratch/cpack-$1" >/dev/null)
  find "$scratch/cpack-$1" -maxdepth 1 -type f -exec mv -t "$staged" {} +
}

for target in x86_64: aarch64:cmake/aarch64-linux-gnu.cmake; do
  echo "== Linux, ${target%%:*}: Debian and RPM packages"
  build "linux-${target%%:*}" "${target#*:}"
  pack "linux-${target%%:*}" "DEB;RPM"
done
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$scratch/linux-x86_64/CMakeCache.txt")
echo "== quendral-metrics: its Debian and RPM packages, for every architecture"
bash packaging/monitoring_packages.sh "$staged" "$version"

for target in win64:x64:cmake/mingw-w64-x86_64.cmake win32:x86:cmake/mingw-w64-i686.cmake; do
  IFS=: read -r name arch toolchain <<<"$target"
  echo "== Windows, $arch: zip and MSI"
  build "$name" "$toolchain"
  # Signed before it is packed, so the zip and the MSI carry the same signed exe.
  if $sign; then sign_file "$scratch/$name/quendral.exe"; fi
  pack "$name" ZIP
  python3 packaging/make_msi.py --arch "$arch" --version "$version" \
    --exe "$scratch/$name/quendral.exe" --out "$staged/quendral-$version-$name.msi"
  if $sign; then sign_file "$staged/quendral-$version-$name.msi"; fi
done

# A detached, armoured signature beside FILE: sign_detached FILE SUFFIX.
sign_detached() {
  gpg_release --local-user "$gpg_key" --armor --detach-sign --output "$1$2" "$1"
}

if $gpg_sign; then
  echo "== OpenPGP: the .rpm packages"
  # Signed once, at the top of dist/: the repositories get copies of the same signed bytes.
  for rpm in "$staged"/*.rpm; do
    rpmsign --addsign --define "_gpg_path $gnupg_home" --define "_gpg_name $gpg_key" \
      --define "__gpg /usr/bin/gpg" "$rpm" >/dev/null || fail "signing $(basename "$rpm") failed"
  done
fi

echo "== apt repository"
apt=$staged/apt
pool=pool/main/q/quendral
mkdir -p "$apt/$pool"
cp "$staged"/*.deb "$apt/$pool/"
architectures=()
for deb in "$apt/$pool"/*.deb; do
  # A package for all architectures is in each one's index (apt-ftparchive --arch takes it).
  architecture=$(dpkg-deb -f "$deb" Architecture)
  [ "$architecture" = all ] || architectures+=("$architecture")
done
for architecture in "${architectures[@]}"; do
  folder=dists/stable/main/binary-$architecture
  mkdir -p "$apt/$folder"
  (cd "$apt" && apt-ftparchive --arch "$architecture" packages pool/main >"$folder/Packages")
  gzip -9nk "$apt/$folder/Packages"
done
# apt-ftparchive stamps the Release with the time it runs unless given a date.
(cd "$apt" && apt-ftparchive \
  -o APT::FTPArchive::Release::Origin="Zemblor Systems Inc." \
  -o APT::FTPArchive::Release::Label=Quendral \
  -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
  -o APT::FTPArchive::Release::Components=main \
  -o APT::FTPArchive::Release::Description="Quendral, from Zemblor Systems Inc." \
  -o APT::FTPArchive::Release::Date="$(date -u -R -d "@$SOURCE_DATE_EPOCH")" \
  release dists/stable >"$scratch/Release")
mv "$scratch/Release" "$apt/dists/stable/Release"
if $gpg_sign; then
  gpg_release --local-user "$gpg_key" --clearsign --output "$apt/dists/stable/InRelease" \
    "$apt/dists/stable/Release"
  sign_detached "$apt/dists/stable/Release" .gpg
  # Binary, as apt's signed-by reads it from /usr/share/keyrings/.
  gpg_release --export --export-options export-minimal "$gpg_key" \
    >"$apt/quendral-archive-keyring.gpg"
fi

echo "== dnf repositories"
for rpm in "$staged"/*.rpm; do
  architecture=${rpm%.rpm}
  architecture=${architecture##*.}
  [ "$architecture" != noarch ] || continue
  folder=$staged/rpm/$architecture
  mkdir -p "$folder"
  cp "$rpm" "$folder/"
  # A noarch package goes into every architecture's repository: dnf looks only in $basearch's.
  find "$staged" -maxdepth 1 -name '*.noarch.rpm' -exec cp -t "$folder" {} +
  # The repository's metadata records each package file's time: the commit's.
  touch -d "@$SOURCE_DATE_EPOCH" "$folder"/*.rpm
  createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" \
    --set-timestamp-to-revision "$folder" >/dev/null
  if $gpg_sign; then sign_detached "$folder/repodata/repomd.xml" .asc; fi
done
if $gpg_sign; then
  gpg_release --armor --export --export-options export-minimal "$gpg_key" \
    >"$staged/rpm/RPM-GPG-KEY-quendral"
fi

if [ -n "$url" ]; then
  echo "== winget and Scoop manifests for $url"
  python3 packaging/make_manifests.py --dist "$staged" --url "$url" --version "$version"
  # Package sources only with the key they name: without it neither apt nor dnf takes them.
  if $gpg_sign; then
    cat >"$apt/quendral.sources" <<EOF
Types: deb
URIs: ${url}apt
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/quendral-archive-keyring.gpg
EOF
    cat >"$staged/rpm/quendral.repo" <<EOF
[quendral]
name=Quendral
baseurl=${url}rpm/\$basearch
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=${url}rpm/RPM-GPG-KEY-quendral
EOF
  fi
fi

# To be served as it is, whatever the umask its folders were made under.
find "$staged" -type d -exec chmod 0755 {} +
find "$staged" -type f -exec chmod 0644 {} +
# Every other file, by its path from dist/, so that a whole mirror can be checked.
(cd "$staged" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum -- \
  >"$scratch/SHA256SUMS")
mv "$scratch/SHA256SUMS" "$staged/SHA256SUMS"
if $gpg_sign; then sign_detached "$staged/SHA256SUMS" .asc; fi

# Into place: the old dist/ goes only once the new one is complete beside it.
old=$staged.old
[ ! -e dist ] || mv dist "$old"
mv "$staged" dist
rm -rf "$old"
echo "== dist/ for $version ($(git rev-parse --short HEAD)$($allow_dirty && echo ', work tree'))"
cat dist/SHA256SUMS
