#!/usr/bin/env bash
# Installs what building, running and testing bootload needs on Debian 12.
# Usage: scripts/setup.sh        (all of it)
#        scripts/setup.sh core   (what the builds without the window need:
#                                 compilers, CMake, Ninja, the libraries)
#        scripts/setup.sh rest   (the rest: Qt, a display for the window's
#                                 tests, fonts, the tools the tests run, Ansible)
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
part=${1:-all}
case "$part" in all | core | rest) ;; *) echo "setup.sh: all, core or rest, not \"$part\"" >&2; exit 2 ;; esac
$SUDO apt-get update -qq
if [ "$part" != rest ]; then
  $SUDO apt-get install -y -qq --no-install-recommends \
    g++ clang libclang-rt-14-dev clang-format clang-tidy cmake ninja-build pkg-config dpkg-dev \
    libcli11-dev libfmt-dev nlohmann-json3-dev libsqlite3-dev libgtest-dev libgmock-dev >/dev/null
fi
if [ "$part" != core ]; then
  $SUDO apt-get install -y -qq --no-install-recommends \
    qt6-base-dev qt6-base-dev-tools libqt6test6 libgl-dev \
    xvfb xauth fonts-noto-cjk fonts-dejavu-core fonts-dejavu-extra \
    srecord python3 procps time bash-completion iproute2 >/dev/null
  # The Ansible collection (ansible/) and its tests: ansible-playbook, ansible-doc, ansible-galaxy.
  $SUDO apt-get install -y -qq --no-install-recommends ansible-core >/dev/null
fi
