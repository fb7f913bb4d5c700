#!/usr/bin/env bash
# The demo OpenVPN server behind the demo provider's オルミナ servers, and a connect through the
# program's OpenVPN manager against it. Run as root.
#
#   demo/openvpn/demo.sh start      # server in namespace "zvdemo" at 10.213.78.2
#   demo/openvpn/demo.sh profile    # print the profile the demo provider serves for オルミナ
#   demo/openvpn/demo.sh connect [BUILD]   # connect, hold 15 s, disconnect; prints the timeline
#   demo/openvpn/demo.sh stop
#
# Demo account: user "qz123456", password "demo-pass". The connection page takes only オルミナ
# user names that start with "qz", so the account is one a user could type there. The server
# pushes no route: the machine's default route, DNS and other interfaces stay as they are.
#
# The service's settings file goes to $ZORVALENT_VPN_SERVICE_DIR, else /etc/zorvalent-vpn, as
# the program looks for it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=/var/tmp/zorvalent-demo-openvpn
name=zvdemo
net=10.213.78
server=$net.2
user=qz123456
password=demo-pass

install_service_settings() {
  # The service's definition (what "installed" means): the machine-wide settings file. The
  # program's set-up mode fills in the values for the user who connects.
  local dir=${ZORVALENT_VPN_SERVICE_DIR:-/etc/zorvalent-vpn}
  mkdir -p "$dir"
  [ -f "$dir/openvpn-service.conf" ] || printf 'config_dir=\nconfig_ext=ovpn\nlog_dir=\n' > "$dir/openvpn-service.conf"
}

case ${1:-start} in
  start)
    [ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
    bash "$here/ovpn-server.sh" start "$name" "$net" "$work" "$user" "$password"
    install_service_settings
    echo "demo OpenVPN server at $server (tcp 1194), account $user / $password"
    ;;
  profile)
    cat "$work/client.ovpn"
    ;;
  connect)
    build=${2:-$root/build}
    printf '%s\n' "$password" > "$work/password"; chmod 600 "$work/password"
    ZORVALENT_VPN_SERVICE_BACKEND=${ZORVALENT_VPN_SERVICE_BACKEND:-process} \
    QT_LOGGING_RULES=${QT_LOGGING_RULES:-zorvalent.openvpn.debug=true} \
      "$build/openvpn/zv-openvpn-connect" --server "$server" --user "$user" \
      --password-file "$work/password" --profile "$work/client.ovpn" --seconds "${SECONDS_CONNECTED:-15}"
    ;;
  stop)
    bash "$here/ovpn-server.sh" stop "$name" "$work"
    ;;
  *) echo "usage: $0 start|profile|connect [build]|stop" >&2; exit 2 ;;
esac
