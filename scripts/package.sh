#!/usr/bin/env bash
# Builds the packages with CPack into build/packages/:
#   bootload_<version>_amd64.deb     bootload, bootload-sim, bootload-gui (hardened),
#                                    the desktop entry, icon and AppStream metadata,
#                                    bash completion for bootload, man pages, the
#                                    README and the copyright file; its dependencies
#                                    found by dpkg-shlibdeps
#   bootload-<version>-win64.zip     bootload.exe, bootload-sim.exe, the README, the
#                                    licence and a Windows quick start (the "windows"
#                                    preset); also bootload-gui.exe when the preset
#                                    found the static Qt for Windows (scripts/qt-windows.sh)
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
    [windows]="g++-mingw-w64-x86-64-posix"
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
