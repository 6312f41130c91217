#!/usr/bin/env bash
# Start-up of the launcher against a bare WebKitGTK window showing the same pages: time from
# process start to the window, to its first painted frame and to the first frame showing
# the page, and the peak memory of the program with its web processes. The bare window is
# measured as WebKit draws by default and with compositing off (what the launcher picks
# where the only OpenGL renderer is a software one, as on this virtual display).
# Measures; asserts nothing.
#
#   bash bench/startup/measure.sh [BUILD_DIR] [RUNS]
#
# Each run has a display of its own (Xvfb), fresh stored data, and is watched for 8 s
# (WATCH=SECONDS for longer).
# LOAD=N keeps N busy loops running beside each start (a busy machine), ended with it.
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

load=${LOAD:-0}
watch=${WATCH:-8}
probe() {
  local title=$1 run=$2
  shift 2
  export XDG_DATA_HOME="$scratch/data-$run" XDG_CACHE_HOME="$scratch/cache-$run"
  local busy=()
  for _ in $(seq 1 "$load"); do
    timeout $((watch + 30)) sh -c 'while :; do :; done' &
    busy+=($!)
  done
  (cd "$scratch" && xvfb-run -a -s "-screen 0 1920x1080x24" \
    "$OLDPWD/$build/bench/startup_probe" "$title" "$watch" "$@") || true
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${busy[@]}" 2>/dev/null || true
}

results="$scratch/results"
here=$PWD
for run in $(seq 1 "$runs"); do
  echo "launcher $(probe 'Kelvora Launcher' "l$run" "$here/$build/wrenfall")" | tee -a "$results"
  echo "bare     $(probe 'Bare WebKitGTK' "b$run" "$here/$build/bench/bare_webview")" |
    tee -a "$results"
  echo "bare_nc  $(probe 'Bare WebKitGTK' "n$run" "$here/$build/bench/bare_webview" \
    --no-compositing)" | tee -a "$results"
done

# Medians of each figure, and the launcher's over the bare window's.
median() {  # median of the values of key $2 for rows named $1
  grep "^$1 " "$results" | tr ' ' '\n' | sed -n "s/^$2=//p" | { grep -v '^-1$' || true; } | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }'; }
echo
echo "median of $runs runs, $load busy loops beside each start"
printf '%-16s %10s %10s %7s %16s %7s\n' "" launcher bare ratio "bare, no compos." ratio
for key in window_ms first_paint_ms page_ms peak_rss_kib peak_pss_kib; do
  launcher=$(median launcher "$key")
  bare=$(median bare "$key")
  bare_nc=$(median bare_nc "$key")
  printf '%-16s %10s %10s %7s %16s %7s\n' "$key" "$launcher" "$bare" "$(ratio "$launcher" "$bare")" \
    "$bare_nc" "$(ratio "$launcher" "$bare_nc")"
done
