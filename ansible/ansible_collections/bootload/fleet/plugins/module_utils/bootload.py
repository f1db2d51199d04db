# Runs the installed bootload on the managed host and reads its JSON Lines
# (bootload --json): shared by the modules of bootload.fleet.

import json
import os
import re
import subprocess

# The options of every module.
COMMON_ARGS = dict(
    executable=dict(type="str", default="bootload"),
)

# The options of the modules that talk to controllers.
NETWORK_ARGS = dict(
    parallel=dict(type="int"),
    fast=dict(type="bool", default=False),
    bind=dict(type="str"),
)

# Exit status of bootload.
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2
EXIT_BIND = 3


def executable_path(module):
    """The bootload program: a path as given, or a name looked up in PATH."""
    exe = module.params["executable"]
    if os.sep not in exe:
        return module.get_bin_path(exe, required=True)
    path = os.path.expanduser(exe)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        module.fail_json(msg="%s is not an executable file" % exe)
    return path


def word(module, option, value):
    """A value that goes on bootload's command line after an option: one word
    that cannot be taken for an option itself."""
    if not value or value.startswith("-") or any(c.isspace() for c in value):
        module.fail_json(msg="%s: %r is not an address or a range" % (option, value))
    return value


def file_argument(path):
    """A file name that cannot be taken for an option."""
    return "./" + path if path.startswith("-") else path


def network_options(module):
    """bootload's global options for --parallel, --fast and --bind."""
    p = module.params
    args = []
    if p["parallel"] is not None:
        args += ["--parallel", str(p["parallel"])]
    if p["fast"]:
        args.append("--fast")
    if p["bind"]:
        args += ["--bind", word(module, "bind", p["bind"])]
    return args


def parse_json_lines(text):
    """The JSON objects of bootload's standard output, one a line; anything
    else on it is left out."""
    events = []
    for line in text.splitlines():
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            obj = json.loads(line)
        except ValueError:
            continue
        if isinstance(obj, dict):
            events.append(obj)
    return events


class BootloadRun(object):
    """One run of bootload: its command line, exit status, events and
    standard error."""

    def __init__(self, cmd, rc, stdout, stderr):
        self.cmd = cmd
        self.rc = rc
        self.events = parse_json_lines(stdout)
        self.stderr = stderr

    def summary(self):
        """The last summary event, or None when bootload wrote none."""
        for event in reversed(self.events):
            if event.get("event") == "summary":
                return event
        return None

    def steps(self, step=None):
        return [e for e in self.events if e.get("event") == "step" and (step is None or e.get("step") == step)]

    def problem(self):
        """What bootload said went wrong: its standard error, else the reason
        of a failed step without a controller (the firmware file's load), else
        its exit status."""
        said = [line for line in self.stderr.splitlines() if line.strip()]
        if said:
            return "; ".join(said)
        for e in self.steps():
            if e.get("controller") is None and not e.get("ok", True) and e.get("reason"):
                return e["reason"]
        return "bootload exited with status %d" % self.rc

    def result(self):
        """The fields every module returns about the run."""
        return dict(cmd=self.cmd, rc=self.rc, stderr=self.stderr)


def run_bootload(module, args):
    """Runs bootload with args (its path first) and reads what it wrote, to
    its end. Not module.run_command: its loop stops reading when the program
    ends right after a second without output (ansible-core 2.14), and bootload
    writes its summary just so, after a scan's 2 s wait, which was then lost."""
    try:
        done = subprocess.run(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              check=False)
    except OSError as e:
        module.fail_json(msg="%s: %s" % (args[0], e), cmd=args)
    out = done.stdout.decode("utf-8", errors="replace")
    err = done.stderr.decode("utf-8", errors="replace")
    return BootloadRun(args, done.returncode, out, err)


# A version step's line as the window writes it, "版本 Version:1.2-成功 Successful".
_VERSION_IN_TEXT = re.compile(r"Version:([0-9]+\.[0-9]+)-")


def controllers_with_versions(run):
    """The summary's objects, each with its bootloader version: the summary's
    own when bootload writes it there, else the one its version step read."""
    summary = run.summary() or {}
    read = {}
    for e in run.steps("version"):
        m = _VERSION_IN_TEXT.search(e.get("text") or "")
        if e.get("ok") and m:
            read[e.get("controller")] = m.group(1)
    controllers = []
    for c in summary.get("controllers") or []:
        c = dict(c)
        if c.get("version") in (None, "", "-"):
            c["version"] = read.get(c.get("address"))
        controllers.append(c)
    return controllers


def failure_list(controllers):
    """'127.0.0.3 (version: no answer ...), ...' for the controllers that failed."""
    parts = []
    for c in controllers:
        if c.get("ok"):
            continue
        how = ": ".join(x for x in (c.get("step"), c.get("reason")) if x)
        parts.append("%s (%s)" % (c.get("address"), how) if how else str(c.get("address")))
    return ", ".join(parts)
