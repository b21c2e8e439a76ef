#!/usr/bin/env bash
# End to end: starts the built viewer on a fixture home directory under Xvfb
# with a window manager, checks from outside that its window appears maximized,
# then chooses a file with the keyboard and checks that the picture shows; then
# another program adds a file, which the list shows and the keyboard chooses;
# then a web page. Then, beside a share that does not answer (the tests' FUSE
# file system, when this machine can mount it): a file named on the command
# line in a folder of links into it, and a home folder on it.
set -euo pipefail

binary=${1:?usage: run-viewer.sh path/to/quillom}
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${QUILLOM_E2E_INNER:-}" ]; then
    export QUILLOM_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d)
# Under set -e a failing command here would be the script's status: none may.
trap 'kill $(jobs -p) 2>/dev/null || true; fusermount3 -u -z "$work/share/mnt" 2>/dev/null || true; rm -rf "$work" || true' EXIT
mkdir -p "$work/home" "$work/launch"
# One picture of a colour nothing else on screen has.
convert -size 320x240 xc:'#ff00ff' "$work/home/view.png"

openbox >/dev/null 2>&1 &
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

# The Russian locale the program is made for, decimal comma included.
(cd "$work/launch" && HOME="$work/home" LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 QT_QPA_PLATFORM=xcb exec "$binary" >"$work/log" 2>&1) &
viewer=$!

fail() {
    echo "FAIL: $*" >&2
    import -window root "$work/fail.png" 2>/dev/null && cp "$work/fail.png" "${E2E_ARTIFACTS:-/tmp}/quillom-e2e-fail.png" || true
    cat "$work/log" >&2 || true
    exit 1
}

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillom 1\.0$' | head -n1) ||
    fail "the window 'Quillom 1.0' did not appear"

# Maximized: the window manager says so.
for _ in $(seq 50); do
    state=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null || true)
    [[ $state == *MAXIMIZED_VERT* && $state == *MAXIMIZED_HORZ* ]] && break
    sleep 0.1
done
[[ $state == *MAXIMIZED_VERT* && $state == *MAXIMIZED_HORZ* ]] || fail "not maximized: $state"
echo "ok: window 'Quillom 1.0' is shown maximized"

# Focus the file list by clicking its empty lower part, then choose by keyboard.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" 100 420 click 1
sleep 0.3
xdotool key Down

# The picture shows in the browser area: its colour fills the middle of it.
cx=$((X + 233 + (WIDTH - 233) / 2))
cy=$((Y + HEIGHT / 2))
is_magenta() { [[ $1 == "srgb(255,0,255)" || $1 == "magenta" || $1 == "fuchsia" ]]; }
is_cyan() { [[ $1 == "srgb(0,255,255)" || $1 == "cyan" || $1 == "aqua" ]]; }
is_yellow() { [[ $1 == "srgb(255,255,0)" || $1 == "yellow" ]]; }
# Waits until the middle of the area passes the test given; leaves $pixel.
area_shows() {
    for _ in $(seq 100); do
        import -window root "$work/shot.png"
        pixel=$(convert "$work/shot.png" -format "%[pixel:p{$cx,$cy}]" info:)
        "$1" "$pixel" && return 0
        sleep 0.3
    done
    return 1
}
area_shows is_magenta || fail "the chosen picture is not shown (pixel at $cx,$cy is $pixel)"
echo "ok: the file chosen with the keyboard is shown"
cp "$work/shot.png" "${E2E_ARTIFACTS:-/tmp}/quillom-e2e.png" 2>/dev/null || true

# Full screen: a double-click on the picture gives the browser area a window
# of its own over the whole screen; Esc puts it back in the main window.
xdotool mousemove "$cx" "$cy" click --repeat 2 --delay 80 1
fullscreen=""
for _ in $(seq 50); do
    for id in $(xdotool search --onlyvisible --name '^Quillom 1\.0$' 2>/dev/null); do
        [[ $id != "$window" ]] && xprop -id "$id" _NET_WM_STATE 2>/dev/null | grep -q FULLSCREEN && fullscreen=$id
    done
    [[ -n $fullscreen ]] && break
    sleep 0.1
done
[[ -n $fullscreen ]] || fail "a double-click on the picture gave no full-screen window"
eval "$(xdotool getwindowgeometry --shell "$fullscreen" | sed 's/^/FS_/')"
[[ $FS_WIDTH == 1280 && $FS_HEIGHT == 800 ]] || fail "full screen is ${FS_WIDTH}x$FS_HEIGHT"
sx=640 sy=400
area_at() { local x=$cx y=$cy; cx=$sx cy=$sy; area_shows "$1"; local r=$?; cx=$x cy=$y; return $r; }
area_at is_magenta || fail "the picture is not in the middle of the full screen (pixel is $pixel)"
cp "$work/shot.png" "${E2E_ARTIFACTS:-/tmp}/quillom-e2e-fullscreen.png" 2>/dev/null || true
xdotool key Escape
for _ in $(seq 50); do
    xdotool search --onlyvisible --name '^Quillom 1\.0$' 2>/dev/null | grep -qx "$fullscreen" || break
    sleep 0.1
done
! xdotool search --onlyvisible --name '^Quillom 1\.0$' 2>/dev/null | grep -qx "$fullscreen" ||
    fail "Esc left the full-screen window open"
state=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null || true)
[[ $state == *MAXIMIZED_VERT* && $state == *MAXIMIZED_HORZ* ]] || fail "not maximized after full screen: $state"
area_shows is_magenta || fail "the picture is not back in the area (pixel at $cx,$cy is $pixel)"
echo "ok: a double-click shows the area on the whole screen and Esc puts it back"

# Another program adds a picture (sorted after the shown one) while the viewer
# runs: it is listed without leaving the folder, and Down chooses it.
convert -size 320x240 xc:'#00ffff' "$work/added.png"
mv "$work/added.png" "$work/home/wview.png"
sleep 1.5
xdotool key Down
area_shows is_cyan || fail "the file added while the viewer runs is not shown (pixel at $cx,$cy is $pixel)"
echo "ok: a file added by another program is listed and chosen with the keyboard"

# A web page, once its filter is chosen: it shows, and the window stays the
# same native window, so it never went black while the page view joined it.
printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Страница</title></head><body style="background:#ffff00"><h1>Привет</h1></body></html>' >"$work/home/page.html"
xdotool mousemove --window "$window" 100 505 click 1
sleep 0.5
xdotool key End Return
sleep 0.5
xdotool mousemove --window "$window" 100 420 click 1
sleep 0.3
xdotool key Home
area_shows is_yellow || fail "the chosen web page is not shown (pixel at $cx,$cy is $pixel)"
[[ $(xdotool search --onlyvisible --name '^Quillom 1\.0$' | head -n1) == "$window" ]] ||
    fail "the main window was made anew when the page view joined it"
echo "ok: a web page shows in the same window"

# The menu item opens the About window, made after start-up.
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" 15 10 click 1
about=$(timeout 10 xdotool search --sync --onlyvisible --name '^О\.\.\.$' | head -n1) ||
    fail "the menu item «О...» shows no About window"
xdotool windowclose "$about" 2>/dev/null || xdotool windowunmap "$about" || true
echo "ok: the menu item shows the About window"

# Closing the main window ends the program.
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key alt+F4
running() { # an exited child stays a zombie until waited for
    local st
    st=$(ps -o stat= -p "$viewer" 2>/dev/null) && [[ $st != Z* ]]
}
for _ in $(seq 100); do
    running || break
    sleep 0.1
done
! running || fail "the program goes on after its main window closed ($(ps -o stat=,args= -p "$viewer"))"
echo "ok: closing the main window ends the program"

now_ms() { date +%s%3N; }
# Starts the viewer as a user would; leaves $viewer, $window and its geometry.
start_viewer() { # home, arguments...
    local home=$1
    shift
    (cd "$work/launch" && HOME="$home" LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 QT_QPA_PLATFORM=xcb exec "$binary" "$@" >"$work/log" 2>&1) &
    viewer=$!
    # xdotool dies of an X error when a window it looks at goes meanwhile (the
    # last viewer's, say): it looks again.
    window=
    for _ in 1 2 3; do
        window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$viewer" --name '^Quillom 1\.0$' | head -n1) &&
            [[ -n $window ]] && break
        sleep 0.5
    done
    [[ -n $window ]] || fail "the window 'Quillom 1.0' did not appear"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    cx=$((X + 233 + (WIDTH - 233) / 2))
    cy=$((Y + HEIGHT / 2))
}
stop_viewer() {
    kill -9 "$viewer" 2>/dev/null || true
    wait "$viewer" 2>/dev/null || true
}
is_green() { [[ $1 == "srgb(0,255,0)" || $1 == "lime" ]]; }

# Files named as Qt's own options, and a file manager's address: each opens
# the file (a green picture) rather than being taken by Qt.
convert -size 320x240 xc:'#00ff00' "png:$work/launch/-platform"
cp "$work/launch/-platform" "$work/launch/-style=x"
cp "$work/launch/-platform" "$work/launch/--"
mkdir -p "$work/home/Фото с отпуска"
cp "$work/launch/-platform" "$work/home/Фото с отпуска/кот.png"
# Every byte but the slashes percent-encoded: blanks, Cyrillic and all.
address=file://
hex=$(printf '%s' "$work/home/Фото с отпуска/кот.png" | od -An -tx1 -v | tr -d ' \n')
for ((i = 0; i < ${#hex}; i += 2)); do
    [[ ${hex:i:2} == 2f ]] && address+=/ || address+=%${hex:i:2}
done
for arguments in "-platform" "-style=x" "-- --" "$address"; do
    read -ra words <<<"$arguments"
    [[ $arguments == file://* ]] && words=("$arguments")
    start_viewer "$work/home" "${words[@]}"
    area_shows is_green || fail "quillom $arguments does not show the file (pixel at $cx,$cy is $pixel)"
    stop_viewer
done
echo "ok: files named -platform, -style=x and --, and a file:// address with blanks and Cyrillic, open"

# A share that does not answer: quillom-stallfs (built beside the tests).
stallfs="$(dirname "$binary")/../tests/quillom-stallfs"
if [[ ! -x $stallfs ]] || ! { exec 3<>/dev/fuse; } 2>/dev/null; then
    echo "skip: no FUSE file system to stall here"
    echo "1 passed, 0 failed"
    exit 0
fi
exec 3>&-
share=$work/share
mkdir -p "$share/backing/home" "$share/control" "$share/mnt"
: >"$share/control/stalled"
"$stallfs" --backing="$share/backing" --control="$share/control" --stall-ms=60000 "$share/mnt" &
for _ in $(seq 100); do
    grep -q " $share/mnt " /proc/self/mountinfo && break
    sleep 0.1
done
grep -q " $share/mnt " /proc/self/mountinfo || fail "the stalling file system did not mount"
held() { cat "$share/control/held" 2>/dev/null || echo 0; }

# quillom FILE in a folder of links into the share: they wait for it, the
# file does not.
mkdir -p "$work/links"
convert -size 320x240 xc:'#00ff00' "$work/links/a.png"
for i in 1 2 3 4 5; do
    mkdir -p "$share/backing/d$i"
    convert -size 8x8 xc:'#0000ff' "$share/backing/d$i/s.png"
    ln -s "$share/mnt/d$i/s.png" "$work/links/s$i.png"
    echo "/d$i" >>"$share/control/stalled"
done
started=$(now_ms)
start_viewer "$work/home" "$work/links/a.png"
area_shows is_green || fail "the file named on the command line is not shown (pixel at $cx,$cy is $pixel)"
shown=$(($(now_ms) - started))
(($(held) > 0)) || fail "the share answered before the file showed: nothing was shown early"
echo "ok: the file named on the command line shows in $shown ms while links beside it wait for a share"
: >"$share/control/stalled"
stop_viewer

# A home on the share, its folders stalled: the window is made and painted
# while it keeps quiet.
echo /home >"$share/control/stalled"
started=$(now_ms)
start_viewer "$share/mnt/home"
made=$(($(now_ms) - started))
is_black() { [[ $1 == "srgb(0,0,0)" || $1 == "black" ]]; }
for _ in $(seq 50); do
    import -window root "$work/shot.png"
    # The file list's black, inside the pane.
    pixel=$(convert "$work/shot.png" -format "%[pixel:p{$((X + 100)),$((Y + 300))}]" info:)
    is_black "$pixel" && break
    sleep 0.1
done
is_black "$pixel" || fail "the window with a silent home is not painted (pixel is $pixel)"
painted=$(($(now_ms) - started))
(($(held) > 0)) || fail "the home answered before the window showed"
cp "$work/shot.png" "${E2E_ARTIFACTS:-/tmp}/quillom-e2e-silent-home.png" 2>/dev/null || true
echo "ok: with a home that does not answer the window shows in $made ms, painted in $painted ms"
: >"$share/control/stalled"
stop_viewer
echo "1 passed, 0 failed"
