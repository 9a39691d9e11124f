# The release recipe's helpers, sourced by packaging/release.sh, whose steps call them in order.
# shellcheck shell=bash
# They share its variables (scratch, staged, gnupg_home, sign, gpg_sign, url...) and run in the
# project's root.

usage() {
  cat <<'EOF'
usage: bash packaging/release.sh [--allow-dirty]

Builds the Linux and Windows programs of every target that packaging/release_facts.txt names
from this commit, and writes dist/:
  quendral_VERSION_DEBIAN.deb, quendral-VERSION-1.RPM.rpm
                    each Linux target's (DEBIAN and RPM: its architecture in each system)
  quendral-VERSION-NAME.zip, quendral-VERSION-NAME.msi
                    each Windows target's (NAME: its package name)
  zemblor-quendral-VERSION.tar.gz
                    the fleet audit, the Ansible collection that fleet/galaxy.yml names, for
                    ansible-galaxy collection install
  quendral-prometheus_VERSION_all.deb, quendral-prometheus-VERSION-1.noarch.rpm
                    quendral-metrics, its systemd units and alerting rules, for every
                    architecture
  SHA256SUMS        every other file of dist/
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

# release_fact NAME: a fact of packaging/release_facts.txt; for linux or windows, each target
# of that kind on a line of its own, its columns as the file names them.
release_fact() {
  python3 packaging/release_facts.py "$1"
}

## Inputs and refusals

# Sets allow_dirty.
parse_arguments() {
  allow_dirty=false
  local argument
  for argument in "$@"; do
    case $argument in
      --allow-dirty) allow_dirty=true ;;
      -h | --help) usage && exit 0 ;;
      *) usage >&2 && fail "unknown argument '$argument'" ;;
    esac
  done
}

# readable VARIABLE: stops unless the variable names a file that can be read.
readable() {
  local file=${!1}
  { [ -f "$file" ] && : <"$file"; } 2>/dev/null ||
    fail "$1 names '$file', which is not a readable file"
}

# Authenticode is all or nothing. Sets sign.
check_authenticode_inputs() {
  sign=false
  [ -n "${QUENDRAL_SIGN_CERT:-}${QUENDRAL_SIGN_KEY:-}" ] || return 0
  [ -n "${QUENDRAL_SIGN_CERT:-}" ] || fail "QUENDRAL_SIGN_KEY is set but QUENDRAL_SIGN_CERT is not"
  [ -n "${QUENDRAL_SIGN_KEY:-}" ] || fail "QUENDRAL_SIGN_CERT is set but QUENDRAL_SIGN_KEY is not"
  local variable
  for variable in QUENDRAL_SIGN_CERT QUENDRAL_SIGN_KEY QUENDRAL_SIGN_PASS_FILE; do
    [ -z "${!variable:-}" ] || readable "$variable"
  done
  sign=true
}

# Sets gpg_sign.
check_openpgp_inputs() {
  gpg_sign=false
  if [ -n "${QUENDRAL_GPG_KEY:-}" ]; then
    readable QUENDRAL_GPG_KEY
    [ -z "${QUENDRAL_GPG_PASS_FILE:-}" ] || readable QUENDRAL_GPG_PASS_FILE
    gpg_sign=true
  elif [ -n "${QUENDRAL_GPG_PASS_FILE:-}" ]; then
    fail "QUENDRAL_GPG_PASS_FILE is set but QUENDRAL_GPG_KEY is not"
  fi
}

# The URL goes into manifests and into .repo and .sources files, where a blank, a quote or a
# "$" (dnf's variables) would change their meaning: only a plain https URL of a folder. Sets url.
check_download_url() {
  url=${QUENDRAL_DOWNLOAD_URL:-}
  [ -n "$url" ] || return 0
  [[ $url == https://* ]] || fail "QUENDRAL_DOWNLOAD_URL='$url' is not an https URL"
  [[ $url == */ ]] ||
    fail "QUENDRAL_DOWNLOAD_URL='$url' does not end in '/' (the folder dist/ is served as)"
  [[ $url =~ ^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~%!\&\(\)*+,\;=:@/-]*/)?$ ]] ||
    fail "QUENDRAL_DOWNLOAD_URL='$url' is not a plain https URL of a folder (a host, then" \
      "a path of letters, digits and ._~%!&()*+,;=:@/- only)"
}

# What the release builds with, by Debian package. libc6:arm64 gives dpkg-shlibdeps the C
# library's symbols for the ARM package's Depends; the Windows exes are compiled by clang-16 and
# linked by lld-16 against the runtime of MinGW-w64's GCC; ansible-core builds the collection.
install_release_packages() {
  local packages=(cmake g++ make git gzip python3 dpkg-dev rpm g++-aarch64-linux-gnu
    libc6:arm64 g++-mingw-w64-x86-64 g++-mingw-w64-i686 clang-16 lld-16 wixl msitools faketime
    apt-utils createrepo-c ansible-core)
  if $sign; then packages+=(osslsigncode); fi
  if $gpg_sign; then packages+=(gnupg); fi
  source packaging/debian_packages.sh
  install_debian_packages "${packages[@]}"
  [ ${#missing[@]} -eq 0 ] ||
    fail "missing Debian packages: ${missing[*]} (as root, this script installs them)"
}

check_work_tree() {
  git rev-parse --git-dir >/dev/null 2>&1 || fail "not a git work tree: a release is of a commit"
  if ! $allow_dirty && [ -n "$(git status --porcelain)" ]; then
    git status --short >&2
    fail "the work tree has uncommitted changes (above): commit them, or pass --allow-dirty"
  fi
}

## The scratch folder, the staged dist/ and the release's own keyring

# Everything is built in a scratch folder; dist/ is replaced only once every package is there,
# so a failed step never leaves a dist/ that looks complete. The OpenPGP keyring is the
# release's own, in the scratch folder: the signing key never enters the user's, and no
# gpg-agent outlives the run. Sets scratch, staged and gnupg_home.
make_scratch() {
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/quendral-release.XXXXXX")
  staged=$(mktemp -d "$PWD/.dist-new.XXXXXX")
  gnupg_home=$scratch/gnupg
  trap clean_up EXIT
  # The compilers', packagers' and generators' own temporary files go with the scratch folder.
  export TMPDIR=$scratch
}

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

## Building

# Builds one target in $scratch/NAME: build NAME TOOLCHAIN (- for the machine's compilers).
build() {
  local toolchain=()
  [ "$2" = - ] || toolchain=(--toolchain "$2")
  cmake -S . -B "$scratch/$1" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >/dev/null
  cmake --build "$scratch/$1" -j"$(nproc)" >/dev/null
}

# Packs what CPack makes of build NAME into the staged dist/: pack NAME GENERATORS.
pack() {
  (cd "$scratch/$1" && cpack -G "$2" -B "$scratch/cpack-$1" >/dev/null)
  find "$scratch/cpack-$1" -maxdepth 1 -type f -exec mv -t "$staged" {} +
}

# built_version NAME: the project version build NAME was configured with.
built_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$scratch/$1/CMakeCache.txt"
}

## Signing

# Authenticode, in place: sign_file FILE.
sign_file() {
  local input=$1
  local signed=$input.signed
  local product
  product=$(release_fact product)
  local options=(-certs "$QUENDRAL_SIGN_CERT" -key "$QUENDRAL_SIGN_KEY" -h sha256 -n "$product")
  [ -z "${QUENDRAL_SIGN_PASS_FILE:-}" ] || options+=(-readpass "$QUENDRAL_SIGN_PASS_FILE")
  [ -z "${QUENDRAL_SIGN_TIMESTAMP:-}" ] || options+=(-ts "$QUENDRAL_SIGN_TIMESTAMP")
  osslsigncode sign "${options[@]}" -in "$input" -out "$signed" >/dev/null ||
    fail "signing $(basename "$input") failed"
  chmod --reference="$input" "$signed"
  mv "$signed" "$input"
}

# A detached, armoured OpenPGP signature beside FILE: sign_detached FILE SUFFIX.
sign_detached() {
  gpg_release --local-user "$gpg_key" --armor --detach-sign --output "$1$2" "$1"
}

# Every .rpm at the top of the staged dist/, once: the repositories get copies of the same
# signed bytes.
sign_rpms() {
  local rpm
  for rpm in "$staged"/*.rpm; do
    rpmsign --addsign --define "_gpg_path $gnupg_home" --define "_gpg_name $gpg_key" \
      --define "__gpg /usr/bin/gpg" "$rpm" >/dev/null || fail "signing $(basename "$rpm") failed"
  done
}

## Repositories

# The apt repository, of every .deb at the top of the staged dist/, whatever its architecture:
# a package for "all" goes into every architecture's index, as apt-ftparchive --arch puts it.
make_apt_repository() {
  local apt=$staged/apt deb package pool architecture
  local architectures=()
  for deb in "$staged"/*.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    pool=pool/main/${package:0:1}/$package
    mkdir -p "$apt/$pool"
    cp "$deb" "$apt/$pool/"
    architecture=$(dpkg-deb -f "$deb" Architecture)
    [ "$architecture" = all ] || architectures+=("$architecture")
  done
  mapfile -t architectures < <(printf '%s\n' "${architectures[@]}" | sed '/^$/d' | sort -u)
  local folder
  for architecture in "${architectures[@]}"; do
    folder=dists/stable/main/binary-$architecture
    mkdir -p "$apt/$folder"
    (cd "$apt" && apt-ftparchive --arch "$architecture" packages pool/main >"$folder/Packages")
    gzip -9nk "$apt/$folder/Packages"
  done
  local product maker
  product=$(release_fact product)
  maker=$(release_fact maker)
  # apt-ftparchive stamps the Release with the time it runs unless given a date.
  (cd "$apt" && apt-ftparchive \
    -o APT::FTPArchive::Release::Origin="$maker" \
    -o APT::FTPArchive::Release::Label="$product" \
    -o APT::FTPArchive::Release::Suite=stable -o APT::FTPArchive::Release::Codename=stable \
    -o APT::FTPArchive::Release::Architectures="${architectures[*]}" \
    -o APT::FTPArchive::Release::Components=main \
    -o APT::FTPArchive::Release::Description="$product, from $maker" \
    -o APT::FTPArchive::Release::Date="$(date -u -R -d "@$SOURCE_DATE_EPOCH")" \
    release dists/stable >"$scratch/Release")
  mv "$scratch/Release" "$apt/dists/stable/Release"
  $gpg_sign || return 0
  gpg_release --local-user "$gpg_key" --clearsign --output "$apt/dists/stable/InRelease" \
    "$apt/dists/stable/Release"
  sign_detached "$apt/dists/stable/Release" .gpg
  # Binary, as apt's signed-by reads it from /usr/share/keyrings/.
  gpg_release --export --export-options export-minimal "$gpg_key" \
    >"$apt/quendral-archive-keyring.gpg"
}

# A dnf repository per architecture, rpm/ARCH/, of every .rpm at the top of the staged dist/: a
# noarch package goes into each of them, as dnf looks only in its machine's ($basearch).
make_dnf_repositories() {
  local rpm architecture
  local -A architecture_of=()
  for rpm in "$staged"/*.rpm; do
    architecture_of[$rpm]=$(rpm -qp --qf '%{ARCH}' "$rpm" 2>/dev/null) ||
      fail "rpm cannot read $(basename "$rpm")"
  done
  local architectures folder
  mapfile -t architectures < <(printf '%s\n' "${architecture_of[@]}" | grep -vx noarch | sort -u)
  for architecture in "${architectures[@]}"; do
    folder=$staged/rpm/$architecture
    mkdir -p "$folder"
    for rpm in "${!architecture_of[@]}"; do
      case ${architecture_of[$rpm]} in "$architecture" | noarch) cp "$rpm" "$folder/" ;; esac
    done
    # The repository's metadata records each package file's time: the commit's.
    touch -d "@$SOURCE_DATE_EPOCH" "$folder"/*.rpm
    createrepo_c --quiet --no-database --revision "$SOURCE_DATE_EPOCH" \
      --set-timestamp-to-revision "$folder" >/dev/null
    if $gpg_sign; then sign_detached "$folder/repodata/repomd.xml" .asc; fi
  done
  $gpg_sign || return 0
  gpg_release --armor --export --export-options export-minimal "$gpg_key" \
    >"$staged/rpm/RPM-GPG-KEY-quendral"
}

# The apt and dnf source files for $url, only with the key they name: without it neither apt
# nor dnf takes them.
write_package_sources() {
  local product
  product=$(release_fact product)
  cat >"$staged/apt/quendral.sources" <<EOF
Types: deb
URIs: ${url}apt
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/quendral-archive-keyring.gpg
EOF
  cat >"$staged/rpm/quendral.repo" <<EOF
[quendral]
name=$product
baseurl=${url}rpm/\$basearch
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=${url}rpm/RPM-GPG-KEY-quendral
EOF
}

## Sums, and into place

# To be served as it is, whatever the umask its folders were made under; SHA256SUMS names every
# other file by its path from dist/, so that a whole mirror can be checked.
write_sums() {
  find "$staged" -type d -exec chmod 0755 {} +
  find "$staged" -type f -exec chmod 0644 {} +
  (cd "$staged" && find . -type f -printf '%P\n' | sort | xargs -d '\n' sha256sum -- \
    >"$scratch/SHA256SUMS")
  mv "$scratch/SHA256SUMS" "$staged/SHA256SUMS"
  if $gpg_sign; then sign_detached "$staged/SHA256SUMS" .asc; fi
}

# The old dist/ goes only once the new one is complete beside it.
put_in_place() {
  local old=$staged.old
  [ ! -e dist ] || mv dist "$old"
  mv "$staged" dist
  rm -rf "$old"
}
