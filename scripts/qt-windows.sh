#!/usr/bin/env bash
# Builds the Qt that the Windows window (bootload-gui.exe) is linked with: a
# minimal Qt 6.4.2 for Windows x86-64 (Core, Gui, Widgets, Test; the Windows
# platform plugin, Windows and Fusion styles) from Debian's qt6-base source,
# compiled with Debian's mingw-w64 (posix threads) and the host tools of
# qt6-base-dev-tools, in one of two forms:
#
#   static  (the default) static libraries, linked into bootload-gui.exe; in
#           ~/.cache/bootload/qt6-win64 (or $BOOTLOAD_QT_WIN64_DIR)
#   shared  DLLs (Qt6Core, Qt6Gui, Qt6Widgets, Qt6Test and the plugins as
#           DLLs), which the release carries beside bootload-gui.exe so that a
#           user can replace them with their own build of the same Qt (the
#           LGPL-3's terms); in ~/.cache/bootload/qt6-win64-shared (or
#           $BOOTLOAD_QT_WIN64_SHARED_DIR). The DLLs and the programs linked
#           with them share mingw-w64's C++ runtime DLLs (libstdc++-6.dll,
#           libgcc_s_seh-1.dll, libwinpthread-1.dll), which the zip carries too;
#           bootload.exe and bootload-sim.exe stay single static executables.
#
# The "windows" preset takes the shared Qt when it is there, else the static
# one. Either form also keeps what it was built from in its folder,
# bootload-qt-source/: Debian's source package as fetched (the .dsc, the
# upstream orig tarball and the Debian tarball with its patches), the list of
# patches applied, the toolchain file and the configure line
# (scripts/package.sh windows makes the Qt source archive of a release from
# it). It does nothing when that Qt is already there.
#
# A one-time step on a developer's machine: 1,114 build steps, 30 to 40
# minutes on 2 cores (29 measured, static; 59 shared, beside other builds),
# 107 MB installed (static; 126 MB shared). Too slow for CI.
#
#   scripts/qt-windows.sh [static|shared]   build and install (needs root or sudo for apt-get)
#   JOBS=4 scripts/qt-windows.sh            more parallel compilers (default 2)
set -euo pipefail

cache=${XDG_CACHE_HOME:-$HOME/.cache}/bootload
form=${1:-static}
case $form in
    static)
        prefix=${BOOTLOAD_QT_WIN64_DIR:-$cache/qt6-win64}
        build=$cache/qt6-win64-build
        shared=OFF
        # Every program linked with this Qt carries the C++ runtime too.
        link_flags="-static -static-libgcc -static-libstdc++"
        ;;
    shared)
        prefix=${BOOTLOAD_QT_WIN64_SHARED_DIR:-$cache/qt6-win64-shared}
        build=$cache/qt6-win64-shared-build
        shared=ON
        # The DLLs and the window share one C++ runtime: mingw-w64's DLLs.
        link_flags=""
        ;;
    -h | --help)
        echo "usage: scripts/qt-windows.sh [static|shared]   (default static)"
        exit 0
        ;;
    *)
        echo "qt-windows.sh: no form \"$form\"; the forms: static, shared" >&2
        exit 2
        ;;
esac
src_root=$cache/qt6-src
jobs=${JOBS:-2}
stamp=$prefix/.bootload-complete

if [ -f "$stamp" ]; then
    echo "Qt for Windows already installed in $prefix ($(cat "$stamp")); nothing to do."
    exit 0
fi

echo "Building a $form Qt 6.4.2 for Windows x86-64 into $prefix."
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
set(CMAKE_EXE_LINKER_FLAGS_INIT "$link_flags")
EOF

echo "=== configuring ($build)"
mkdir -p "$build"
# The bundled zlib, libpng, pcre2, freetype and harfbuzz, never the build
# machine's. The Debian source lacks the Wintab header (no tablet events), and
# without OpenGL the dynamic GL loader has nothing to load.
configure=(cmake -S "$src" -B "$build" -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_BUILD_TYPE=Release
    "-DBUILD_SHARED_LIBS=$shared"
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_dynamicgl=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF)
"${configure[@]}" >"$build/configure.log" 2>&1 || {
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

# What this Qt was built from, for the release's Qt source archive: Debian's
# source package as fetched (apt-get source unpacked it with its patches
# applied), the patches in the order applied, the toolchain and the configure
# line (the cache folders in it are this machine's).
record=$prefix/bootload-qt-source
rm -rf "$record"
mkdir -p "$record"
dsc=$(find "$src_root" -maxdepth 1 -name 'qt6-base_6.4.2*.dsc' | head -n1)
[ -n "$dsc" ] || {
    echo "no qt6-base .dsc in $src_root: cannot keep the source this Qt was built from" >&2
    exit 1
}
cp "$dsc" "$record/"
for f in $(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $3 }' "$dsc"); do
    cp "$src_root/$f" "$record/"
done
basename "$dsc" .dsc | sed 's/^qt6-base_//' >"$record/debian-version.txt"
if [ -f "$src/debian/patches/series" ]; then
    grep -v '^[[:space:]]*\(#\|$\)' "$src/debian/patches/series" >"$record/patches-applied.txt" || true
else
    : >"$record/patches-applied.txt"
fi
cp "$toolchain" "$record/"
{
    echo "# Qt 6.4.2 for Windows x86-64 ($form), as scripts/qt-windows.sh configured it"
    echo "# in the unpacked source package (dpkg-source -x $(basename "$dsc")):"
    printf '%q ' "${configure[@]}"
    echo
    echo "cmake --build <build folder>"
    echo "cmake --install <build folder>"
} >"$record/configure.txt"
size=$(du -sh "$prefix" | cut -f1)
minutes=$((($(date +%s) - started) / 60))
echo "Qt 6.4.2 ($form, win64) built in $minutes min, $size installed" >"$stamp"
cat "$stamp"
