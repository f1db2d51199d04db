#!/usr/bin/python
# Lists what bootload recorded on the managed host: its runs against each
# controller and each controller's last good firmware.

DOCUMENTATION = r"""
module: history
short_description: What bootload did to each controller of a site, and the firmware each holds
version_added: 1.1.0
description:
  - Runs C(bootload --json history [HOST...]) on the managed host and returns its records, newest first, and for
    each controller the last firmware that an update, write or verify left in it (or found current), so that a
    play can gather a plant's table of what runs where.
  - Reads only; a managed host on which bootload has recorded nothing yet returns empty lists.
options:
  controllers:
    description:
      - Only these controllers (addresses or host names as bootload was given them); all when left out.
    type: list
    elements: str
  since:
    description:
      - Only records from this date (C(YYYY-MM-DD), midnight UTC) or ISO 8601 time on.
    type: str
  history_file:
    description:
      - The history file on the managed host (C(bootload --history)); bootload's default place when left out
        (the user's state folder, C(~/.local/state/bootload/history.sqlite)).
    type: path
extends_documentation_fragment:
  - bootload.fleet.common
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
    details: Runs as without check mode; it only reads.
seealso:
  - module: bootload.fleet.update
"""

EXAMPLES = r"""
- name: What each controller of the site holds
  bootload.fleet.history:
  register: history

- name: The plant's table, one line per controller
  ansible.builtin.debug:
    msg: "{{ history.last_good | map(attribute='controller') | zip(history.last_good | map(attribute='file'))
      | map('join', ': ') | list }}"

- name: This week's runs against two controllers
  bootload.fleet.history:
    controllers: [10.20.0.11, 10.20.0.12]
    since: "2026-12-14"
"""

RETURN = r"""
runs:
  description:
    - bootload's records, newest first, one per controller and run; C(time), C(controller), C(verb), C(result)
      (ok, current, failed or interrupted), C(step) and C(reason) of a failure, C(file), C(sha256), C(crc), C(crc2),
      C(lines), C(start), C(size), C(version) (the bootloader's), C(attempts), C(seconds), C(tool_version).
  returned: when bootload ran
  type: list
  elements: dict
  sample:
    - {time: "2026-12-16T13:08:30.907Z", controller: 10.20.0.11, verb: update, result: current, file: /srv/firmware/app.hex,
       crc: 1708, version: "1.2"}
last_good:
  description: For each controller, the last firmware an update, write or verify left in it or found current.
  returned: when bootload ran
  type: list
  elements: dict
  sample:
    - {controller: 10.20.0.11, time: "2026-12-16T13:08:30.907Z", verb: update, file: /srv/firmware/app.hex,
       sha256: 8b0afe535811367bccc7392ff42cca5cb867e8d1cd1bcf19feb27ef934812487, crc: 1708, crc2: 29529, version: "1.2"}
msg:
  description: How many records and controllers, or why bootload could not read its history.
  returned: always
  type: str
  sample: "5 records of 2 controllers"
cmd:
  description: The command line that ran on the managed host.
  returned: always
  type: list
  elements: str
rc:
  description: bootload's exit status (0 read, 1 the history cannot be read, 2 usage error).
  returned: always
  type: int
stderr:
  description: What bootload wrote on standard error.
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.bootload.fleet.plugins.module_utils.bootload import (
    COMMON_ARGS,
    EXIT_OK,
    executable_path,
    file_argument,
    run_bootload,
    word,
)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            controllers=dict(type="list", elements="str"),
            since=dict(type="str"),
            history_file=dict(type="path"),
            **COMMON_ARGS,
        ),
        supports_check_mode=True,
    )
    p = module.params
    args = [executable_path(module), "--json"]
    if p["history_file"]:
        args += ["--history", file_argument(p["history_file"])]
    args.append("history")
    if p["since"]:
        args += ["--since", word(module, "since", p["since"])]
    for address in p["controllers"] or []:
        args.append(word(module, "controllers", address))
    run = run_bootload(module, args)
    result = run.result()
    result["changed"] = False
    result["runs"] = [dict((k, v) for k, v in e.items() if k != "event") for e in run.events
                      if e.get("event") == "history"]
    result["last_good"] = [dict((k, v) for k, v in e.items() if k != "event") for e in run.events
                           if e.get("event") == "last_good"]
    if run.rc != EXIT_OK:
        module.fail_json(msg=run.problem(), **result)
    controllers = set(r.get("controller") for r in result["runs"])
    result["msg"] = "%d records of %d controllers" % (len(result["runs"]), len(controllers))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
