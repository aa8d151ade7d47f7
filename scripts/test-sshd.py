#!/usr/bin/python3
"""Runs an OpenSSH sshd on 127.0.0.1 for manual tests of the SSH client, until Ctrl-C.

    sudo scripts/test-sshd.py [Keyword=value ...] [--host-key-type rsa]

Keywords are sshd_config overrides (KexAlgorithms, Ciphers, MACs, Compression, RekeyLimit, ...).
Prints the port, the test user, the host-key fingerprint and where the password is kept (it is
never printed). The same code is the library of the interop tests: tests/interop/sshd.py.
"""

import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / 'tests' / 'interop'))
import sshd  # noqa: E402


def main(argv):
    options, key_type = {}, 'ed25519'
    args = iter(argv)
    for arg in args:
        if arg == '--host-key-type':
            key_type = next(args)
        elif '=' in arg:
            key, value = arg.split('=', 1)
            options[key] = value
        else:
            print(__doc__, file=sys.stderr)
            return 2
    reason = sshd.skip_reason()
    if reason:
        print(reason, file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory(prefix='quarnel-sshd-') as workdir:
        with sshd.Sshd(workdir, options, key_type) as server:
            print(f'port {server.port}\nuser {server.user}\nfingerprint {server.fingerprint}\n'
                  f'password in {sshd.PASSWORD_FILE}\nlog {server.log_path}', flush=True)
            try:
                server.proc.wait()
            except KeyboardInterrupt:
                pass
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
