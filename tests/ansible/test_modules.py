"""The modules of bootload.fleet in-process: the command lines they build from
their arguments, the arguments they refuse, and the results they shape from
bootload's JSON (fake_bootload.py answers with the recordings in recorded/).
Run with the Python that has Ansible (tests/ansible/run.sh)."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTIONS = os.path.join(HERE, "..", "..", "ansible")
sys.path.insert(0, COLLECTIONS)

from ansible.module_utils import basic  # noqa: E402
from ansible.module_utils.common.text.converters import to_bytes  # noqa: E402
from ansible_collections.bootload.fleet.plugins.modules import history, info, scan, update  # noqa: E402

FAKE = os.path.join(HERE, "fake_bootload.py")
FW = "/srv/firmware/app.hex"
SILENT_REASON = "no answer from 127.0.2.4:6234 after 1 sending (2.0 s)"


class Exited(Exception):
    pass


class Failed(Exception):
    pass


def _exit_json(module, **result):
    raise Exited(result)


def _fail_json(module, **result):
    raise Failed(result)


class Outcome(object):
    def __init__(self, failed, result, calls):
        self.failed = failed
        self.result = result
        self.calls = calls  # bootload's argument lists, in order


def run_module(module, args, replies=None, check_mode=False):
    """Runs module.main() with args, bootload being the fake answering each
    verb with the recording named in replies."""
    args = dict(args)
    args.setdefault("executable", FAKE)
    if check_mode:
        args["_ansible_check_mode"] = True
    with tempfile.TemporaryDirectory() as tmp:
        calls_file = os.path.join(tmp, "calls")
        open(calls_file, "w").close()
        env = {"BOOTLOAD_FAKE_CALLS": calls_file, "BOOTLOAD_FAKE_REPLIES": json.dumps(replies or {})}
        basic._ANSIBLE_ARGS = to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args}))
        with mock.patch.object(basic.AnsibleModule, "exit_json", _exit_json), \
                mock.patch.object(basic.AnsibleModule, "fail_json", _fail_json), \
                mock.patch.dict(os.environ, env):
            try:
                module.main()
                raise AssertionError("the module neither exited nor failed")
            except Exited as e:
                failed, result = False, e.args[0]
            except Failed as e:
                failed, result = True, e.args[0]
        with open(calls_file, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
    return Outcome(failed, result, calls)


class UpdateTest(unittest.TestCase):
    def test_command_lines(self):
        cases = [
            ({"controllers": ["127.0.2.2", "127.0.2.3"], "firmware": FW},
             ["--json", "--ip", "127.0.2.2", "--ip", "127.0.2.3", "--retries", "0", "--skip-current", "update", FW]),
            ({"hosts_file": "/etc/bootload/hosts.txt", "firmware": FW, "retries": 2, "parallel": 8, "fast": True,
              "bind": "127.0.0.1", "skip_current": False},
             ["--json", "--hosts", "/etc/bootload/hosts.txt", "--parallel", "8", "--fast", "--bind", "127.0.0.1",
              "--retries", "2", "update", FW]),
            # A file whose name begins with "-" is not taken for an option.
            ({"controllers": ["site-a-plc1"], "firmware": "-new.hex"},
             ["--json", "--ip", "site-a-plc1", "--retries", "0", "--skip-current", "update", "./-new.hex"]),
        ]
        for args, argv in cases:
            with self.subTest(args=args):
                out = run_module(update, args, {"update": "update-ok"})
                self.assertFalse(out.failed, out.result.get("msg"))
                self.assertEqual(out.calls, [argv])
                self.assertEqual(out.result["cmd"], [FAKE] + argv)

    def test_refused_arguments(self):
        cases = [
            ({"controllers": ["127.0.2.2"], "hosts_file": "/h.txt", "firmware": FW}, "mutually exclusive"),
            ({"firmware": FW}, "one of the following is required"),
            ({"controllers": [], "firmware": FW}, "controllers is empty"),
            ({"controllers": ["127.0.2.2"]}, "firmware"),
            ({"controllers": ["--local-port"], "firmware": FW}, "'--local-port' is not an address"),
            ({"controllers": ["127.0.2.2 127.0.2.3"], "firmware": FW}, "is not an address"),
            ({"controllers": ["127.0.2.2"], "firmware": FW, "bind": "-0"}, "'-0' is not an address"),
            ({"controllers": ["127.0.2.2"], "firmware": FW, "executable": "/nonexistent/bootload"},
             "/nonexistent/bootload is not an executable file"),
            ({"controllers": ["127.0.2.2"], "firmware": FW, "executable": "bootload-that-is-not-installed"},
             "bootload-that-is-not-installed"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                out = run_module(update, args, {"update": "update-ok"})
                self.assertTrue(out.failed)
                self.assertIn(text, out.result["msg"])
                self.assertEqual(out.calls, [], "bootload ran although the arguments were refused")

    def test_results(self):
        cases = [
            # recording, failed, changed, succeeded, failed_controllers, text in msg
            ("update-ok", False, True, ["127.0.2.2", "127.0.2.3"], [], "2 of 2 controllers updated"),
            # One held the file already and was only started; the other was written.
            ("update-current", False, True, ["127.0.2.2", "127.0.2.3"], [],
             "2 of 2 controllers updated (1 already current)"),
            ("update-silent", True, True, ["127.0.2.2"], ["127.0.2.4"],
             "1 of 2 controllers updated; failed: 127.0.2.4 (version: %s)" % SILENT_REASON),
            # The file cannot be read: nothing was erased or written.
            ("update-missing", True, False, [], ["127.0.2.2", "127.0.2.3"], "/tmp/missing.hex: no such file"),
            ("update-bind", True, False, [], ["127.0.2.2"], "Could not bind socket"),
            ("update-interrupted", True, True, [], ["127.0.2.2", "127.0.2.3"],
             "interrupted: 0 of 2 controllers updated; failed: 127.0.2.2 (write: interrupted during write)"),
        ]
        for recording, failed, changed, succeeded, failed_controllers, text in cases:
            with self.subTest(recording=recording):
                out = run_module(update, {"controllers": ["127.0.2.2"], "firmware": FW}, {"update": recording})
                r = out.result
                self.assertEqual(out.failed, failed)
                self.assertEqual(r["changed"], changed)
                self.assertEqual(r["succeeded"], succeeded)
                self.assertEqual(r["failed_controllers"], failed_controllers)
                self.assertIn(text, r["msg"])
                self.assertEqual([c["address"] for c in r["controllers"]], succeeded + failed_controllers)
                self.assertNotIn("would_update", r)

    def test_controllers_keep_the_summary_and_gain_the_version(self):
        r = run_module(update, {"controllers": ["127.0.2.2"], "firmware": FW}, {"update": "update-silent"}).result
        self.assertEqual(r["controllers"][0]["version"], "1.2")  # from its version step
        self.assertIsNone(r["controllers"][1]["version"])  # never answered
        self.assertEqual(r["controllers"][1]["reason"], SILENT_REASON)
        self.assertFalse(r["interrupted"])
        r = run_module(update, {"controllers": ["127.0.2.2"], "firmware": FW}, {"update": "update-interrupted"}).result
        self.assertTrue(r["interrupted"])
        self.assertEqual([c["version"] for c in r["controllers"]], ["1.2", "1.3"])  # the summary's own
        self.assertEqual([(c["resent"], c["attempts"]) for c in r["controllers"]], [(0, 1), (0, 1)])
        self.assertEqual(r["rc"], 130)

    def test_changed_only_when_a_controller_was_erased_or_written(self):
        r = run_module(update, {"controllers": ["127.0.2.2"], "firmware": FW}, {"update": "update-current"}).result
        self.assertEqual(r["current"], ["127.0.2.2"])
        self.assertTrue(r["changed"])  # 127.0.2.3 was written
        # bootload's own word for each controller decides: none was changed.
        unchanged = [dict(c, changed=False) for c in r["controllers"]]
        self.assertFalse(update.changed_flash(None, unchanged))

    def test_check_mode_asks_whether_each_holds_the_file(self):
        args = {"controllers": ["127.0.2.2", "127.0.2.3", "127.0.2.4"], "firmware": FW}
        out = run_module(update, args, {"info": "info-app", "check": "check-mixed"}, check_mode=True)
        ips = ["--ip", "127.0.2.2", "--ip", "127.0.2.3", "--ip", "127.0.2.4"]
        self.assertEqual(out.calls, [["--json", "info", FW], ["--json"] + ips + ["check", FW]])
        r = out.result
        self.assertTrue(out.failed)  # the silent one
        self.assertEqual(r["current"], ["127.0.2.2"])
        self.assertEqual(r["would_update"], ["127.0.2.3"])
        self.assertEqual(r["failed_controllers"], ["127.0.2.4"])
        self.assertTrue(r["changed"])
        self.assertEqual(r["msg"], "1 of 3 controllers would be updated (1 already current); failed: 127.0.2.4 "
                         "(version: %s)" % SILENT_REASON)

    def test_check_mode_without_skip_current_asks_only_for_versions(self):
        args = {"controllers": ["127.0.2.2", "127.0.2.3", "127.0.2.4"], "firmware": FW, "retries": 2, "fast": True,
                "skip_current": False}
        replies = {"info": "info-app", "version": "version-silent", "update": "update-ok"}
        out = run_module(update, args, replies, check_mode=True)
        ips = ["--ip", "127.0.2.2", "--ip", "127.0.2.3", "--ip", "127.0.2.4"]
        self.assertEqual(out.calls, [["--json", "info", FW], ["--json"] + ips + ["--fast", "version"]])
        r = out.result
        self.assertTrue(out.failed)
        self.assertTrue(r["changed"])
        self.assertEqual(r["would_update"], ["127.0.2.2", "127.0.2.3"])
        self.assertEqual(r["failed_controllers"], ["127.0.2.4"])
        self.assertEqual(r["msg"], "2 of 3 controllers would be updated; failed: 127.0.2.4 (version: %s)"
                         % SILENT_REASON)
        self.assertEqual([c["version"] for c in r["controllers"]], ["1.2", "1.2", None])

        out = run_module(update, args, dict(replies, version="version-ok"), check_mode=True)
        self.assertFalse(out.failed)
        self.assertEqual(out.result["would_update"], ["127.0.2.2", "127.0.2.3"])
        self.assertEqual(out.result["msg"], "2 of 2 controllers would be updated")

    def test_check_mode_with_an_unreadable_file_asks_no_controller(self):
        out = run_module(update, {"controllers": ["127.0.2.2"], "firmware": "/tmp/missing.hex"},
                         {"info": "info-missing", "version": "version-ok"}, check_mode=True)
        self.assertTrue(out.failed)
        self.assertIn("/tmp/missing.hex: no such file", out.result["msg"])
        self.assertEqual(out.calls, [["--json", "info", "/tmp/missing.hex"]])


class ScanTest(unittest.TestCase):
    def test_command_line(self):
        args = {"ranges": ["127.0.2.0/29", "127.0.3.2-9"], "parallel": 64, "fast": True, "bind": "127.0.0.1"}
        for check_mode in (False, True):
            with self.subTest(check_mode=check_mode):
                out = run_module(scan, args, {"scan": "scan-found"}, check_mode=check_mode)
                self.assertFalse(out.failed)
                self.assertEqual(out.calls, [["scan", "127.0.2.0/29", "127.0.3.2-9", "--json", "--parallel", "64",
                                              "--fast", "--bind", "127.0.0.1"]])

    def test_rate_and_tries_pass_through_and_are_left_to_bootload_when_not_given(self):
        cases = [
            ({}, []),
            ({"tries": 1}, ["--tries", "1"]),
            ({"rate": 300, "tries": 3}, ["--rate", "300", "--tries", "3"]),
        ]
        for extra, argv in cases:
            with self.subTest(extra=extra):
                out = run_module(scan, dict({"ranges": ["127.0.2.0/29"]}, **extra), {"scan": "scan-found"})
                self.assertFalse(out.failed, out.result.get("msg"))
                self.assertEqual(out.calls, [["scan", "127.0.2.0/29", "--json"] + argv])

    def test_results(self):
        both = [("127.0.2.2", "1.2", 0.4), ("127.0.2.3", "1.3", 0.6)]
        cases = [
            ("scan-found", both, "2 of 8 addresses answered"),
            ("scan-addresses", [("127.0.2.2", None, None), ("127.0.2.3", None, None)], "2 of 8 addresses answered"),
            ("scan-none", [], "0 of 4 addresses answered"),  # nobody answering is a result, not a failure
        ]
        for recording, found, text in cases:
            with self.subTest(recording=recording):
                out = run_module(scan, {"ranges": ["127.0.2.0/29"]}, {"scan": recording})
                self.assertFalse(out.failed)
                r = out.result
                self.assertFalse(r["changed"])
                self.assertEqual([(f["address"], f["version"], f["ms"]) for f in r["found"]], found)
                self.assertEqual(r["addresses"], [f[0] for f in found])
                self.assertEqual(r["msg"], text)

    def test_refused(self):
        out = run_module(scan, {"ranges": ["127.0.2.0/8"]}, {"scan": "scan-bad-range"})
        self.assertTrue(out.failed)
        self.assertEqual(out.result["msg"], "bootload: 127.0.2.0/8: a range of more than 65536 addresses")
        for ranges in ([], ["--hosts-out=/etc/passwd"]):
            with self.subTest(ranges=ranges):
                out = run_module(scan, {"ranges": ranges}, {"scan": "scan-found"})
                self.assertTrue(out.failed)
                self.assertEqual(out.calls, [])


class HistoryTest(unittest.TestCase):
    def test_command_lines(self):
        cases = [
            ({}, ["--json", "history"]),
            ({"controllers": ["127.0.2.2", "plc-7"], "since": "2026-12-14", "history_file": "/var/lib/b/h.sqlite"},
             ["--json", "--history", "/var/lib/b/h.sqlite", "history", "--since", "2026-12-14", "127.0.2.2", "plc-7"]),
        ]
        for args, argv in cases:
            with self.subTest(args=args):
                out = run_module(history, args, {"history": "history-two"})
                self.assertFalse(out.failed, out.result.get("msg"))
                self.assertEqual(out.calls, [argv])
        for args in ({"controllers": ["--no-history"]}, {"since": "-1"}):
            with self.subTest(args=args):
                out = run_module(history, args, {"history": "history-two"})
                self.assertTrue(out.failed)
                self.assertEqual(out.calls, [])

    def test_runs_and_last_good_firmware(self):
        r = run_module(history, {}, {"history": "history-two"}).result
        self.assertFalse(r["changed"])
        self.assertEqual(r["msg"], "5 records of 2 controllers")
        self.assertEqual([(e["controller"], e["verb"], e["result"]) for e in r["runs"]],
                         [("127.0.2.2", "version", "ok"), ("127.0.2.3", "update", "current"),
                          ("127.0.2.2", "update", "current"), ("127.0.2.3", "update", "ok"),
                          ("127.0.2.2", "update", "ok")])
        self.assertEqual(sorted((g["controller"], g["file"], g["crc"]) for g in r["last_good"]),
                         [("127.0.2.2", "/srv/firmware/app.hex", 1708), ("127.0.2.3", "/srv/firmware/app.hex", 1708)])
        self.assertNotIn("event", r["runs"][0])
        r = run_module(history, {}, {"history": "history-none"}).result
        self.assertEqual((r["runs"], r["last_good"], r["msg"]), ([], [], "0 records of 0 controllers"))


class InfoTest(unittest.TestCase):
    def test_file_read(self):
        out = run_module(info, {"firmware": "firmware/samples/app.hex"}, {"info": "info-app"})
        self.assertFalse(out.failed)
        self.assertEqual(out.calls, [["--json", "info", "firmware/samples/app.hex"]])
        r = out.result
        self.assertEqual({k: r[k] for k in ("file", "lines", "hex_ok", "start", "size", "crc", "crc2")},
                         {"file": "firmware/samples/app.hex", "lines": 16389, "hex_ok": True, "start": 0x9D000000, "size": 262144, "crc": 1708,
                          "crc2": 29529})
        self.assertFalse(r["changed"])

    def test_file_not_read(self):
        out = run_module(info, {"firmware": "/tmp/missing.hex"}, {"info": "info-missing"})
        self.assertTrue(out.failed)
        self.assertEqual(out.result["msg"], "bootload: /tmp/missing.hex: no such file")
        self.assertFalse(out.result["hex_ok"])


class DocumentationTest(unittest.TestCase):
    """What ansible-doc shows agrees with what the modules take and return."""

    CASES = [
        (update, "update", {"controllers": ["127.0.2.2"], "firmware": FW}, {"info": "info-app",
                                                                           "version": "version-ok",
                                                                           "check": "check-mixed",
                                                                           "update": "update-ok"}),
        (scan, "scan", {"ranges": ["127.0.2.0/29"]}, {"scan": "scan-found"}),
        (info, "info", {"firmware": FW}, {"info": "info-app"}),
        (history, "history", {}, {"history": "history-two"}),
    ]

    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS)
        names = ["bootload.fleet." + c[1] for c in cls.CASES]
        out = subprocess.run(["ansible-doc", "--json"] + names, env=env, check=True, capture_output=True, text=True)
        cls.docs = json.loads(out.stdout)

    def argument_spec(self, module):
        captured = {}

        def capture(self_, argument_spec, **kwargs):
            captured.update(argument_spec)
            raise Exited({})

        with mock.patch.object(basic.AnsibleModule, "__init__", capture):
            try:
                module.main()
            except Exited:
                pass
        return captured

    def test_options_and_returns(self):
        internal = {"changed", "failed", "invocation"}
        for module, name, args, replies in self.CASES:
            with self.subTest(module=name):
                doc = self.docs["bootload.fleet." + name]
                self.assertEqual(set(doc["doc"]["options"]), set(self.argument_spec(module)))
                for check_mode in (False, True):
                    result = run_module(module, args, replies, check_mode=check_mode).result
                    self.assertLessEqual(set(result) - internal, set(doc["return"]))
                self.assertIn("bootload.fleet." + name + ":", doc["examples"])


if __name__ == "__main__":
    unittest.main()
