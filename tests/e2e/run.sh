#!/usr/bin/env bash
# Runs the end-to-end suite against a test build: a private session bus, a
# virtual X screen, and a fresh HOME / XDG folders that are removed afterwards.
# Usage: tests/e2e/run.sh [path/to/kelvo [tests/e2e/x.test.mjs ...]]
#   (program default: $KELVO_BIN or build/test/kelvo; files default: every test file)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

bin=${1:-${KELVO_BIN:-$repo/build/test/kelvo}}
files=("${@:2}")
[[ ${#files[@]} -gt 0 ]] || files=("$here"/*.test.mjs)
[[ $bin == /* ]] || bin=$PWD/$bin
if [[ ! -x $bin ]]; then
  echo "e2e: no program at $bin (build it with: cmake --build build/test)" >&2
  exit 1
fi
for tool in node WebKitWebDriver xvfb-run dbus-run-session xwininfo xdotool; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing" >&2; exit 1; }
done

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-e2e-run.XXXXXX")
trap 'rm -rf "$run_dir"' EXIT
mkdir -p "$run_dir"/{home,data,config,cache,state,runtime,tmp}
chmod 700 "$run_dir/runtime"

export KELVO_BIN=$bin
export KELVO_E2E_ARTIFACTS=${KELVO_E2E_ARTIFACTS:-$repo/build/e2e-artifacts}
export HOME=$run_dir/home
export XDG_DATA_HOME=$run_dir/data
export XDG_CONFIG_HOME=$run_dir/config
export XDG_CACHE_HOME=$run_dir/cache
export XDG_STATE_HOME=$run_dir/state
export XDG_RUNTIME_DIR=$run_dir/runtime
export TMPDIR=$run_dir/tmp
# Compositing on a software renderer only costs memory and time under Xvfb.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
unset WEBKIT_INSPECTOR_SERVER WEBKIT_INSPECTOR_HTTP_SERVER

# The private bus logs every service it starts; that chatter is left out.
set +e
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" \
  node --test --test-concurrency=1 --test-reporter=spec "${files[@]}" 2>&1 |
  grep --line-buffered -vE '^(dbus-daemon\[[0-9]+\]|SpiRegistry daemon)'
status=${PIPESTATUS[0]}
set -e

echo "e2e: $([[ $status -eq 0 ]] && echo passed || echo "FAILED (exit $status)")"
exit "$status"
