#!/usr/bin/env bash
# Start-up benchmark of the real program against a bare Qt dialog built the same way, under a
# private Xvfb server:
#   - cold start: process start until its window is mapped and viewable (median of N runs each,
#     the two programs alternating);
#   - resident memory 2 s after the window is up;
#   - CPU time used over an idle minute (IDLE_SECONDS, default 60).
# Usage: bench/startup.sh [runs]   (run as root on a machine set up by scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-15}
idle=${IDLE_SECONDS:-60}

bash scripts/setup.sh test >/dev/null
cmake -S "$root" -B build-startup -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON \
      -DZV_BUILD_TESTS=OFF >/dev/null
cmake --build build-startup --target ZorvalentVPN bare_dialog >/dev/null

# The program loads its catalogue from the bundled demo provider, so that the idle minute is
# a loaded program's idle (not a retry loop against an unreachable provider).
eval "$(bash scripts/demo-provider.sh start)"

work=$(mktemp -d)
display=":$(( 150 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; if [ -s "$work/stderr" ]; then tail -5 "$work/stderr"; fi; rm -rf "$work"; }
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done  # Xvfb up: 10 s limit
export XDG_CONFIG_HOME=$work/config LOCALAPPDATA=$work/data XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$LOCALAPPDATA" && mkdir -m 700 "$XDG_RUNTIME_DIR"

now_ns() { date +%s%N; }
viewable() { xwininfo -name "$1" 2>/dev/null | grep -q 'IsViewable'; }

# start <program> <title>: prints milliseconds to viewable; leaves $pid running
# Xvfb now and then refuses a connection right after a client went away ("could not connect
# to display"), and Qt then ends the program: such a start is tried again, up to 3 times.
start() {
  local t0 t1 try
  for try in 1 2 3; do
    t0=$(now_ns)
    "$1" >/dev/null 2>>"$work/stderr" &
    pid=$!
    # A short pause between looks: a poll loop without one fills the X server with connections.
    until viewable "$2"; do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.005
    done
    kill -0 "$pid" 2>/dev/null && break
    wait "$pid" || true
    [ "$try" -lt 3 ] || { echo "$1 ended before its window showed" >&2; exit 1; }
    sleep 0.2
  done
  t1=$(now_ns)
  echo $(( (t1 - t0) / 1000000 ))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

program=build-startup/app/ZorvalentVPN
bare=build-startup/bench/startup/bare_dialog
title="ZORVALENT カルデナ"
: >"$work/prog.ms"; : >"$work/bare.ms"
for _ in $(seq "$runs"); do
  start "$program" "$title" >>"$work/prog.ms"; kill -TERM "$pid"; wait "$pid" || true
  start "$bare" "bare dialog" >>"$work/bare.ms"; kill -TERM "$pid"; wait "$pid" || true
done
p=$(median <"$work/prog.ms"); b=$(median <"$work/bare.ms")
echo "cold start to window viewable, median of $runs: ZorvalentVPN ${p} ms, bare dialog ${b} ms, ratio $(awk -v p="$p" -v b="$b" 'BEGIN {printf "%.2f", p/b}')"

measure() {  # measure <program> <title> <label>
  start "$1" "$2" >/dev/null
  sleep 2
  local rss ticks0 ticks1 hz
  rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
  ticks0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$idle"
  ticks1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  hz=$(getconf CLK_TCK)
  echo "$3: resident ${rss} KiB after start; CPU over ${idle} s idle: $(( (ticks1 - ticks0) * 1000 / hz )) ms"
  kill -TERM "$pid"; wait "$pid" || true
}
measure "$program" "$title" "ZorvalentVPN"
measure "$bare" "bare dialog" "bare dialog"
