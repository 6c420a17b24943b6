#!/usr/bin/env bash
# cmake --install into a scratch prefix, then everything a user of the install
# relies on: the programs, the data and the man pages in their places; the
# tracking library's soname, exported symbols and headers that compile alone;
# examples/track_image.cpp built against it through pkg-config (shared and
# static) and through find_package(Morun), each finding the markers of a
# rendered frame where the renderer put them.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || {
  cat "$scratch/install.log"; echo "FAIL: cmake --install" >&2; exit 1; }
libdir=$(dirname "$(find "$prefix" -name "libmorun-tracker.so.$version" | head -n 1)")
[ -n "$libdir" ] && [ "$libdir" != . ] || { echo "FAIL: no libmorun-tracker.so.$version" >&2; exit 1; }

# ---- the layout
programs="morun morun-track morun-pattern morun-marker morun-scene morun-model morun-calib"
for p in $programs; do
  [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
  page=$prefix/share/man/man1/$p.1
  if [ -f "$page" ]; then
    # The page is the program's own usage: its NAME line and its --help text.
    name_line=$(sed -n '/^\.SH NAME/{n;p}' "$page")
    [ "${name_line#"$p \\- "}" != "$name_line" ] || fail "$p.1 has no NAME line: $name_line"
    first_help_line=$("$prefix/bin/$p" --help | sed -n 's/^ *--\([a-z-]*\) .*/\1/p' | head -n 1)
    grep -q -- "\\\\-\\\\-$first_help_line" "$page" || fail "$p.1 lacks --$first_help_line of its --help"
  else
    fail "share/man/man1/$p.1 is not installed"
  fi
done
[ -e "$prefix/bin/morun-accuracy" ] && fail "morun-accuracy (development only) is installed"
for f in camera_calib.dat camera_calib.json capture.conf viewer.json patt.morun patt.jinja \
         morun.mqo domain.mqo markers/morun.png markers/jinja.png textures/charms_alpha.tga; do
  [ -f "$prefix/share/morun/$f" ] || fail "share/morun/$f is not installed"
done
# Every texture a shipped model names is shipped with it.
for model in morun domain; do
  for t in $(grep -o 'tex("[^"]*")\|aplane("[^"]*")' "$prefix/share/morun/$model.mqo" | sed 's/.*("\(.*\)")/\1/'); do
    [ -f "$prefix/share/morun/$t" ] || fail "$model.mqo names $t, which is not installed"
  done
done
for e in track_image.cpp track_camera.cpp; do
  [ -f "$prefix/share/doc/morun/examples/$e" ] || fail "the example $e is not installed"
done

# ---- the library: soname, links, exported symbols
soname=$(objdump -p "$libdir/libmorun-tracker.so.$version" | awk '/SONAME/ {print $2}')
[ "$soname" = "libmorun-tracker.so.$version" ] || fail "soname is '$soname'"
[ "$(readlink "$libdir/libmorun-tracker.so")" = "libmorun-tracker.so.$version" ] ||
  fail "libmorun-tracker.so does not link to the versioned file"
[ -f "$libdir/libmorun-tracker.a" ] || fail "no static libmorun-tracker.a"
exported=$(nm -D --defined-only -C "$libdir/libmorun-tracker.so" | awk '$2 ~ /[TWVDBRiu]/ {$1=$2=""; print substr($0, 3)}' | sort -u)
# The public API and nothing else: every exported name is in namespace morun,
# none is a stage step, a stage record or the matrix toolkit, and there are a
# few dozen of them at most.
for wanted in 'morun::Tracker::create(' 'morun::Tracker::find(' 'morun::Tracker::pose(' \
              'morun::Tracker::addPattern(' 'morun::Calibration::load(' 'morun::version('; do
  grep -qF "$wanted" <<<"$exported" || fail "$wanted is not exported"
done
strays=$(grep -v '^morun::' <<<"$exported" || true)
[ -z "$strays" ] || fail "exported beyond the interface: $(head -n 5 <<<"$strays" | tr '\n' ';')"
grep -E '(^| |::)ar[A-Z]|Labeling|MarkerCandidate|PatternStore|Matrix(Create|Product)' <<<"$exported" &&
  fail "an internal function or record is exported"
count=$(wc -l <<<"$exported")
[ "$count" -le 40 ] || fail "$count names exported: more than the public API"
# Every function the headers declare without a body is there.
declared=$(python3 - "$prefix"/include/morun/*.h <<'EOF'
import re, sys
names = set()
for path in sys.argv[1:]:
    # One declaration a line: comments dropped, continued argument lists joined.
    text = re.sub(r"//[^\n]*", "", open(path).read())
    text = re.sub(r",\s*\n\s*", ", ", text)
    klass = None
    for line in text.splitlines():
        m = re.match(r"(class|struct) (\w+) *\{", line)
        if m:
            klass = m.group(2)
        if re.match(r"\};", line):
            klass = None
        # Not a statement, a deleted or defaulted member, or a variable.
        if re.match(r"\s*(if|return|else|for|while|#)\b", line) or re.match(r"[^(]*=", line):
            continue
        m = re.match(r"\s*(static\s+)?(?:[\w:<>,]+[\s&*]+)+(\w+)\(.*\)( const)?;\s*$", line)
        if m:
            names.add(("morun::%s::%s" % (klass, m.group(2))) if klass else "morun::" + m.group(2))
print("\n".join(sorted(names)))
EOF
)
[ "$(wc -l <<<"$declared")" -ge 12 ] || fail "found only $(wc -l <<<"$declared") declared functions"
for f in $declared; do
  grep -qF "$f(" <<<"$exported" || fail "a header declares $f, which is not exported"
done

# ---- each public header compiles on its own; the internal ones are not there
headers=$(cd "$prefix/include" && ls morun/*.h)
[ "$headers" = "$(printf 'morun/%s\n' calibration.h diagnostics.h frame.h result.h settings.h tracker.h version.h)" ] ||
  fail "the public headers are not the API's: $(tr '\n' ' ' <<<"$headers")"
for h in $headers; do
  echo "#include <$h>" | g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I"$prefix/include" -x c++ - 2>"$scratch/header.err" || { cat "$scratch/header.err" >&2; fail "$h does not compile alone"; }
done
# A user program needs no global name of ours: names the library's insides use
# globally are free for the program's own.
printf '%s\n' 'struct ImageView {}; struct CameraParam {}; struct DetectedMarker {};' \
  'struct ArTracker {}; struct Matrix3x4 {}; struct Settings {}; struct Marker {};' \
  'struct Calibration {}; struct Result {}; int kMaxMarkers, kMaxPatterns, version;' \
  '#include <morun/tracker.h>' 'int main() { return morun::version()[0] == 0; }' |
  g++ -std=c++20 -Wall -Werror -fsyntax-only -I"$prefix/include" -x c++ - 2>"$scratch/global.err" ||
  { cat "$scratch/global.err" >&2; fail "a public header declares a global name"; }

# ---- the example against the installed library
"$build/bin/morun-scene" --out "$scratch/clip" --frame 0 "$source/Data/demo/scene.json" >/dev/null
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion morun-tracker)" = "$version" ] || fail "pkg-config version"
example=$prefix/share/doc/morun/examples/track_image.cpp
[ "$(wc -l <"$example")" -lt 80 ] || fail "the example has 80 lines or more"
g++ -std=c++20 -Wall -Wextra -Werror -o "$scratch/shared" "$example" \
  $(pkg-config --cflags --libs morun-tracker stb) -Wl,-rpath,"$(pkg-config --variable=libdir morun-tracker)"
objdump -p "$scratch/shared" | grep -q "NEEDED *libmorun-tracker.so.$version" || fail "not linked to the shared library"
g++ -std=c++20 -Wall -Wextra -Werror -o "$scratch/static" "$example" \
  $(pkg-config --cflags morun-tracker stb) "$libdir/libmorun-tracker.a" $(pkg-config --libs stb) -lm
objdump -p "$scratch/static" | grep -q "libmorun-tracker" && fail "the static build needs the shared library"

mkdir -p "$scratch/cmake-user"
cp "$example" "$scratch/cmake-user/"
cat >"$scratch/cmake-user/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(track_image CXX)
find_package(Morun 0.1 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_executable(track_image track_image.cpp)
target_compile_features(track_image PRIVATE cxx_std_20)
target_link_libraries(track_image PRIVATE Morun::tracker PkgConfig::STB)
EOF
cmake -S "$scratch/cmake-user" -B "$scratch/cmake-user/build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/cmake-user.log" 2>&1 &&
  cmake --build "$scratch/cmake-user/build" >>"$scratch/cmake-user.log" 2>&1 ||
  { cat "$scratch/cmake-user.log" >&2; fail "find_package(Morun) and Morun::tracker"; }

data=$prefix/share/morun
# Run from another folder: the example is given every path.
cd "$scratch"
run() { "$1" "$data/camera_calib.dat" clip/frame_0000.png "$data/patt.morun" "$data/patt.jinja"; }
run ./shared >shared.out || fail "the example (shared) failed"
cat shared.out
for variant in static cmake-user/build/track_image; do
  [ -x "$variant" ] || continue
  run "./$variant" | cmp -s - shared.out || fail "$variant prints otherwise than the shared build"
done
# Each marker where the renderer put it: within 2% of its distance, 3 degrees.
python3 - shared.out clip/frame_0000.json <<'EOF' || fail "the example's poses are not the truth"
import json, math, re, sys
text = open(sys.argv[1]).read()
truth = {m["id"]: m["transform"] for m in json.load(open(sys.argv[2]))["markers"]}
found = {}
for block in filter(None, re.split(r"(?m)^(?=marker )", text)):
    lines = block.splitlines()
    marker = int(re.match(r"marker (\d+):", lines[0]).group(1))
    found[marker] = [[float(v) for v in line.split()] for line in lines[1:4]]
assert sorted(found) == sorted(truth), (sorted(found), sorted(truth))
for marker, got in found.items():
    want = truth[marker]
    distance = math.dist([r[3] for r in got], [r[3] for r in want])
    depth = math.hypot(*[r[3] for r in want])
    trace = sum(got[r][c] * want[r][c] for r in range(3) for c in range(3))
    angle = math.degrees(math.acos(max(-1.0, min(1.0, (trace - 1) / 2))))
    print(f"marker {marker}: {distance:.2f} mm off at {depth:.0f} mm, {angle:.2f} degrees")
    assert distance < 0.02 * depth and angle < 3.0
EOF

# The OpenCV example, where OpenCV's capture is installed: frames of a picture
# sequence handed over as cv::Mat views, both markers found in each.
if [ -f /usr/include/opencv4/opencv2/videoio.hpp ]; then
  for n in 1 2; do
    "$build/bin/morun-scene" --out clip --frame $n "$source/Data/demo/scene.json" >/dev/null
  done
  g++ -std=c++20 -Wall -Wextra -Werror -o camera "$prefix/share/doc/morun/examples/track_camera.cpp" \
    $(pkg-config --cflags --libs morun-tracker) -isystem /usr/include/opencv4 -lopencv_videoio -lopencv_core \
    -Wl,-rpath,"$(pkg-config --variable=libdir morun-tracker)" || fail "the OpenCV example does not build"
  ./camera "$data/camera_calib.dat" clip/frame_%04d.png "$data/patt.morun" "$data/patt.jinja" >camera.out ||
    fail "the OpenCV example failed"
  cat camera.out
  [ "$(grep -c '^frame [0-9]*: marker 0 at [0-9]* mm marker 1 at [0-9]* mm$' camera.out)" = 3 ] ||
    fail "the OpenCV example did not find both markers in each of the 3 frames"
fi

if [ "$failures" -ne 0 ]; then
  echo "install: $failures checks failed" >&2
  exit 1
fi
echo "install: every check passed"
