#!/usr/bin/env bash
# Runs the end-to-end suite against a test build: a private session bus with an
# unlocked throw-away keyring, a virtual X screen, the loopback fakes of the
# web and of Google, and a fresh HOME / XDG folders that are removed afterwards.
# Usage: tests/e2e/run.sh [path/to/kelvo [test files...]]
#   (default: $KELVO_BIN or build/test/kelvo, and every tests/e2e/*.test.mjs)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

bin=${1:-${KELVO_BIN:-$repo/build/test/kelvo}}
[[ $bin == /* ]] || bin=$PWD/$bin
shift $(( $# > 0 ? 1 : 0 ))
if (( $# > 0 )); then
  files=()
  for f in "$@"; do files+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")"); done
else
  files=("$here"/*.test.mjs)
fi
if [[ ! -x $bin ]]; then
  echo "e2e: no program at $bin (build it with: cmake --build build/test)" >&2
  exit 1
fi
for tool in node WebKitWebDriver xvfb-run dbus-run-session xwininfo xdotool; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing" >&2; exit 1; }
done

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-e2e-run.XXXXXX")
fake_pids=()
trap 'for p in "${fake_pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$run_dir"' EXIT
mkdir -p "$run_dir"/{home,data,config,cache,state,runtime,tmp}
chmod 700 "$run_dir/runtime"

# The scripted HTTPS web (tests/e2e/fakeweb.mjs), one for the whole run, when it was built.
fake_web=${KELVO_FAKE_WEB:-$(dirname "$bin")/fake_web}
if [[ -x $fake_web ]]; then
  "$fake_web" --ca "$run_dir/fake-web-ca.pem" >"$run_dir/fake-web.json" &
  fake_pids+=($!)
  for _ in $(seq 100); do [[ -s $run_dir/fake-web.json ]] && break; sleep 0.05; done
  KELVO_FAKE_WEB_INFO=$(head -n1 "$run_dir/fake-web.json")
  [[ -n $KELVO_FAKE_WEB_INFO ]] || { echo "e2e: $fake_web did not start" >&2; exit 1; }
  export KELVO_FAKE_WEB_INFO
fi

# The loopback Google (tests/e2e/fakegoogle.mjs), one for the whole run, when it was built.
fake_google=${KELVO_FAKE_GOOGLE:-$(dirname "$bin")/fake_google}
if [[ -x $fake_google ]]; then
  "$fake_google" --ca "$run_dir/fake-google-ca.pem" >"$run_dir/fake-google.json" &
  fake_pids+=($!)
  for _ in $(seq 100); do [[ -s $run_dir/fake-google.json ]] && break; sleep 0.05; done
  KELVO_FAKE_GOOGLE_INFO=$(head -n1 "$run_dir/fake-google.json")
  [[ -n $KELVO_FAKE_GOOGLE_INFO ]] || { echo "e2e: $fake_google did not start" >&2; exit 1; }
  export KELVO_FAKE_GOOGLE_INFO
  google_base=$(node -e 'console.log(JSON.parse(process.argv[1]).base)' "$KELVO_FAKE_GOOGLE_INFO")
  # The program trusts one extra CA file: both fakes' CAs, so a program that
  # reaches the fake web can reach Google too (fakeweb.mjs names its own).
  cat "$run_dir"/fake-*-ca.pem >"$run_dir/fakes-ca.pem"
  export KELVO_TEST_CA_FILE=${KELVO_TEST_CA_FILE:-$run_dir/fakes-ca.pem}
  export KELVO_TEST_CLIENT_ID=${KELVO_TEST_CLIENT_ID:-$(node -e 'console.log(JSON.parse(process.argv[1]).clientId ?? "kelvo-test-client")' "$KELVO_FAKE_GOOGLE_INFO")}
else
  google_base=https://127.0.0.1:9
fi

# No test reaches the real services: unless a test points them at a fake,
# the three service addresses go to a closed port on this machine, and
# Google's to the fake Google (or the closed port without one).
export KELVO_TEST_OAUTH_AUTH_URL=${KELVO_TEST_OAUTH_AUTH_URL:-$google_base/o/oauth2/v2/auth}
export KELVO_TEST_OAUTH_TOKEN_URL=${KELVO_TEST_OAUTH_TOKEN_URL:-$google_base/token}
export KELVO_TEST_DRIVE_API_URL=${KELVO_TEST_DRIVE_API_URL:-$google_base}
export KELVO_TEST_DRIVE_UPLOAD_URL=${KELVO_TEST_DRIVE_UPLOAD_URL:-$google_base}
export KELVO_TEST_RANGE_URL=${KELVO_TEST_RANGE_URL:-https://127.0.0.1:9}
export KELVO_TEST_VERSION_URL=${KELVO_TEST_VERSION_URL:-https://127.0.0.1:9/latest-version.txt}
export KELVO_TEST_ICON_SERVICE_URL=${KELVO_TEST_ICON_SERVICE_URL:-https://127.0.0.1:9}

# WebKit may end a WebDriver session when the page's web process is ended, as
# every lock does: suites keep the page at lock unless they test the restart
# itself (they clear this for their own program).
export KELVO_TEST_KEEP_PAGE_AT_LOCK=${KELVO_TEST_KEEP_PAGE_AT_LOCK-1}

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
# The keyring is the bus's: every program of the run shares it. Without
# -noreset the X server resets each time its last client leaves, and a program
# started during the reset finds no display.
dbus-run-session -- bash "$repo/tests/native/with_keyring.sh" xvfb-run -a -s "-screen 0 1280x900x24 -noreset" \
  node --test --test-concurrency=1 --test-reporter=spec "${files[@]}" 2>&1 |
  grep --line-buffered -vE '^(dbus-daemon\[[0-9]+\]|SpiRegistry daemon)'
status=${PIPESTATUS[0]}
set -e

echo "e2e: $([[ $status -eq 0 ]] && echo passed || echo "FAILED (exit $status)")"
exit "$status"
