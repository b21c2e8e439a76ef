#!/usr/bin/env bash
# End to end, in the real program under Xvfb with a window manager: a page's
# link to a photo in the folder beside its own shows the photo's pixels in the
# area, Alt+Left comes back to the page, Ctrl+F opens the find bar at the foot
# of the area, and a confirm() from a click is asked in a bar inside the area
# whose «ОК» reaches the page. Screenshots of both bars are left in
# $E2E_ARTIFACTS (or /tmp) to be looked at.
set -euo pipefail

binary=$(realpath "${1:?usage: run-page-links.sh path/to/quillom}")
artifacts=${E2E_ARTIFACTS:-/tmp}

if [ -z "${QUILLOM_E2E_INNER:-}" ]; then
    export QUILLOM_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work" || true' EXIT
mkdir -p "$work/home/site" "$work/home/Pictures" "$work/launch"
convert -size 320x240 xc:'#ff00ff' -quality 95 "$work/home/Pictures/photo.jpg"
# The top half a link to the photo, the bottom half a button that asks.
cat >"$work/home/site/page.html" <<'EOF'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>страница</title></head>
<body style="margin:0; background: #0000ff">
<a href="../Pictures/photo.jpg" style="position:fixed; left:0; top:0; width:100%; height:50%;
 background:#0000ff; color:white; font-size:30px">кот на фото, ещё кот и третий кот</a>
<div id="ask" style="position:fixed; left:0; top:50%; width:100%; height:50%; background:#ffff00"
 onclick="document.body.style.background = confirm('Покрасить страницу в зелёный?') ? '#00ff00' : '#ff0000';
          this.style.display = 'none'; document.querySelector('a').style.display = 'none';">
спросить</div>
</body></html>
EOF

openbox >/dev/null 2>&1 &
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

(cd "$work/launch" && HOME="$work/home" LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 QT_QPA_PLATFORM=xcb exec "$binary" "$work/home/site/page.html" >"$work/log" 2>&1) &

fail() {
    echo "FAIL: $*" >&2
    import -window root "$work/fail.png" 2>/dev/null && cp "$work/fail.png" "$artifacts/quillom-e2e-pagelinks-fail.png" || true
    cat "$work/log" >&2 || true
    exit 1
}

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quillom 1\.0$' | head -n1) ||
    fail "the window 'Quillom 1.0' did not appear"
for _ in $(seq 50); do
    state=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null || true)
    [[ $state == *MAXIMIZED_VERT* && $state == *MAXIMIZED_HORZ* ]] && break
    sleep 0.1
done
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool windowactivate --sync "$window" 2>/dev/null || true
cx=$((X + 233 + (WIDTH - 233) / 2))
top=$((Y + HEIGHT / 4))
bottom=$((Y + HEIGHT * 3 / 4))

# The colour at a point, as "r g b".
pixel_at() {
    import -window root "$work/shot.png"
    convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)] %[fx:int(255*p{$1,$2}.g)] %[fx:int(255*p{$1,$2}.b)]" info:
}
# Waits until the point shows about the colour r g b.
shows() {
    local x=$1 y=$2 r=$3 g=$4 b=$5
    for _ in $(seq 100); do
        read -r pr pg pb <<<"$(pixel_at "$x" "$y")"
        if ((pr - r < 40 && r - pr < 40 && pg - g < 40 && g - pg < 40 && pb - b < 40 && b - pb < 40)); then
            return 0
        fi
        sleep 0.3
    done
    return 1
}

shows "$cx" "$top" 0 0 255 || fail "the page is not shown (pixel at $cx,$top is $pr $pg $pb)"
echo "ok: the page is shown"

xdotool mousemove "$cx" "$top" click 1
shows "$cx" "$((Y + HEIGHT / 2))" 255 0 255 || fail "the linked photo is not shown (pixel is $pr $pg $pb)"
echo "ok: the link to ../Pictures/photo.jpg shows the photo's pixels"

xdotool key alt+Left
shows "$cx" "$top" 0 0 255 || fail "Alt+Left did not come back to the page (pixel is $pr $pg $pb)"
echo "ok: Alt+Left comes back to the page"

# Find: the bar at the area's foot, with the count of matches.
xdotool mousemove "$cx" "$((Y + 40))"
xdotool key ctrl+f
sleep 0.5
xdotool type --delay 50 'кот'
sleep 1
import -window root "$artifacts/quillom-e2e-findbar.png"
echo "ok: the find bar is in $artifacts/quillom-e2e-findbar.png"
xdotool key Escape
sleep 0.3

# A question from a click: a bar inside the area; «ОК» has the keyboard.
xdotool mousemove "$cx" "$bottom" click 1
sleep 1.5
import -window root "$artifacts/quillom-e2e-questionbar.png"
echo "ok: the question bar is in $artifacts/quillom-e2e-questionbar.png"
xdotool key space
shows "$cx" "$bottom" 0 255 0 || fail "«ОК» did not reach the page (pixel is $pr $pg $pb)"
echo "ok: the answer «ОК» reaches the page"
echo "1 passed, 0 failed"
