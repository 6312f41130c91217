#!/usr/bin/env bash
# Start-up of the launcher against a bare WebKitGTK window showing the same pages: time from
# process start to the window and to its first painted frame, and the peak memory of the
# program with its web processes. Measures; asserts nothing.
#
#   bash bench/startup/measure.sh [BUILD_DIR] [RUNS]
#
# Each run has a display of its own (Xvfb), fresh stored data, and is watched for 8 s.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
runs=${2:-5}
cmake --build "$build" --target wrenfall startup_probe bare_webview >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/game"
printf '[game]\npath=%s/game\nlang=EUR\n' "$scratch" >"$scratch/kelvora_config.ini"
# No desktop session on the private display (see tests/shell/support/virtual_display.cpp).
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/wrenfall-bench-has-no-session-bus

probe() {
  local title=$1 program=$2 run=$3
  export XDG_DATA_HOME="$scratch/data-$run" XDG_CACHE_HOME="$scratch/cache-$run"
  (cd "$scratch" && xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$OLDPWD/$build/bench/startup_probe" "$title" 8 "$OLDPWD/$program") || true
}

results="$scratch/results"
for run in $(seq 1 "$runs"); do
  echo "launcher $(probe 'Kelvora Launcher' "$build/wrenfall" "l$run")" | tee -a "$results"
  echo "bare     $(probe 'Bare WebKitGTK' "$build/bench/bare_webview" "b$run")" | tee -a "$results"
done

# Medians of each figure, and the launcher's over the bare window's.
median() {  # median of the values of key $2 for rows named $1
  grep "^$1 " "$results" | tr ' ' '\n' | sed -n "s/^$2=//p" | grep -v '^-1$' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo
printf '%-22s %10s %10s %7s\n' "median of $runs runs" launcher bare ratio
for key in window_ms first_paint_ms peak_rss_kib peak_pss_kib; do
  launcher=$(median launcher "$key")
  bare=$(median bare "$key")
  printf '%-22s %10s %10s %7s\n' "$key" "$launcher" "$bare" \
    "$(awk -v a="$launcher" -v b="$bare" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }')"
done
