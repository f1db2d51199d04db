#!/usr/bin/python
# Reads a firmware file on the managed host with the installed bootload: its
# lines, range and CRCs.

DOCUMENTATION = r"""
module: info
short_description: Read a firmware file's line count, range and CRCs
version_added: 1.0.0
description:
  - Runs C(bootload --json info FIRMWARE) on the managed host and returns what it read, so that a play can make
    sure every site holds the same firmware before it updates any controller.
  - Fails when bootload cannot read the file, with its reason (file and line).
options:
  firmware:
    description:
      - The Intel HEX firmware file on the managed host.
    type: path
    required: true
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
- name: Read the firmware on every site
  bootload.fleet.info:
    firmware: /srv/firmware/app.hex
  register: firmware_info

- name: Every site holds the same firmware
  ansible.builtin.assert:
    that: ansible_play_hosts | map('extract', hostvars, ['firmware_info', 'crc']) | unique | length == 1
  run_once: true
"""

RETURN = r"""
file:
  description: The file as bootload named it.
  returned: when bootload wrote its summary
  type: str
  sample: /srv/firmware/app.hex
lines:
  description: The number of lines read.
  returned: when bootload wrote its summary
  type: int
  sample: 16389
hex_ok:
  description: Whether every line was read as a valid Intel HEX record.
  returned: when bootload wrote its summary
  type: bool
  sample: true
start:
  description: The first flash address of the data, as the verify request carries it; null without data in the flash.
  returned: when bootload wrote its summary
  type: int
  sample: 2634022912
size:
  description: The length of the range from I(start) in bytes; null without data in the flash.
  returned: when bootload wrote its summary
  type: int
  sample: 262144
crc:
  description: The CRC-16 of the range that the controller confirms in the verify step; null without data in the flash.
  returned: when bootload wrote its summary
  type: int
  sample: 1708
crc2:
  description: The CRC-16 over the raw bytes of all lines.
  returned: when bootload wrote its summary
  type: int
  sample: 29529
msg:
  description: What bootload read, or why it could not.
  returned: always
  type: str
  sample: "16389 lines, crc 1708, crc2 29529"
cmd:
  description: The command line that ran on the managed host.
  returned: always
  type: list
  elements: str
rc:
  description: bootload's exit status (0 read, 2 the file cannot be read).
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
)

FIELDS = ("file", "lines", "hex_ok", "start", "size", "crc", "crc2")


def main():
    module = AnsibleModule(
        argument_spec=dict(firmware=dict(type="path", required=True), **COMMON_ARGS),
        supports_check_mode=True,
    )
    run = run_bootload(module, [executable_path(module), "--json", "info", file_argument(module.params["firmware"])])
    info = (run.summary() or {}).get("info")
    result = run.result()
    result["changed"] = False
    if info is not None:
        result.update((k, info.get(k)) for k in FIELDS)
    if info is None or run.rc != EXIT_OK or not info.get("hex_ok"):
        module.fail_json(msg=run.problem(), **result)
    result["msg"] = "%s lines, crc %s, crc2 %s" % (info.get("lines"), info.get("crc"), info.get("crc2"))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
