#!/usr/bin/env bash
# An OpenVPN server with a user name and password check, in a network namespace of its own,
# reached from this machine over a veth pair of its own. Nothing else changes: no default
# route, no DNS, no other interface; the server pushes no route.
#
#   ovpn-server.sh start   NAME NET WORKDIR USER PASSWORD   # NET: three octets, e.g. 10.213.77
#   ovpn-server.sh kill    NAME WORKDIR                      # SIGKILL the server, keep the lab
#   ovpn-server.sh restart NAME WORKDIR                      # start the server again
#   ovpn-server.sh stop    NAME WORKDIR                      # remove everything, leftovers too
#
# start leaves WORKDIR/client.ovpn, a client profile for the server, with the throwaway CA.
# The server listens on NET.2, TCP port 1194; tunnel addresses come from 10.214.<NET's last
# octet>.0/24. Every wait is bounded.
set -euo pipefail

cmd=${1:?command}
name=${2:?name}

server_running() { [ -f "$work/server.pid" ] && kill -0 "$(cat "$work/server.pid")" 2>/dev/null; }

start_server() {
  rm -f "$work/server.log" "$work/server.pid"
  ip netns exec "$name" openvpn --config "$work/server.conf" --daemon --writepid "$work/server.pid" \
    --log "$work/server.log"
  for _ in $(seq 100); do   # server start limit: 100 x 0.1 s
    grep -q "Initialization Sequence Completed" "$work/server.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the OpenVPN server did not start; see $work/server.log" >&2
  return 1
}

stop_all() {
  if [ -f "$work/server.pid" ]; then kill -9 "$(cat "$work/server.pid")" 2>/dev/null || true; fi
  # A server of an earlier, killed run may still hold the namespace.
  for pid in $(ip netns pids "$name" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
  ip link del "$name-h" 2>/dev/null || true
  ip netns del "$name" 2>/dev/null || true
  rm -f "$work/server.pid"
}

case $cmd in
  start)
    net=${3:?net}; work=${4:?workdir}; user=${5:?user}; pass=${6:?password}
    mkdir -p "$work"; chmod 700 "$work"
    stop_all
    last=${net##*.}

    # A throwaway CA and server certificate (P-256: made in milliseconds).
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=ZorvalentVPN lab CA $name" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -subj "/CN=server" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyAgreement\nextendedKeyUsage=serverAuth\n' \
      > "$work/server.ext"
    openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
      -CAcreateserial -days 2 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

    # The account: OpenVPN hands the check a file with the user name and the password.
    printf '%s\n%s\n' "$user" "$pass" > "$work/account"
    cat > "$work/check.sh" <<CHECK
#!/bin/sh
[ "\$(sed -n 1p "\$1")" = "\$(sed -n 1p $work/account)" ] && [ "\$(sed -n 2p "\$1")" = "\$(sed -n 2p $work/account)" ]
CHECK
    chmod 700 "$work/check.sh"

    cat > "$work/server.conf" <<CONF
server 10.214.$last.0 255.255.255.0
topology subnet
proto tcp
port 1194
local $net.2
dev tun
ca $work/ca.pem
cert $work/server.pem
key $work/server.key
dh none
verify-client-cert none
username-as-common-name
auth-user-pass-verify $work/check.sh via-file
script-security 2
tmp-dir $work
keepalive 2 10
data-ciphers AES-256-GCM:AES-128-GCM
verb 3
CONF

    ip netns add "$name"
    ip link add "$name-h" type veth peer name "$name-n"
    ip link set "$name-n" netns "$name"
    ip addr add "$net.1/30" dev "$name-h"
    ip link set "$name-h" up
    ip netns exec "$name" ip addr add "$net.2/30" dev "$name-n"
    ip netns exec "$name" ip link set "$name-n" up
    ip netns exec "$name" ip link set lo up
    start_server

    {
      echo "# ZorvalentVPN lab profile for $net.2"
      echo "client"
      echo "dev tun"
      echo "proto tcp"
      echo "remote $net.2 1194"
      echo "connect-retry 1 2"
      echo "nobind"
      echo "auth-user-pass"
      echo "remote-cert-tls server"
      echo "data-ciphers AES-256-GCM:AES-128-GCM"
      echo "verb 3"
      echo "<ca>"; cat "$work/ca.pem"; echo "</ca>"
    } > "$work/client.ovpn"
    ;;
  kill)
    work=${3:?workdir}
    if [ -f "$work/server.pid" ]; then kill -9 "$(cat "$work/server.pid")" 2>/dev/null || true; fi
    for _ in $(seq 50); do server_running || exit 0; sleep 0.1; done   # kill limit: 5 s
    exit 1
    ;;
  restart)
    work=${3:?workdir}
    start_server
    ;;
  stop)
    work=${3:?workdir}
    stop_all
    ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
