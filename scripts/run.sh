#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it on the bundled demo provider (a
# loopback HTTPS server with a test CA, left running for the next run; stop it with
# scripts/demo-provider.sh stop). Without a display it runs under a private Xvfb server, saves
# a screenshot of the window and ends the program.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh run
cmake -S "$root" -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_BUILD_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

# As root, a demo OpenVPN server in a network namespace of its own stands behind the demo
# provider's オルミナ servers (account demo / demo-pass). It changes no route, DNS or interface
# of the machine.
if [ "$(id -u)" -eq 0 ]; then
  bash demo/openvpn/demo.sh start >&2
  export ZV_DEMO_OPENVPN_PROFILE=/var/tmp/zorvalent-demo-openvpn/client.ovpn
  # Without the systemd unit installed, the program runs openvpn itself as the service.
  [ -f /etc/systemd/system/zorvalent-openvpn.service ] || export ZORVALENT_VPN_SERVICE_BACKEND=process
  echo "OpenVPN demo: choose オルミナ, OpenVPN and an オルミナ server; account demo / demo-pass" >&2
fi

# Points the program at the demo provider (ZORVALENT_VPN_INSTALL_CONF).
eval "$(bash scripts/demo-provider.sh start)"

program="$root/build/app/ZorvalentVPN"
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

bash scripts/setup.sh test >/dev/null   # imagemagick for the screenshot
display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done  # 10 s
DISPLAY=$display "$program" "$@" &
app=$!
sleep 4
shot="$root/build/screenshot-window.png"
DISPLAY=$display import -window root "$shot"
echo "No display: ran under Xvfb $display; the window is in $shot"
kill -TERM "$app"
wait "$app" || true
