#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the end-to-end run need,
# then the page's npm packages. Safe to run again: it skips what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libsodium-dev libargon2-dev libssl-dev libbrotli-dev libcurl4-openssl-dev libxml2-dev
  nlohmann-json3-dev libsecret-1-dev libasio-dev libgtest-dev
  clang libclang-rt-14-dev clang-format
  python3 xvfb xauth x11-utils xdotool xclip webkit2gtk-driver dbus dbus-x11 gnome-keyring
  python3-gi gir1.2-atspi-2.0 at-spi2-core
  qpdf poppler-utils
  desktop-file-utils appstream lintian
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node may come from outside Debian (nvm, the machine image); keep that one.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]}")
fi

if ((${#missing[@]})); then
  sudo=""; [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

stamp=ui/node_modules/.kelvo-lock
if [[ ! -f $stamp ]] || ! cmp -s ui/package-lock.json "$stamp"; then
  (cd ui && npm ci --no-audit --no-fund)
  cp ui/package-lock.json "$stamp"
fi
