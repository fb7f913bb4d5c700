#!/usr/bin/env bash
# The bundled demo provider: a loopback HTTPS server with a test CA that serves a sample server
# list, banner, OpenVPN profiles and the address check (demo/provider.py).
#
#   scripts/demo-provider.sh start   starts it (or finds it running) and prints the exports
#   scripts/demo-provider.sh env     prints the exports of the running provider
#   scripts/demo-provider.sh stop    stops it and removes its folder
#
# Use:  eval "$(scripts/demo-provider.sh start)"   then run the program in that shell.
# With ZV_DEMO_OPENVPN_PROFILE=FILE (e.g. the output of demo/openvpn/demo.sh profile) every
# オルミナ server's profile is that file, read afresh at each download; a provider that runs
# with another setting is started again.
# The exports go to stdout, everything else to stderr. Its folder (certificates, install file,
# port, log) is $ZV_DEMO_DIR, else ${TMPDIR:-/tmp}/zorvalent-demo-<uid>; a run that was killed
# leaves it behind, and the next start or stop tidies it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${ZV_DEMO_DIR:-${TMPDIR:-/tmp}/zorvalent-demo-$(id -u)}
profile_file=${ZV_DEMO_OPENVPN_PROFILE:-}
if [ -n "$profile_file" ]; then
  [ -f "$profile_file" ] || { echo "demo-provider: no profile $profile_file" >&2; exit 1; }
  profile_file=$(cd "$(dirname "$profile_file")" && pwd)/$(basename "$profile_file")
fi
ready_limit=15   # seconds to wait for the provider to listen
stop_limit=5     # seconds to wait for it to end after SIGTERM

say() { echo "demo-provider: $*" >&2; }

# The pid of our provider when it runs: the recorded pid, if that process is still
# demo/provider.py serving this folder (a recycled pid is not ours).
running_pid() {
  [ -f "$dir/pid" ] || return 1
  local pid
  pid=$(cat "$dir/pid")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "provider.py .*--certs $dir/certs" || return 1
  echo "$pid"
}

# The folder must be ours alone: /tmp is shared.
own_folder() {
  mkdir -p -m 700 "$dir"
  if [ "$(stat -c %u "$dir")" != "$(id -u)" ] || [ -L "$dir" ]; then
    say "$dir belongs to someone else; set ZV_DEMO_DIR"
    exit 1
  fi
  chmod 700 "$dir"
}

print_env() {
  local port
  port=$(cat "$dir/port")
  echo "export ZORVALENT_VPN_INSTALL_CONF='$dir/install.conf'"
  # A proxy from the environment must not see loopback requests.
  case ",${no_proxy:-}," in
    *,127.0.0.1,*) ;;
    *) echo "export no_proxy='127.0.0.1${no_proxy:+,$no_proxy}'" ;;
  esac
  say "serving https://127.0.0.1:$port/ (log: $dir/provider.log)"
}

stop() {
  local pid
  if pid=$(running_pid); then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq $((stop_limit * 10))); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf -- "$dir"
}

start() {
  if running_pid >/dev/null && [ -s "$dir/port" ] &&
     [ "$(cat "$dir/profile-file" 2>/dev/null)" = "$profile_file" ]; then
    print_env
    return
  fi
  stop   # leftovers of a killed run
  own_folder
  command -v python3 >/dev/null && command -v openssl >/dev/null ||
    { say "needs python3 and openssl (scripts/setup.sh test)"; exit 1; }
  local extra=()
  [ -z "$profile_file" ] || extra=(--profile-file "$profile_file")
  nohup python3 "$root/demo/provider.py" --port 0 --certs "$dir/certs" \
    --ready-file "$dir/port" --log "$dir/requests.log" "${extra[@]}" >"$dir/provider.log" 2>&1 &
  echo $! >"$dir/pid"
  printf '%s' "$profile_file" >"$dir/profile-file"
  for _ in $(seq $((ready_limit * 10))); do
    [ -s "$dir/port" ] && break
    if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
      say "the provider did not start:"; cat "$dir/provider.log" >&2; stop; exit 1
    fi
    sleep 0.1
  done
  if [ ! -s "$dir/port" ]; then
    say "the provider did not listen within ${ready_limit}s"; stop; exit 1
  fi
  cat >"$dir/install.conf" <<CONF
[install]
WebServerHost=127.0.0.1:$(cat "$dir/port")
CaBundle=$dir/certs/ca.pem
CONF
  print_env
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  env)
    running_pid >/dev/null || { say "not running"; exit 1; }
    print_env ;;
  *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
