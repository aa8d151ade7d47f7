"""Runs a command that can change files beneath one folder only, through Linux's Landlock:

    python3 landlock.py FOLDER COMMAND [ARG...]

Reading and executing stay allowed everywhere; writing (but to /dev/null), truncating, creating,
removing, renaming and linking are refused outside FOLDER, whatever the command's user (root included) and wherever
it runs (Landlock needs no namespace and no mount, so it also holds inside a chroot). Changes of
owner, mode or times are not covered. The rules bind the command and every process it starts.

Exits with status 3, before running anything, when the kernel cannot enforce them. Standalone (no
imports from the peers package), so that it runs as a plain script.
"""

import ctypes
import os
import sys

SYS_LANDLOCK_CREATE_RULESET = 444     # the same numbers on every architecture
SYS_LANDLOCK_ADD_RULE = 445
SYS_LANDLOCK_RESTRICT_SELF = 446
CREATE_RULESET_VERSION = 1
RULE_PATH_BENEATH = 1
PR_SET_NO_NEW_PRIVS = 38

WRITE_FILE = 1 << 1
REMOVE_DIR, REMOVE_FILE = 1 << 4, 1 << 5
MAKE_ALL = sum(1 << bit for bit in range(6, 13))      # char, dir, reg, sock, fifo, block, sym
REFER = 1 << 13         # ABI 2: without it, renames and links across folders are always refused
TRUNCATE = 1 << 14      # ABI 3


class PathBeneath(ctypes.Structure):
    _pack_ = 1
    _fields_ = [('allowed_access', ctypes.c_uint64), ('parent_fd', ctypes.c_int32)]


def confine(folder):
    """Restricts the calling process; raises OSError where the kernel cannot."""
    libc = ctypes.CDLL(None, use_errno=True)
    syscall = libc.syscall
    syscall.restype = ctypes.c_long

    def check(result):
        if result < 0:
            error = ctypes.get_errno()
            raise OSError(error, os.strerror(error))
        return result

    abi = check(syscall(SYS_LANDLOCK_CREATE_RULESET, None, ctypes.c_size_t(0),
                        ctypes.c_uint32(CREATE_RULESET_VERSION)))
    changes = WRITE_FILE | REMOVE_DIR | REMOVE_FILE | MAKE_ALL
    if abi >= 2:
        changes |= REFER
    if abi >= 3:
        changes |= TRUNCATE
    handled = ctypes.c_uint64(changes)   # struct landlock_ruleset_attr's first field suffices
    ruleset = check(syscall(SYS_LANDLOCK_CREATE_RULESET, ctypes.byref(handled),
                            ctypes.c_size_t(ctypes.sizeof(handled)), ctypes.c_uint32(0)))
    try:
        # /dev/null: OpenSSH's programs open it for writing as they start.
        for path, allowed in ((folder, changes), ('/dev/null', WRITE_FILE)):
            path_fd = os.open(path, os.O_PATH | os.O_CLOEXEC)
            try:
                rule = PathBeneath(allowed, path_fd)
                check(syscall(SYS_LANDLOCK_ADD_RULE, ruleset, ctypes.c_int(RULE_PATH_BENEATH),
                              ctypes.byref(rule), ctypes.c_uint32(0)))
            finally:
                os.close(path_fd)
        check(libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0))
        check(syscall(SYS_LANDLOCK_RESTRICT_SELF, ruleset, ctypes.c_uint32(0)))
    finally:
        os.close(ruleset)


def main(argv):
    if len(argv) < 3:
        sys.exit('usage: landlock.py FOLDER COMMAND [ARG...]')
    try:
        confine(argv[1])
    except OSError as error:
        print(f'landlock: cannot confine to {argv[1]}: {error.strerror}', file=sys.stderr)
        sys.exit(3)
    os.execvp(argv[2], argv[2:])


if __name__ == '__main__':
    main(sys.argv)
