#!/usr/bin/env bash
# Runs every libFuzzer program of the fuzz build for SECONDS seconds each.
# Usage: tools/run-fuzzers.sh BUILD_DIR SECONDS
# New inputs go to BUILD_DIR/fuzz-corpus/<name> (the repository's corpus is
# only read); a crash leaves its input in BUILD_DIR/fuzz-artifacts and fails
# the run: copy it into fuzz/corpus/<name>/ so it stays a regression test.
set -euo pipefail
build=${1:?build folder}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$build/fuzz-artifacts"
status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [[ -x $fuzzer && $fuzzer != *_replay ]] || continue
  name=$(basename "$fuzzer")
  short=${name#fuzz_}
  mkdir -p "$build/fuzz-corpus/$short"
  echo "=== $name for ${seconds}s"
  if ! (cd "$build" && "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$name-" \
        "$build/fuzz-corpus/$short" "$root/fuzz/corpus/$short" 2>&1 | tail -n 12); then
    status=1
  fi
done
exit $status
