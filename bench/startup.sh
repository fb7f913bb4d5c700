#!/usr/bin/env bash
# Start-up and running costs of the real program against a bare Qt dialog built the same way
# (the floor), under a private Xvfb server on private folders, with the bundled demo provider:
#   - cold start, in ms from just before the process starts (bench/startup/startup_watch): the
#     window mapped, the window painted, and for the program its catalogue shown (the service
#     list filled); median, minimum and maximum of N runs each, the two programs alternating;
#   - resident memory once the catalogue and its banner picture are shown (2 s after), with the
#     part private to the process;
#   - CPU time used over an idle minute (IDLE_SECONDS, default 60);
#   - as root, CPU time over a minute connected by OpenVPN to the demo server through the window,
#     the elapsed-time clock running (CONNECTED_SECONDS, default 60).
# The machine's load (2 cores shared with other work) is printed before and after.
# Usage: bench/startup.sh [runs]   (run as root on a machine set up by scripts/setup.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-15}
idle=${IDLE_SECONDS:-60}
connected=${CONNECTED_SECONDS:-60}

bash scripts/setup.sh test >/dev/null
cmake -S "$root" -B build-startup -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_BENCH=ON \
      -DZV_BUILD_TESTS=OFF >/dev/null
cmake --build build-startup -j 2 --target ZorvalentVPN bare_dialog startup_watch >/dev/null

program=build-startup/app/ZorvalentVPN
bare=build-startup/bench/startup/bare_dialog
watch=build-startup/bench/startup/startup_watch
# The connection page's service list, its text part (window coordinates: the page lies at
# (173, 94), the list at (100, 38) in it): empty until the catalogue has filled it.
catalogue_area=276,132,180,15

. scripts/lib/window.sh
zv_init
zv_private_folders
as_root=; [ "$(id -u)" -ne 0 ] || as_root=1
[ -z "$as_root" ] || zv_openvpn_demo >/dev/null 2>&1
# The program loads its catalogue from the bundled demo provider, so that the idle minute is
# a loaded program's idle (not a retry loop against an unreachable provider).
eval "$(bash scripts/demo-provider.sh start 2>/dev/null)"
zv_start_xvfb

load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }
echo "before: $(load)"

# watched <title> [--ready AREA] -- <program>: starts it under the watcher and waits until the
# window is up; leaves $pid (the program) and $watcher running and the watcher's lines in
# $zv_work/watch. Xvfb now and then refuses a connection right after a client went away, and Qt
# then ends the program: such a start is tried again, up to 3 times.
watched() {
  local title=$1; shift
  for _ in 1 2 3; do
    # Gone before the start: the previous run's "up" must not be read as this run's.
    rm -f "$zv_work/watch"
    "$watch" "$@" "$title" -- "${cmd[@]}" >"$zv_work/watch" 2>>"$zv_work/stderr" &
    watcher=$!
    until grep -qx 'up\|ended' "$zv_work/watch" 2>/dev/null; do
      kill -0 "$watcher" 2>/dev/null || break
      sleep 0.02
    done
    if grep -qx up "$zv_work/watch"; then
      pid=$(awk '$1 == "pid" {print $2}' "$zv_work/watch")
      return 0
    fi
    wait "$watcher" || true
    sleep 0.2
  done
  echo "${cmd[0]} ended before its window showed; its output:" >&2
  tail -5 "$zv_work/stderr" >&2
  exit 1
}
step() { awk -v s="$1" '$1 == s {print $2}' "$zv_work/watch"; }
finish() { kill -TERM "$pid" 2>/dev/null || true; wait "$watcher" || true; }
stats() {  # median, minimum and maximum of the numbers in a file
  sort -n "$1" | awk '{a[NR]=$1} END {printf "median %d (min %d, max %d)", a[int((NR+1)/2)], a[1], a[NR]}'
}

for f in prog.mapped prog.painted prog.ready bare.mapped bare.painted; do : >"$zv_work/$f"; done
for _ in $(seq "$runs"); do
  cmd=("$program"); watched "$zv_title" --ready "$catalogue_area"
  for s in mapped painted ready; do step "$s" >>"$zv_work/prog.$s"; done
  finish
  cmd=("$bare"); watched "bare dialog"
  for s in mapped painted; do step "$s" >>"$zv_work/bare.$s"; done
  finish
done
pm=$(sort -n "$zv_work/prog.mapped" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
bm=$(sort -n "$zv_work/bare.mapped" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
echo "cold start, ms, $runs runs each:"
echo "  ZorvalentVPN  window mapped $(stats "$zv_work/prog.mapped"); painted $(stats "$zv_work/prog.painted"); catalogue shown $(stats "$zv_work/prog.ready")"
echo "  bare dialog   window mapped $(stats "$zv_work/bare.mapped"); painted $(stats "$zv_work/bare.painted")"
echo "  mapped ratio $(awk -v p="$pm" -v b="$bm" 'BEGIN {printf "%.2f", p/b}')"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_ms() { echo $(( ($2 - $1) * 1000 / $(getconf CLK_TCK) )); }
memory() {  # resident and private memory of a process, KiB
  local rss private
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$1/status")
  private=$(awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s}' "/proc/$1/smaps_rollup")
  echo "resident ${rss} KiB (private ${private} KiB)"
}

measure_idle() {  # measure_idle <label> <title> [watcher options]
  local label=$1 title=$2 t0; shift 2
  watched "$title" "$@"
  sleep 2
  local mem; mem=$(memory "$pid")
  t0=$(ticks "$pid")
  sleep "$idle"
  echo "$label: $mem after start; CPU over ${idle} s idle: $(cpu_ms "$t0" "$(ticks "$pid")") ms"
  finish
}
cmd=("$program"); measure_idle "ZorvalentVPN" "$zv_title" --ready "$catalogue_area"
cmd=("$bare"); measure_idle "bare dialog" "bare dialog"

if [ -n "$as_root" ]; then
  # Connected through the window (scripts/lib/window.sh): the demo account typed, the connect
  # button clicked; the minute starts once the tunnel is up and the clock runs.
  zv_seed_settings SERVICE_CHOICE=2 PROTO_CHOICE=2 SERVER_CHOICE=0
  zv_start_program "$program"
  zv_wait_log "server list loaded" 20
  sleep 1
  zv_type_into "${zv_at_user[@]}" qz123456
  zv_type_into "${zv_at_password[@]}" demo-pass
  zv_click "${zv_at_connect[@]}"
  if zv_wait_log "poll: Connected" 60; then
    sleep 2
    mem=$(memory "$zv_app")
    t0=$(ticks "$zv_app")
    vpn=$(zv_service_openvpn | head -1)
    v0=$(ticks "$vpn")
    sleep "$connected"
    echo "ZorvalentVPN connected: $mem; CPU over ${connected} s with the clock running: $(cpu_ms "$t0" "$(ticks "$zv_app")") ms (openvpn itself: $(cpu_ms "$v0" "$(ticks "$vpn")") ms)"
  else
    echo "ZorvalentVPN connected: no connection within 60 s" >&2
  fi
  zv_end_program
else
  echo "not root: no connected minute (the OpenVPN service needs root)"
fi
echo "after: $(load)"
