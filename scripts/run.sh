#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it on the bundled demo provider (a
# loopback HTTPS server with a test CA, left running for the next run; stop it with
# scripts/demo-provider.sh stop). Run as root, a demo OpenVPN server stands behind the demo
# provider's オルミナ servers (demo/openvpn/demo.sh; stop it with demo/openvpn/demo.sh stop).
#
# With a display the program just runs, for the user to click. Without one it runs under a
# private Xvfb server on private folders and is driven as a user would: the catalogue, and as
# root an OpenVPN connect to the first オルミナ server, connected for a few seconds, and a
# disconnect. A screenshot of each phase is saved and its path printed; then the program ends
# and nothing of the connection is left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

program="$root/build/app/ZorvalentVPN"
headless=; [ -n "${DISPLAY:-}" ] || headless=1
as_root=; [ "$(id -u)" -ne 0 ] || as_root=1

bash scripts/setup.sh "$([ -n "$headless" ] && echo shots || echo run)"
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

if [ -z "$headless" ]; then
  # As root, a demo OpenVPN server in a network namespace of its own (account qz123456 /
  # demo-pass). It changes no route, DNS or interface of the machine.
  if [ -n "$as_root" ]; then
    bash demo/openvpn/demo.sh start >&2
    export ZV_DEMO_OPENVPN_PROFILE=/var/tmp/zorvalent-demo-openvpn/client.ovpn
    # Without the systemd unit installed, the program runs openvpn itself as the service.
    [ -f /etc/systemd/system/zorvalent-openvpn.service ] || export ZORVALENT_VPN_SERVICE_BACKEND=process
    echo "OpenVPN demo: choose オルミナ, OpenVPN and an オルミナ server; account qz123456 / demo-pass" >&2
  fi
  # Points the program at the demo provider (ZORVALENT_VPN_INSTALL_CONF).
  eval "$(bash scripts/demo-provider.sh start)"
  exec "$program" "$@"
fi

. scripts/lib/window.sh
zv_init
zv_private_folders
[ -z "$as_root" ] || zv_openvpn_demo
eval "$(bash scripts/demo-provider.sh start)"
zv_start_xvfb
out="$root/build/run-screenshots"
rm -rf -- "$out"; mkdir -p "$out"

if [ -n "$as_root" ]; then
  # The choices a user makes once and the program restores at its next start: オルミナ (the
  # provider's third service), OpenVPN (its third protocol), the first オルミナ server.
  zv_seed_settings SERVICE_CHOICE=2 PROTO_CHOICE=2 SERVER_CHOICE=0
fi
zv_start_program "$program"
zv_wait_log "server list loaded" 20 || zv_say "no catalogue within 20 s"
sleep 1   # the lists are filled and painted right after the load
zv_shot "$out/1-catalogue.png"
status=0
if [ -n "$as_root" ]; then
  zv_connect_phases "$out" 2 || status=1
else
  zv_say "not root: no OpenVPN connect (the OpenVPN service needs root)"
fi
zv_end_program
zv_check_leftovers || status=1
[ "$status" -ne 0 ] || zv_say "ended cleanly: no openvpn of this run and no tunnel left"
echo "No display: ran under Xvfb; the screenshots are in $out"
exit "$status"
