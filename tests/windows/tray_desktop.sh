#!/usr/bin/env bash
# The tray in a Wine virtual desktop on Xvfb, driven with xdotool and read from screenshots.
#
#   tray_desktop.sh probe TRAY_PROBE.exe SHOT_DIR
#
# Runs in a Wine prefix and on an X display of its own; keeps the screenshots in SHOT_DIR.
set -euo pipefail
case_name=$1
program=$2
shots=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$shots"
rm -f "$shots/failure.png"
scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINESERVER

holders=()
xvfb_pid=
cleanup() {
    for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    [ -f "$scratch/shot.png" ] && cp "$scratch/shot.png" "$shots/failure.png"
    for f in "$scratch"/*.out "$scratch"/*.err "$scratch"/cfg/bridge.log; do
        [ -f "$f" ] && { echo "--- $(basename "$f")" >&2; cat "$f" >&2; }
    done
    exit 1
}

# A display of our own; Xvfb names its number on a descriptor.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$scratch/display")

timeout 180 wineboot -i </dev/null >"$scratch/boot.log" 2>&1 || fail "wineboot"
timeout 60 wineserver -w || true
# Every program of this prefix runs in one virtual desktop, as under `explorer /desktop=`, and
# `wine` still gives the program's own exit code. The desktop named "shell" keeps its taskbar
# when no icon is left in it.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f </dev/null >>"$scratch/boot.log" 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768 /f </dev/null \
    >>"$scratch/boot.log" 2>&1

shot_no=0
# Takes a screenshot; sets $shot to its PPM copy.
screenshot() {
    shot_no=$((shot_no + 1))
    import -window root "$scratch/shot.png"
    shot=$scratch/shot.ppm
    convert "$scratch/shot.png" "ppm:$shot"
}
keep_shot() { cp "$scratch/shot.png" "$shots/$1.png"; }

# Waits (generously) until the icon is shown in the given colour; sets icon_x, icon_y.
wait_icon() {
    local want=$1
    for _ in $(seq 120); do
        screenshot
        read -r icon_x icon_y colour _ <<<"$(python3 "$here/screen_probe.py" icon "$shot") x x"
        [ "$icon_x" != none ] && [ "$colour" = "$want" ] && return 0
        sleep 0.5
    done
    fail "no $want icon in the notification area"
}

wait_no_icon() {
    for _ in $(seq 120); do
        screenshot
        [ "$(python3 "$here/screen_probe.py" taskbar "$shot")" = shown ] &&
            [ "$(python3 "$here/screen_probe.py" icon "$shot")" = none ] && return 0
        sleep 0.5
    done
    fail "the icon is still in the notification area"
}

# Clicks the icon with BUTTON and waits for its menu; sets menu_x and the array menu_rows.
open_menu() {
    local button=$1
    xdotool mousemove "$icon_x" "$icon_y" click "$button"
    # Off the icon, so that its tooltip goes and the menu stands alone.
    xdotool mousemove 20 20
    for _ in $(seq 60); do
        sleep 0.5
        screenshot
        read -r menu_x rest <<<"$(python3 "$here/screen_probe.py" menu "$shot")"
        read -r -a menu_rows <<<"${rest:-}"
        [ "$menu_x" != none ] && [ "${#menu_rows[@]}" -eq "$2" ] && return 0
    done
    fail "the menu did not open with $2 lines (found: $menu_x ${menu_rows[*]:-})"
}

# The menu follows the pointer to the item before the click chooses it.
choose() {
    xdotool mousemove "$menu_x" "${menu_rows[$1]}"
    sleep 0.5
    xdotool mousemove "$((menu_x + 2))" "${menu_rows[$1]}"
    sleep 0.5
    xdotool click 1
}

wait_line() {
    local file=$1 line=$2
    for _ in $(seq 120); do
        tr -d '\r' <"$file" | grep -qxF -- "$line" && return 0
        sleep 0.5
    done
    fail "no line \"$line\" in $(basename "$file")"
}

# A console program that keeps the desktop open while its input stays open, so that it can be
# looked at after the tray's program has ended; it draws nothing.
start_keeper() {
    mkfifo "$scratch/keep.fifo"
    wine cmd /c "set /p x=" <"$scratch/keep.fifo" >"$scratch/keep.out" 2>&1 &
    sleep 600 >"$scratch/keep.fifo" &
    holders+=($!)
}

# Starts PROGRAM ARGS... in the desktop with standard input from a pipe held on descriptor 4.
start_in_desktop() {
    local name=$1
    shift
    rm -f "$scratch/in.fifo"
    mkfifo "$scratch/in.fifo"
    (
        rc=0
        wine "$@" <"$scratch/in.fifo" >"$scratch/$name.out" 2>"$scratch/$name.err" || rc=$?
        echo "$rc" >"$scratch/$name.rc"
    ) &
    exec 4>"$scratch/in.fifo"
}

wait_ended() {
    local name=$1
    for _ in $(seq 120); do
        [ -s "$scratch/$name.rc" ] && return 0
        sleep 0.5
    done
    fail "$name did not end"
}

wait_rc() {
    local name=$1
    wait_ended "$name"
    [ "$(cat "$scratch/$name.rc")" = 0 ] || fail "$name ended with exit code $(cat "$scratch/$name.rc")"
}

case $case_name in
probe)
    start_keeper
    start_in_desktop probe "$program" 'C:\logs\bridge.log'
    wait_icon grey
    keep_shot probe-starting
    echo "code 3" >&4
    wait_icon green
    keep_shot probe-connected
    echo "code 2" >&4
    wait_icon grey

    # Status line, the two Open items, start at sign-in, Show log, Quit.
    open_menu 1 6
    keep_shot probe-menu
    choose 1
    wait_line "$scratch/probe.out" "open http://127.0.0.1:47301/?k=probe-key"
    open_menu 3 6
    choose 3
    wait_line "$scratch/probe.out" "set-autostart 1"
    wait_line "$scratch/probe.out" "snapshot code=2 autostart=1"
    open_menu 1 6
    choose 5
    wait_line "$scratch/probe.out" "quit"
    wait_line "$scratch/probe.out" "exit 0"
    wait_rc probe
    wait_no_icon
    keep_shot probe-after-quit

    # Signing out: the tray quits as from its menu.
    start_in_desktop session "$program"
    wait_icon grey
    timeout 60 wine wineboot --end-session </dev/null >"$scratch/wineboot.out" 2>&1 ||
        fail "wineboot --end-session"
    wait_line "$scratch/session.out" "quit"
    # Once the session-end message is answered the system may end the process at any moment,
    # so neither the probe's last line nor its exit code is certain: only that it ends.
    wait_ended session
    wait_no_icon
    ;;
app)
    devserver=$4
    # The browser that Wine's URL handler starts: a recorder on this machine.
    printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s/opened"\n' "$scratch" >"$scratch/opener"
    chmod +x "$scratch/opener"
    wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$scratch/opener" /f </dev/null \
        >>"$scratch/boot.log" 2>&1
    "$devserver" </dev/null >"$scratch/devserver.out" 2>&1 &
    holders+=($!)
    for _ in $(seq 100); do grep -q "^devserver listening" "$scratch/devserver.out" && break; sleep 0.1; done
    read -r _ _ _ server _ admin _ <<<"$(grep "^devserver listening" "$scratch/devserver.out") x"
    [ -n "${admin:-}" ] || fail "the devserver did not start"

    mkdir -p "$scratch/cfg"
    export SORVENDALE_CONFIG="Z:${scratch//\//\\}\\cfg\\config.json"
    export SORVENDALE_SERVER=$server
    unset HTTP_PROXY HTTPS_PROXY NO_PROXY http_proxy https_proxy no_proxy
    page=http://127.0.0.1:47301
    start_keeper
    start_in_desktop app "$program" --background
    for _ in $(seq 120); do
        [ -s "$scratch/cfg/panel.key" ] && curl -s -o /dev/null --max-time 5 "$page/" && break
        sleep 0.5
    done
    key=$(cat "$scratch/cfg/panel.key")
    status() { curl -s --max-time 10 "$page/status.json?k=$key"; }
    wait_status() {
        for _ in $(seq 120); do
            status | grep -qF "\"state\":\"$1\"" && return 0
            sleep 0.5
        done
        fail "the status never was \"$1\": $(status)"
    }
    wait_status "Not paired yet"
    wait_icon grey
    keep_shot app-not-paired

    # The gates: no key or a wrong one, a foreign host or origin, a wrong CSRF token.
    code_of() { curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$@"; }
    [ "$(code_of "$page/")" = 403 ] || fail "no key: not 403"
    [ "$(code_of "$page/?k=0$key")" = 403 ] || fail "a wrong key: not 403"
    [ "$(code_of -H 'Host: example.com' "$page/?k=$key")" = 403 ] || fail "a foreign host: not 403"
    [ "$(code_of -H 'Origin: http://example.com' "$page/?k=$key")" = 403 ] || fail "a foreign origin: not 403"
    curl -s -L --max-time 10 -b "$scratch/cookies" -c "$scratch/cookies" "$page/?k=$key" >"$scratch/page.html"
    csrf=$(sed -n 's/.*name="csrf" value="\([0-9a-f]*\)".*/\1/p' "$scratch/page.html" | head -n 1)
    [ -n "$csrf" ] || fail "no CSRF token in the page"
    post() {
        curl -s -o /dev/null -w '%{http_code}' --max-time 30 -b "$scratch/cookies" -H "Origin: $page" "$@"
    }
    [ "$(post -d "csrf=0$csrf" "$page/retry")" = 403 ] || fail "a wrong CSRF token: not 403"

    pairing=$(curl -s --max-time 10 -X POST "$admin/admin/codes" | sed -n 's/.*"code":"\([^"]*\)".*/\1/p')
    [ -n "$pairing" ] || fail "no pairing code from the devserver"
    answer=$(post -d "csrf=$csrf" -d "code=$pairing" -d "name=wine+desk" -d "driver=dry-run" "$page/pair")
    [ "$answer" = 303 ] || fail "pair: $answer"
    wait_status Connected
    wait_icon green
    keep_shot app-connected

    # A second copy opens the first one's page and ends.
    rc=0
    timeout 60 wine "$program" </dev/null >"$scratch/second.out" 2>&1 || rc=$?
    [ $rc = 0 ] || fail "the second start ended with exit code $rc"
    for _ in $(seq 60); do [ -s "$scratch/opened" ] && break; sleep 0.5; done
    [ "$(cat "$scratch/opened" 2>/dev/null)" = "$page/?k=$key" ] ||
        fail "opened: $(cat "$scratch/opened" 2>/dev/null)"

    answer=$(post -d "csrf=$csrf" "$page/unpair")
    [ "$answer" = 303 ] || fail "unpair: $answer"
    wait_status "Not paired yet"
    [ ! -e "$scratch/cfg/config.json" ] || fail "config.json is still there after unpairing"
    wait_icon grey

    # Status line, the two Open items, start at sign-in, Show log, Quit.
    open_menu 1 6
    keep_shot app-menu
    choose 5
    wait_rc app
    wait_no_icon
    keep_shot app-after-quit
    ! curl -s --max-time 5 -o /dev/null "$page/" || fail "the control page still answers after Quit"

    # Start at sign-in from the console program beside it: the Run value, and the tray app now.
    console=$(dirname "$program")/sorvendale.exe
    run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
    timeout 60 wine "$console" service install </dev/null >"$scratch/install.out" 2>&1 ||
        fail "service install: $(cat "$scratch/install.out")"
    tr -d '\r' <"$scratch/install.out" | grep -qxF \
        "Installed and started: the tray app, started now and at every sign-in" || fail "service install said otherwise"
    wine reg query "$run_key" /v "Sorvendale Bridge" </dev/null 2>/dev/null | tr -d '\r' >"$scratch/run.out"
    grep -qF 'SorvendaleBridge.exe" --background' "$scratch/run.out" || fail "Run value: $(cat "$scratch/run.out")"
    wait_status "Not paired yet"
    wait_icon grey
    keep_shot app-started-by-service
    # Signing out ends it as Quit does: the icon goes.
    timeout 60 wine wineboot --end-session </dev/null >"$scratch/wineboot.out" 2>&1 ||
        fail "wineboot --end-session"
    wait_no_icon
    timeout 60 wine "$console" service uninstall </dev/null >"$scratch/uninstall.out" 2>&1 ||
        fail "service uninstall: $(cat "$scratch/uninstall.out")"
    ! wine reg query "$run_key" /v "Sorvendale Bridge" </dev/null >/dev/null 2>&1 ||
        fail "the Run value is still there"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
