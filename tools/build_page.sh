#!/usr/bin/env bash
# Builds the page into ui/dist for a build tree, once for all the trees that
# embed it. The build is keyed by the page's sources and its build settings:
# a tree whose key matches the last build reuses ui/dist as it is, and any
# change to a source or a setting builds it afresh.
#   build_page.sh <ui dir> <npm> <stamp to touch> [NAME=VALUE ...]
set -euo pipefail
ui=$1 npm=$2 stamp=$3
shift 3

cache="$ui/node_modules/.cache"
mkdir -p "$cache"
# One builder at a time: two trees may be built side by side.
exec 9>"$cache/kelvo-page.lock"
flock 9

key=$(
  {
    printf '%s\n' "$@"
    cd "$ui"
    find . \( -path ./node_modules -o -path ./dist \) -prune -o -type f \
      \( -name '*.ts' -o -name '*.js' -o -name '*.svelte' -o -name '*.css' -o -name '*.html' -o -name '*.json' \
         -o -name '*.svg' -o -name '*.png' -o -name '*.woff2' -o -name '*.txt' \) ! -name '*.test.ts' -print0 |
      LC_ALL=C sort -z | xargs -0 sha256sum
  } | sha256sum | cut -d' ' -f1
)
keyfile="$cache/kelvo-page.key"
if [[ -f $keyfile && $(<"$keyfile") == "$key" && -f $ui/dist/index.html ]]; then
  touch "$stamp"
  exit 0
fi
rm -f "$keyfile"
(cd "$ui" && env "$@" "$npm" run --silent build)
printf '%s\n' "$key" >"$keyfile"
touch "$stamp"
