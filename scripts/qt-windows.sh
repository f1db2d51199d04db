#!/usr/bin/env bash
# Builds the Qt that the Windows window (bootload-gui.exe) is linked with: a
# minimal static Qt 6.4.2 for Windows x86-64 (Core, Gui, Widgets, Test; the
# Windows platform plugin, Windows and Fusion styles) from Debian's qt6-base
# source, compiled with Debian's mingw-w64 (posix threads) and the host tools of
# qt6-base-dev-tools. It installs into ~/.cache/bootload/qt6-win64 (or
# $BOOTLOAD_QT_WIN64_DIR), where the "windows" preset looks for it, and does
# nothing when that Qt is already there.
#
# A one-time step on a developer's machine: 1,114 build steps, 30 to 40
# minutes on 2 cores (29 measured), 107 MB installed. Too slow for CI.
#
#   scripts/qt-windows.sh            build and install (needs root or sudo for apt-get)
#   JOBS=4 scripts/qt-windows.sh     more parallel compilers (default 2)
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/bootload
prefix=${BOOTLOAD_QT_WIN64_DIR:-$cache/qt6-win64}
src_root=$cache/qt6-src
build=$cache/qt6-win64-build
jobs=${JOBS:-2}
stamp=$prefix/.bootload-complete

if [ -f "$stamp" ]; then
    echo "Qt for Windows already installed in $prefix ($(cat "$stamp")); nothing to do."
    exit 0
fi

echo "Building a static Qt 6.4.2 for Windows x86-64 into $prefix."
echo "This takes 30 to 40 minutes on 2 cores ($jobs parallel jobs), plus a minute or two to"
echo "fetch and unpack the source (about 46 MB); about 110 MB when installed."
started=$(date +%s)

as_root() {
    if [ "$(id -u)" = 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

# Debian's own source archive, from the mirror the machine's binary packages come from.
src_list=/etc/apt/sources.list.d/bootload-deb-src.sources
need=()
for p in dpkg-dev g++-mingw-w64-x86-64-posix qt6-base-dev-tools cmake ninja-build; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
done
# The first binary source the machine is configured with, as "URI SUITE": a
# deb822 stanza of Types: deb (in /etc/apt/sources.list.d/*.sources) or a
# one-line "deb [options] URI SUITE COMPONENTS" (sources.list, *.list).
configured_source() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() { if (deb && uri != "" && suite != "") { print uri, suite; found = 1; exit } deb = 0; uri = ""; suite = "" }
            /^[[:space:]]*$/ { flush(); next }
            /^[[:space:]]*#/ { next }
            tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "suites:" { suite = $2 }
            END { if (!found) flush() }
        ' "$f" | head -n1
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 3 { print $2, $3; exit }'
    done
}
if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    read -r uri suite < <(configured_source | head -n1) || true
    if [ -z "${uri:-}" ]; then
        echo "no binary package source (deb) configured in /etc/apt/sources.list*: cannot add its deb-src" >&2
        exit 1
    fi
    echo "=== adding a deb-src entry for $uri $suite ($src_list)"
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' "$uri" "$suite" \
        /usr/share/keyrings/debian-archive-keyring.gpg | as_root tee "$src_list" >/dev/null
    as_root apt-get update -qq
fi
if [ ${#need[@]} -gt 0 ]; then
    echo "=== installing ${need[*]}"
    as_root apt-get install -y -qq "${need[@]}"
fi

mkdir -p "$src_root"
src=$(find "$src_root" -maxdepth 1 -type d -name 'qt6-base-6.4.2*' | head -n1)
if [ -z "$src" ] || [ ! -f "$src/CMakeLists.txt" ]; then
    echo "=== fetching Debian's qt6-base source"
    (cd "$src_root" && apt-get source -qq qt6-base)
    src=$(find "$src_root" -maxdepth 1 -type d -name 'qt6-base-6.4.2*' | head -n1)
    [ -n "$src" ] || {
        echo "apt-get source did not give qt6-base 6.4.2:" >&2
        ls "$src_root" >&2
        exit 1
    }
fi
echo "source: $src"

# The toolchain stays beside the installed Qt: its qt.toolchain.cmake loads it.
mkdir -p "$prefix"
toolchain=$prefix/mingw-w64-x86_64.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
EOF

echo "=== configuring ($build)"
mkdir -p "$build"
# The bundled zlib, libpng, pcre2, freetype and harfbuzz, never the build
# machine's. The Debian source lacks the Wintab header (no tablet events), and
# without OpenGL the dynamic GL loader has nothing to load.
cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dynamicgl=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF \
    >"$build/configure.log" 2>&1 || {
    tail -n 60 "$build/configure.log" >&2
    echo "configuration failed; the whole log is $build/configure.log" >&2
    exit 1
}
echo "configured in $(($(date +%s) - started)) s; $(ninja -C "$build" -t targets all 2>/dev/null | grep -c '\.obj:') objects to compile"

echo "=== building ($jobs jobs, lowest priority)"
t=$(date +%s)
nice -n 19 cmake --build "$build" -j "$jobs"
echo "built in $((($(date +%s) - t) / 60)) min"

echo "=== installing into $prefix"
cmake --install "$build" >"$build/install.log"
size=$(du -sh "$prefix" | cut -f1)
minutes=$((($(date +%s) - started) / 60))
echo "Qt 6.4.2 (static, win64) built in $minutes min, $size installed" >"$stamp"
cat "$stamp"
