#!/usr/bin/env bash
# What the launcher costs while it waits, against a bare WebKitGTK window showing the same
# first page with compositing off: per cent of one core used over SECONDS by the program
# with all its descendants (the web engine's processes), from the utime and stime of
# /proc/<pid>/stat. The game that the launcher starts is left out of its figure and shown
# on its own line; the display server's share is shown beside each figure, since a window
# drawn without compositing hands its pixels to it. Measures; asserts nothing.
#
#   bash bench/startup/cpu_usage.sh [BUILD_DIR] [SECONDS]       (SECONDS defaults to 30)
#
# Runs on a display of its own (Xvfb, which offers only Mesa's software OpenGL renderer),
# with the local development service on the compiled-in ports inside a private network
# namespace (it makes one itself; root or an unprivileged user namespace is needed).
# Pictures of each state go to BUILD_DIR/artifacts/cpu-*.png.
set -euo pipefail
script=$(realpath "$0")
cd "$(dirname "$script")/../.."
build=${1:-build}
seconds=${2:-30}

if [ -z "${WRENFALL_CPU_BENCH_NETNS:-}" ]; then
  # Root makes the namespace directly; anyone else through a user namespace of their own.
  if [ "$(id -u)" -eq 0 ]; then private=-n; else private=-rn; fi
  exec unshare "$private" env WRENFALL_CPU_BENCH_NETNS=1 \
    sh -c 'ip link set lo up && exec bash "$0" "$@"' "$script" "$@"
fi

cmake --build "$build" --target wrenfall bare_webview wrenfall-dev-service \
  kelvora-game-client >/dev/null
bash scripts/make-demo "$build" >/dev/null
build=$(realpath "$build")
artifacts=$build/artifacts
mkdir -p "$artifacts"

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# No desktop session on the private display (see tests/shell/support/virtual_display.cpp).
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory GIO_USE_VFS=local
export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/wrenfall-bench-has-no-session-bus
exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
pids+=("$xvfb")
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$scratch/display")

# The development service, with a game that stays for as long as it is measured.
log=$scratch/dev-service.log
"$build/wrenfall-dev-service" --game "$build/demo/Kelvora" --data "$scratch/service" >"$log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do grep -q '^Ready;' "$log" && break; sleep 0.1; done
grep -q '^Ready;' "$log" || { cat "$log" >&2; exit 1; }
cat /etc/ssl/certs/ca-certificates.crt "$(sed -n 's/^CA certificate: //p' "$log")" \
  >"$scratch/trust.pem"
export SSL_CERT_FILE=$scratch/trust.pem NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
export KELVORA_CLIENT_DELAY_MS=$(((seconds + 60) * 1000))

clock_ticks=$(getconf CLK_TCK)

# One line a process: "pid name parent ticks" (name without blanks).
process_table() {
  local stat line pid name
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue  # gone meanwhile
    pid=${stat#/proc/}
    name=${line#*(}
    name=${name%)*}
    # After the name: state, parent, ... utime and stime are the 12th and 13th.
    echo "${pid%/stat} ${name// /_} ${line##*) }"
  done | awk '{ print $1, $2, $4, $14 + $15 }'
}

# "pid name ticks" for `root` and every process below it, less the subtree of any process
# named `leave_out` (the game).
tree_ticks() {
  process_table | awk -v root="$1" -v leave_out="${2:-}" '
    { parent[$1] = $3; ticks[$1] = $4; name[$1] = $2 }
    END {
      for (pid in parent) {
        p = pid
        while (p in parent && p != root && name[p] != leave_out) p = parent[p]
        if (p == root) print pid, name[pid], ticks[pid]
      }
    }'
}

sum_ticks() { awk '{ s += $3 } END { print s + 0 }'; }

# Per cent of one core used by the tree of `root` (less `leave_out`) and by the display
# server over `seconds`: "tree xvfb".
measure() {
  local root=$1 leave_out=${2:-}
  tree_ticks "$root" "$leave_out" >"$scratch/before"
  local xvfb_before
  xvfb_before=$(tree_ticks "$xvfb" | sum_ticks)
  local start
  start=$(date +%s.%N)
  sleep "$seconds"
  tree_ticks "$root" "$leave_out" >"$scratch/after"
  local xvfb_after
  xvfb_after=$(tree_ticks "$xvfb" | sum_ticks)
  local elapsed
  elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print e - s }')
  # A process that started during the window counts from zero.
  awk -v hz="$clock_ticks" -v t="$elapsed" -v xb="$xvfb_before" -v xa="$xvfb_after" '
    NR == FNR { before[$1] = $3; next }
    { used += $3 - before[$1] }
    END { printf "%.1f %.1f\n", 100 * used / hz / t, 100 * (xa - xb) / hz / t }' \
    "$scratch/before" "$scratch/after"
}

window_of() {  # the window titled $2 of process $1, waiting up to 30 s
  for _ in $(seq 300); do
    local id
    id=$(xdotool search --onlyvisible --pid "$1" --name "^$2\$" 2>/dev/null | head -n1) || true
    [ -n "$id" ] && { echo "$id"; return; }
    sleep 0.1
  done
  echo "no window '$2'" >&2
  return 1
}

results=$scratch/results
row() {  # name, figures "tree xvfb"
  printf '%-44s %8s %10s\n' "$1" "${2% *}" "${2#* }"
  printf '%s\t%s\n' "$1" "${2% *}" >>"$results"
}
shoot() { import -window "$1" "$artifacts/cpu-$2.png"; }

printf '%-44s %8s %10s\n' "per cent of one core over $seconds s" program "(display)"

# The comparison: the bare window on the same first page, drawn without compositing.
"$build/bench/bare_webview" --no-compositing >/dev/null 2>&1 &
bare=$!
pids+=("$bare")
bare_window=$(window_of "$bare" "Bare WebKitGTK")
sleep 10
row "bare window, compositing off, first page" "$(measure "$bare")"
shoot "$bare_window" bare-no-compositing
xdotool windowunmap "$bare_window"
sleep 3
row "bare window, minimised (unmapped)" "$(measure "$bare")"
kill "$bare"
wait "$bare" 2>/dev/null || true

# For scale: the same bare window as WebKit draws by default, composited with OpenGL, here
# Mesa's software renderer (what the launcher avoids).
"$build/bench/bare_webview" >/dev/null 2>&1 &
bare=$!
pids+=("$bare")
window_of "$bare" "Bare WebKitGTK" >/dev/null
sleep 10
row "bare window, composited in software" "$(measure "$bare")"
kill "$bare"
wait "$bare" 2>/dev/null || true

# The launcher as started, with stored data of its own (so signed out), in the demo folder.
export XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache
(cd "$build/demo" && exec "$build/wrenfall") >"$scratch/launcher.log" 2>&1 &
launcher=$!
pids+=("$launcher")
window=$(window_of "$launcher" "Kelvora Launcher")
sleep 10
row "launcher, first page (sign-in)" "$(measure "$launcher")"
shoot "$window" first-page

# Signs in as the demo account: the page's fields sit at fixed places in the fixed-size
# window. Keys only after the click: they stay in order, a click may overtake them.
xdotool mousemove --window "$window" 641 426 click 1
sleep 1
xdotool type --delay 50 demo
xdotool key Tab
xdotool type --delay 50 demo-pass-1
xdotool key Return
sleep 10
row "launcher, home page (signed in)" "$(measure "$launcher")"
shoot "$window" home-page

# The window unmapped, as a window manager minimises it (GTK reads an unmapped top-level
# as minimised where the window manager does not say otherwise).
xdotool windowunmap "$window"
sleep 3
row "launcher, minimised (unmapped)" "$(measure "$launcher")"
xdotool windowmap "$window"
sleep 5

# Play: the game client stays for the whole measurement.
xdotool mousemove --window "$window" 1123 678 click 1
game=
for _ in $(seq 300); do
  game=$(tree_ticks "$launcher" | awk '$2 == "Kelvora.exe" { print $1; exit }')
  [ -n "$game" ] && break
  sleep 0.1
done
if [ -z "$game" ]; then
  echo "the game did not start (see $artifacts/cpu-game.png)" >&2
  shoot "$window" game
  exit 1
fi
sleep 5
row "launcher, while the game runs (game left out)" "$(measure "$launcher" Kelvora.exe)"
shoot "$window" game
game_ticks=$(tree_ticks "$game" | sum_ticks)
echo "(the game itself: $(awk -v t="$game_ticks" -v hz="$clock_ticks" 'BEGIN { printf "%.1f", t / hz }') s of processor time since its start)"

bare_figure=$(awk -F '\t' 'NR == 1 { print $2 }' "$results")
echo
echo "against the bare window with compositing off ($bare_figure %):"
awk -F '\t' -v bare="$bare_figure" 'NR > 1 {
    if (bare > 0) printf "  %-44s %6.2f x\n", $1, $2 / bare
    else printf "  %-44s      - x\n", $1 }' "$results"
