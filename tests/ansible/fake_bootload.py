#!/usr/bin/env python3
"""Stands in for bootload in the modules' tests: appends its arguments to the
file BOOTLOAD_FAKE_CALLS (one JSON list a line) and answers each verb with a
recording from tests/ansible/recorded/: BOOTLOAD_FAKE_REPLIES is a JSON object
from verb to recording name. It prints the recording's standard output and
error and exits with its status."""

import json
import os
import sys

VERBS = ("info", "version", "erase", "run", "write", "verify", "check", "update", "scan", "history")


def main():
    sys.stdout.reconfigure(encoding="utf-8")
    args = sys.argv[1:]
    with open(os.environ["BOOTLOAD_FAKE_CALLS"], "a", encoding="utf-8") as calls:
        calls.write(json.dumps(args) + "\n")
    verb = next((a for a in args if a in VERBS), None)
    replies = json.loads(os.environ["BOOTLOAD_FAKE_REPLIES"])
    if verb not in replies:
        sys.stderr.write("fake bootload: no recording for %r\n" % verb)
        return 2
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "recorded")
    with open(os.path.join(folder, replies[verb] + ".json"), encoding="utf-8") as f:
        recording = json.load(f)
    for line in recording["stdout"]:
        sys.stdout.write(line + "\n")
    sys.stderr.write(recording["stderr"])
    return recording["rc"]


if __name__ == "__main__":
    sys.exit(main())
