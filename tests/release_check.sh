#!/usr/bin/env bash
# A release build refuses automation (exit status 2 and one line saying so),
# an inspector variable in the environment opens no inspector port, and the
# test seams of the network calls (KELVO_TEST_*) are not even compiled in.
set -u
bin=${1:-build/release/kelvo}
fail() { echo "release-check: FAILED: $*"; exit 1; }
# The bus and the X screen, as every end-to-end and benchmark run has them.
# shellcheck source=../bench/lib/harness.sh
source "$(dirname "${BASH_SOURCE[0]}")/../bench/lib/harness.sh"

out=$("$bin" --automation 2>&1 >/dev/null); rc=$?
[[ $rc -eq 2 && $out == *"automation is not available in this build"* ]] ||
  fail "expected exit 2 and the refusal line, got $rc: $out"

# Resolver answers, exempted endpoints, an extra trusted CA, service
# addresses, Google's endpoints and OAuth client, the sync loop's period and
# the sign-in's deadline come from the environment only in a test build: a
# release binary must not hold the names it would read them by.
for name in KELVO_TEST_CA_FILE KELVO_TEST_RESOLVE KELVO_TEST_ALLOW \
            KELVO_TEST_RANGE_URL KELVO_TEST_VERSION_URL KELVO_TEST_ICON_SERVICE_URL \
            KELVO_TEST_KEEP_PAGE_AT_LOCK KELVO_TEST_REPORT_CONTEXT_MENU KELVO_TEST_CLOSE_LIMIT_MS \
            KELVO_TEST_OAUTH_AUTH_URL KELVO_TEST_OAUTH_TOKEN_URL \
            KELVO_TEST_DRIVE_API_URL KELVO_TEST_DRIVE_UPLOAD_URL \
            KELVO_TEST_CLIENT_ID KELVO_TEST_CLIENT_SECRET \
            KELVO_TEST_SYNC_PERIOD_SECS KELVO_TEST_SIGNIN_TIMEOUT_SECS; do
  ! grep -qaF "$name" "$bin" || fail "the release binary reads $name"
done

tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/runtime" && chmod 700 "$tmp/runtime"
port=$(( 20000 + RANDOM % 20000 ))
HOME=$tmp XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache XDG_RUNTIME_DIR=$tmp/runtime \
WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:$port WEBKIT_INSPECTOR_SERVER=127.0.0.1:$((port + 1)) \
  harness_on_bus bash -c '
    source "$1"
    harness_xvfb "$2" || exit 3
    trap "kill $harness_xvfb_pid 2>/dev/null" EXIT
    "$0" >/dev/null 2>&1 & app=$!
    for _ in $(seq 100); do xwininfo -root -tree | grep -q "\"Kelvo\": (\"kelvo\"" && break; sleep 0.1; done
    # An inspector server listens from when the web context is made, which is
    # before the page web process starts; once that runs, a port would be open.
    for _ in $(seq 100); do pgrep -P $app -f WebKitWebProcess >/dev/null && break; sleep 0.1; done
    pgrep -P $app -f WebKitWebProcess >/dev/null || exit 4
    open=0
    for p in '"$port $((port + 1))"'; do (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null && open=1; done
    kill $app; wait $app 2>/dev/null
    exit $open' "$bin" "$harness_lib/harness.sh" "$tmp" 2>/dev/null | harness_filter
status=${PIPESTATUS[0]}
[[ $status -ne 3 ]] || fail "no X screen started"
[[ $status -ne 4 ]] || fail "the page's web process did not start"
[[ $status -eq 0 ]] || fail "an inspector port opened from the environment"
echo "release-check: passed (automation refused; no inspector from the environment; no network test seams)"
