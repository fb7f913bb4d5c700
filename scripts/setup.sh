#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing.
# Usage: scripts/setup.sh [run|shots|test]   (shots adds what driving the window under Xvfb
# needs: scripts/run.sh without a display, scripts/screenshots.sh; test adds what the test labs need)
set -euo pipefail

want=(cmake ninja-build g++ pkg-config
      qt6-base-dev libcurl4-openssl-dev libpugixml-dev nettle-dev
      xvfb xauth x11-utils fonts-vlgothic
      qt6-translations-l10n   # the toolkit's own dialog buttons in Japanese
      python3 openssl)   # the bundled demo provider (demo/provider.py) and its test CA
want+=(openvpn iproute2)   # the OpenVPN service's program; the OpenVPN lab and demo namespaces
[ "${1:-run}" != shots ] || want+=(imagemagick trayer xdotool)
if [ "${1:-run}" = test ]; then
  want+=(libgtest-dev libgmock-dev libbenchmark-dev imagemagick trayer xdotool)
  # The dial-up lab (tests/ras/lab/nm-lab.sh): NetworkManager with its IKEv2, PPTP and L2TP
  # plugins on a private bus, and a strongSwan IKEv2 server (swanctl; EAP-MSCHAPv2 from the
  # extauth plugins, userspace ESP "kernel-libipsec" from the extra plugins, openssl and GCM from
  # the standard plugins as on a desktop).
  want+=(network-manager network-manager-strongswan strongswan-nm
         network-manager-pptp network-manager-l2tp
         strongswan-charon strongswan-swanctl strongswan-pki
         libcharon-extra-plugins libcharon-extauth-plugins libstrongswan-standard-plugins
         dbus dbus-daemon dbus-bin libglib2.0-bin)
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages: ${missing[*]}. Run this script as root to install them." >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive

# Packages such as network-manager, strongswan and dbus start their daemons when installed; on
# this machine nothing may start behind the tests' back (the labs run their own copies in
# namespaces). invoke-rc.d asks /usr/sbin/policy-rc.d first: 101 means "do not start". One that
# was there before is put back afterwards.
policy=/usr/sbin/policy-rc.d
saved=
if [ -e "$policy" ] || [ -L "$policy" ]; then
  saved=$(mktemp /usr/sbin/.policy-rc.d.saved.XXXXXX)
  cp -a "$policy" "$saved"
fi
restore_policy() {
  if [ -n "$saved" ]; then mv -f "$saved" "$policy"; else rm -f "$policy"; fi
}
trap restore_policy EXIT
printf '#!/bin/sh\n# written by scripts/setup.sh while it installs packages\nexit 101\n' > "$policy"
chmod 755 "$policy"

# Network daemons running now (a lab's own copies, say) are not the install's doing.
network_daemons() {
  ps -eo pid=,comm= | awk '$2 ~ /^(NetworkManager|charon|charon-nm|charon-systemd|xl2tpd|pppd|ipsec|starter)$/ {print}' | sort
}
before=$(network_daemons)

apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# A daemon started anyway (a maintainer script that ignores policy-rc.d) would change the
# machine's network: say so loudly instead of going on.
started=$(comm -13 <(echo "$before") <(network_daemons) | sed '/^$/d')
if [ -n "$started" ]; then
  echo "Installing started daemons that must not run here:" >&2
  echo "$started" >&2
  exit 1
fi
