#!/usr/bin/env bash
# Runs test programs under Wine, one after the other: a fresh Wine prefix in a temporary folder, a
# private X display (windows need one, hidden or not), every step under a time limit, and
# Wine's server and the display ended on the way out. Wine's output goes to files, never
# through a pipe: a pipe that Wine's lingering processes hold open would keep us waiting.
# Usage: run_under_wine.sh PROGRAM.exe...
set -uo pipefail

for tool in wine wineboot wineserver Xvfb; do
  command -v "$tool" >/dev/null || {
    echo "run_under_wine: $tool is missing (scripts/setup installs it)" >&2
    exit 1
  }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenfall-wine-XXXXXX")
export WINEPREFIX=$work/prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No .NET or HTML engine installers, and no menu entries or file associations on the host.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
display_pid=
cleanup() {
  timeout 10 wineserver -k >/dev/null 2>&1
  timeout 10 wineserver -w >/dev/null 2>&1
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null && wait "$display_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Stopped from outside (ctest's time limit): clean up all the same.
trap 'exit 124' TERM INT

# The display server picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -nolisten tcp -screen 0 640x480x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
display_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "run_under_wine: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")

started=$(date +%s.%N)
if ! timeout 90 wineboot -i >"$work/wineboot.log" 2>&1; then
  echo "run_under_wine: wineboot failed or timed out" >&2
  cat "$work/wineboot.log" >&2
  exit 1
fi
# No debugger for crashing programs, as on a machine without one: the crash ends the
# program at once with its exception code. Wine's own debugger takes seconds per crash, and
# sometimes crashes itself.
timeout 20 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d '' /f >"$work/reg.log" 2>&1
booted=$(date +%s.%N)

status=0
for program in "$@"; do
  log=$work/$(basename "$program").log
  timeout 120 wine "$program" >"$log" 2>&1
  ran=$?
  cat "$log"
  [ "$ran" -eq 124 ] && echo "run_under_wine: $(basename "$program") timed out" >&2
  [ "$ran" -ne 0 ] && status=1
done
finished=$(date +%s.%N)
awk -v a="$started" -v b="$booted" -v c="$finished" \
  'BEGIN { printf "run_under_wine: prefix %.1f s, tests %.1f s\n", b - a, c - b }'
exit "$status"
