# Options that every module of bootload.fleet passes on to the installed bootload.


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
  executable:
    description:
      - The C(bootload) program on the managed host, as a name looked up in C(PATH) or as a path.
    type: str
    default: bootload
requirements:
  - C(bootload) installed on the managed host (the bootload Debian package, or its C(build/bin/bootload)).
attributes:
  diff_mode:
    support: none
  platform:
    platforms: posix
author:
  - bootload developers
"""

    # The options of the modules that talk to controllers.
    NETWORK = r"""
options:
  parallel:
    description:
      - At most this many controllers at once (C(bootload --parallel)); bootload's default when not given.
    type: int
  fast:
    description:
      - Wake the moment an answer arrives and skip the pause between program packets (C(bootload --fast));
        the bytes on the wire are the same.
    type: bool
    default: false
  bind:
    description:
      - The local IPv4 address bootload binds on the managed host (C(bootload --bind)), for a host with
        several networks; every address when not given.
    type: str
"""
