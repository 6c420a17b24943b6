#!/usr/bin/env bash
# The .deb that `make package` builds, made here with CPack into a scratch
# folder and unpacked into a scratch root (dpkg -x): its dependencies, the
# installed morun-track's version, a frame tracked from another folder with
# the package's own data, and the installed viewer playing a short clip under
# a private Xvfb until the clip ends.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d)
xvfb_pid=
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$(ls "$scratch"/package/morun_"$version"_*.deb)
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) kB"

# ---- dependencies: the libraries the programs link and the GStreamer
# elements their pipelines use
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
for package in libc6 libstdc++6 libgstreamer1.0-0 libgstreamer-plugins-base1.0-0 libx11-6 \
               gstreamer1.0-plugins-base gstreamer1.0-plugins-good libgl1-mesa-dri; do
  grep -qxF "$package" <<<"$names" || fail "Depends lacks $package"
done
grep -Eqx "freeglut3|libglut3[.0-9]*" <<<"$names" || fail "Depends lacks GLUT"
grep -Eqx "libgl1|libglx0" <<<"$names" || fail "Depends lacks GL"

root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
[ "$("$bin/morun-track" --version)" = "morun-track $version" ] || fail "morun-track --version"
[ "$("$bin/morun" --version)" = "morun $version" ] || fail "morun --version"

# ---- a frame tracked from another folder: the data is the package's
# (../share/morun beside the program), nothing of the user's or the build's.
export HOME=$scratch/home XDG_DATA_HOME=
mkdir -p "$HOME" "$scratch/elsewhere" "$scratch/clip"
cd "$scratch/elsewhere"
for frame in 0 1 2 3 4 5; do
  "$bin/morun-scene" --out "$scratch/clip" --frame "$frame" "$root/usr/share/morun/demo/scene.json" >/dev/null
done
"$bin/morun-track" "$scratch/clip/frame_0000.png" >track.json 2>track.err || {
  cat track.err >&2; fail "morun-track from another folder"; }
ids=$(python3 -c 'import json,sys; print(sorted(m["id"] for m in json.loads(open(sys.argv[1]).read())["markers"]))' track.json)
[ "$ids" = "[0, 1]" ] || fail "morun-track found markers $ids, not [0, 1]"

# ---- the viewer on the clip: the package's set-up, calibration, patterns and
# models; the user's own capture.conf from $XDG_DATA_HOME/morun.
export XDG_DATA_HOME=$scratch/user
mkdir -p "$XDG_DATA_HOME/morun"
echo "multifilesrc location=$scratch/clip/frame_%04d.png caps=image/png,framerate=5/1 ! pngdec" \
  >"$XDG_DATA_HOME/morun/capture.conf"
fifo=$scratch/display
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 number <"$fifo" || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
"$bin/morun" >viewer.out 2>viewer.err &
viewer_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --pid "$viewer_pid" | head -n 1) || true
if [ -z "$window" ]; then
  fail "the installed viewer opened no window"
  cat viewer.out viewer.err >&2
else
  for _ in $(seq 100); do
    grep -q "capture source ended" viewer.err && break
    sleep 0.1
  done
  grep -q "^morun: the capture source ended" viewer.err || fail "the clip did not play to its end"
  size=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  [ "$size" = "640x480" ] || fail "the window is $size, not the clip's 640x480"
  # The last frame stays on screen: a light table, not a black window.
  import -window root shot.png
  mean=$(convert shot.png -colorspace Gray -format "%[fx:mean]" info:)
  python3 -c "import sys; sys.exit(0 if float('$mean') > 0.3 else 1)" || fail "the window is dark (mean $mean)"
  xdotool windowfocus --sync "$window" key Escape
  status=0
  wait "$viewer_pid" || status=$?
  viewer_pid=
  [ "$status" -eq 0 ] || fail "the viewer ended with status $status"
  grep -q "^morun: no " viewer.err && fail "the viewer missed data files: $(cat viewer.err)"
fi

if [ "$failures" -ne 0 ]; then
  echo "package: $failures checks failed" >&2
  exit 1
fi
echo "package: every check passed"
