#!/usr/bin/env bash
# Runs the update benchmarks, each against its physical limit or floor measured in the same
# run, in one go:
#   bash bench/run_update_benches.sh [BUILD_DIR]
# Each program makes its data under /tmp (two installations of about 2 GiB for the hash file,
# 100 000 small files for the file check, a 1 GiB file for the download) and removes it when
# it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
[ -f "$dir/build.ninja" ] || bash scripts/build "$dir" >/dev/null
cmake --build "$dir" --target update_hash_file_bench update_file_check_bench update_file_floor update_command_once \
  update_download_bench
for bench in update_hash_file_bench update_file_check_bench update_download_bench; do
  echo "== $bench"
  "$dir/bench/$bench" --benchmark_counters_tabular=true
done
leftover=$(find /tmp -maxdepth 1 -name 'wrenfall-bench-*' | head -n 1)
if [ -n "$leftover" ]; then
  echo "benchmark data left behind: $leftover" >&2
  exit 1
fi
