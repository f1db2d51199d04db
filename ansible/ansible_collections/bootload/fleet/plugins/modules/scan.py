#!/usr/bin/python
# Finds the controllers waiting in their bootloader on a site's network with
# the installed bootload.

DOCUMENTATION = r"""
module: scan
short_description: Find the controllers waiting in their bootloader on a site's network
version_added: 1.0.0
description:
  - Runs C(bootload scan RANGE... --json) on the managed host, which sends the bootloader's version request to
    every address of the ranges and lists those that answered, with their bootloader versions.
  - Nothing on a controller is changed; an empty result is no failure.
options:
  ranges:
    description:
      - Addresses to ask, each an address, a host name, C(A.B.C.D/N) (N from 16 to 32) or C(A.B.C.D-E) (a range
        of the last part).
    type: list
    elements: str
    required: true
  rate:
    description:
      - Requests a second (C(bootload --rate), 1 to 10000); bootload's default (1000) when not given. Each address
        still waits 2 s for its answer from its own request. I(parallel) does not limit a scan.
    type: int
    version_added: 1.1.0
  tries:
    description:
      - Asks of an address that does not answer (C(bootload --tries), 1 to 4); bootload's default (2) when not
        given. The asks are spread over the address's 2 s wait, so a request or an answer lost on the way does not
        lose the controller; 1 asks each address once. I(rate) counts every ask.
    type: int
    version_added: 1.2.0
extends_documentation_fragment:
  - bootload.fleet.common
  - bootload.fleet.common.network
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
    details: Runs as without check mode; it only reads.
seealso:
  - module: bootload.fleet.update
"""

EXAMPLES = r"""
- name: Which controllers of the plant's network wait in their bootloader
  bootload.fleet.scan:
    ranges:
      - 10.20.0.0/24
      - 10.20.1.10-40
  register: scan

- name: Update what answered
  bootload.fleet.update:
    controllers: "{{ scan.addresses }}"
    firmware: /srv/firmware/app.hex
  when: scan.addresses | length > 0
"""

RETURN = r"""
found:
  description: The controllers that answered, in bootload's order (by address).
  returned: always
  type: list
  elements: dict
  contains:
    address:
      description: The address that answered.
      type: str
    version:
      description: Its bootloader version.
      type: str
    ms:
      description: The round trip of the version request in milliseconds.
      type: float
  sample:
    - {address: 10.20.0.11, version: "1.2", ms: 0.4}
addresses:
  description: The addresses that answered.
  returned: always
  type: list
  elements: str
  sample: [10.20.0.11]
scanned:
  description: How many addresses were asked.
  returned: when bootload wrote its summary
  type: int
  sample: 256
not_asked:
  description: How many addresses could not be asked (the system refused their request even when sent again).
  returned: when bootload wrote its summary
  type: int
  sample: 0
  version_added: 1.1.0
msg:
  description: How many addresses answered.
  returned: always
  type: str
  sample: "1 of 256 addresses answered"
cmd:
  description: The command line that ran on the managed host.
  returned: always
  type: list
  elements: str
rc:
  description: bootload's exit status (0 some answered, 1 none answered, 2 a bad range, 3 bind error).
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
    EXIT_FAILED,
    EXIT_OK,
    NETWORK_ARGS,
    executable_path,
    network_options,
    run_bootload,
    word,
)


def found_controllers(run):
    """The controllers that answered: from the found events, else from the
    summary's list (objects, or addresses alone)."""
    found = [e for e in run.events if e.get("event") == "found"]
    if not found:
        found = [f if isinstance(f, dict) else {"controller": f} for f in (run.summary() or {}).get("found") or []]
    return [dict(address=f.get("controller", f.get("address")), version=f.get("version"), ms=f.get("ms"))
            for f in found]


def main():
    module = AnsibleModule(
        argument_spec=dict(ranges=dict(type="list", elements="str", required=True), rate=dict(type="int"),
                           tries=dict(type="int"), **COMMON_ARGS, **NETWORK_ARGS),
        supports_check_mode=True,
    )
    ranges = [word(module, "ranges", r) for r in module.params["ranges"]]
    if not ranges:
        module.fail_json(msg="ranges is empty: name at least one address or range")
    paced = []
    for name in ("rate", "tries"):
        if module.params[name] is not None:
            paced += ["--" + name, str(module.params[name])]
    run = run_bootload(module, [executable_path(module), "scan"] + ranges + ["--json"] + network_options(module) + paced)
    summary = run.summary()
    found = found_controllers(run)
    result = run.result()
    result.update(changed=False, found=found, addresses=[f["address"] for f in found])
    if summary is None or run.rc not in (EXIT_OK, EXIT_FAILED):
        module.fail_json(msg=run.problem(), **result)
    result["scanned"] = summary.get("scanned")
    result["not_asked"] = summary.get("not_asked", 0)
    result["msg"] = "%d of %s addresses answered" % (len(found), result["scanned"])
    if result["not_asked"]:
        result["msg"] += ", %d could not be asked" % result["not_asked"]
    module.exit_json(**result)


if __name__ == "__main__":
    main()
