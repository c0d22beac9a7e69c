#!/usr/bin/env bash
# Runs each fuzz target for a bounded time over the inputs the program writes
# (fresh each run), the committed seeds and the corpus kept from earlier runs.
# A crash fails the run; its input is left in <build>/artifacts/.
# Usage: tests/fuzz/run.sh <fuzz build folder> <seconds per target> [<seconds for web_answers>]
# The web answers' readers face hostile servers and get longer by default.
set -euo pipefail
build=$(realpath "$1")
seconds=$2
web_seconds=${3:-60}
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/tests/fuzz

rm -rf "$build/seeds"
"$bin/fuzz_write_seeds" "$build/seeds"
mkdir -p "$build/artifacts"
# The targets run side by side: each is bounded by its own time, so the run
# takes as long as the longest one.
targets=(envelope payload dispatch web_answers)
pids=()
for t in "${targets[@]}"; do
  secs=$seconds
  [[ $t == web_answers ]] && secs=$web_seconds
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  dirs=("$corpus")
  [[ -d $build/seeds/$t ]] && dirs+=("$build/seeds/$t")
  [[ -d $here/seeds/$t ]] && dirs+=("$here/seeds/$t")
  "$bin/fuzz_$t" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix="$build/artifacts/$t-" "${dirs[@]}" >"$build/artifacts/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  t=${targets[i]}
  log=$build/artifacts/$t.log
  if ! wait "${pids[i]}"; then
    tail -n 60 "$log"
    echo "fuzz: $t failed; the input is in $build/artifacts/ (replay: $bin/fuzz_$t <file>)"
    failed=1
    continue
  fi
  echo "fuzz: $t: $(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)"
done
exit "$failed"
