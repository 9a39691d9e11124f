#!/usr/bin/env bash
# The monitoring packages of a release, named as the release's facts name the files
# quendral-prometheus.deb and quendral-prometheus.rpm (quendral-prometheus_VERSION_all.deb and
# quendral-prometheus-VERSION-1.noarch.rpm), with quendral-metrics, the report reader
# (reader/quendral_reader/, copied by packaging/copy_reader.py) as its private library, its
# units, defaults, manual page and the rules files (the per-host alerts and the fleet-wide
# disagreement).
#
#   monitoring_packages.sh OUT VERSION COPYRIGHT
#       both packages into OUT, with the copyright file the release's packages carry; every
#       time stamp is SOURCE_DATE_EPOCH's, which must be set
#   monitoring_packages.sh --stage ROOT
#       the Debian package's tree only, without the copyright file, for the tests
# The maker and the licence are the release's facts (packaging/release_facts.txt).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here=$root/packaging/quendral-prometheus

fail() {
  echo "monitoring_packages.sh: $*" >&2
  exit 1
}

# stage ROOT UNITS SETTINGS VERSION: the installed tree in ROOT, with the systemd units in UNITS
# and the service's settings file in the folder SETTINGS (both under ROOT), as the package's
# system keeps them: /etc/default on Debian, /etc/sysconfig on RPM systems.
stage() {
  local tree=$1 units=$2 settings=$3 version=$4
  install -d -m 0755 "$tree/usr/bin" "$tree/usr/lib/quendral-prometheus" \
    "$tree/usr/share/man/man1" "$tree/usr/share/quendral-prometheus" \
    "$tree/usr/share/doc/quendral-prometheus" "$tree/$settings" "$tree/$units" \
    "$tree/var/lib/prometheus/node-exporter"
  install -m 0755 "$root/monitoring/quendral-metrics" "$tree/usr/bin/quendral-metrics"
  # The runs and the reading of the reports that the fleet audit's hosts make too, from the
  # reader itself: quendral-metrics finds it beside its own path.
  python3 "$root/packaging/copy_reader.py" "$tree/usr/lib/quendral-prometheus" >/dev/null
  sed "s/@PROJECT_VERSION@/$version/g" "$root/docs/quendral-metrics.1.in" |
    gzip -9n >"$tree/usr/share/man/man1/quendral-metrics.1.gz"
  gzip -9nc "$root/docs/changelog" >"$tree/usr/share/doc/quendral-prometheus/changelog.gz"
  [ -z "$copyright" ] ||
    install -m 0644 "$copyright" "$tree/usr/share/doc/quendral-prometheus/copyright"
  install -m 0644 "$root/monitoring/quendral-host-alerts.yml" \
    "$root/monitoring/quendral-fleet-alerts.yml" "$tree/usr/share/quendral-prometheus/"
  install -m 0644 "$root/monitoring/quendral-metrics.default" \
    "$tree/$settings/quendral-metrics"
  # The one unit file, its settings file's path that of this system's; a unit whose line
  # changed shape is refused rather than shipped reading the other system's file.
  local line='EnvironmentFile=-/etc/default/quendral-metrics'
  [ "$(grep -cxF "$line" "$root/monitoring/quendral-metrics.service")" = 1 ] ||
    fail "monitoring/quendral-metrics.service holds no line $line"
  sed "s|^$line\$|EnvironmentFile=-/$settings/quendral-metrics|" \
    "$root/monitoring/quendral-metrics.service" >"$tree/$units/quendral-metrics.service"
  install -m 0644 "$root/monitoring/quendral-metrics.timer" "$tree/$units/"
  chmod 0644 "$tree/$units/quendral-metrics.service"
  chmod 0644 "$tree/usr/share/man/man1/quendral-metrics.1.gz" \
    "$tree/usr/share/doc/quendral-prometheus/changelog.gz"
}

# Every file and folder at the commit's time, so that both archives hold the same bytes
# wherever they are made.
stamp() {
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

deb() {
  local out=$1 version=$2 tree=$scratch/deb
  stage "$tree" lib/systemd/system etc/default "$version"
  install -d -m 0755 "$tree/DEBIAN"
  local size
  size=$(du -k -s --apparent-size --exclude=DEBIAN "$tree" | cut -f1)
  # The maker may hold what a sed replacement reads as its own: "&", "/" or a backslash.
  local maker
  maker=$(printf '%s' "$maintainer" | sed 's/[\/&]/\\&/g')
  sed -e "s/@VERSION@/$version/g" -e "s/@INSTALLED_SIZE@/$size/" \
    -e "s/@MAINTAINER@/$maker/" "$here/control" >"$tree/DEBIAN/control"
  echo /etc/default/quendral-metrics >"$tree/DEBIAN/conffiles"
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
    xargs -d '\n' md5sum) >"$tree/DEBIAN/md5sums"
  chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/conffiles" "$tree/DEBIAN/md5sums"
  install -m 0755 "$here/postinst" "$here/prerm" "$here/postrm" "$tree/DEBIAN/"
  stamp "$tree"
  dpkg-deb --root-owner-group -Zxz --build "$tree" \
    "$out/$(fact file quendral-prometheus.deb "$version")" >/dev/null
}

rpm_package() {
  local out=$1 version=$2 tree=$scratch/rpm
  stage "$tree" usr/lib/systemd/system etc/sysconfig "$version"
  install -d -m 0755 "$tree/usr/lib/systemd/system-preset"
  install -m 0644 "$here/50-quendral-prometheus.preset" "$tree/usr/lib/systemd/system-preset/"
  stamp "$tree"
  # The RPM changelog's one entry is dated as the release's own newest entry.
  local dated
  dated=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$root/docs/changelog" | head -n 1)" \
    '+%a %b %d %Y')
  # The packager, a build time and host of the commit's rather than the build machine's; the
  # tree is staged as it installs, so none of rpmbuild's own post-install steps runs on it. The
  # file is named as the release's facts name it.
  local name
  name=$(fact file quendral-prometheus.rpm "$version")
  rpmbuild -bb --quiet \
    --define "_topdir $scratch/rpmbuild" --define "quendral_stage $tree" \
    --define "quendral_version $version" --define "quendral_changelog_date $dated" \
    --define "packager $maintainer" --define "quendral_licence $(fact licence)" \
    --define "_buildhost reproducible" --define "use_source_date_epoch_as_buildtime 1" \
    --define "clamp_mtime_to_source_date_epoch 1" --define "_build_id_links none" \
    --define "__spec_install_post %{nil}" --define "_build_name_fmt $name" \
    "$here/quendral-prometheus.spec" >/dev/null
  mv "$scratch/rpmbuild/RPMS/$name" "$out/"
}

# fact NAME, or fact file PACKAGE.KIND VERSION: one of the release's facts, or a file's name.
fact() {
  python3 "$root/packaging/release_facts.py" "$@"
}

copyright=
if [ "${1:-}" = --stage ]; then
  [ $# -eq 2 ] || fail "usage: monitoring_packages.sh --stage ROOT"
  version=$(sed -n 's/^project(Quendral VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
  stage "$2" lib/systemd/system etc/default "$version"
  exit 0
fi
[ $# -eq 3 ] || fail "usage: monitoring_packages.sh OUT VERSION COPYRIGHT"
copyright=$(realpath "$3")
maintainer="$(fact maker) <$(fact contact)>"
[ -n "${SOURCE_DATE_EPOCH:-}" ] || fail "SOURCE_DATE_EPOCH is not set: the packages take its time"
out=$(cd "$1" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quendral-prometheus.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022
deb "$out" "$2"
rpm_package "$out" "$2"
