#!/usr/bin/env bash
# A release build refuses automation: exit status 2 and one line saying so.
set -u
bin=${1:-build/release/kelvo}
out=$("$bin" --automation 2>&1 >/dev/null); rc=$?
if [[ $rc -ne 2 || $out != *"automation is not available in this build"* ]]; then
  echo "release-check: FAILED: expected exit 2 and the refusal line, got $rc: $out"
  exit 1
fi
echo "release-check: passed (automation refused by the release build)"
