#!/usr/bin/env bash
# Runs the program under a private Xvfb server (with trayer as the tray host) and saves a
# screenshot of each phase: idle without a catalogue, the demo provider's catalogue loaded, the
# settings page and the support page; run as root, also an OpenVPN connect to the demo server
# through the window: the attempt under way, connected (twice, the clock running), and after
# the disconnect. Prints the paths.
#
#   scripts/screenshots.sh [build folder]      (default: build)
#
# The program runs with private XDG, data and runtime folders (scripts/lib/window.sh): the
# user's own settings are not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
program="$root/$build/app/ZorvalentVPN"
out="$root/$build/screenshots"
settle=4   # seconds for the window to open and the catalogue to load

[ -x "$program" ] || { echo "no program at $program; build it first" >&2; exit 1; }
bash scripts/setup.sh shots >/dev/null   # Xvfb, imagemagick, trayer, xdotool
. scripts/lib/window.sh

zv_init
mkdir -p "$out"
rm -f -- "$out"/*.png
zv_start_xvfb tray
# A sanitizer build reports the desktop libraries' own leaks at exit; they are not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
zv_private_folders
as_root=; [ "$(id -u)" -ne 0 ] || as_root=1
[ -z "$as_root" ] || zv_openvpn_demo

# 1. Idle: the provider cannot be reached, so no catalogue arrives.
printf '[install]\nWebServerHost=127.0.0.1:9\n' >"$zv_work/offline.conf"
ZORVALENT_VPN_INSTALL_CONF=$zv_work/offline.conf zv_start_program "$program"
sleep "$settle"
zv_shot "$out/1-idle.png"
zv_end_program

# 2. The demo provider's catalogue, then the other two pages.
eval "$(bash scripts/demo-provider.sh start)"
zv_start_program "$program"
sleep "$settle"
zv_shot "$out/2-catalogue.png"
zv_click "${zv_at_page_settings[@]}"
zv_shot "$out/3-settings.png"
zv_click "${zv_at_page_support[@]}"
zv_shot "$out/4-support.png"
zv_click "${zv_at_page_conn[@]}"
zv_end_program

[ -n "$as_root" ] || { echo "not root: no OpenVPN connect (the OpenVPN service needs root)" >&2; exit 0; }

# 5-8. An OpenVPN connect, on the choices the program restores at its next start: オルミナ
# (the provider's third service), OpenVPN (its third protocol), the first オルミナ server.
zv_seed_settings SERVICE_CHOICE=2 PROTO_CHOICE=2 SERVER_CHOICE=0
zv_start_program "$program"
sleep "$settle"
status=0
zv_connect_phases "$out" 5 || status=1
zv_end_program
zv_check_leftovers || status=1
exit "$status"
