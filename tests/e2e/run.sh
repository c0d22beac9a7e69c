#!/usr/bin/env bash
# Runs the end-to-end suite against a test build. The files are shared out to
# a few workers (KELVO_E2E_JOBS, default half the cores, at least 2, at most
# 4); each worker has its own private session bus with an unlocked throw-away
# keyring, its own virtual X screen, its own loopback fakes of the web and of
# Google, and a fresh HOME / XDG folders that are removed afterwards. A worker
# runs its files one after another, so files that share a worker's fakes and
# keyring never run at the same time.
# Usage: tests/e2e/run.sh [path/to/kelvo [test files...]]
#   (default: $KELVO_BIN or build/test/kelvo, and every tests/e2e/*.test.mjs)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

# The bus, its chatter filter, the tool checks and the X screen, shared with the benchmarks.
# shellcheck source=../../bench/lib/harness.sh
source "$repo/bench/lib/harness.sh"

# --- one worker, started by the run below on its own bus and keyring --------
# Takes files off the run's queue until it is empty; each file's output is
# printed whole when the file ends, so the workers' lines never interleave.
if [[ ${1:-} == --worker ]]; then
  worker=$2 run_root=$3 bin=$4
  run_dir=$run_root/worker-$worker
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$run_dir"' EXIT
  mkdir -p "$run_dir"/{home,data,config,cache,state,runtime,tmp}

  harness_xvfb "$run_dir" || { echo "e2e: worker $worker: no X screen" >&2; exit 1; }
  pids+=("$harness_xvfb_pid")

  # The scripted HTTPS web (tests/e2e/fakeweb.mjs), one per worker, when it was built.
  fake_web=${KELVO_FAKE_WEB:-$(dirname "$bin")/fake_web}
  if [[ -x $fake_web ]]; then
    "$fake_web" --ca "$run_dir/fake-web-ca.pem" >"$run_dir/fake-web.json" &
    pids+=($!)
    for _ in $(seq 400); do [[ -s $run_dir/fake-web.json ]] && break; sleep 0.05; done
    KELVO_FAKE_WEB_INFO=$(head -n1 "$run_dir/fake-web.json")
    [[ -n $KELVO_FAKE_WEB_INFO ]] || { echo "e2e: $fake_web did not start" >&2; exit 1; }
    export KELVO_FAKE_WEB_INFO
  fi

  # The loopback Google (tests/e2e/fakegoogle.mjs), one per worker, when it was built.
  fake_google=${KELVO_FAKE_GOOGLE:-$(dirname "$bin")/fake_google}
  if [[ -x $fake_google ]]; then
    "$fake_google" --ca "$run_dir/fake-google-ca.pem" >"$run_dir/fake-google.json" &
    pids+=($!)
    for _ in $(seq 400); do [[ -s $run_dir/fake-google.json ]] && break; sleep 0.05; done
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

  while :; do
    # The next file, taken off the queue's head under its lock.
    file=$(flock "$run_root/queue.lock" bash -c 'head -n1 "$1"; sed -i 1d "$1"' _ "$run_root/queue")
    [[ -n $file ]] || break
    name=$(basename "$file")
    log=$run_root/logs/$name.log
    start=$SECONDS
    set +e
    node --test --test-concurrency=1 --test-reporter=spec "$file" >"$log" 2>&1
    rc=$?
    set -e
    took=$((SECONDS - start))
    echo "$name $rc $took" >>"$run_root/results"
    {
      echo "── $name (worker $worker, $took s)"
      grep -vE "$harness_chatter|^ℹ (tests|suites|pass|fail|cancelled|skipped|todo|duration_ms) [0-9.]+$" "$log" || true
    } | flock "$run_root/out.lock" cat
  done
  exit 0
fi

# --- the run ---------------------------------------------------------------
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
harness_need e2e 1 node WebKitWebDriver Xvfb dbus-run-session xwininfo xdotool flock

export KELVO_E2E_ARTIFACTS=${KELVO_E2E_ARTIFACTS:-$repo/build/e2e-artifacts}
mkdir -p "$KELVO_E2E_ARTIFACTS"
# Each file's seconds in the last run: the longest start first, so short files
# fill the gaps at the end. A fresh tree orders by the committed times of a
# quiet run instead; a file without a time starts first.
times=$KELVO_E2E_ARTIFACTS/file-times.txt
seed_times=$here/file-times.txt

cores=$(nproc)
jobs=${KELVO_E2E_JOBS:-$(( cores / 2 < 2 ? 2 : (cores / 2 > 4 ? 4 : cores / 2) ))}
(( jobs <= ${#files[@]} )) || jobs=${#files[@]}

run_root=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-e2e-run.XXXXXX")
worker_pids=()
trap 'for p in "${worker_pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$run_root"' EXIT
mkdir -p "$run_root/logs"
: >"$run_root/results"
for f in "${files[@]}"; do
  t=""
  [[ -f $times ]] && t=$(awk -v n="$(basename "$f")" '$1 == n { print $2 }' "$times")
  [[ -z $t && -f $seed_times ]] && t=$(awk -v n="$(basename "$f")" '$1 == n { print $2 }' "$seed_times")
  echo "${t:-999999} $f"
done | sort -k1,1nr -k2 | cut -d' ' -f2- >"$run_root/queue"

echo "e2e: ${#files[@]} files on $jobs workers"
started=$(date +%s%N)
for ((w = 1; w <= jobs; w++)); do
  # The bus starts its services (the accessibility bus among them) with its
  # own environment: without a runtime folder of the worker's own, every
  # accessibility bus on the machine takes the one socket in the real home,
  # and a program's keys and dialogs go through some other run's registry.
  mkdir -p "$run_root/worker-$w/runtime" "$run_root/worker-$w/home"
  chmod 700 "$run_root/worker-$w/runtime"
  HOME=$run_root/worker-$w/home XDG_RUNTIME_DIR=$run_root/worker-$w/runtime \
    harness_on_bus bash "$repo/tests/native/with_keyring.sh" bash "$here/run.sh" --worker "$w" "$run_root" "$bin" \
    > >(harness_filter) 2> >(harness_filter >&2) &
  worker_pids+=($!)
done
broken=()
for ((w = 1; w <= jobs; w++)); do
  wait "${worker_pids[w - 1]}" || broken+=("$w")
done
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))

# One summary for the whole run, summed over the files' own.
declare -A sum=()
keys=(tests suites pass fail cancelled skipped todo)
for k in "${keys[@]}"; do sum[$k]=0; done
for log in "$run_root"/logs/*.log; do
  [[ -f $log ]] || continue
  while read -r _ k v; do
    sum[$k]=$(( ${sum[$k]} + v ))
  done < <(grep -E '^ℹ (tests|suites|pass|fail|cancelled|skipped|todo) [0-9]+$' "$log")
done
for k in "${keys[@]}"; do echo "ℹ $k ${sum[$k]}"; done
echo "ℹ duration_ms $elapsed_ms"

# Times for the next run's order; a file this run did not reach keeps its old one.
{
  awk '{ print $1, $3 }' "$run_root/results"
  [[ -f $times ]] && awk 'NR == FNR { seen[$1] = 1; next } !($1 in seen)' "$run_root/results" "$times"
} | sort -k1,1 >"$times.new" || true
mv "$times.new" "$times"

failed=$(awk '$2 != 0 { print $1 }' "$run_root/results" | sort | tr '\n' ' ')
missed=$(( ${#files[@]} - $(wc -l <"$run_root/results") ))
status=0
if [[ -n $failed ]]; then echo "e2e: failing files: $failed"; status=1; fi
if (( ${#broken[@]} )); then echo "e2e: workers that could not start or stopped early: ${broken[*]}"; status=1; fi
if (( missed > 0 )); then echo "e2e: $missed files did not run"; status=1; fi
echo "e2e: $([[ $status -eq 0 ]] && echo passed || echo "FAILED (exit $status)")"
exit "$status"
