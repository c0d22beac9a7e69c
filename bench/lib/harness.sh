#!/usr/bin/env bash
# What every benchmark run and the end-to-end run share: tool checks, a
# scratch run folder, a private session bus, a virtual X screen, and a filter
# for the bus's chatter.
#
# Run by each bench/<name> wrapper:
#   bash bench/lib/harness.sh SCENARIO [--floor] [--assets] [path/to/kelvo] [options for SCENARIO]
# SCENARIO is a file under bench/ (name.mjs runs in node with --real PATH,
# name.py in python3 with PATH as its first argument); --floor adds the
# empty-page floor program (--floor PATH, or the second argument of a .py),
# --assets the page build's assets folder. The program defaults to
# build/test/kelvo.
#
# Sourced by tests/e2e/run.sh for the shared parts (harness_* functions).

harness_lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
harness_bench=$(dirname "$harness_lib")
harness_repo=$(dirname "$harness_bench")

# The private bus logs every service it starts; that chatter is left out.
harness_chatter='^(dbus-daemon\[[0-9]+\]|SpiRegistry daemon)'
harness_filter() { grep --line-buffered -vE "$harness_chatter"; }

# harness_need WHO STATUS TOOL...: ends with STATUS when a tool is missing.
harness_need() {
  local who=$1 status=$2 tool
  shift 2
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$who: $tool is missing" >&2; exit "$status"; }
  done
}

# harness_on_bus CMD...: CMD on a private session bus of its own, which ends with it.
harness_on_bus() { dbus-run-session -- "$@"; }

# harness_xvfb DIR [XVFB OPTION...]: a virtual X screen of its own, DISPLAY
# set to it and its process in harness_xvfb_pid. The server picks a free
# display itself (-displayfd), so runs starting together never race for one.
# Without -noreset the X server resets each time its last client leaves, and
# a program started during the reset finds no display.
harness_xvfb() {
  local dir=$1
  shift
  Xvfb -displayfd 3 -screen 0 1280x900x24 -noreset -nolisten tcp "$@" 3>"$dir/display" 2>"$dir/xvfb.log" &
  harness_xvfb_pid=$!
  for _ in $(seq 400); do [[ -s $dir/display ]] && break; sleep 0.05; done
  [[ -s $dir/display ]] || { echo "Xvfb did not start: $(cat "$dir/xvfb.log")" >&2; return 1; }
  export DISPLAY=:$(head -n1 "$dir/display")
}

# harness_floor WHO REAL: the empty WebKitGTK page the start-up figures are set
# beside, from the same build tree when CMake built it; otherwise compiled
# into the cache, once per source change.
harness_floor() {
  local who=$1 real=$2 floor cache
  floor="$(dirname "$real")/bench/bench_empty_page"
  if [[ ! -x $floor || $harness_bench/empty_page.cpp -nt $floor ]]; then
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/kelvo-bench"
    mkdir -p "$cache"
    floor="$cache/bench_empty_page"
    if [[ ! -x $floor || $harness_bench/empty_page.cpp -nt $floor ]]; then
      echo "$who: compiling bench_empty_page into $cache" >&2
      # shellcheck disable=SC2046
      c++ -std=c++20 -O2 -o "$floor" "$harness_bench/empty_page.cpp" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
    fi
  fi
  echo "$floor"
}

# Inside the bus: the X screen, then the scenario; the screen goes with it.
harness_inside() {
  local dir=$1
  shift
  harness_xvfb "$dir" || exit 1
  trap 'kill "$harness_xvfb_pid" 2>/dev/null || true' EXIT
  "$@"
}

harness_main() {
  set -euo pipefail
  local scenario=$1
  shift
  local name floor=false assets=false
  name=$(basename "${scenario%.*}")
  [[ $scenario == */* ]] && name=$(dirname "$scenario")
  while [[ $# -gt 0 && ($1 == --floor || $1 == --assets) ]]; do
    [[ $1 == --floor ]] && floor=true
    [[ $1 == --assets ]] && assets=true
    shift
  done

  local real="$harness_repo/build/test/kelvo"
  if [[ $# -gt 0 && $1 != -* ]]; then real="$1"; shift; fi
  [[ -x $real ]] || { echo "$name: no program at $real (build it first: make test-build)" >&2; exit 2; }
  real="$(cd "$(dirname "$real")" && pwd)/$(basename "$real")"

  local cmd
  case $scenario in
    *.py)
      harness_need "$name" 2 python3 Xvfb dbus-run-session
      cmd=(/usr/bin/python3 "$harness_bench/$scenario" "$real")
      if $floor; then cmd+=("$(harness_floor "$name" "$real")"); fi
      ;;
    *)
      harness_need "$name" 2 node WebKitWebDriver Xvfb dbus-run-session
      cmd=(node "$harness_bench/$scenario" --real "$real")
      if $floor; then cmd+=(--floor "$(harness_floor "$name" "$real")"); fi
      # The page build the program serves: its chunk names come from there.
      if $assets; then cmd+=(--assets "$harness_repo/ui/dist/assets"); fi
      ;;
  esac

  # Scratch folders for node and the driver; each program run gets its own HOME.
  local run_dir
  run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-$name.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$run_dir'" EXIT
  mkdir -p "$run_dir"/{home,tmp,runtime}
  chmod 700 "$run_dir/runtime"
  # The realistic vault the generator wrote into the build tree (made there on first use).
  export KELVO_BENCH_FIXTURE=${KELVO_BENCH_FIXTURE:-$(dirname "$real")/bench/realistic-vault.json}
  export HOME=$run_dir/home TMPDIR=$run_dir/tmp XDG_RUNTIME_DIR=$run_dir/runtime KELVO_BIN=$real
  # A lock ends the page's web process, and WebKit ends the WebDriver session
  # with it: the benchmarks lock and unlock inside one session, so the page
  # stays at lock (as the end-to-end run keeps it).
  export KELVO_TEST_KEEP_PAGE_AT_LOCK=${KELVO_TEST_KEEP_PAGE_AT_LOCK-1}
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE WEBKIT_INSPECTOR_SERVER WEBKIT_INSPECTOR_HTTP_SERVER

  set +e
  harness_on_bus bash "$harness_lib/harness.sh" --inside "$run_dir" "${cmd[@]}" "$@" 2>&1 | harness_filter
  local status=${PIPESTATUS[0]}
  set -e
  return "$status"
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  if [[ ${1:-} == --inside ]]; then
    shift
    harness_inside "$@"
  else
    [[ $# -gt 0 ]] || { echo "usage: harness.sh SCENARIO [--floor] [--assets] [path/to/kelvo] [options]" >&2; exit 2; }
    harness_main "$@"
  fi
fi
