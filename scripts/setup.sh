#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing.
# Usage: scripts/setup.sh [run|test]   (test adds what the test labs need)
set -euo pipefail

want=(cmake ninja-build g++ pkg-config
      qt6-base-dev libcurl4-openssl-dev libpugixml-dev nettle-dev
      xvfb xauth x11-utils fonts-vlgothic
      python3 openssl)   # the bundled demo provider (demo/provider.py) and its test CA
want+=(openvpn iproute2)   # the OpenVPN service's program; the OpenVPN lab and demo namespaces
if [ "${1:-run}" = test ]; then
  want+=(libgtest-dev libgmock-dev libbenchmark-dev imagemagick trayer xdotool)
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
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
