#!/usr/bin/env bash
# Builds the packages with CPack into build/packages/:
#   bootload_<version>_amd64.deb     bootload, bootload-sim, bootload-gui (hardened),
#                                    the desktop entry, icon and AppStream metadata,
#                                    bash completion for bootload, man pages, the
#                                    README and the copyright file; its dependencies
#                                    found by dpkg-shlibdeps
#   bootload-<version>-win64.zip     bootload.exe, bootload-sim.exe, the README, the
#                                    licence and a Windows quick start (the "windows"
#                                    preset); also bootload-gui.exe and licenses/ (LGPL-3,
#                                    GPL-3, Qt-NOTICE.txt) when the preset found a Qt for
#                                    Windows (scripts/qt-windows.sh), with Qt's DLLs, its
#                                    plugins, qt.conf and the C++ runtime DLLs beside
#                                    bootload-gui.exe when that Qt is the shared one
#   bootload-<version>-qt-<qt>-source.tar
#                                    with bootload-gui.exe: the exact source of its Qt
#                                    (Debian's qt6-base source package, the patches
#                                    applied, the configure line), which the zip's
#                                    licenses/Qt-NOTICE.txt names
#   bootload-<version>-setup.exe     the same files as an installer (NSIS, made by
#                                    Debian's makensis from packaging/windows/bootload.nsi):
#                                    Program Files, Start-menu shortcuts for the
#                                    two windows when the zip holds bootload-gui.exe,
#                                    an uninstaller, the version in Windows' list of
#                                    installed programs
# Needs what scripts/setup.sh installs and the Debian packages in "needs" below:
# it installs those with apt-get (as root, or through sudo) or stops saying
# which are missing; with BOOTLOAD_SKIP_SETUP=1 it only checks them.
#
# Each package is one step: a function package_<name> and its Debian packages
# in needs[<name>]; "steps" lists them in order.
#
# Usage: scripts/package.sh [debian] [windows] [ansible]   (all three when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/packages

steps=(debian windows ansible)
if [ $# -gt 0 ]; then
    for name in "$@"; do
        case $name in
            debian | windows | ansible) ;;
            -h | --help)
                echo "usage: scripts/package.sh [debian] [windows] [ansible]   (all when none is named)"
                exit 0
                ;;
            *)
                echo "package.sh: no package \"$name\"; the packages: ${steps[*]}" >&2
                exit 2
                ;;
        esac
    done
    steps=("$@")
fi
declare -A needs=(
    [debian]="dpkg-dev help2man gzip libsqlite3-dev"
    [windows]="g++-mingw-w64-x86-64-posix nsis unzip"
    [ansible]="ansible-core"
)

# Installs the Debian packages the steps need, or stops naming the missing ones.
install_needs() {
    local missing=() step pkg
    for step in "${steps[@]}"; do
        for pkg in ${needs[$step]}; do
            [[ $(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null) == *'ok installed' ]] || missing+=("$pkg")
        done
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=""
    if [ -n "${BOOTLOAD_SKIP_SETUP:-}" ]; then
        sudo=none
    elif [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null; then sudo=sudo; else sudo=none; fi
    fi
    if [ "$sudo" = none ]; then
        echo "package.sh: missing Debian packages: ${missing[*]}" >&2
        echo "package.sh: install them (apt-get install ${missing[*]}, as root) and run it again" >&2
        exit 1
    fi
    echo "=== package: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

package_debian() {
    cmake --preset release -DBOOTLOAD_PACKAGE=ON >/dev/null
    cmake --build build -j 2 --target bootload bootload-sim bootload-gui packaging_files
    (cd build && cpack -G DEB -B "$out" >/dev/null)
}

package_windows() {
    cmake --preset windows >/dev/null
    local programs=(bootload bootload-sim)
    if cmake --build build-windows --target help | grep -c '^bootload-gui:' >/dev/null; then
        programs+=(bootload-gui)
    fi
    cmake --build build-windows -j 2 --target "${programs[@]}"
    (cd build-windows && cpack -G ZIP -B "$out" >/dev/null)
    if [[ " ${programs[*]} " == *" bootload-gui "* ]]; then
        qt_source_archive
    fi
    windows_installer
}

# bootload-<version>-qt-<Qt version>-source.tar: the exact source of the Qt in
# bootload-gui.exe or beside it, as scripts/qt-windows.sh kept it in the Qt's
# folder (bootload-qt-source/: Debian's source package, the patches applied,
# the toolchain file and the configure line), which the zip's
# licenses/Qt-NOTICE.txt names.
qt_source_archive() {
    local qt_dir qt_version version record
    qt_dir=$(sed -n 's/^Qt6_DIR:PATH=//p' build-windows/CMakeCache.txt)
    qt_dir=$(cd "$qt_dir/../../.." && pwd)
    qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$qt_dir"/lib/cmake/Qt6/Qt6ConfigVersion*.cmake | head -n1)
    [ -n "$qt_version" ] || {
        echo "package.sh: no Qt version in $qt_dir/lib/cmake/Qt6/Qt6ConfigVersion*.cmake" >&2
        exit 1
    }
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-windows/CPackConfig.cmake)
    record=$qt_dir/bootload-qt-source
    if [ ! -f "$record/configure.txt" ]; then
        echo "package.sh: $qt_dir keeps no record of its source (bootload-qt-source/): build it again with" >&2
        echo "package.sh: scripts/qt-windows.sh (remove the folder first) so that the release can carry Qt's source" >&2
        exit 1
    fi
    tar -cf "$out/bootload-$version-qt-$qt_version-source.tar" --sort=name --owner=0 --group=0 --numeric-owner \
        --mtime=@0 -C "$qt_dir" --transform "s,^bootload-qt-source,bootload-$version-qt-$qt_version-source," \
        bootload-qt-source
}

# nsis_files STAGE OUT: the installer's file lists (packaging/windows/bootload.nsi)
# for every file under STAGE: the macro InstallFiles (each folder's SetOutPath,
# then its files) and the macro UninstallFiles (each of those files, then each
# folder, deepest first, removed only when empty).
nsis_files() {
    local stage=$1 dir file win
    echo '!macro InstallFiles'
    while IFS= read -r dir; do
        win=${dir#.}
        echo "  SetOutPath \"\$INSTDIR${win//\//\\}\""
        while IFS= read -r file; do
            echo "  File \"$stage${dir#.}/$file\""
        done < <(find "$stage/$dir" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
    done < <(cd "$stage" && find . -type d | LC_ALL=C sort)
    echo '!macroend'
    echo '!macro UninstallFiles'
    while IFS= read -r file; do
        file=${file#./}
        echo "  Delete \"\$INSTDIR\\${file//\//\\}\""
    done < <(cd "$stage" && find . -type f | LC_ALL=C sort)
    while IFS= read -r dir; do
        dir=${dir#./}
        echo "  RMDir \"\$INSTDIR\\${dir//\//\\}\""
    done < <(cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort -r)
    echo '!macroend'
}

# bootload-<version>-setup.exe from the zip just made: its files, unpacked.
windows_installer() {
    local version work stage gui=()
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-windows/CPackConfig.cmake)
    work=build-windows/installer
    rm -rf "$work"
    mkdir -p "$work"
    unzip -q "$out/bootload-$version-win64.zip" -d "$work"
    stage=$PWD/$work/bootload-$version-win64
    nsis_files "$stage" >"$work/files.nsh"
    if [ -f "$stage/bootload-gui.exe" ]; then
        gui=(-DWITH_GUI)
    else
        echo "package.sh: bootload-$version-setup.exe holds the command-line programs only (no bootload-gui.exe: no Qt for Windows)"
    fi
    makensis -V2 -WX -DVERSION="$version" -DSTAGE="$stage" -DFILES="$PWD/$work/files.nsh" \
        -DOUTFILE="$out/bootload-$version-setup.exe" "${gui[@]}" packaging/windows/bootload.nsi
}

# bootload-fleet-<version>.tar.gz: the collection bootload.fleet (ansible/), for
# ansible-galaxy collection install on the machine that runs the plays.
package_ansible() {
    ansible-galaxy collection build ansible/ansible_collections/bootload/fleet --output-path "$out" --force >/dev/null
}

install_needs
mkdir -p "$out"
for step in "${steps[@]}"; do
    echo "=== package: $step"
    "package_$step"
done

rm -rf "$out/_CPack_Packages"
ls -l "$out"
