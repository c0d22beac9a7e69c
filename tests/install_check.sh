#!/usr/bin/env bash
# The installed program: `cmake --install` into a throw-away DESTDIR writes
# exactly the program, its desktop entry, icons and AppStream file under the
# chosen prefix, with plain modes, and both validators accept them; the
# Debian package holds the same files, computed dependencies and no
# maintainer scripts, and lintian finds no error; the installed program
# opens its window "Kelvo" with its icon and the class its desktop entry names.
# Usage: tests/install_check.sh [build/release]
set -euo pipefail
# Folders the install creates follow the umask; the package is built with this one.
umask 022
cd "$(dirname "$0")/.."
repo=$PWD
build=${1:-build/release}
[[ $build == /* ]] || build=$repo/$build
fail() { echo "install-check: FAILED: $*" >&2; exit 1; }
# The bus and the X screen, as every end-to-end and benchmark run has them.
# shellcheck source=../bench/lib/harness.sh
source "$repo/bench/lib/harness.sh"
for tool in desktop-file-validate appstreamcli lintian dpkg-deb Xvfb xwininfo xprop xdotool dbus-run-session; do
  command -v "$tool" >/dev/null || fail "$tool is missing (make setup)"
done

id=com.kelvosecuritymanager.vaultapp
prefix=/opt/kelvo-check
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

# --- the install tree -------------------------------------------------------
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null
[[ -d $root$prefix ]] || fail "cmake --install wrote nothing under $prefix"
files=(
  bin/kelvo
  share/applications/$id.desktop
  share/icons/hicolor/128x128/apps/$id.png
  share/icons/hicolor/256x256/apps/$id.png
  share/icons/hicolor/32x32/apps/$id.png
  share/icons/hicolor/scalable/apps/$id.svg
  share/metainfo/$id.metainfo.xml
)
got=$(cd "$root" && find . -mindepth 1 \( -type f -o -type l \) -printf '/%P\n' | sort)
[[ $got == "$(printf '%s\n' "${files[@]/#/$prefix/}" | sort)" ]] ||
  fail "installed files differ from the expected ones:$(diff <(echo "$got") <(printf '%s\n' "${files[@]/#/$prefix/}" | sort) || true)"
# Nothing outside the prefix, not even an empty folder.
outside=$(cd "$root" && find . -mindepth 1 -type d -printf '/%P\n' | while read -r d; do
  [[ $prefix/ == "$d"/* || $d/ == "$prefix"/* || $d == "$prefix" ]] || echo "$d"; done)
[[ -z $outside ]] || fail "written outside $prefix: $outside"
bad=$(cd "$root$prefix" && find . \( -type d ! -perm 0755 \) -o \( -type f ! -path ./bin/kelvo ! -perm 0644 \) -o \( -path ./bin/kelvo ! -perm 0755 \))
[[ -z $bad ]] || fail "unexpected modes: $bad"

for size in 32 128 256; do
  dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' \
    "$root$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png")
  [[ $dims == "${size}x${size}" ]] || fail "the ${size} px icon is $dims"
done

desktop=$root$prefix/share/applications/$id.desktop
# A hint (Security could be paired with Settings or System) is no fault.
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[[ -z $(grep -v ': hint: ' <<<"$out") ]] || fail "desktop-file-validate: $out"
key() { sed -n "s/^$1=//p" "$desktop"; }
[[ $(key Name) == Kelvo ]] || fail "desktop Name is $(key Name)"
[[ $(key Comment) == "Kelvo — a secure, cross-platform password manager." ]] || fail "desktop Comment is $(key Comment)"
[[ $(key Categories) == "Utility;Security;" ]] || fail "desktop Categories are $(key Categories)"
[[ $(key Exec) == "$prefix/bin/kelvo" ]] || fail "desktop Exec is $(key Exec), not the installed program"
[[ $(key Icon) == "$id" ]] || fail "desktop Icon is $(key Icon)"
wmclass=$(key StartupWMClass)

metainfo=$root$prefix/share/metainfo/$id.metainfo.xml
out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "metainfo names no launchable $id.desktop"
grep -qF '<release version="0.1.16"' "$metainfo" || fail "metainfo has no release 0.1.16"

# --- the package --------------------------------------------------------------
deb=$(bash scripts/make_deb.sh "$build" "$tmp/deb")
info=$(dpkg-deb --info "$deb")
grep -q '^ Installed-Size: [0-9]' <<<"$info" || fail "dpkg-deb --info: no Installed-Size"
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == kelvo-security-manager ]] || fail "package name $(field Package)"
[[ $(field Version) == 0.1.16 ]] || fail "package version $(field Version)"
[[ $(field Description) == "Kelvo — a secure, cross-platform password manager."* ]] || fail "package description: $(field Description)"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libargon2-1 libsecret-1-0 libcurl4 libc6; do
  [[ ,$(field Depends | tr -d ' ' | sed 's/([^)]*)//g; s/|/,/g'), == *",$lib,"* ]] || fail "Depends lacks $lib: $(field Depends)"
done
members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ')
[[ $members == "control md5sums " ]] || fail "control members are $members (no maintainer scripts expected)"
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' | sort)
want=$(printf '/usr/%s\n' "${files[@]}" /share/doc/kelvo-security-manager/copyright /share/doc/kelvo-security-manager/changelog.gz |
       sed 's|/usr//|/usr/|' | sort)
[[ $contents == "$want" ]] || fail "package contents differ:$(diff <(echo "$contents") <(echo "$want") || true)"
owners=$(dpkg-deb --contents "$deb" | awk '{print $2}' | sort -u)
[[ $owners == root/root ]] || fail "package files owned by $owners"
out=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian: $out"

# --- the installed program's window ---------------------------------------------
# KELVO_SCREENSHOT=FILE also keeps a picture of the window once its first
# screen has settled (the splash gone, two pictures alike): the metainfo's
# screenshot is taken this way (KELVO_SCREENSHOT=data/screenshots/kelvo-main.png).
shot_out=${KELVO_SCREENSHOT:-}
[[ -z $shot_out || $shot_out == /* ]] || shot_out=$repo/$shot_out
mkdir -p "$tmp"/{home,data,config,cache,runtime,fb}
chmod 700 "$tmp/runtime"
win=$(HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache \
      XDG_RUNTIME_DIR=$tmp/runtime \
  harness_on_bus bash -c '
    source "$3/../bench/lib/harness.sh"
    harness_xvfb "$4" -fbdir "$4/fb" || exit 1
    trap "kill $harness_xvfb_pid 2>/dev/null" EXIT
    "$1" >/dev/null 2>&1 & app=$!
    id=""
    for _ in $(seq 300); do
      # Mapped windows only: the unmapped client leader carries the title too.
      id=$(xdotool search --onlyvisible --name "^Kelvo\$" 2>/dev/null | head -n1)
      [[ -n $id ]] && break
      kill -0 $app 2>/dev/null || break
      sleep 0.1
    done
    if [[ -n $id ]]; then
      xprop -id "$id" WM_CLASS
      xprop -id "$id" _NET_WM_ICON | head -c 200; echo
      if [[ -n $2 ]]; then
        geo=$(xwininfo -id "$id" | awk "/Absolute upper-left X/{x=\$NF} /Absolute upper-left Y/{y=\$NF} /Width:/{w=\$NF} /Height:/{h=\$NF} END{print x, y, w, h}")
        python3 "$3/window_picture.py" "$4/fb/Xvfb_screen0" $geo "$4/first.png"
        for _ in $(seq 120); do
          sleep 0.5
          python3 "$3/window_picture.py" "$4/fb/Xvfb_screen0" $geo "$4/now.png"
          if ! cmp -s "$4/now.png" "$4/first.png" && cmp -s "$4/now.png" "$4/last.png"; then
            cp "$4/now.png" "$2"; break
          fi
          cp "$4/now.png" "$4/last.png"
        done
      fi
    fi
    kill $app 2>/dev/null; wait $app 2>/dev/null
    true' _ "$root$prefix/bin/kelvo" "$shot_out" "$repo/tests" "$tmp" 2>/dev/null)
[[ -n $win ]] || fail "the installed program opened no window titled Kelvo"
class=$(sed -n 's/^WM_CLASS(STRING) = //p' <<<"$win")
[[ $class == "\"$wmclass\", "* ]] || fail "window class $class does not start with StartupWMClass $wmclass"
grep -q 'Icon (32 x 32)\|= 32, 32,' <<<"$win" ||
  fail "the window has no 32 x 32 icon: $(grep _NET_WM_ICON <<<"$win")"
shot=$(sed -n 's|.*<image[^>]*>.*/screenshots/\([^<]*\)</image>.*|\1|p' "$metainfo")
[[ -n $shot && $(head -c 8 "data/screenshots/$shot" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
  fail "the metainfo's screenshot ${shot:-(none)} is not a PNG in data/screenshots"
echo "install-check: passed (install tree, desktop entry, metainfo, package, window)"
