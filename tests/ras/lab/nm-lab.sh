#!/usr/bin/env bash
# The dial-up lab: a real NetworkManager with its strongSwan (IKEv2), PPTP and L2TP plugins,
# and a strongSwan IKEv2 server that checks a user name and password with EAP-MSCHAPv2, each in
# a network namespace of its own, joined by a veth pair. NetworkManager talks on a private D-Bus
# system bus whose socket lies in WORK, so a client (nmcli, the program's backend) reaches it by
# DBUS_SYSTEM_BUS_ADDRESS alone, from any network namespace.
#
#   nm-lab.sh start WORK USER PASSWORD   # prints `export NAME=value` lines on stdout
#   nm-lab.sh stop  WORK                 # ends everything, leftovers of a killed run too
#   nm-lab.sh drop  KIND WORK            # one way for a tunnel to end, KIND below
#   nm-lab.sh env   WORK                 # the export lines again
#   nm-lab.sh nmcli WORK ARGS...         # nmcli on the private bus
#   nm-lab.sh client WORK CMD...         # a command in the client's network namespace
#   nm-lab.sh server WORK CMD...         # a command in the server's network namespace
#   nm-lab.sh swanctl WORK ARGS...       # swanctl against the server's charon
#
# Drop kinds (what NetworkManager 1.42 with charon-nm 5.9.8 then reports is in the comments):
#   service         charon-nm is killed (SIGKILL), as in a crash.            NM: at once
#   link            the client's base link goes down.                       NM: at once
#   link-up         ... and up again; waits for the base connection.
#   server-delete   the server ends the IKE SA with a DELETE and still knows the account:
#                   charon-nm sets the SA up again by itself in ~0.1 s.    NM: nothing
#   server-kick     the server forgets the account, then DELETE: the new
#                   SA fails at EAP.                                        NM: after ~2 s
#   server-stop     the server's charon ends in order (SIGTERM: DELETE, then
#                   gone): charon-nm tries again until its retransmissions
#                   give up.                                                NM: after minutes
#   server-silent   the server's charon is killed and a blackhole route swallows even ICMP
#                   errors: the peer vanishes without a word.                NM: never
#   server-restart  the server as start left it (route, daemon, account).
#
# Nothing of the machine changes: its interfaces, routes, DNS, /etc files and system bus stay as
# they are. NetworkManager sees the machine's /etc only through a private mount namespace in
# which WORK's files lie over /etc/NetworkManager, /etc/resolv.conf, /etc/ipsec.*, /etc/ppp and
# /etc/strongswan.conf, and a tmpfs over /run; /sys is read-only there so it does not wait for
# udev. The server's charon has a private mount namespace too (it writes /run/charon.pid).
#
# Addresses: server 10.213.79.1 (IKE, UDP 500/4500), client base link 10.213.79.2/24 with the
# server as gateway, virtual IPs from 10.213.80.0/24, and behind the tunnel the server's inner
# address 10.213.81.1, which it also hands out as DNS: it answers ping and DNS queries (every A
# query with its own address), through the tunnel only.
#
# Why so much: this kernel has no ESP, so both ends do ESP in userspace (kernel-libipsec, which
# always encapsulates in UDP); charon-nm runs without bypass-lan (its passthrough policies need
# kernel ESP). Every wait is bounded.
#
# ZV_LAB_CHARON_NM_OPTIONS, when set at start, is put verbatim into charon-nm's section of
# strongswan.conf (e.g. "retransmit_tries = 2" to see how retransmission settings act).
# ZV_LAB_NM_LOG_LEVEL (INFO by default) sets NetworkManager's log level.
set -euo pipefail

readonly SRV_NS=zvnm-srv CLI_NS=zvnm-cli
readonly SRV_IF=zvnm-s0 CLI_IF=zvnm-c0
readonly SRV_IP=10.213.79.1 CLI_IP=10.213.79.2
readonly POOL=10.213.80.0/24
readonly INNER_IP=10.213.81.1
readonly IKE_CONN=zvnm-eap
readonly BASE_ID=zvnm-base BASE_UUID=5f0b2a52-6c1e-4d3b-9a57-2b7d0c1e7a01
readonly BUS_CONF_NAME=zvnm-system-bus.conf
readonly CHARON=/usr/lib/ipsec/charon

PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

say() { echo "nm-lab: $*" >&2; }
die() { say "$*"; exit 1; }

# Layout of WORK (all of it the lab's own):
#   srv/  the CA, strongswan.conf, charon.log, swanctl/ (swanctl's usual layout: swanctl.conf,
#         x509/ the server's certificate, private/ its key)
#   cli/  NetworkManager's /etc/NetworkManager, /var/lib/NetworkManager, profiles, fake /etc files
#   bus/  the private system bus' config and socket
#   run/  pid files and logs of the daemons
set_paths() {
  work=$(realpath -m "$1")
  srv=$work/srv cli=$work/cli bus=$work/bus run=$work/run
  bus_socket=$bus/system_bus_socket
  bus_address=unix:path=$bus_socket
}

pid_alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
pid_of() { if [ -f "$run/$1.pid" ]; then cat "$run/$1.pid" 2>/dev/null || true; fi; }

# Waits until a command succeeds: wait_for TENTHS CMD...
wait_for() {
  local tenths=$1; shift
  for ((i = 0; i < tenths; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Ends a process: TERM, then KILL after a second.
end_pid() {
  local pid=$1
  pid_alive "$pid" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 10); do pid_alive "$pid" || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 20); do pid_alive "$pid" || return 0; sleep 0.1; done
}

# Processes of a network namespace: by namespace, not by name, so a leftover of a killed run
# is found whatever it is.
end_netns_processes() {
  local ns=$1 pids
  mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null || true)
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 15); do
    mapfile -t pids < <(ip netns pids "$ns" 2>/dev/null || true)
    [ ${#pids[@]} -gt 0 ] || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  sleep 0.2
}

# dbus-daemons of this lab: their command line names this lab's bus config, whatever WORK was.
lab_bus_daemons() {
  local p cmd
  for p in /proc/[0-9]*; do
    cmd=$( { tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null || true)
    case $cmd in
      *dbus-daemon*--config-file=*/$BUS_CONF_NAME*) echo "${p#/proc/}" ;;
    esac
  done
}

show_logs() {
  local f
  for f in "$run/nm.log" "$run/charon-nm.log" "$srv/charon.log" "$run/bus.out" "$run/swanctl.out"; do
    [ -s "$f" ] || continue
    say "--- last lines of $f"
    tail -n 15 "$f" >&2
  done
}

on_start_exit() {
  local status=$?
  if [ "$status" -ne 0 ]; then show_logs; stop_all; fi
}

stop_all() {
  # NetworkManager first, so that it does not see its VPN service go and react.
  end_pid "$(pid_of nm)"
  end_netns_processes "$CLI_NS"
  end_netns_processes "$SRV_NS"
  for pid in $(pid_of bus) $(lab_bus_daemons); do end_pid "$pid"; done
  ip netns del "$CLI_NS" 2>/dev/null || true
  ip netns del "$SRV_NS" 2>/dev/null || true
  # Without namespaces the veth pair is gone too; a half-made run may have left it here.
  ip link del "$SRV_IF" 2>/dev/null || true
  ip link del "$CLI_IF" 2>/dev/null || true
  rm -rf "$srv" "$cli" "$bus" "$run"
}

need_tools() {
  local t missing=()
  for t in ip openssl python3 dbus-daemon NetworkManager nmcli swanctl unshare "$CHARON" \
           /usr/lib/ipsec/charon-nm; do
    command -v "$t" >/dev/null 2>&1 || missing+=("$t")
  done
  [ ${#missing[@]} -eq 0 ] || die "missing: ${missing[*]} (run scripts/setup.sh test)"
  [ "$(id -u)" -eq 0 ] || die "needs root"
  [ -c /dev/net/tun ] || die "needs /dev/net/tun"
  # NetworkManager writes there (secret_key, timestamps) whatever its options say; the lab lays
  # WORK's folder over it, which needs the package's empty folder to exist.
  [ -d /var/lib/NetworkManager ] || die "missing /var/lib/NetworkManager (run scripts/setup.sh test)"
  [ ${#bus_socket} -lt 100 ] || die "WORK path too long for a unix socket: $work"
}

make_certificates() {
  # P-256 keys are made in milliseconds. The server's identity is its address, so the address
  # is in the certificate's subjectAltName; serverAuth and the IKE intermediate usage are what
  # Windows and strongSwan clients look for.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3 \
    -subj "/CN=ZorvalentVPN dial-up lab CA" -keyout "$srv/ca.key" -out "$srv/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=$SRV_IP" -keyout "$srv/swanctl/private/server.key" -out "$srv/server.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyAgreement" \
    "extendedKeyUsage=serverAuth,1.3.6.1.5.5.8.2.2" "subjectAltName=IP:$SRV_IP" > "$srv/server.ext"
  openssl x509 -req -in "$srv/server.csr" -CA "$srv/ca.pem" -CAkey "$srv/ca.key" \
    -CAcreateserial -days 3 -extfile "$srv/server.ext" -out "$srv/swanctl/x509/server.pem" 2>/dev/null
  chmod 600 "$srv/ca.key" "$srv/swanctl/private/server.key"
  chmod 644 "$srv/ca.pem"
}

# strongSwan quoted strings: backslash and double quote escaped.
sw_quote() { local s=${1//\\/\\\\}; s=${s//\"/\\\"}; printf '"%s"' "$s"; }

# strongSwan's log settings for a daemon of the lab: everything IKE into `path`, nothing to syslog.
charon_logging() {
  cat <<CONF
  filelog {
    lab {
      path = $1
      time_format = %H:%M:%S
      ike_name = yes
      default = 1
      ike = 1
      cfg = 1
      append = yes
      flush_line = yes
    }
  }
  syslog {
    daemon {
      default = -1
    }
  }
CONF
}

write_server_config() {
  local user=$1 password=$2
  printf '%s' "$user" > "$srv/user"
  cat > "$srv/strongswan.conf" <<CONF
charon {
  load_modular = no
  load = random nonce openssl aes sha1 sha2 md5 gcm hmac gmp kdf pem pkcs1 pkcs8 x509 revocation constraints pubkey kernel-libipsec kernel-netlink socket-default vici eap-identity eap-mschapv2 attr
  # Our own files only: no /etc/ipsec.d, no DNS changes.
  plugins {
    vici {
      socket = unix://$srv/charon.vici
    }
  }
$(charon_logging "$srv/charon.log")
}
swanctl {
  load = random nonce openssl aes sha1 sha2 md5 hmac pem pkcs1 pkcs8 x509 pubkey
}
CONF
  # A provider's server as most are set up: certificate for the server, EAP-MSCHAPv2 for the
  # user, a virtual IP and a DNS server handed out, everything through the tunnel. A user who
  # connects again replaces his earlier session (a client that crashed or lost its link never
  # said goodbye), as the provider's servers do: the new session gets the address back.
  cat > "$srv/swanctl/swanctl.conf" <<CONF
connections {
  $IKE_CONN {
    version = 2
    local_addrs = $SRV_IP
    pools = zvnm-pool
    send_certreq = no
    unique = replace
    local {
      auth = pubkey
      certs = server.pem
      id = $SRV_IP
    }
    remote {
      auth = eap-mschapv2
      eap_id = %any
    }
    children {
      net {
        local_ts = 0.0.0.0/0
      }
    }
  }
}
pools {
  zvnm-pool {
    addrs = $POOL
    dns = $INNER_IP
  }
}
secrets {
  eap-user {
    id = $(sw_quote "$user")
    secret = 0s$(printf '%s' "$password" | base64 -w0)
  }
}
CONF
  chmod 600 "$srv/swanctl/swanctl.conf"
}

# A DNS server on the inner address, so that a client can check the tunnel the way any program
# may: a query to the DNS server the VPN handed out. It answers every A query with its own
# address and every other query with no records.
start_dns() {
  cat > "$srv/dns.py" <<'PY'
import socket, struct, sys
address = sys.argv[1]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((address, 53))
while True:
    query, peer = sock.recvfrom(1500)
    if len(query) < 12:
        continue
    qid, flags, qdcount = struct.unpack("!3H", query[:6])
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    end += 5  # the name's last zero, type and class
    if qdcount != 1 or end > len(query):
        continue
    qtype = struct.unpack("!H", query[end - 4:end - 2])[0]
    answer = b""
    if qtype == 1:
        answer = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + socket.inet_aton(address)
    header = struct.pack("!6H", qid, 0x8480 | (flags & 0x0100), 1, 1 if answer else 0, 0, 0)
    sock.sendto(header + query[12:end] + answer, peer)
PY
  ip netns exec "$SRV_NS" python3 "$srv/dns.py" "$INNER_IP" </dev/null >>"$run/dns.out" 2>&1 &
  echo $! > "$run/dns.pid"
}

server_charon_running() { pid_alive "$(pid_of charon)"; }

start_server_charon() {
  rm -f "$srv/charon.vici"
  # A tmpfs over /run: charon keeps its pid file there and must not meet the machine's.
  # shellcheck disable=SC2016  # $1 and $2 are the inner shell's arguments
  ip netns exec "$SRV_NS" unshare -m --propagation private \
    bash -c 'mount -t tmpfs zvnm-run /run && exec env STRONGSWAN_CONF="$1" "$2"' \
    _ "$srv/strongswan.conf" "$CHARON" </dev/null >>"$run/charon.out" 2>&1 &
  echo $! > "$run/charon.pid"
  wait_for 100 test -S "$srv/charon.vici" || die "the server's charon did not start; see $srv/charon.log"
  swanctl_srv --load-all --file "$srv/swanctl/swanctl.conf" >>"$run/swanctl.out" 2>&1 \
    || die "swanctl could not load the server's config; see $run/swanctl.out"
}

# swanctl COMMAND --uri ... OPTIONS: the socket is an option of each command.
swanctl_srv() {
  local command=$1; shift
  STRONGSWAN_CONF=$srv/strongswan.conf swanctl "$command" --uri "unix://$srv/charon.vici" "$@"
}

make_namespaces() {
  ip netns add "$SRV_NS"
  ip netns add "$CLI_NS"
  ip link add "$SRV_IF" netns "$SRV_NS" type veth peer name "$CLI_IF" netns "$CLI_NS"
  ip -n "$SRV_NS" link set lo up
  ip -n "$SRV_NS" addr add "$SRV_IP/24" dev "$SRV_IF"
  ip -n "$SRV_NS" link set "$SRV_IF" up
  ip -n "$SRV_NS" addr add "$INNER_IP/32" dev lo
  # Like a provider's inner DNS server, the inner address answers only through the tunnel: what
  # arrives in clear on the veth for it is swallowed (the rule comes before the "local" lookup).
  ip -n "$SRV_NS" rule add pref 100 lookup local
  ip -n "$SRV_NS" rule del pref 0
  ip -n "$SRV_NS" rule add pref 10 iif "$SRV_IF" to "$INNER_IP/32" blackhole
  ip netns exec "$SRV_NS" sysctl -qw net.ipv4.ip_forward=1
  # The client's loopback is NetworkManager's to leave alone; its veth is NetworkManager's.
  ip -n "$CLI_NS" link set lo up
}

start_bus() {
  # The machine's system bus config with its policies (and the services' own, from system.d),
  # minus what makes it the machine's: its socket, user, pid file, syslog and activation helper.
  sed -e '/<user>/d' -e '/<fork\/>/d' -e '/<pidfile>/d' -e '/<syslog\/>/d' \
      -e '/<servicehelper>/d' -e '/<standard_system_servicedirs\/>/d' \
      -e "s#<listen>.*</listen>#<listen>$bus_address</listen>#" \
      -e 's#<includedir>system.d</includedir>#<includedir>/usr/share/dbus-1/system.d</includedir>#' \
      -e '\#<include [^>]*>/etc/dbus-1/system\(-local\)\?\.conf</include>#d' \
      /usr/share/dbus-1/system.conf > "$bus/$BUS_CONF_NAME"
  if ! grep -q "<listen>$bus_address</listen>" "$bus/$BUS_CONF_NAME" \
     || ! grep -q "<includedir>/usr/share/dbus-1/system.d</includedir>" "$bus/$BUS_CONF_NAME"; then
    die "could not make the bus config from /usr/share/dbus-1/system.conf"
  fi
  setsid dbus-daemon --config-file="$bus/$BUS_CONF_NAME" --nofork --nopidfile \
    </dev/null >>"$run/bus.out" 2>&1 &
  echo $! > "$run/bus.pid"
  wait_for 50 test -S "$bus_socket" || die "the private bus did not start; see $run/bus.out"
}

write_client_config() {
  mkdir -p "$cli/etc-nm/conf.d" "$cli/etc-nm/dispatcher.d" "$cli/etc-nm/VPN" "$cli/var-lib-nm" \
           "$cli/connections" "$cli/system-conf.d" "$cli/ipsec.d" "$cli/etc-ppp"
  chmod 700 "$cli/connections"
  cat > "$cli/etc-nm/NetworkManager.conf" <<CONF
# The lab's NetworkManager: its own profiles, no DNS or resolv.conf changes, no hostname
# changes, only the lab's veth, every request allowed (no polkit here).
[main]
plugins=keyfile
dns=none
rc-manager=unmanaged
hostname-mode=none
auth-polkit=false
no-auto-default=*

[keyfile]
path=$cli/connections
unmanaged-devices=except:interface-name:$CLI_IF

[connectivity]
enabled=false

[logging]
level=${ZV_LAB_NM_LOG_LEVEL:-INFO}
CONF
  cat > "$cli/connections/$BASE_ID.nmconnection" <<CONF
[connection]
id=$BASE_ID
uuid=$BASE_UUID
type=ethernet
interface-name=$CLI_IF
autoconnect=true
autoconnect-retries=0

[ethernet]

[ipv4]
method=manual
address1=$CLI_IP/24,$SRV_IP
never-default=false

[ipv6]
method=disabled
CONF
  chmod 600 "$cli/connections/$BASE_ID.nmconnection"

  # charon-nm reads /etc/strongswan.conf (this file, in NetworkManager's mount namespace).
  cat > "$cli/strongswan.conf" <<CONF
charon-nm {
  load_modular = no
  load = random nonce openssl aes sha1 sha2 md5 gcm hmac gmp kdf pem pkcs1 pkcs8 x509 revocation constraints pubkey kernel-libipsec kernel-netlink socket-default eap-identity eap-md5 eap-gtc eap-mschapv2 eap-tls eap-ttls
$(charon_logging "$run/charon-nm.log")
${ZV_LAB_CHARON_NM_OPTIONS:-}
}
CONF
  printf '# the lab'"'"'s resolv.conf: nothing writes the machine'"'"'s\nnameserver 127.0.0.1\n' > "$cli/resolv.conf"
  : > "$cli/ipsec.secrets"; chmod 600 "$cli/ipsec.secrets"
  : > "$cli/ipsec.conf"
  [ -d /etc/ppp ] && cp -a /etc/ppp/. "$cli/etc-ppp/"
  return 0
}

# NetworkManager in the client's network namespace and a mount namespace of its own (and a UTS
# one, so not even a bug could rename the machine).
start_nm() {
  cat > "$run/nm-mounts.sh" <<'SH'
set -e
cli=$1 bus_socket=$2
# Bind a file or folder of WORK over a machine path, only where that path exists.
over() { if [ -e "$2" ] || [ -L "$2" ]; then mount --bind "$1" "$2"; fi; }
mount -t tmpfs zvnm-run /run
mkdir -p /run/dbus /run/NetworkManager
: > /run/dbus/system_bus_socket
mount --bind "$bus_socket" /run/dbus/system_bus_socket
over "$cli/etc-nm" /etc/NetworkManager
over "$cli/var-lib-nm" /var/lib/NetworkManager
over "$cli/resolv.conf" /etc/resolv.conf
over "$cli/ipsec.secrets" /etc/ipsec.secrets
over "$cli/ipsec.conf" /etc/ipsec.conf
over "$cli/ipsec.d" /etc/ipsec.d
over "$cli/etc-ppp" /etc/ppp
over "$cli/strongswan.conf" /etc/strongswan.conf
# Read-only /sys: NetworkManager then takes the devices as they are instead of waiting for udev.
mount --bind /sys /sys
mount -o remount,bind,ro /sys
shift 2
exec "$@"
SH
  ip netns exec "$CLI_NS" unshare -m -u --propagation private \
    env DBUS_SYSTEM_BUS_ADDRESS="$bus_address" \
    bash "$run/nm-mounts.sh" "$cli" "$bus_socket" \
    NetworkManager --no-daemon --debug \
      --config="$cli/etc-nm/NetworkManager.conf" --config-dir="$cli/etc-nm/conf.d" \
      --system-config-dir="$cli/system-conf.d" \
      --intern-config="$cli/var-lib-nm/NetworkManager-intern.conf" \
      --state-file="$cli/var-lib-nm/NetworkManager.state" \
      --pid-file="$run/nm.pid.nm" \
    </dev/null >>"$run/nm.log" 2>&1 &
  echo $! > "$run/nm.pid"
}

lab_nmcli() { DBUS_SYSTEM_BUS_ADDRESS=$bus_address nmcli "$@"; }

nm_answers() { lab_nmcli -t -f RUNNING general status 2>/dev/null | grep -q running; }
base_active() {
  [ "$(lab_nmcli -t -g GENERAL.STATE connection show "$BASE_ID" 2>/dev/null)" = activated ]
}

print_env() {
  cat <<ENV
export DBUS_SYSTEM_BUS_ADDRESS=$bus_address
export ZV_LAB_IKE_SERVER=$SRV_IP
export ZV_LAB_CA=$srv/ca.pem
export ZV_LAB_CLIENT_NETNS=$CLI_NS
export ZV_LAB_SERVER_NETNS=$SRV_NS
export ZV_LAB_VPN_POOL=$POOL
export ZV_LAB_INNER_ADDRESS=$INNER_IP
export ZV_LAB_BASE_CONNECTION=$BASE_ID
export ZV_LAB_BASE_DEVICE=$CLI_IF
export ZV_LAB_NM_LOG=$run/nm.log
export ZV_LAB_CHARON_NM_LOG=$run/charon-nm.log
export ZV_LAB_SERVER_LOG=$srv/charon.log
ENV
}

charon_nm_pids() {
  local p
  for p in $(ip netns pids "$CLI_NS" 2>/dev/null); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = charon-nm ] && echo "$p"
  done
  return 0
}

end_server_sas() {
  if ! swanctl_srv --terminate --ike "$IKE_CONN" --timeout 5 >/dev/null 2>&1; then
    # Also the answer when there was no SA to end.
    if swanctl_srv --list-sas 2>/dev/null | grep -q "^$IKE_CONN:"; then
      die "the server could not end its IKE SAs"
    fi
  fi
}

# The server as start left it: reachable, running, the account known.
restore_server() {
  ip -n "$SRV_NS" route del blackhole "$CLI_IP" 2>/dev/null || true
  if server_charon_running; then
    swanctl_srv --load-all --clear --noprompt --file "$srv/swanctl/swanctl.conf" >>"$run/swanctl.out" 2>&1 \
      || die "swanctl could not load the server's config; see $run/swanctl.out"
  else
    start_server_charon
  fi
}

cmd=${1:-}
case $cmd in
  start)
    [ $# -eq 4 ] || die "usage: $0 start WORK USER PASSWORD"
    set_paths "$2"; user=$3; password=$4
    need_tools
    # Other users may pass through WORK to the bus socket and the CA (a backend test may run
    # as an ordinary user); keys, profiles and logs stay root's.
    mkdir -p "$work"; chmod 711 "$work"
    stop_all
    mkdir -p "$srv" "$cli" "$bus" "$run"
    for d in x509 x509ca x509ocsp x509aa x509ac x509crl pubkey private rsa ecdsa bliss pkcs8 pkcs12; do
      mkdir -p "$srv/swanctl/$d"
    done
    # A start that fails ends what it began, after showing the logs that tell why.
    trap on_start_exit EXIT
    chmod 700 "$cli" "$run"; chmod 711 "$srv"; chmod 755 "$bus"
    make_certificates
    write_server_config "$user" "$password"
    make_namespaces
    start_server_charon
    start_dns
    start_bus
    write_client_config
    start_nm
    wait_for 200 nm_answers || die "NetworkManager does not answer on the private bus; see $run/nm.log"
    wait_for 300 base_active || die "the base connection did not come up; see $run/nm.log"
    trap - EXIT
    print_env
    ;;
  stop)
    [ $# -eq 2 ] || die "usage: $0 stop WORK"
    set_paths "$2"
    stop_all
    ;;
  env)
    [ $# -eq 2 ] || die "usage: $0 env WORK"
    set_paths "$2"
    print_env
    ;;
  drop)
    [ $# -eq 3 ] || die "usage: $0 drop KIND WORK"
    kind=$2; set_paths "$3"
    case $kind in
      service)
        # The VPN service dies as in a crash: NetworkManager notices its bus name go.
        mapfile -t pids < <(charon_nm_pids)
        [ ${#pids[@]} -gt 0 ] || die "charon-nm is not running"
        kill -KILL "${pids[@]}"
        ;;
      link)
        ip -n "$CLI_NS" link set "$CLI_IF" down ;;
      link-up)
        ip -n "$CLI_NS" link set "$CLI_IF" up
        wait_for 300 base_active || die "the base connection did not come back"
        ;;
      server-delete)
        # The server ends every IKE SA of the connection and tells the client (DELETE); it
        # still accepts the account afterwards.
        end_server_sas ;;
      server-kick)
        # The server throws the user out: it forgets the account, then ends the IKE SAs with a
        # DELETE, so that the client's attempt to set the SA up again fails at EAP.
        sed -e '/^secrets {/,$d' "$srv/swanctl/swanctl.conf" > "$srv/swanctl/kicked.conf"
        printf 'secrets {\n  eap-user {\n    id = %s\n    secret = 0s%s\n  }\n}\n' \
          "$(sw_quote "$(cat "$srv/user")")" "$(head -c 24 /dev/urandom | base64 -w0)" \
          >> "$srv/swanctl/kicked.conf"
        swanctl_srv --load-creds --clear --noprompt --file "$srv/swanctl/kicked.conf" >>"$run/swanctl.out" 2>&1 \
          || die "the server could not forget the account"
        end_server_sas
        ;;
      server-stop)
        # The server shuts down in order: charon sends a DELETE for each IKE SA, then ends.
        pid=$(pid_of charon)
        pid_alive "$pid" || die "the server's charon is not running"
        kill -TERM "$pid"
        wait_for 100 bash -c "! kill -0 $pid" || die "the server's charon did not end"
        ;;
      server-silent)
        # The peer vanishes without a word: no DELETE, and not even an ICMP "port unreachable"
        # for the client's packets (a blackhole route swallows the replies).
        ip -n "$SRV_NS" route add blackhole "$CLI_IP" 2>/dev/null || true
        pid=$(pid_of charon)
        if pid_alive "$pid"; then
          kill -KILL "$pid"
          wait_for 50 bash -c "! kill -0 $pid" || die "the server's charon did not end"
        fi
        ;;
      server-restart)
        restore_server ;;
      *) die "unknown drop kind: $kind" ;;
    esac
    ;;
  nmcli)
    [ $# -ge 2 ] || die "usage: $0 nmcli WORK ARGS..."
    set_paths "$2"; shift 2
    lab_nmcli "$@"
    ;;
  client|server)
    [ $# -ge 3 ] || die "usage: $0 $cmd WORK CMD..."
    set_paths "$2"; shift 2
    ns=$CLI_NS; [ "$cmd" = server ] && ns=$SRV_NS
    exec ip netns exec "$ns" "$@"
    ;;
  swanctl)
    [ $# -ge 2 ] || die "usage: $0 swanctl WORK ARGS..."
    set_paths "$2"; shift 2
    [ $# -ge 1 ] || die "usage: $0 swanctl WORK COMMAND [ARGS...]"
    swanctl_srv "$@"
    ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2
    exit 2
    ;;
esac
