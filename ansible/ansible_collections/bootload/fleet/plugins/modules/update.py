#!/usr/bin/python
# Updates the firmware of a site's controllers with the installed bootload.

DOCUMENTATION = r"""
module: update
short_description: Replace the firmware of a site's controllers with bootload
version_added: 1.0.0
description:
  - Runs C(bootload --json ... --skip-current update FIRMWARE) on the managed host, which loads the Intel HEX file
    and, for each controller, reads its bootloader version, checks whether its flash already holds the file, and
    unless it does erases, writes and verifies by CRC-16; then it starts the application. Several controllers run
    side by side.
  - Reads bootload's JSON summary and returns one object per controller.
  - The task fails when any controller failed, naming each with the step that failed and why.
  - In check mode it reads the firmware file (C(bootload --json info)) and asks each controller, changing
    nothing, whether its flash already holds the file (C(bootload --json ... check FIRMWARE)); with
    I(skip_current=false) it asks only for the bootloader version (C(bootload --json ... version)).
options:
  controllers:
    description:
      - The controllers' addresses (IPv4 or host names) as the managed host reaches them.
      - Exactly one of I(controllers) and I(hosts_file) is required.
    type: list
    elements: str
  hosts_file:
    description:
      - A file on the managed host with the controllers' addresses, one a line (C(bootload --hosts)); blank lines
        and C(#) comments are allowed.
    type: path
  firmware:
    description:
      - The Intel HEX firmware file on the managed host.
    type: path
    required: true
  retries:
    description:
      - When a step fails on a controller, start its update again from the version step, up to this many more
        times (C(bootload --retries)).
    type: int
    default: 0
  skip_current:
    description:
      - A controller whose flash already holds the file (its range in three parts cut at random and the erased rest
        of the flash confirmed by CRC-16, and a request with a wrong CRC refused) is only started, not erased or
        written (C(bootload --skip-current)); it is reported in I(current). A file with lines in the boot flash
        (0x9FC00000 and up), which no verify can confirm, is never current.
      - C(false) updates every controller.
    type: bool
    default: true
extends_documentation_fragment:
  - bootload.fleet.common
  - bootload.fleet.common.network
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
    details: Asks each controller whether it holds the file already and reports which would be updated.
notes:
  - The task is C(changed) when bootload erased or wrote any controller, including one that failed afterwards
    (its flash may then be neither the old firmware nor the new); controllers that already held the file change
    nothing, so a second run of the same task is C(ok).
  - With a single controller bootload sends from local port 6234, which must then be free on the managed host.
seealso:
  - module: bootload.fleet.info
  - module: bootload.fleet.scan
"""

EXAMPLES = r"""
- name: Update the site's controllers, each at most three times
  bootload.fleet.update:
    controllers:
      - 10.20.0.11
      - 10.20.0.12
    firmware: /srv/firmware/app.hex
    retries: 2
  register: update

- name: Update the controllers listed in a file, 8 at a time, from one network
  bootload.fleet.update:
    hosts_file: /etc/bootload/controllers.txt
    firmware: /srv/firmware/app.hex
    parallel: 8
    bind: 10.20.0.1

- name: Which controllers would be updated (nothing is erased or written)
  bootload.fleet.update:
    controllers: "{{ bootload_controllers }}"
    firmware: /srv/firmware/app.hex
  check_mode: true
  register: would
"""

RETURN = r"""
controllers:
  description:
    - One object per controller, from bootload's JSON summary (in check mode, of the version request).
    - C(address), C(ok), C(step) and C(reason) (null when it succeeded), C(seconds), C(version) (the
      bootloader's version, null when it did not answer), and C(resent), C(attempts), C(result) (ok, current,
      failed or interrupted) and C(changed) where bootload reports them.
  returned: when bootload wrote its summary
  type: list
  elements: dict
  sample:
    - {address: 10.20.0.11, ok: true, step: null, reason: null, seconds: 4.1, version: "1.2"}
    - {address: 10.20.0.12, ok: false, step: version, reason: "no answer from 10.20.0.12:6234 after 1 sending (2.0 s)",
       seconds: 2.0, version: null}
succeeded:
  description: The addresses of the controllers that were updated or already held the file (in check mode, that
    answered).
  returned: always
  type: list
  elements: str
  sample: [10.20.0.11]
failed_controllers:
  description: The addresses of the controllers that failed (in check mode, that did not answer).
  returned: always
  type: list
  elements: str
  sample: [10.20.0.12]
current:
  description: The addresses of the controllers that already held the file and were only started (in check mode,
    that hold it).
  returned: always
  type: list
  elements: str
  sample: [10.20.0.12]
would_update:
  description: In check mode, the addresses of the controllers that answered and would be updated.
  returned: in check mode
  type: list
  elements: str
  sample: [10.20.0.11]
interrupted:
  description: Whether bootload was interrupted before it finished.
  returned: always
  type: bool
  sample: false
msg:
  description: How many controllers were updated, and which failed with their step and reason.
  returned: always
  type: str
  sample: "1 of 2 controllers updated (1 already current); failed: 10.20.0.12 (version: no answer from 10.20.0.12:6234 after 1 sending (2.0 s))"
cmd:
  description: The command line that ran on the managed host (in check mode, the version request's).
  returned: when bootload ran
  type: list
  elements: str
rc:
  description: bootload's exit status (0 all succeeded, 1 a controller failed, 2 usage or file error, 3 bind error).
  returned: when bootload ran
  type: int
stderr:
  description: What bootload wrote on standard error (the reasons of the failed steps).
  returned: when bootload ran
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.bootload.fleet.plugins.module_utils.bootload import (
    COMMON_ARGS,
    EXIT_FAILED,
    EXIT_OK,
    NETWORK_ARGS,
    controllers_with_versions,
    executable_path,
    failure_list,
    file_argument,
    network_options,
    run_bootload,
    word,
)


def controller_options(module):
    p = module.params
    if p["hosts_file"] is not None:
        return ["--hosts", file_argument(p["hosts_file"])]
    if not p["controllers"]:
        module.fail_json(msg="controllers is empty: name at least one controller, or give hosts_file")
    args = []
    for address in p["controllers"]:
        args += ["--ip", word(module, "controllers", address)]
    return args


def firmware_problem(module, exe):
    """Reads the firmware file as the update would first; what is wrong with
    it, or None."""
    run = run_bootload(module, [exe, "--json", "info", file_argument(module.params["firmware"])])
    info = (run.summary() or {}).get("info") or {}
    if run.rc != EXIT_OK or not info.get("hex_ok"):
        return run.problem()
    return None


def changed_flash(run, controllers):
    """Whether any controller was erased or written; a failed erase or write
    may have changed the flash as well."""
    if controllers and all("changed" in c for c in controllers):
        return any(c["changed"] for c in controllers)
    # A bootload that does not say so itself: its erase and write steps.
    return any(e.get("step") in ("erase", "write") for e in run.steps())


def shaped(run, check_mode):
    """The module's result from bootload's run (in check mode, of the check or
    the version request)."""
    controllers = controllers_with_versions(run)
    summary = run.summary() or {}
    current = [c["address"] for c in controllers if c.get("result") == "current"]
    # Asked whether it holds the file: one that answered no would be updated.
    stale = [c["address"] for c in controllers if not c.get("ok") and c.get("step") == "check"]
    ok = [c["address"] for c in controllers if c.get("ok") or c["address"] in stale]
    failed = [c["address"] for c in controllers if c["address"] not in ok]
    result = run.result()
    result.update(controllers=controllers, succeeded=ok, failed_controllers=failed, current=current,
                  interrupted=bool(summary.get("interrupted")))
    if check_mode:
        would = [a for a in ok if a not in current]
        result["would_update"] = would
        result["changed"] = bool(would)
        done = "%d of %d controllers would be updated" % (len(would), len(controllers))
    else:
        result["changed"] = changed_flash(run, controllers)
        done = "%d of %d controllers updated" % (len(ok), len(controllers))
    if current:
        done += " (%d already current)" % len(current)
    if result["interrupted"]:
        done = "interrupted: " + done
    result["msg"] = done
    if failed:
        result["msg"] += "; failed: " + failure_list([c for c in controllers if c["address"] in failed])
    if summary.get("controllers") is None or (run.rc not in (EXIT_OK, EXIT_FAILED) and not failed):
        # No summary, or bootload stopped before any controller (a usage or file error).
        result["msg"] = run.problem()
        result["failed"] = True
    elif failed or result["interrupted"] or (run.rc != EXIT_OK and not (check_mode and stale)):
        result["failed"] = True
    return result


def main():
    module = AnsibleModule(
        argument_spec=dict(
            controllers=dict(type="list", elements="str"),
            hosts_file=dict(type="path"),
            firmware=dict(type="path", required=True),
            retries=dict(type="int", default=0),
            skip_current=dict(type="bool", default=True),
            **COMMON_ARGS,
            **NETWORK_ARGS,
        ),
        mutually_exclusive=[("controllers", "hosts_file")],
        required_one_of=[("controllers", "hosts_file")],
        supports_check_mode=True,
    )
    exe = executable_path(module)
    targets = controller_options(module)
    options = ["--json"] + targets + network_options(module)
    skip = module.params["skip_current"]
    if module.check_mode:
        problem = firmware_problem(module, exe)
        if problem:
            module.fail_json(msg=problem, succeeded=[], failed_controllers=[], interrupted=False)
        firmware = file_argument(module.params["firmware"])
        run = run_bootload(module, [exe] + options + (["check", firmware] if skip else ["version"]))
    else:
        retries = ["--retries", str(module.params["retries"])] + (["--skip-current"] if skip else [])
        run = run_bootload(module, [exe] + options + retries + ["update", file_argument(module.params["firmware"])])
    result = shaped(run, module.check_mode)
    if result.pop("failed", False):
        module.fail_json(**result)
    # Ansible takes a result with a non-zero rc for a failure unless told it
    # is not one (in check mode, bootload check exits 1 for controllers that
    # do not hold the file yet: they would be updated, nothing failed).
    module.exit_json(failed=False, **result)


if __name__ == "__main__":
    main()
