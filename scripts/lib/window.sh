# shellcheck shell=bash disable=SC2034,SC2174  # zv_at_*: for the scripts that source this
# The program's window under a private Xvfb server, driven like a user would: shared by
# scripts/run.sh (no display), scripts/screenshots.sh and bench/startup.sh. Source it; $root is
# the project folder.
#
# Everything runs in a private folder ($zv_work): XDG folders, data folder, runtime folder (the
# single-instance socket: a copy the user runs elsewhere is neither reached nor disturbed) and,
# for the OpenVPN demo, the service's settings and run folders. zv_cleanup (on EXIT) ends what
# was started here, leftovers of the OpenVPN service included, and removes the folder.

zv_title="ZORVALENT カルデナ"
zv_work=
zv_app=
zv_pids=()   # helpers to end at exit (Xvfb, trayer)

# Where the controls are, in window coordinates: the page area starts at (173, 94) (ui/QuennetDlg)
# and the connection page places its controls inside it (pages/VPNConnDlg).
zv_at_user=(373 311)        # user name box {100, 208, 200, 18}
zv_at_password=(373 341)    # password box {100, 238, 200, 18}
zv_at_connect=(373 385)     # connect / disconnect button {150, 266, 100, 50}
zv_at_page_conn=(85 139)    # page buttons, left column
zv_at_page_settings=(85 230)
zv_at_page_support=(85 321)
zv_clock_field=120x16+534+70   # the elapsed-time field of the panel

zv_say() { echo "$*" >&2; }

zv_init() {
  zv_work=$(mktemp -d -t zorvalent-window.XXXXXX)
  trap zv_cleanup EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# Private Xvfb; with "tray", trayer runs as the tray host. Exports DISPLAY.
zv_start_xvfb() {
  # -displayfd: the server picks a free display number itself and writes it when it is ready.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$zv_work/display" >/dev/null 2>&1 &
  zv_pids+=($!)
  for _ in $(seq 100); do [ -s "$zv_work/display" ] && break; sleep 0.1; done   # 10 s
  [ -s "$zv_work/display" ] || { zv_say "Xvfb did not start"; return 1; }
  DISPLAY=":$(head -1 "$zv_work/display")"
  export DISPLAY
  if [ "${1:-}" = tray ]; then
    trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
    zv_pids+=($!)
  fi
}

zv_private_folders() {
  export XDG_CONFIG_HOME=$zv_work/config XDG_DATA_HOME=$zv_work/data LOCALAPPDATA=$zv_work/local
  export XDG_RUNTIME_DIR=$zv_work/runtime
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$LOCALAPPDATA"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# zv_seed_settings KEY=NUMBER...: integer settings the program reads when its catalogue arrives
# (common/ProfileStore: section SETTINGS, an integer is its decimal digits). Replaces the file.
zv_seed_settings() {
  local dir=$XDG_CONFIG_HOME/ZORVALENT
  mkdir -p -m 700 "$dir"
  (umask 077; { echo "[SETTINGS]"; printf '%s\n' "$@"; } >"$dir/ZorvalentVPN.ini")
}

# The OpenVPN demo with the service's settings and run folders of this run only, so the
# machine's /etc/zorvalent-vpn is not touched; the program's set-up mode (which it runs itself,
# as root, when the settings do not name its folders) fills the settings in.
zv_openvpn_demo() {
  export ZORVALENT_VPN_SERVICE_DIR=$zv_work/service ZORVALENT_VPN_RUN_DIR=$zv_work/service-run
  export ZORVALENT_VPN_SERVICE_BACKEND=process
  bash "${root:?}/demo/openvpn/demo.sh" start >&2
  export ZV_DEMO_OPENVPN_PROFILE=/var/tmp/zorvalent-demo-openvpn/client.ovpn
}

# zv_start_program PROGRAM: runs it with its output in $zv_work/program.log and waits for its
# window. The OpenVPN manager's debug lines mark the phases of a connect.
zv_start_program() {
  : >"$zv_work/program.log"
  QT_LOGGING_RULES=${QT_LOGGING_RULES:-zorvalent.openvpn.debug=true} \
    "$1" >>"$zv_work/program.log" 2>&1 &
  zv_app=$!
  zv_window=$(timeout 30 xdotool search --sync --onlyvisible --limit 1 --name "$zv_title" 2>/dev/null | head -1)
  [ -n "$zv_window" ] || { zv_say "the window did not open within 30 s:"; tail -5 "$zv_work/program.log" >&2; return 1; }
}

# The program's own windows with the title (the window, and a question box while one is open).
zv_visible_windows() { xdotool search --onlyvisible --name "$zv_title" 2>/dev/null || true; }

zv_click() {  # zv_click X Y, in window coordinates
  xdotool mousemove --window "$zv_window" "$1" "$2" click 1
  sleep 0.3
}

zv_type_into() {  # zv_type_into X Y TEXT
  zv_click "$1" "$2"
  xdotool type --delay 20 "$3"
}

zv_shot() {  # zv_shot FILE: the whole screen; prints the path
  import -window root "$1"
  echo "$1"
}

# zv_wait_log PATTERN SECONDS: until the program has logged a line matching PATTERN.
zv_wait_log() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q -- "$1" "$zv_work/program.log" && return 0
    kill -0 "$zv_app" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# The pixels of the elapsed-time field in a screenshot.
zv_clock_pixels() {
  local x y
  read -r x y < <(xdotool getwindowgeometry --shell "$zv_window" |
                  awk -F= '/^X=/{x=$2} /^Y=/{y=$2} END{print x, y}')
  local size=${zv_clock_field%%+*} off=${zv_clock_field#*+}
  convert "$1" -crop "${size}+$((x + ${off%%+*}))+$((y + ${off#*+}))" +repage rgb:- | md5sum
}

# Answers the program's "end the connection?" question with Yes, once it is open.
zv_answer_yes() {
  local i box
  for ((i = 0; i < 50; i++)); do   # 5 s for the box to open
    box=$(zv_visible_windows | grep -vx "$zv_window" | head -1)
    if [ -n "$box" ]; then
      xdotool windowfocus --sync "$box" key y   # the box's mnemonic for Yes
      return 0
    fi
    sleep 0.1
  done
  return 1
}

zv_tunnel_up() { ip link show zvpn0 >/dev/null 2>&1; }

# zv_connect_phases OUTDIR FIRST: with the OpenVPN choices restored, types the demo account and
# clicks the connect button, then shoots the attempt under way, the connected window twice (the
# clock must have moved between them) and the window after a disconnect by its button.
# Screenshots are numbered from FIRST. Returns non-zero when a phase did not come.
zv_connect_phases() {
  local out=$1 n=$2 ok=0
  zv_type_into "${zv_at_user[@]}" qz123456
  zv_type_into "${zv_at_password[@]}" demo-pass
  zv_click "${zv_at_connect[@]}"
  # The status "connecting" and the locked page are on screen before the service is asked.
  if zv_wait_log "attempt: service running" 30; then
    zv_shot "$out/$n-connecting.png"
  else
    zv_shot "$out/$n-connect-failed.png"; zv_say "the connect attempt did not start"; return 1
  fi
  n=$((n + 1))
  # The first poll of the tunnel comes one poll period (10 s) after the credentials went out.
  if zv_wait_log "poll: Connected" 60; then
    sleep 3
    zv_shot "$out/$n-connected.png"
    sleep 3
    zv_shot "$out/$((n + 1))-connected-later.png"
    if [ "$(zv_clock_pixels "$out/$n-connected.png")" = "$(zv_clock_pixels "$out/$((n + 1))-connected-later.png")" ]; then
      zv_say "the elapsed time did not change between $n-connected.png and $((n + 1))-connected-later.png"
      ok=1
    fi
  else
    zv_shot "$out/$n-not-connected.png"; zv_say "no connection within 60 s; see $out/$n-not-connected.png"
    ok=1
  fi
  n=$((n + 2))
  if zv_tunnel_up || grep -q "poll: Connected" "$zv_work/program.log"; then
    zv_click "${zv_at_connect[@]}"
    zv_answer_yes || { zv_say "no question before the disconnect"; ok=1; }
  fi
  local i
  for ((i = 0; i < 100; i++)); do zv_tunnel_up || break; sleep 0.1; done   # 10 s
  sleep 1   # the page is unlocked and the status reset before the service stop returns
  zv_shot "$out/$n-disconnected.png"
  if zv_tunnel_up; then zv_say "the tunnel is still up after the disconnect"; ok=1; fi
  return $ok
}

# Ends the program as SIGTERM does (the tray's "終了"). With a connection still up the program
# asks first: the question is answered, and the program ends once the connection is down.
zv_end_program() {
  [ -n "$zv_app" ] || return 0
  kill -TERM "$zv_app" 2>/dev/null || true
  local i
  for ((i = 0; i < 200; i++)); do   # 20 s: a disconnect waits for the service to stop
    kill -0 "$zv_app" 2>/dev/null || break
    [ "$(zv_visible_windows | wc -l)" -gt 1 ] && zv_answer_yes
    sleep 0.1
  done
  if kill -0 "$zv_app" 2>/dev/null; then
    zv_say "the program did not end within 20 s; killed"
    kill -KILL "$zv_app" 2>/dev/null || true
  fi
  wait "$zv_app" 2>/dev/null || true
  zv_app=
}

# The openvpn processes the service of this run started and that are still alive.
zv_service_openvpn() {
  local run=${ZORVALENT_VPN_RUN_DIR:-} f pid
  [ -n "$run" ] && [ -d "$run" ] || return 0
  for f in "$run"/*.pid; do
    [ -f "$f" ] || continue
    pid=$(cat "$f")
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "$run/" && echo "$pid"
  done
  return 0
}

# Reports and ends what a connect of this run left behind.
zv_check_leftovers() {
  local -a left
  mapfile -t left < <(zv_service_openvpn)
  if [ ${#left[@]} -gt 0 ]; then
    zv_say "openvpn left running (${left[*]}); ending it"
    kill -TERM "${left[@]}" 2>/dev/null || true
    sleep 2
    kill -KILL "${left[@]}" 2>/dev/null || true
    return 1
  fi
  if [ -n "${ZORVALENT_VPN_RUN_DIR:-}" ] && zv_tunnel_up; then
    zv_say "a tunnel device zvpn0 is still there"
    return 1
  fi
  return 0
}

zv_cleanup() {
  local status=$?
  zv_end_program
  zv_check_leftovers || true
  local p
  for p in "${zv_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${zv_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -z "$zv_work" ] || rm -rf -- "$zv_work"
  return $status
}
