#!/usr/bin/env bash
# Builds the Debian package from a configured and built release tree:
# the install rules into a staging root under /usr (stripped), the copyright
# and changelog, dependencies computed from the binary by dpkg-shlibdeps,
# and no maintainer scripts (Debian's triggers refresh the icon and menu
# caches). Usage: scripts/make_deb.sh [build/release [output folder]]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build/release}
out=${2:-build}
[[ $build == /* ]] || build=$repo/$build
[[ $out == /* ]] || out=$repo/$out

package=kelvo-security-manager
maintainer=${KELVO_DEB_MAINTAINER:-"Kelvo <packages@kelvosecuritymanager.com>"}
cache=$build/CMakeCache.txt
[[ -f $cache ]] || { echo "make_deb: $build is not a configured build tree" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
site=$(sed -n 's/^KELVO_SITE_URL:STRING=//p' "$cache")
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$cache" ||
  { echo "make_deb: $build is not a release build" >&2; exit 1; }
head -n1 data/debian/changelog | grep -qF "$package ($version)" ||
  { echo "make_deb: data/debian/changelog has no entry for $version" >&2; exit 1; }
arch=$(dpkg --print-architecture)

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
umask 022
root=$stage/root
DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null
doc=$root/usr/share/doc/$package
install -d "$doc"
install -m 0644 data/debian/copyright "$doc/copyright"
gzip -9n <data/debian/changelog >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# dpkg-shlibdeps reads the package list from debian/control in its folder.
mkdir -p "$stage/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$stage/src/debian/control"
depends=$(cd "$stage/src" && dpkg-shlibdeps -O -e"$root/usr/bin/kelvo" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "make_deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

install -d "$root/DEBIAN"
{
  echo "Package: $package"
  echo "Version: $version"
  echo "Architecture: $arch"
  echo "Maintainer: $maintainer"
  echo "Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)"
  echo "Depends: $depends"
  echo "Section: utils"
  echo "Priority: optional"
  [[ -z $site ]] || echo "Homepage: $site"
  echo "Description: Kelvo — a secure, cross-platform password manager."
  echo " Kelvo keeps one person's website logins, payment cards, sets of"
  echo " environment variables and secret notes in a single file, sealed with"
  echo " Argon2id and XChaCha20-Poly1305 and opened with a master password."
  echo " It generates passwords, audits weak, reused and breached ones, locks"
  echo " itself after idle time and can sync the encrypted vault through the"
  echo " user's Google Drive."
} >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
