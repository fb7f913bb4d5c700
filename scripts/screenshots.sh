#!/usr/bin/env bash
# Runs the program under a private Xvfb server (with trayer as the tray host) and saves a
# screenshot of each phase: idle without a catalogue, the demo provider's catalogue loaded, the
# settings page and the support page. Prints the paths.
#
#   scripts/screenshots.sh [build folder]      (default: build)
#
# The program runs with private XDG and data folders: the user's own settings are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
program="$root/$build/app/ZorvalentVPN"
out="$root/$build/screenshots"
settle=4   # seconds for the window to open and the catalogue to load

[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }
bash scripts/setup.sh test >/dev/null   # Xvfb, imagemagick, trayer
command -v xdotool >/dev/null || { echo "needs xdotool (apt-get install xdotool)" >&2; exit 1; }

mkdir -p "$out"
home=$(mktemp -d)
display=":$(( 90 + RANDOM % 100 ))"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf -- "$home"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
pids+=($!)
# A sanitizer build reports the desktop libraries' own leaks at exit; they are not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data LOCALAPPDATA=$home/local
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$LOCALAPPDATA"

shot() { import -window root "$out/$1.png"; echo "$out/$1.png"; }

# The window's top-left corner on the screen.
window_origin() {
  local id
  id=$(xdotool search --sync --limit 1 --name "カルデナ" 2>/dev/null | head -1)
  xdotool getwindowgeometry --shell "$id" | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}'
}

run_program() {
  "$program" &
  app=$!
  pids+=("$app")
  sleep "$settle"
}

stop_program() {
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
}

# 1. Idle: the provider cannot be reached, so no catalogue arrives.
printf '[install]\nWebServerHost=127.0.0.1:9\n' >"$home/offline.conf"
ZORVALENT_VPN_INSTALL_CONF=$home/offline.conf run_program
shot 1-idle
stop_program

# 2. The demo provider's catalogue, then the other two pages.
eval "$(bash scripts/demo-provider.sh start)"
run_program
shot 2-catalogue
read -r wx wy < <(window_origin)
xdotool mousemove $((wx + 85)) $((wy + 230)) click 1
sleep 0.5
shot 3-settings
xdotool mousemove $((wx + 85)) $((wy + 321)) click 1
sleep 0.5
shot 4-support
xdotool mousemove $((wx + 85)) $((wy + 139)) click 1
stop_program
