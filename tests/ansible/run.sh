#!/usr/bin/env bash
# The Ansible collection bootload.fleet (ansible/): its modules in-process
# against a fake bootload, ansible-doc for each module, its tarball installed,
# and the example playbook end to end on two sites of this machine (the local
# connection), each with its own bootload-sim fleet on its own loopback
# addresses, the south site with a silent controller: with another firmware
# file on the south site (the play stops before any controller is asked), in
# check mode (nothing but version requests reach the controllers), then for
# real (the north site fully updated, the south one failing on the silent
# controller, named; every other flash equal to the file's image), and for
# real again (nothing changed: every controller already current).
# Needs ansible-core (scripts/setup.sh) and build/bin from the release preset;
# sends only to 127.0.0.0/8. Beside other work, run it inside tools/netns-run.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
bin=$root/build/bin
hex=$root/firmware/samples/app.hex
collection=$root/ansible/ansible_collections/bootload/fleet
# flash_image, fail, show and start_sim (also sets a UTF-8 locale, which Ansible needs).
. scripts/wine-common.sh

for p in bootload bootload-sim; do [ -x "$bin/$p" ] || fail "$bin/$p is missing: build the release preset first"; done
command -v ansible-playbook >/dev/null || fail "ansible-playbook is missing: apt-get install ansible-core"
# The Python that runs Ansible's own programs has its libraries.
read -r -a python <<<"$(sed -n '1s/^#! *//p' "$(command -v ansible-playbook)")"

work=$(mktemp -d)
sims=()
cleanup() {
    local pid
    for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${sims[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# bootload records its runs in the history under XDG_STATE_HOME: the run's own, not the user's.
export XDG_STATE_HOME=$work/state
export ANSIBLE_COLLECTIONS_PATH=$root/ansible ANSIBLE_LOCAL_TEMP=$work/ansible-local \
    ANSIBLE_REMOTE_TMP=$work/ansible-remote ANSIBLE_NOCOLOR=1

echo "=== ansible: the modules in-process"
"${python[@]}" -m unittest discover -s tests/ansible -p 'test_*.py'

echo "=== ansible: ansible-doc"
for m in update scan info history; do
    ansible-doc "bootload.fleet.$m" >"$work/doc-$m.txt" 2>&1 || { show "$work/doc-$m.txt"; fail "ansible-doc bootload.fleet.$m"; }
    for part in "BOOTLOAD.FLEET.${m^^}" "OPTIONS" "ATTRIBUTES" "EXAMPLES" "RETURN VALUES"; do
        grep -q "$part" "$work/doc-$m.txt" || { show "$work/doc-$m.txt"; fail "ansible-doc bootload.fleet.$m shows no $part"; }
    done
    echo "ansible-doc bootload.fleet.$m: options, attributes, examples and return values"
done

echo "=== ansible: the collection's tarball"
ansible-galaxy collection build "$collection" --output-path "$work" >"$work/build.log" 2>&1 ||
    { show "$work/build.log"; fail "ansible-galaxy collection build"; }
ansible-galaxy collection install "$work"/bootload-fleet-*.tar.gz -p "$work/installed" >"$work/install.log" 2>&1 ||
    { show "$work/install.log"; fail "ansible-galaxy collection install"; }
modules=$(ANSIBLE_COLLECTIONS_PATH=$work/installed ansible-doc -l bootload.fleet | cut -d' ' -f1 | sort | xargs)
[ "$modules" = "bootload.fleet.history bootload.fleet.info bootload.fleet.scan bootload.fleet.update" ] ||
    fail "the installed tarball offers: $modules"
for f in README.md playbooks/sites.yml examples/inventory.yml; do
    [ -f "$work/installed/ansible_collections/bootload/fleet/$f" ] || fail "the tarball has no $f"
done
echo "$(basename "$work"/bootload-fleet-*.tar.gz): installs, with $modules"

echo "=== ansible: the example playbook on two simulated sites"
# site NAME FIRST SIM-OPTIONS...: a site's fleet of three controllers from FIRST.
site() {
    local name=$1 first=$2
    shift 2
    local started=0
    start_sim "$work/$name.out" "$work/$name.log" \
        "$bin/bootload-sim" --bind "$first" --controllers 3 --log --flash-dump "$work/$name.bin" "$@" || started=$?
    sims+=("$sim_pid")
    [ "$started" = 0 ] || { show "$work/$name.log"; fail "bootload-sim of $name did not start"; }
}
site north 127.0.1.2
site south 127.0.2.2 --silent 127.0.2.4

extra=()
if "$bin/bootload" scan --help 2>&1 | grep -qw scan; then
    echo "the scan task runs: $bin/bootload has the scan verb"
else
    echo "the scan task is skipped: $bin/bootload has no scan verb yet (bootload scan --help does not know it)"
    extra=(-e bootload_scan=false)
fi

# playbook OUT [ansible-playbook options]: the example playbook on the example
# inventory with build/bin's bootload, its output in OUT; its exit status.
playbook() {
    local out=$1 rc=0
    shift
    ansible-playbook -i "$collection/examples/inventory.yml" bootload.fleet.sites \
        -e "bootload_executable=$bin/bootload" "${extra[@]}" "$@" >"$out" 2>&1 || rc=$?
    return "$rc"
}

# play MODE [ansible-playbook options]: the play with the sample firmware; its
# output in $work/MODE.out, its report in $work/MODE-report.json. The failed
# site makes it exit 2.
play() {
    local mode=$1 rc=0
    shift
    playbook "$work/$mode.out" -e "firmware=$hex" -e "report=$work/$mode-report.json" "$@" || rc=$?
    [ "$rc" = 2 ] || { show "$work/$mode.out"; fail "$mode: ansible-playbook exited with $rc, not 2"; }
    "${python[@]}" tests/ansible/check_play.py "$mode" "$work/$mode-report.json" "$work/$mode.out" ||
        { show "$work/$mode.out"; fail "$mode: the play's results"; }
}

# Another firmware on the south site: the play stops before any controller is asked.
cat >"$work/firmware.yml" <<EOF
sites:
  hosts:
    site-north: {firmware: $hex}
    site-south: {firmware: $root/firmware/samples/blink.hex}
EOF
rc=0
playbook "$work/differ.out" -i "$work/firmware.yml" || rc=$?
if [ "$rc" != 2 ] || ! grep -q "the sites' firmware files differ" "$work/differ.out"; then
    show "$work/differ.out"
    fail "different firmware: ansible-playbook exited with $rc"
fi
grep -q 'TASK \[Update' "$work/differ.out" && { show "$work/differ.out"; fail "different firmware: the play went on"; }
grep -q ' rx ' "$work/north.log" "$work/south.log" && fail "different firmware: a controller was asked"
echo "different firmware: $(grep -o "the sites' firmware files differ.*" "$work/differ.out" | tr -d '"')"

play check --check
# Check mode changes nothing: the simulators were asked for their version and
# about ranges of their flash, nothing else (no erase, program or run).
for s in north south; do
    if grep ' rx ' "$work/$s.log" | grep -qv -e 'cmd=1 ' -e 'cmd=4 '; then
        show "$work/$s.log"
        fail "check mode sent more than version and verify requests to $s"
    fi
done
echo "check mode: the controllers answered version and verify requests only"

play update
# The same play again: every controller that was updated holds the file now
# and is only started; no site's update changes anything.
play again

for pid in "${sims[@]}"; do kill "$pid"; done
for pid in "${sims[@]}"; do wait "$pid" || true; done
sims=()
flash_image "$hex" "$work/image.bin"
for a in 127.0.1.2 127.0.1.3 127.0.1.4 127.0.2.2 127.0.2.3; do
    s=north
    [ "${a%.*}" = 127.0.2 ] && s=south
    cmp -s "$work/$s.bin.$a" "$work/image.bin" || fail "$a: the flash differs from the file's image"
done
[ "$(tr -d '\377' <"$work/south.bin.127.0.2.4" | wc -c)" = 0 ] || fail "127.0.2.4 (silent): its flash was written"
echo "flashes: the five updated controllers hold the file's image, the silent one is untouched"
