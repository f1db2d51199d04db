#!/usr/bin/env bash
# Drives bootload's bash completion as bash does on TAB (COMP_WORDS, COMP_CWORD)
# through the function that "complete -p bootload" names, and compares what it
# offers with what it should, in a folder of sample files.
#
#   completion_test.sh FILE        the completion script FILE, with the
#                                  bootload found first on PATH
#   completion_test.sh --installed what bash-completion loads for bootload
#                                  (the installed package)
# Exit status 77: bash-completion is not installed (the test is skipped).
set -uo pipefail

framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
    echo "SKIP: $framework is missing (Debian: bash-completion)"
    exit 77
fi
# bash_completion is written for interactive shells, not for set -e/-u.
set +u
# shellcheck source=/dev/null
source "$framework"
if [ "${1:-}" = --installed ]; then
    __load_completion bootload || {
        echo "FAILED: bash-completion finds no completion for bootload"
        exit 1
    }
else
    # shellcheck source=/dev/null
    source "$1"
fi

registered=$(complete -p bootload 2>/dev/null) || {
    echo "FAILED: complete -p bootload: no completion is registered"
    exit 1
}
func=$(sed -n 's/.* -F \([^ ]*\) .*/\1/p' <<<"$registered")
[ -n "$func" ] || {
    echo "FAILED: no completion function in: $registered"
    exit 1
}
echo "registered: $registered"

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
cd "$sandbox" || exit 1
mkdir firmware
touch app.hex BOOT.HEX notes.txt hosts.list

# complete LINE: what TAB offers at the end of "bootload LINE", sorted, on
# one line. The words are split as bash splits them (at blanks and at "=",
# COMP_WORDBREAKS), the last one being the word under completion.
complete_line() {
    local -a typed
    read -r -a typed <<<"$1"
    [[ $1 == *' ' || -z $1 ]] && typed+=("")
    COMP_WORDS=(bootload)
    local word
    for word in "${typed[@]}"; do
        if [[ $word =~ ^(-[^=]*)=(.*)$ ]]; then
            COMP_WORDS+=("${BASH_REMATCH[1]}" "=" "${BASH_REMATCH[2]}")
        else
            COMP_WORDS+=("$word")
        fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="bootload $1"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$func" bootload "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | xargs echo
}

# Every option "bootload --help" lists, as the operator reads them there.
help_options=$(bootload --help | grep -oE '^ +(-[a-z],)?--[a-z][a-z-]*' | sed 's/.*--/--/' | sort | xargs echo)
verbs=$(printf '%s\n' info version erase run write verify check update scan history | sort | xargs echo)
hex_files="BOOT.HEX app.hex firmware"
all_files="BOOT.HEX app.hex firmware hosts.list notes.txt"

failures=0
# check LINE EXPECTED
check() {
    local got
    got=$(complete_line "$1")
    if [ "$got" = "$2" ]; then
        echo "ok: bootload $1|"
    else
        echo "FAILED: bootload $1|"
        echo "  expected: $2"
        echo "  offered:  $got"
        failures=$((failures + 1))
    fi
}

check '' "$verbs"
check 'up' "update"
check 'v' "verify version"
check '-' "$help_options"
check '--' "$help_options"
check '--h' "--help --history --hosts --hosts-out"
check '--ip 127.0.0.2 ' "$verbs"
check '--ip 127.0.0.2 --retries 3 --json ' "$verbs"
check 'update -' "$help_options"
for verb in info write verify update; do
    check "$verb " "$hex_files"
    check "--ip 127.0.0.2 --parallel 4 $verb " "$hex_files"
    check "$verb a" "app.hex"
done
check 'update app.hex ' ""
check 'version ' ""
check 'erase ' ""
check 'run ' ""
for option in --hosts --log --failed --hosts-out --history; do
    check "$option " "$all_files"
    check "$option n" "notes.txt"
    check "--ip 127.0.0.2 update app.hex $option h" "hosts.list"
done
check '--log=n' "notes.txt"
check '--ip 127.0.0.2 --hosts-out=' "$all_files"
for option in --port --local-port --parallel --rate --retries --since; do
    check "$option " ""
done

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "bash completion for bootload: all cases pass"
