"""The process around the job, end to end: what the process list and the process's memory show of
the password and of the secrets of a failed key exchange, independence from OpenSSL's
configuration file, a runtime that cannot be built, and a thrown value of no exception class."""

import os
import re
import resource
import selectors
import subprocess
from pathlib import Path

import pytest

from peers import harness
from peers.hostile_ssh import HostileServer

HANG_GUARD = 120  # seconds; only a hang guard, never a timing assertion


def first_stderr_line(process):
    with selectors.DefaultSelector() as selector:
        selector.register(process.stderr, selectors.EVENT_READ)
        if not selector.select(HANG_GUARD):
            raise AssertionError(f'no line on stderr within {HANG_GUARD} s')
    return process.stderr.readline().decode()


# Writable mappings larger than this are a sanitizer's shadow memory, reserved but never the
# program's own data; reading them would take terabytes.
LARGEST_MAPPING = 1 << 30
CHUNK = 1 << 20


def mapping_holds(mem, start, end, secret):
    """Reads [start, end) in chunks that overlap by the secret's length less one."""
    at = start
    while at < end:
        mem.seek(at)
        if secret in mem.read(min(CHUNK + len(secret) - 1, end - at)):
            return True
        at += CHUNK
    return False


def memory_holding(pid, needles, permission, leave_out=()):
    """Which of needles any mapping of the process with `permission` ('r' or 'w') holds, but for
    the mappings named in leave_out; None when the memory cannot be read (no permission to trace
    the process)."""
    found = set()
    try:
        with open(f'/proc/{pid}/maps') as maps, open(f'/proc/{pid}/mem', 'rb', buffering=0) as mem:
            for mapping in maps:
                addresses, permissions, *rest = mapping.split()
                if permission not in permissions or rest[-1] in leave_out:
                    continue
                start, end = (int(a, 16) for a in addresses.split('-'))
                if end - start > LARGEST_MAPPING:
                    continue
                for needle in needles:
                    if needle in found:
                        continue
                    try:
                        if mapping_holds(mem, start, end, needle):
                            found.add(needle)
                    except OSError:
                        break  # a mapping that cannot be read (a guard page)
    except PermissionError:
        return None
    return found


def writable_memory_holds(pid, secret):
    """Whether any writable mapping of the process holds the bytes of secret; None when the
    memory cannot be read."""
    found = memory_holding(pid, [secret], 'w')
    return None if found is None else bool(found)


def shown_command_line(process, words, password):
    """The command line that other processes read from the running binary, and the one expected
    there once the password in words (the binary's words: program, -t, target, ...) is blanked: argv on
    Linux, one blank a byte; on Windows the command line of the process's PEB, one blank a UTF-16
    unit, read by tests/interop/command_line_of.c ($QUARNEL_COMMAND_LINE_OF), the words joined as
    Wine joins them (none of them holds a blank)."""
    if not harness.WINDOWS:
        secret = password.encode()
        with open(f'/proc/{process.pid}/cmdline', 'rb') as cmdline:
            return (cmdline.read().split(b'\0')[:-1],
                    [w.encode().replace(secret, b' ' * len(secret)) for w in words])
    reader = os.environ.get('QUARNEL_COMMAND_LINE_OF')
    if not reader:
        pytest.skip('QUARNEL_COMMAND_LINE_OF is not set')
    done = subprocess.run([*harness.RUNNER, reader, os.path.basename(words[0]), words[2]], capture_output=True,
                          timeout=HANG_GUARD)
    assert done.returncode == 0, done.stderr
    program = 'Z:' + words[0].replace('/', '\\')
    line = f'"{program}" {" ".join(words[1:])}'
    return done.stdout.decode(), line.replace(password, ' ' * (len(password.encode('utf-16-le')) // 2))


@pytest.mark.parametrize('spelling', [['-s', '{}'], ['-s{}'], ['--password', '{}'], ['--password={}']],
                         ids=lambda s: ' '.join(s))
# Test ids stay free of the password: the environment the run inherits names the current test.
@pytest.mark.parametrize('password', ['pw-0123', 'a-password-longer-than-any-inline-string-ü'],
                         ids=['short', 'long'])
# Under qemu-user the process list shows the emulator's own command line, which holds the program's
# words and which the emulated program cannot reach, and the emulator keeps further copies of them.
@pytest.mark.skipif(harness.EMULATED, reason="the process list and memory are the emulator's")
def test_the_password_leaves_the_process_list_and_memory_once_logged_in(fake_peer, quarnel, spelling,
                                                                         password):
    # The server accepts the login and never answers the channel open: the run waits there.
    peer = fake_peer({'entries': []}, '--hold-session', password=password)
    words = [harness.quarnel_binary(), '-t', peer.target, '-u', peer.user,
             *(w.format(password) for w in spelling), '-f', peer.fingerprint]
    process = subprocess.Popen([*harness.RUNNER, *words], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        assert first_stderr_line(process) == f'Connected to {peer.target} successfully\n'
        shown, expected = shown_command_line(process, words, password)
        assert shown == expected
        if harness.WINDOWS:
            return  # the memory check is Linux's: on Windows the C runtime keeps copies of its own
        held = writable_memory_holds(process.pid, password.encode())
        if held is None:
            pytest.skip("the process's memory cannot be read here")
        assert not held
    finally:
        process.kill()
        process.wait()
        process.stderr.close()


PROBE = os.environ.get('QUARNEL_SSH_PROBE') or str(
    Path(__file__).resolve().parents[2] / 'build' / 'tests' / 'interop' / 'ssh_probe')


def pieces(secret):
    """Eight-byte pieces of secret, at every multiple of eight and at its end: freed memory keeps
    all of a secret but the allocator's own words, which take whole words at the start of a block."""
    starts = {*range(0, len(secret) - 7, 8), len(secret) - 8}
    return [secret[i:i + 8] for i in sorted(starts)]


def lines_until_holding(process):
    """The probe's lines up to its "holding"; its output is read unbuffered, a byte at a time."""
    lines = []
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        while not lines or lines[-1] != 'holding':
            if not selector.select(HANG_GUARD):
                raise AssertionError(f'the probe did not finish within {HANG_GUARD} s: {lines}')
            line = process.stdout.readline().decode()
            if not line:
                raise AssertionError(f'the probe ended early: {lines}')
            lines.append(line.rstrip('\n'))
    return lines


OTHER_KEY = 'SHA256:' + 'A' * 43  # the fingerprint of no key the server has


# Every secret of a key exchange (K, H, the keys and IVs, the MAC keys) must leave the memory
# whichever way the exchange ends: the probe fails at one step, then stays alive once all of its
# objects have gone, and its whole memory, freed blocks included, is searched for what the scripted
# server computed alike. 32-byte keys and 64-byte MAC keys make each of them outlast the allocator's
# words in a freed block when nothing wipes it; the 16-byte IVs are searched too, but a freed copy
# of one loses its bytes to those words.
@pytest.mark.skipif(harness.WINDOWS, reason="Linux only: the process's memory through /proc")
# Under qemu-user the memory is the emulator's: the emulated CPU's registers are data in its heap (an
# IV that libcrypto's AES leaves in a vector register reads as memory there), and the emulated
# stack is no mapping named [stack] that the search could leave out.
@pytest.mark.skipif(harness.EMULATED, reason="the process's memory is the emulator's")
@pytest.mark.parametrize('fault, fingerprint, outcome', [
    ('wrong-signature', '-', 'Error: WrongServerSig'),
    ('close-reply', OTHER_KEY, 'Error: UnknownKey'),
    ('close-reply', '-', 'Error: Disconnect'),  # cut between our NEWKEYS and the server's
    ('close-login', '-', 'login: false'),  # cut once both directions are keyed
], ids=['wrong signature', 'unknown host key', 'cut before NEWKEYS', 'cut after NEWKEYS'])
def test_no_secret_of_a_failed_key_exchange_stays_in_memory(fault, fingerprint, outcome):
    if not os.access(PROBE, os.X_OK):
        pytest.fail(f'ssh_probe not found at {PROBE} (set QUARNEL_SSH_PROBE)')
    with HostileServer(fault, cipher='aes256-ctr', mac='hmac-sha2-512') as server:
        process = subprocess.Popen([*harness.RUNNER, PROBE, '127.0.0.1', str(server.port), 'tester', fingerprint],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0,
                                   env=dict(os.environ, QUARNEL_PROBE_HOLD='1'))
        try:
            lines = lines_until_holding(process)
            assert lines[-2] == outcome, lines
            assert server.secrets, server.failure
            needles = {piece: name for name, secret in server.secrets.items() for piece in pieces(secret)}
            # The main thread's stack is left out: a key that a call copied into a local or a
            # spilled register is owned by no object, out of reach of any wipe, and whether one
            # stays there depends on the compiler (GCC 14 leaves the client's MAC key near main's
            # frame). The heap, where every owner of a secret lives, is searched whole.
            found = memory_holding(process.pid, list(needles), 'r', leave_out=['[stack]'])
            if found is None:
                pytest.skip("the process's memory cannot be read here")
            left = sorted({needles[piece] for piece in found})
            assert not left, f'left in memory: {", ".join(left)}'
        finally:
            process.stdin.close()
            process.wait(HANG_GUARD)
            process.stdout.close()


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
    root = harness.make_tree(tmp_path / 'tree', {'a.log': 3})
    peer = sftp_peer(root)
    run = quarnel([*peer.credentials(), '-p', str(root)], env={'OPENSSL_CONF': str(config)})
    assert (run.status, run.stdout) == (0, f'Matched: "{root}/a.log"\nMatched 1 files in 0 folders (3 B)\n')


RUNTIME_FAILED = re.compile(r"thread 'main' panicked at \S+main\.cpp:\d+:\n"
                            r'Failed building the Runtime: Os \{ code: 24, kind: Uncategorized, '
                            r'message: "Too many open files" \}\n')


@pytest.mark.skipif(harness.WINDOWS, reason='Linux only: a limit on file descriptors (RLIMIT_NOFILE)')
@pytest.mark.parametrize('words', [['--help'], ['-t', '127.0.0.1:1', '-u', 'u', '-s', 'p']],
                         ids=['help', 'run'])
@pytest.mark.skipif(bool(os.environ.get('QUARNEL_SANITIZED')),
                    reason="the sanitizers' runtime needs descriptors of its own (UBSan's memory "
                           "probe opens a pipe) and reports a false fault without them")
def test_a_runtime_without_file_descriptors_fails_before_the_command_line_is_read(quarnel, words):
    # Descriptors 0, 1 and 2 are open; the I/O driver needs more than the one left.
    def few_descriptors():
        resource.setrlimit(resource.RLIMIT_NOFILE, (4, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    done = subprocess.run(harness.quarnel_command(*words), stdin=subprocess.DEVNULL, capture_output=True,
                          preexec_fn=few_descriptors, timeout=HANG_GUARD)
    assert (done.returncode, done.stdout) == (101, b'')
    assert RUNTIME_FAILED.fullmatch(done.stderr.decode()), done.stderr


THROWING_RANDOM = os.environ.get('QUARNEL_THROWING_RANDOM', '')
PANICKED = re.compile(r"thread 'main' panicked at \S+main\.cpp:\d+:\nAn exception of unknown type\n")


@pytest.mark.skipif(harness.WINDOWS, reason='Linux only: a library preloaded in front of libcrypto')
@pytest.mark.skipif(bool(os.environ.get('QUARNEL_SANITIZED')),
                    reason="the sanitizers' runtime must be the first library loaded")
def test_a_thrown_value_of_no_exception_class_ends_as_a_panic(tmp_path, sftp_peer, quarnel):
    if not os.access(THROWING_RANDOM, os.R_OK):
        pytest.fail(f'throwing_random not found at {THROWING_RANDOM!r} (set QUARNEL_THROWING_RANDOM)')
    peer = sftp_peer(harness.make_tree(tmp_path / 'tree', {'a.log': 3}))
    env = {'LD_PRELOAD': THROWING_RANDOM}
    if harness.EMULATED:  # the emulated program's variable, not the emulator's own
        env = {'QEMU_SET_ENV': f'LD_PRELOAD={THROWING_RANDOM}'}
    run = quarnel(peer.credentials(), env=env)
    assert (run.status, run.stdout) == (101, '')
    assert PANICKED.fullmatch(run.stderr), run.stderr
