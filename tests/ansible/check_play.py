"""Checks what the example playbook reported on the two simulated sites of
tests/ansible/run.sh, and prints each site's summary.
  check_play.py check|update|again REPORT.json PLAY-OUTPUT
REPORT.json is the playbook's report (its variable "report"), PLAY-OUTPUT what
ansible-playbook printed. The north site's three controllers all answer; the
south site's 127.0.2.4 is silent."""

import json
import re
import sys

NORTH = ["127.0.1.2", "127.0.1.3", "127.0.1.4"]
SOUTH_OK = ["127.0.2.2", "127.0.2.3"]
SILENT = "127.0.2.4"
SILENT_FAILURE = "failed: 127.0.2.4 (version: no answer from 127.0.2.4:6234 after 1 sending"


def check(cond, what):
    if not cond:
        raise SystemExit("check_play: " + what)


def recap(output):
    """{host: {"ok": N, "changed": N, "failed": N, ...}} from the PLAY RECAP."""
    hosts = {}
    for m in re.finditer(r"^(site-\w+)\s+:\s+(.*)$", output, re.M):
        hosts[m.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
    return hosts


def main():
    mode, report_path, output_path = sys.argv[1:4]
    with open(report_path, encoding="utf-8") as f:
        report = json.load(f)
    with open(output_path, encoding="utf-8") as f:
        output = f.read()
    check(sorted(report) == ["site-north", "site-south"], "sites in the report: %s" % sorted(report))
    north, south = report["site-north"], report["site-south"]

    crcs = {(s["firmware"]["crc"], s["firmware"]["crc2"]) for s in (north, south)}
    check(len(crcs) == 1 and all(s["firmware"]["hex_ok"] for s in (north, south)), "firmware %s" % crcs)
    check("every site holds the firmware with CRC %d/%d" % crcs.pop() in output, "no CRC check in the output")

    if north["scan"]:
        check(north["scan"]["addresses"] == NORTH, "north scan found %s" % north["scan"]["addresses"])
        check(south["scan"]["addresses"] == SOUTH_OK, "south scan found %s" % south["scan"]["addresses"])
        print("scan: north %s; south %s" % (north["scan"]["msg"], south["scan"]["msg"]))

    n, s = north["update"], south["update"]
    check(not n.get("failed") and n["changed"] == (mode != "again") and n["failed_controllers"] == [],
          "north: %s" % n["msg"])
    check(s["changed"] == (mode != "again"), "south changed: %s" % s["msg"])
    check(s.get("failed") and s["failed_controllers"] == [SILENT], "south: %s" % s["msg"])
    check(SILENT_FAILURE in s["msg"], "south does not name the silent controller and why: %s" % s["msg"])
    if mode == "check":
        check(n["would_update"] == NORTH and s["would_update"] == SOUTH_OK, "would_update")
        check(n["msg"] == "3 of 3 controllers would be updated", "north: %s" % n["msg"])
        check(s["msg"].startswith("2 of 3 controllers would be updated; "), "south: %s" % s["msg"])
    elif mode == "again":
        check(n["current"] == NORTH and s["current"] == SOUTH_OK, "current")
        check(n["msg"] == "3 of 3 controllers updated (3 already current)", "north: %s" % n["msg"])
        check(s["msg"].startswith("2 of 3 controllers updated (2 already current); "), "south: %s" % s["msg"])
    else:
        check(n["succeeded"] == NORTH and s["succeeded"] == SOUTH_OK, "succeeded")
        check(n["msg"] == "3 of 3 controllers updated", "north: %s" % n["msg"])
        check(s["msg"].startswith("2 of 3 controllers updated; "), "south: %s" % s["msg"])
        check("would_update" not in n, "a real update returned would_update")
        check([c["version"] for c in n["controllers"]] == ["1.2"] * 3, "north's versions")
    if mode != "check":
        # The history on each site's host names the file as each controller's last good firmware.
        for site, ok in ((north, NORTH), (south, SOUTH_OK)):
            held = sorted((h["controller"], h["file"]) for h in site["holds"])
            check(held == [(a, site["firmware"]["file"]) for a in ok], "holds %s" % held)

    lines = [north["summary"], south["summary"]]
    check(lines == ["site-north: " + n["msg"], "site-south: " + s["msg"]], "summary %s" % lines)
    for line in lines:
        check('"%s"' % line in output, "the play did not print %r" % line)
    hosts = recap(output)
    check(hosts["site-north"]["failed"] == 0 and hosts["site-south"]["failed"] == 1, "recap %s" % hosts)
    print("%s:" % mode)
    for line in lines:
        print("  " + line)


if __name__ == "__main__":
    main()
