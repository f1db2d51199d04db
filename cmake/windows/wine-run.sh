#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly: ctest starts every cross-built
# test through this. The prefix (WINEPREFIX, by default in ~/.cache) is made on
# first use; its server stays up between the test programs, and its background
# services are started here with their output sent away, since they would
# otherwise hold the test's output pipe open after the test has ended.
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/bootload/wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -z "${BOOTLOAD_WINE_STARTED:-}" ]; then  # scripts/test-windows.sh starts it once for all
    mkdir -p "$(dirname "$WINEPREFIX")"
    wineserver -p30 >/dev/null 2>&1
    wine wineboot >/dev/null 2>&1
fi
exec wine "$@"
