#!/usr/bin/env bash
# The fiber switch moves the stack pointer and returns on another stack, so
# its object must not be marked as keeping a shadow stack (SHSTK): a loader
# that enforces shadow stacks for a program built only of marked objects
# would stop a paced fleet at its first switch. Indirect-branch tracking
# (IBT) stays on. The other objects of the library keep both marks.
#   cet_test.sh FIBER_OBJECT OTHER_OBJECT
set -euo pipefail
fiber=$1
other=$2
command -v readelf >/dev/null || { echo "readelf not found: skipped"; exit 77; }
marks() { readelf -n "$1" | sed -n 's/.*x86 feature: *//p'; }
echo "$fiber: $(marks "$fiber")"
echo "$other: $(marks "$other")"
if ! marks "$other" | grep -q SHSTK; then
    echo "the compiler marks no object as keeping a shadow stack here: nothing to check"
    exit 77
fi
if marks "$fiber" | grep -q SHSTK; then
    echo "$fiber is marked as keeping a shadow stack, which its switch does not" >&2
    exit 1
fi
marks "$fiber" | grep -q IBT || { echo "$fiber lost its indirect-branch tracking mark" >&2; exit 1; }
echo "the fiber switch's object keeps IBT and claims no shadow stack"
