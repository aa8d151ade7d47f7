"""The process around the job, end to end: what the process list and the process's memory show of
the password, independence from OpenSSL's configuration file, and a runtime that cannot be built."""

import os
import re
import resource
import selectors
import subprocess

import pytest

import peers

HANG_GUARD = 120  # seconds; only a hang guard, never a timing assertion


NULL_PROVIDER_ONLY = """\
openssl_conf = openssl_init
[openssl_init]
providers = providers
[providers]
null = null_provider
[null_provider]
activate = 1
"""


def test_openssl_configuration_is_not_read(tmp_path, sftp_peer, quarnel):
    # Loaded, this configuration leaves libcrypto without a single algorithm.
    config = tmp_path / 'openssl.cnf'
    config.write_text(NULL_PROVIDER_ONLY)
    root = peers.make_tree(tmp_path / 'tree', {'a.log': 3})
    peer = sftp_peer(root)
    run = quarnel([*peer.credentials(), '-p', str(root)], env={'OPENSSL_CONF': str(config)})
    assert (run.status, run.stdout) == (0, f'Matched: "{root}/a.log"\nMatched 1 files in 0 folders (3 B)\n')


RUNTIME_FAILED = re.compile(r"thread 'main' panicked at \S+main\.cpp:\d+:\n"
                            r'Failed building the Runtime: Os \{ code: 24, kind: Uncategorized, '
                            r'message: "Too many open files" \}\n')


@pytest.mark.parametrize('words', [['--help'], ['-t', '127.0.0.1:1', '-u', 'u', '-s', 'p']],
                         ids=['help', 'run'])
def test_a_runtime_without_file_descriptors_fails_before_the_command_line_is_read(quarnel, words):
    # Descriptors 0, 1 and 2 are open; the I/O driver needs more than the one left.
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (4, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    done = subprocess.run([peers.quarnel_binary(), *words], stdin=subprocess.DEVNULL, capture_output=True,
                          preexec_fn=few_descriptors, timeout=HANG_GUARD)
    assert (done.returncode, done.stdout) == (101, b'')
    assert RUNTIME_FAILED.fullmatch(done.stderr.decode()), done.stderr
