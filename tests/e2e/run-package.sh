#!/usr/bin/env bash
# End to end: the Debian package. Builds it from a build tree, checks what it
# holds, installs it with apt into a clean Debian root made for the purpose and
# starts the installed viewer there under Xvfb: its window, a TIFF picture
# (a Qt image plugin the package must pull in) and a web page (the page module
# and the web engine).
#
# Where no root can be made (no network, not root), falls back to unpacking the
# package into a throwaway prefix, checking that every library it needs resolves
# and that apt could install it here, and starting it from there.
#
# QUILLOM_PACKAGE_NO_ROOT=1 takes the fallback at once. Exit 77 (ctest's skip) when neither can run. Takes 6 to 8 minutes with the
# root, most of it making the root; the packages apt already downloaded on this
# machine are reused.
set -euo pipefail

build=$(cd "${1:?usage: run-package.sh BUILD_DIR}" && pwd)

if [ -z "${QUILLOM_E2E_INNER:-}" ]; then
    export QUILLOM_E2E_INNER=1
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

step() { echo "== $* ($(date +%T))"; }
fail() {
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        import -window root "$work/fail.png" 2>/dev/null &&
            cp "$work/fail.png" "${E2E_ARTIFACTS:-/tmp}/quillom-package-fail.png" || true
    fi
    [ -f "$work/viewer.log" ] && cat "$work/viewer.log" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR_PACKAGE:-/var/tmp}/quillom-package.XXXXXX")
root=$work/root
mounts=()
viewer=
cleanup() {
    # The viewer leads its own process group, with the web engine's helpers.
    [ -n "$viewer" ] && kill -- -"$viewer" 2>/dev/null || true
    kill $(jobs -p) 2>/dev/null || true
    wait 2>/dev/null || true
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount -R "${mounts[i]}" 2>/dev/null || umount -lR "${mounts[i]}" 2>/dev/null || true
    done
    # Never delete through a mount that is still there.
    if [ -d "$root" ] && findmnt -rn -o TARGET | grep -q "^$root"; then
        echo "warning: $root still has mounts; left in place" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT

# --- The package ------------------------------------------------------------
step "building the package"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2
    fail "cpack could not build the package"
}
deb=$(ls "$work"/out/quillom_*.deb)
[ "$(basename "$deb")" = quillom_1.0-1_amd64.deb ] || fail "unexpected package name $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
dep_names=$(echo "$depends" | tr ',' '\n' | sed -e 's/(.*)//' -e 's/|.*//' -e 's/[[:space:]]//g' | grep .)
for needed in libqt6widgets6 libqt6webenginewidgets6 libgraphicsmagick++-q16-12 libemf2svg1 \
    libheif1 libwebp7 libwebpdemux2 libjxl0.7 libraw20 \
    qt6-image-formats-plugins qt6-translations-l10n fonts-dejavu-core fonts-urw-base35; do
    grep -qx "$needed" <<<"$dep_names" || fail "Depends lacks $needed"
done
! grep -E -- '-dev$|^(cmake|g\+\+|build-essential)$' <<<"$dep_names" ||
    fail "Depends names build-time packages"
echo "ok: depends on run-time libraries, fonts and image plugins only"

dpkg-deb -x "$deb" "$work/files"
f=$work/files/usr
# The application's id names the desktop entry, the metainfo and the icons.
id=ru.quillom.Quillom
for path in bin/quillom lib/quillom/quillom_webpage.so libexec/quillom/quillom-decoder \
    share/applications/$id.desktop \
    share/metainfo/$id.metainfo.xml share/icons/hicolor/scalable/apps/$id.svg; do
    [ -f "$f/$path" ] || fail "the package lacks /usr/$path"
done
for size in 16 32 48 64 128 256; do
    icon=$f/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$icon" ] || fail "no ${size}px icon"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "the ${size}px icon is $(identify -format '%wx%h' "$icon")"
done
entry=$f/share/applications/$id.desktop
metainfo=$f/share/metainfo/$id.metainfo.xml
desktop-file-validate "$entry" || fail "desktop entry not valid"
grep -qx "Icon=$id" "$entry" || fail "the desktop entry's icon is not $id"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
# File managers offer it for pictures and pages, and hand it the file.
grep -qx 'Exec=quillom %u' "$entry" || fail "the desktop entry does not take a file's address (%u)"
# Every type of the table of formats (the list the build wrote from it) and the pages'.
types=$build/res/mime-types.txt
[ -s "$types" ] || fail "no list of the formats' types in $types"
for type in $(cat "$types") text/html; do
    grep -E '^MimeType=' "$entry" | tr ';=' '\n\n' | grep -qx "$type" ||
        fail "the desktop entry does not declare $type"
    grep -q "<mediatype>$type</mediatype>" "$metainfo" || fail "the metainfo does not provide $type"
done
appstreamcli validate --no-net "$metainfo" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log" >&2; fail "metainfo not valid"; }
echo "ok: executable, page module, desktop entry, icons 16 to 256 and scalable, metainfo (both valid, $(wc -l <"$types") picture types)"

# --- A clean Debian root with the package installed by apt -------------------
# Packages this machine already downloaded are handed to the new root; apt
# fetches only what is missing.
seed_cache='mkdir -p "$1/var/cache/apt/archives" && { cp -l /var/cache/apt/archives/*.deb "$1/var/cache/apt/archives/" 2>/dev/null || true; }'
seed() { sh -c "$seed_cache" _ "$1"; }
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
sources=()
for s in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [ -s "$s" ] && grep -q "$codename" "$s"; then
        sources=("$s")
        break
    fi
done

in_root=
if [ "$(id -u)" -eq 0 ] && command -v mmdebstrap >/dev/null && [ -z "${QUILLOM_PACKAGE_NO_ROOT:-}" ]; then
    step "making a clean Debian $codename root"
    if timeout 1200 mmdebstrap --variant=apt --mode=root --skip=cleanup/apt/lists \
        --setup-hook="$seed_cache" "$codename" "$root" "${sources[@]}" >"$work/root.log" 2>&1; then
        in_root=1
    else
        tail -n 20 "$work/root.log" >&2
        echo "note: no root could be made; falling back to a throwaway prefix" >&2
    fi
fi

if [ -n "$in_root" ]; then
    mount -t proc proc "$root/proc" && mounts+=("$root/proc")
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounts+=("$root/dev")
    mkdir -p "$root/tmp/.X11-unix"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounts+=("$root/tmp/.X11-unix")
    cp "$deb" "$root/tmp/"
    seed "$root"
    step "apt-get install ./$(basename "$deb") in the root"
    # With what a desktop has to choose a program for a file: xdg-mime, and the
    # trigger that indexes desktop entries by type (update-desktop-database).
    chroot "$root" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends ./$(basename "$deb") xdg-utils desktop-file-utils" >"$work/apt.log" 2>&1 ||
        { tail -n 30 "$work/apt.log" >&2; fail "apt could not install the package"; }
    grep -E "newly installed" "$work/apt.log" || true
    chroot "$root" dpkg -s quillom | grep -q '^Status: install ok installed' || fail "not installed"
    chroot "$root" sh -c '! dpkg -l | grep -E "^ii +[^ ]+-dev(:| )"' || fail "a -dev package came along"
    # Nothing set by hand: the only program for PNG is the default one.
    for type in image/png image/jpeg image/heic text/html; do
        default=$(chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root xdg-mime query default "$type")
        [ "$default" = $id.desktop ] || fail "xdg-mime names '$default' for $type"
    done
    echo "ok: xdg-mime names $id.desktop for image/png, image/jpeg, image/heic and text/html"
    run=(chroot "$root" env -i PATH=/usr/bin:/bin)
    prefix=/usr
    home=/root/home
    mkdir -p "$root$home"
    host_home=$root$home
    cp "${XAUTHORITY:-/dev/null}" "$root/tmp/xauthority" 2>/dev/null || true
    xauth=/tmp/xauthority
else
    if [ "$(id -u)" -ne 0 ] && ! command -v apt-get >/dev/null; then
        echo "skipped: neither a root nor apt here" >&2
        exit 77
    fi
    step "fallback: the package unpacked in a throwaway prefix"
    apt-get install -s "$deb" >"$work/apt.log" 2>&1 ||
        { tail -n 20 "$work/apt.log" >&2; fail "apt cannot install the package's Depends here"; }
    run=(env -i PATH=/usr/bin:/bin)
    prefix=$work/files/usr
    home=$work/home
    mkdir -p "$home"
    host_home=$home
    xauth=${XAUTHORITY:-}
fi

for elf in "$prefix/bin/quillom" "$prefix/lib/quillom/quillom_webpage.so" \
    "$prefix/libexec/quillom/quillom-decoder"; do
    missing=$("${run[@]}" ldd "$elf" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$elf: $missing"
done
echo "ok: every library the viewer, its page module and its decoder need resolves"

# --- The installed viewer, as a user sees it ---------------------------------
step "starting the installed viewer"
# A picture of a colour nothing else on screen has, in a format Qt reads only
# through the image format plugins; a page of another such colour.
convert -size 320x240 xc:'#ff00ff' "$host_home/view.tiff"
printf '<html><body style="background:#00ffff"><p>страница</p></body></html>' >"$host_home/page.html"

openbox >/dev/null 2>&1 &
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

setsid "${run[@]}" HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="$xauth" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 "$prefix/bin/quillom" >"$work/viewer.log" 2>&1 &
viewer=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quillom 1\.0$' | head -n1) ||
    fail "the window 'Quillom 1.0' did not appear"
echo "ok: the installed program shows its window 'Quillom 1.0'"

wait_colour() { # wait_colour NAME REGEX: the middle of the browser area turns that colour
    local pixel=
    eval "$(xdotool getwindowgeometry --shell "$window")"
    local cx=$((X + 233 + (WIDTH - 233) / 2)) cy=$((Y + HEIGHT / 2))
    for _ in $(seq 100); do
        import -window root "$work/shot.png"
        pixel=$(convert "$work/shot.png" -format "%[pixel:p{$cx,$cy}]" info:)
        [[ $pixel =~ $2 ]] && return 0
        sleep 0.3
    done
    fail "the $1 is not shown (pixel at $cx,$cy is $pixel)"
}

# Focus the file list by clicking its empty lower part; the first file comes with Down.
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool mousemove --window "$window" 100 420 click 1
sleep 0.3
xdotool key Down
wait_colour "TIFF picture" '^(srgb\(255,0,255\)|magenta|fuchsia)$'
echo "ok: a TIFF picture shows"

# Back to the filter selector, its last entry (web pages), then the first file.
xdotool key shift+Tab shift+Tab shift+Tab End
sleep 0.5
xdotool mousemove --window "$window" 100 420 click 1
sleep 0.3
xdotool key Down
wait_colour "web page" '^(srgb\(0,255,255\)|cyan|aqua)$'
echo "ok: a web page shows"
cp "$work/shot.png" "${E2E_ARTIFACTS:-/tmp}/quillom-package.png" 2>/dev/null || true

# Opened with a file, as a file manager opens it: a second window, on the picture.
first=$window
setsid "${run[@]}" HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="$xauth" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=xcb "$prefix/bin/quillom" "$home/view.tiff" >>"$work/viewer.log" 2>&1 &
second=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Quillom 1\.0$' | grep -vx "$first" | head -n1 || true)
    [ -n "$window" ] && break
    sleep 0.3
done
[ -n "$window" ] || fail "a second launch with a file opened no second window"
wait_colour "picture opened with the program" '^(srgb\(255,0,255\)|magenta|fuchsia)$'
echo "ok: started with a picture, a second window shows it"
kill -- -"$second" 2>/dev/null || true

echo "1 passed, 0 failed"
