#!/usr/bin/env bash
# Installs the OpenVPN service of ZorvalentVPN as a systemd unit (run as root):
#   the runner program      $PREFIX/libexec/zorvalent-vpn/zorvalent-openvpn-service
#   the unit                /etc/systemd/system/zorvalent-openvpn.service
#   the settings file       /etc/zorvalent-vpn/openvpn-service.conf (kept when present; the
#                           program's set-up mode fills in the user's folders)
#   the polkit rule         /etc/polkit-1/rules.d/50-zorvalent-openvpn.rules (local, active
#                           users may start and stop this one unit)
#
#   openvpn/service/install.sh RUNNER [OPENVPN]     RUNNER: the built zorvalent-openvpn-service
#   openvpn/service/install.sh --uninstall
#
# DESTDIR puts everything below another root (packaging); systemd is then left alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dest=${DESTDIR:-}
prefix=${PREFIX:-/usr/local}
libexec=$prefix/libexec/zorvalent-vpn
unit=$dest/etc/systemd/system/zorvalent-openvpn.service
settings=$dest/etc/zorvalent-vpn/openvpn-service.conf
rule=$dest/etc/polkit-1/rules.d/50-zorvalent-openvpn.rules

systemd_runs() { [ -z "$dest" ] && [ -d /run/systemd/system ]; }

if [ "${1:-}" = "--uninstall" ]; then
  if systemd_runs; then systemctl stop zorvalent-openvpn.service 2>/dev/null || true; fi
  rm -f "$unit" "$rule" "$dest$libexec/zorvalent-openvpn-service"
  if systemd_runs; then systemctl daemon-reload; fi
  echo "removed the unit, the rule and the runner; $settings is kept"
  exit 0
fi

runner=${1:?usage: install.sh RUNNER [OPENVPN]}
openvpn=${2:-$(command -v openvpn || echo /usr/sbin/openvpn)}
[ -x "$runner" ] || { echo "no runner program at $runner" >&2; exit 1; }
[ -x "$openvpn" ] || { echo "no openvpn at $openvpn (apt-get install openvpn)" >&2; exit 1; }
[ -n "$dest" ] || [ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
case "$openvpn" in *[[:space:]]*) echo "the openvpn path must not hold spaces" >&2; exit 1 ;; esac

install -d -m 0755 "$dest$libexec" "$(dirname "$unit")" "$(dirname "$settings")" "$(dirname "$rule")"
install -m 0755 "$runner" "$dest$libexec/zorvalent-openvpn-service"
sed -e "s|@RUNNER@|$libexec/zorvalent-openvpn-service|g" -e "s|@OPENVPN@|$openvpn|g" \
  "$here/zorvalent-openvpn.service.in" > "$unit.tmp"
chmod 0644 "$unit.tmp"; mv "$unit.tmp" "$unit"
if [ ! -f "$settings" ]; then
  printf 'config_dir=\nconfig_ext=ovpn\nlog_dir=\n' > "$settings.tmp"
  chmod 0644 "$settings.tmp"; mv "$settings.tmp" "$settings"
fi
# The program compares the rule byte for byte with its own, so the runner prints it.
"$runner" polkit-rule > "$rule.tmp"
chmod 0644 "$rule.tmp"; mv "$rule.tmp" "$rule"
if systemd_runs; then systemctl daemon-reload; fi
echo "installed zorvalent-openvpn.service (runner $libexec/zorvalent-openvpn-service, openvpn $openvpn)"
