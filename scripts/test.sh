#!/usr/bin/env bash
# The check phases of `make test`, after setup. Three lanes run side by side:
# the native one (sanitizer unit tests, fuzzing, the release build), the page
# one (page tests, the test build, end-to-end) and lint; each phase's output is
# printed whole when it ends. The page lane is the longest, and its end-to-end
# run mostly waits on the page: on a small machine the other two lanes run at
# the lowest priority, so they take only what that lane leaves idle. Without
# the memory for two builds at once the phases run one after another.
# KELVO_TEST_LANES=1 or 0 chooses.
set -uo pipefail
cd "$(dirname "$0")/.."
make=(make --no-print-directory)

cores=$(nproc)
mem_mb=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) / 1024))
# A sanitizer build takes up to about 1 GB a compile, and runs beside another
# build: two gigabytes a core keeps both out of swap.
# A small machine builds two at a time in the native lane, beside the page
# lane's build or end-to-end run.
small=$((cores < 6 ? 1 : 0))
need_mb=$((small ? 6144 : 2048 * cores))
lanes=${KELVO_TEST_LANES:-$((cores >= 2 && mem_mb >= need_mb ? 1 : 0))}

if [[ $lanes != 1 ]]; then
  exec "${make[@]}" lint unit-tests fuzz page-tests test-build e2e release-check install-check
fi

out=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
echo "test: three lanes side by side ($cores cores, $mem_mb MB free$( ((small)) && echo ', native and lint at low priority')); a phase prints when it ends"

# Runs its phases in order (each word list is one make call); a failed phase
# ends the lane.
lane() {
  local name=$1 phase rc
  shift
  for phase in "$@"; do
    # shellcheck disable=SC2086 # a phase may carry make's own flags
    "${lane_prefix[@]}" "${make[@]}" $phase >"$out/$name.log" 2>&1
    rc=$?
    {
      cat "$out/$name.log"
      ((rc == 0)) || echo "test: the $name lane stopped at: make $phase"
    } | flock "$out/print.lock" cat
    ((rc == 0)) || return "$rc"
  done
}

if ((small)); then
  # The page lane has the cores whenever it wants them.
  back=(nice -n 19)
  export KELVO_PAGE_TEST_WORKERS=$cores
else
  # The page tests get half the cores: the sanitizer build runs beside them.
  back=()
  export KELVO_PAGE_TEST_WORKERS=$((cores / 2))
fi
lane_prefix=("${back[@]}")
((small)) && lane_prefix+=(env "CMAKE_BUILD_PARALLEL_LEVEL=$cores")
# The release build beside fuzzing: the fuzz run keeps one core for a minute
# (the web answers' target) and leaves the rest to the build.
lane native unit-tests "-j2 --output-sync=target fuzz release" &
native=$!
lane_prefix=()
# -o: the test build is already made, so e2e does not make (and time) it again.
lane page page-tests test-build "-o test-build e2e" &
page=$!
# Lint needs no build and uses a core or two: beside the others, it does not
# hold back the end-to-end run, whose end is the run's end.
lane_prefix=("${back[@]}")
lane lint lint &
lint=$!
rc=0
for lane_pid in "$native" "$page" "$lint"; do
  wait "$lane_pid" || rc=1
done
((rc == 0)) || exit 1
"${make[@]}" -o release release-check install-check
