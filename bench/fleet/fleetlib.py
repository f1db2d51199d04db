"""Simulated fleets for the fleet benchmark and the retries statistic: N
controllers on consecutive loopback addresses, each with its own flash dump,
and `bootload` timed as a whole process with its CPU time."""

import os
import resource
import subprocess
import time


def addresses(base, n):
    """base '127.0.6.' -> ['127.0.6.1', ... '127.0.6.N'] (at most 254)."""
    if n > 254:
        raise SystemExit(f"{n} controllers do not fit into {base}1..254")
    return [f"{base}{i}" for i in range(1, n + 1)]


def dump_path(out, address):
    return os.path.join(out, f"flash-{address}.bin")


class Fleet:
    """bootload-sim as N controllers: one process with --controllers where the
    simulator offers it, else one process per controller."""

    def __init__(self, sim_bin, base, n, out, extra=(), seed=1):
        self.hosts = addresses(base, n)
        self.procs = []
        self.out = out
        help_text = subprocess.run([sim_bin, "--help"], capture_output=True, text=True).stdout
        if "--controllers" in help_text:
            argv = [sim_bin, "--bind", self.hosts[0], "--port", "6234", "--controllers", str(n),
                    "--flash-dump", os.path.join(out, "flash.bin"), "--seed", str(seed), *extra]
            self._start(argv)
        else:
            for i, h in enumerate(self.hosts):
                self._start([sim_bin, "--bind", h, "--port", "6234", "--flash-dump", dump_path(out, h),
                             "--seed", str(seed + i), *extra])

    def _start(self, argv):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = p.stdout.readline()
        if not line.startswith("listening on"):
            p.kill()
            raise SystemExit(f"bootload-sim did not start: {line!r}")
        self.procs.append(p)

    def stop(self):
        """Stops the simulator(s); their flash dumps are written on the way out."""
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait(timeout=60)
        self.procs = []

    def dump(self, address):
        """The flash dump of one controller (after stop)."""
        if os.path.exists(dump_path(self.out, address)):
            return dump_path(self.out, address)
        # One simulator for the fleet: FILE for a single controller, else FILE.ADDR.
        name = os.path.join(self.out, "flash.bin")
        if len(self.hosts) > 1:
            name += "." + address
        if os.path.exists(name):
            return name
        raise SystemExit(f"no flash dump for {address} in {self.out}")


def write_hosts(path, hosts):
    with open(path, "w") as f:
        f.write("".join(h + "\n" for h in hosts))
    return path


def timed(argv):
    """Runs argv; returns (exit status, wall seconds, CPU seconds, stdout)."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    return p.returncode, wall, usage.ru_utime + usage.ru_stime, out


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime
