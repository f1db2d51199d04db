#!/usr/bin/env bash
# Builds the packages with CPack into build/packages/:
#   bootload_<version>_amd64.deb     bootload, bootload-sim, bootload-gui, the desktop
#                                    entry and icon, man pages, the README; its
#                                    dependencies found by dpkg-shlibdeps
#   bootload-<version>-win64.zip     bootload.exe, bootload-sim.exe, the README and
#                                    a Windows quick start (the "windows" preset); also
#                                    bootload-gui.exe when the preset found the static
#                                    Qt for Windows (scripts/qt-windows.sh)
# Needs what scripts/setup.sh installs, plus help2man, dpkg-dev and
# g++-mingw-w64-x86-64-posix (scripts/ci-windows.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build/packages
mkdir -p "$out"

echo "=== package: Debian"
cmake --preset release -DBOOTLOAD_PACKAGE=ON >/dev/null
cmake --build build -j 2 --target bootload bootload-sim bootload-gui packaging_files
(cd build && cpack -G DEB -B "$out" >/dev/null)

echo "=== package: Windows"
cmake --preset windows >/dev/null
windows_programs=(bootload bootload-sim)
if cmake --build build-windows --target help | grep -c '^bootload-gui:' >/dev/null; then
    windows_programs+=(bootload-gui)
fi
cmake --build build-windows -j 2 --target "${windows_programs[@]}"
(cd build-windows && cpack -G ZIP -B "$out" >/dev/null)

rm -rf "$out/_CPack_Packages"
ls -l "$out"/*.deb "$out"/*.zip

echo "=== package: Ansible collection"
# bootload-fleet-<version>.tar.gz: the collection bootload.fleet (ansible/), for
# ansible-galaxy collection install on the machine that runs the plays.
ansible-galaxy collection build ansible/ansible_collections/bootload/fleet --output-path "$out" --force >/dev/null
ls -l "$out"/bootload-fleet-*.tar.gz
