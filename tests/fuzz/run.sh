#!/usr/bin/env bash
# Runs each fuzz target for a bounded time over the inputs the program writes
# (fresh each run), the committed seeds and the corpus kept from earlier runs.
# A crash stops the run; its input is left in <build>/artifacts/.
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
for t in envelope payload dispatch web_answers; do
  secs=$seconds
  [[ $t == web_answers ]] && secs=$web_seconds
  corpus=$build/corpus/$t
  mkdir -p "$corpus"
  dirs=("$corpus")
  [[ -d $build/seeds/$t ]] && dirs+=("$build/seeds/$t")
  [[ -d $here/seeds/$t ]] && dirs+=("$here/seeds/$t")
  log=$build/artifacts/$t.log
  if ! "$bin/fuzz_$t" -max_total_time="$secs" -timeout=30 -rss_limit_mb=4096 \
      -artifact_prefix="$build/artifacts/$t-" "${dirs[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $t failed; the input is in $build/artifacts/ (replay: $bin/fuzz_$t <file>)"
    exit 1
  fi
  echo "fuzz: $t: $(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)"
done
