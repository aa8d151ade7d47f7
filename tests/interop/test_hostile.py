"""Hostile servers and interrupted runs: the built binary against peers that break the protocol at
a chosen step, and runs cut short by killing the client or the server.

Every fault must end the run with exactly one "Error: " line on standard error and exit status 1
(never a crash, a hang or unbounded memory), and no removal request may name anything the walk
did not list. The run's timeout is only a hang guard, never a timing assertion.
"""

import os
import re
import selectors
import signal
import subprocess
import time
from pathlib import Path

import pytest

from peers import harness
from peers.harness import make_tree, session_lines, snapshot
from peers.hostile_ssh import HostileServer, TamperProxy

RUN_TIMEOUT = 120  # seconds; hang guard only


def assert_one_error(run, error):
    """Exit status 1 and `error` as the one and last "Error: " line of standard error."""
    assert run.status == 1, (run.stdout[-2000:], run.stderr[-2000:])
    errors = [line for line in run.stderr.splitlines() if line.startswith('Error: ')]
    assert errors == [f'Error: {error}'] and run.stderr.endswith('\n'), run.stderr


# --- the SSH transport, against a raw server that misbehaves at one step ------------------------

@pytest.mark.parametrize('fault, error', [
    # packet lengths past the bound, right after the identification, followed by endless junk
    ('length:2147483648', 'DecryptionError'),
    ('length:4294967295', 'DecryptionError'),
    ('length:262152', 'DecryptionError'),
    # lines before the identification without end; one line of 1 MB, identification or not
    ('endless-lines', 'Version'),
    ('long-ident:1048576', 'Version'),
    ('long-line:1048576', 'Version'),
    # an identification spoiled by one bit is a banner line; the binary packet after it is no text
    ('corrupt-ident', 'Version'),
    # the server hangs up during the key exchange and during the login
    ('close-ident', 'Disconnect'),
    ('close-kexinit', 'Disconnect'),
    ('close-reply', 'Disconnect'),
    ('reset-kexinit', 'IO(Os { code: 104, kind: ConnectionReset, message: "Connection reset by peer" })'),
    # the first key exchange admits no connection message, even without strict key exchange
    ('channel-kexinit', 'Kex'),
    ('reset-login', '"Incorrect username/password"'),  # a lost connection, like a refusal
    ('close-login', '"Incorrect username/password"'),  # also proves the exchange hash is right
    ('accept-login', '"Incorrect username/password"'),  # and that the keys are derived right
    # a packet that fails its MAC while the login waits is that failure, not a refused password
    ('bad-mac-login', 'PacketAuth'),
    # a bad signature over the exchange hash; a host key of another type than was negotiated
    ('wrong-signature', 'WrongServerSig'),
    ('rsa-key', 'Kex'),
])
def test_transport_faults(quarnel, fault, error):
    with HostileServer(fault) as server:
        run = quarnel(['-t', server.target, '-u', 'someone', '-s', 'not-a-secret'], timeout=RUN_TIMEOUT)
    assert (run.status, run.stdout, run.stderr) == (1, '', f'Error: {error}\n')
    assert server.failure is None, server.failure


# One bit of the server's first encrypted packet (its EXT_INFO) is flipped on the way. A flipped
# bit in the body fails the tag or MAC; the top bit of the length makes it 2^31 more, which every
# mode refuses before waiting for such a packet (the length is encrypted with a malleable stream
# cipher, or sent in the clear).
@pytest.mark.parametrize('algorithms, offset, mask, error', [
    (['--ciphers', 'chacha20-poly1305@openssh.com'], 6, 0x01, 'PacketAuth'),
    (['--ciphers', 'chacha20-poly1305@openssh.com'], 0, 0x80, 'DecryptionError'),
    (['--ciphers', 'aes256-gcm@openssh.com'], 6, 0x10, 'PacketAuth'),
    (['--ciphers', 'aes256-gcm@openssh.com'], 0, 0x80, 'DecryptionError'),
    (['--ciphers', 'aes128-ctr', '--macs', 'hmac-sha2-256'], 6, 0x04, 'PacketAuth'),
    (['--ciphers', 'aes128-ctr', '--macs', 'hmac-sha2-256'], 0, 0x80, 'DecryptionError'),
    (['--ciphers', 'aes256-ctr', '--macs', 'hmac-sha2-512-etm@openssh.com'], 6, 0x02, 'PacketAuth'),
], ids=lambda v: v[1] if isinstance(v, list) else str(v))
def test_tampered_encrypted_packet(fake_peer, quarnel, algorithms, offset, mask, error):
    peer = fake_peer({'entries': [{'name': 'a.log'}]}, *algorithms)
    proxy = TamperProxy(peer.port, offset, mask)
    run = quarnel(peer.credentials(target=proxy.target), timeout=RUN_TIMEOUT)
    proxy.stop()
    assert proxy.flipped
    assert (run.status, run.stdout, run.stderr) == (1, '', f'Error: {error}\n')
    assert 'password login' not in peer.stderr()  # nothing after the broken packet was believed


# A flipped bit in a server packet in the middle of the walk, and of the deletion: the run ends
# at that packet, and the removals sent are the first ones of the walk's order.
@pytest.mark.parametrize('algorithms, tag, delete', [
    (['--ciphers', 'aes256-gcm@openssh.com'], 16, False),
    (['--ciphers', 'aes256-gcm@openssh.com'], 16, True),
    (['--ciphers', 'aes128-ctr', '--macs', 'hmac-sha2-256-etm@openssh.com'], 32, True),
], ids=['gcm-walk', 'gcm-deletion', 'etm-deletion'])
def test_tampered_packet_mid_session(fake_peer, quarnel, algorithms, tag, delete):
    count = 2000
    peer = fake_peer({'entries': [{'name': 'f%04d', 'type': 'file', 'repeat': count}],
                      'batch': 20 if not delete else 500, 'dots': False}, *algorithms)
    proxy = TamperProxy(peer.port, 6, 0x01, packet=150 if not delete else 1000, tag=tag)
    options = ['--actually-delete-files'] if delete else []
    run = quarnel([*peer.credentials(target=proxy.target), *options], timeout=RUN_TIMEOUT)
    proxy.stop()
    assert proxy.flipped
    removals = peer.requests({'REMOVE', 'RMDIR'})
    if delete:
        assert_one_error(run, '"Error deleting file/folder: PacketAuth"')
        assert run.stdout.endswith(' failed.\n')
        assert 0 < len(removals) < count
        assert removals == [('REMOVE', '//f%04d' % i) for i in range(len(removals))]
    else:
        assert (run.status, run.stdout, run.stderr) == (1, '', session_lines(proxy) + 'Error: PacketAuth\n')
        assert removals == []


# --- the SFTP session, against the scripted fake --------------------------------------------------

def f(name, size=1):
    return {'name': name, 'type': 'file', 'size': size}


def d(name, *entries):
    return {'name': name, 'type': 'dir', 'entries': list(entries)}


TREE = [d('a', f('one.log'), f('two.log')), f('three.log')]
# the walk's removal order for TREE with --actually-delete-files
REMOVALS = [('REMOVE', '//a/one.log'), ('REMOVE', '//a/two.log'), ('RMDIR', '//a'),
            ('REMOVE', '//three.log')]
FORMAT = 'FormatError("{}")'
NO_CONNECTION = ('Server MUST NOT return SSH_FX_NO_CONNECTION or SSH_FX_CONNECTION_LOST for they '
                 'are pseudo-error that can only be generated locally.')


def deletion_error(text):
    return '"Error deleting file/folder: ' + text.replace('"', '\\"') + '"'


def misbehave(op, nth, action, **extra):
    return {'misbehave': [{'op': op, 'nth': nth, 'action': action, **extra}]}


def fail(op, nth, code, **extra):
    return {'fail': [{'op': op, 'nth': nth, 'code': code, **extra}]}


EOF_ERROR = 'IOError(Custom { kind: UnexpectedEof, error: "the SFTP stream ended" })'
EOF_DELETION = deletion_error('IO Error: the SFTP stream ended.')
BAD_STATUS = deletion_error(f'Failed to serialize/deserialize the message: {NO_CONNECTION}.')


# (rules added to the tree, the error, the removal requests sent). Faults during the walk end
# the run before the summary; faults during the deletion end it at the request that met them.
@pytest.mark.parametrize('rules, error, removals', [
    # a NAME reply announcing 2^32-1 entries
    pytest.param(misbehave('READDIR', 1, 'count'), FORMAT.format('Name count exceeds the packet'), [],
                 id='count-first-batch'),
    pytest.param(misbehave('READDIR', 2, 'count', count=2**32 - 1),
                 FORMAT.format('Name count exceeds the packet'), [], id='count-second-batch'),
    # replies cut short inside (the length field agrees)
    pytest.param(misbehave('READDIR', 1, 'truncate'), FORMAT.format('Name packet is truncated'), [],
                 id='truncated-name'),
    pytest.param(misbehave('OPENDIR', 1, 'truncate', bytes=1), FORMAT.format('Handle packet is truncated'),
                 [], id='truncated-handle'),
    pytest.param(misbehave('REMOVE', 2, 'truncate'),
                 deletion_error('Failed to serialize/deserialize the message: Status packet is truncated.'),
                 REMOVALS[:2], id='truncated-status-remove'),
    # status codes only a client may produce, and one no version knows
    pytest.param(fail('OPENDIR', 2, 6), FORMAT.format(NO_CONNECTION), [], id='status6-opendir'),
    pytest.param(fail('REMOVE', 1, 6), BAD_STATUS, REMOVALS[:1], id='status6-remove'),
    pytest.param(fail('RMDIR', 1, 7), BAD_STATUS, REMOVALS[:3], id='status7-rmdir'),
    pytest.param(fail('READDIR', 1, 2**32 - 1, message='odd\x1b[0m'),
                 'SftpError(Unknown, Err Message: odd\\u{1b}[0m, Language Tag: )', [], id='status-max-readdir'),
    # a response id nobody asked for
    pytest.param(misbehave('READDIR', 1, 'id', id=4242), 'InvalidResponseId { response_id: 4242 }', [],
                 id='id-readdir'),
    pytest.param(misbehave('RMDIR', 1, 'id', id=7), deletion_error('The response id 7 is invalid.'),
                 REMOVALS[:3], id='id-rmdir'),
    # the server ends the channel, or dies, mid-walk and mid-deletion
    pytest.param(misbehave('READDIR', 2, 'close'), EOF_ERROR, [], id='close-readdir'),
    pytest.param(misbehave('OPENDIR', 2, 'exit'), EOF_ERROR, [], id='exit-opendir'),
    pytest.param(misbehave('REMOVE', 2, 'close'), EOF_DELETION, REMOVALS[:2], id='close-remove'),
    pytest.param(misbehave('RMDIR', 1, 'exit'), EOF_DELETION, REMOVALS[:3], id='exit-rmdir'),
])
def test_sftp_faults(fake_peer, quarnel, rules, error, removals):
    peer = fake_peer({'entries': TREE, 'batch': 2, **rules})
    run = quarnel([*peer.credentials(), '--actually-delete-files'], timeout=RUN_TIMEOUT)
    assert_one_error(run, error)
    assert run.stderr.startswith(session_lines(peer))
    assert peer.requests({'REMOVE', 'RMDIR'}) == removals
    if removals:
        assert run.stdout.endswith('Deleting 4 files/folders (out of 4 remaining)... failed.\n')
    else:
        assert 'Matched ' not in run.stdout and 'Deleting' not in run.stdout


# --- a listing that never ends ----------------------------------------------------------------

def rss_kib(pid):
    for line in Path(f'/proc/{pid}/status').read_text().splitlines():
        if line.startswith('VmRSS:'):
            return int(line.split()[1])
    return 0


def wait_for_requests(peer, process, op, count):
    """Waits until the fake has logged `count` requests of `op` (or the client ended)."""
    seen = 0
    with open(peer.log_path, encoding='utf-8') as log:
        while seen < count and process.poll() is None:
            line = log.readline()
            if not line:
                time.sleep(0.05)
                continue
            seen += f'"op": "{op}"' in line
    return seen


def test_endless_listing_grows_until_stopped(fake_peer):
    """A folder whose READDIR never reports end-of-file: the walk keeps every name of a folder
    until the listing ends, so it reads on, prints nothing after the start line and grows; only
    memory bounds it. The run is stopped (SIGTERM by pid) after a bounded number of batches."""
    batches, batch = 1500, 200
    peer = fake_peer({'entries': [], 'misbehave': [{'op': 'READDIR', 'action': 'endless', 'batch': batch}]})
    process = subprocess.Popen(harness.quarnel_command(*peer.credentials(), '-x', 'endless',
                                '--actually-delete-files'),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        wait_for_requests(peer, process, 'READDIR', batches // 3)
        early = rss_kib(process.pid)
        seen = wait_for_requests(peer, process, 'READDIR', batches)
        late = rss_kib(process.pid)
        alive = process.poll() is None
        if alive:
            os.kill(process.pid, signal.SIGTERM)
        out, err = process.communicate(timeout=RUN_TIMEOUT)
    finally:
        if process.poll() is None:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
    assert alive and seen == batches, (seen, process.returncode, err)
    assert process.returncode == -signal.SIGTERM
    assert (out, err.decode()) == (b'', session_lines(peer))
    assert not peer.requests({'REMOVE', 'RMDIR'})
    print(f'endless listing: {batches * batch} names read; RSS {early} KiB after '
          f'{batches // 3} batches, {late} KiB after {batches}')


# --- interrupted deletion passes against OpenSSH's sftp-server ----------------------------------

FOLDERS, PER_FOLDER = 30, 100   # 3000 files and 30 folders below the prefix


def big_tree(root):
    files = {f'data/d{i:02}/f{j:03}.log': f'{i}-{j}' for i in range(FOLDERS) for j in range(PER_FOLDER)}
    files.update({'keep.log': 'outside', 'data-other/x.log': 'sibling'})
    return make_tree(root, files)


def start_deletion(peer, prefix):
    return subprocess.Popen(harness.quarnel_command(*peer.credentials(), '-p', str(prefix),
                             '-x', r'\.log$', '--actually-delete-files'),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read_until(process, text):
    """Standard output up to and including `text` (or all of it, if the run ends first)."""
    out = b''
    fd = process.stdout.fileno()
    with selectors.DefaultSelector() as selector:
        selector.register(fd, selectors.EVENT_READ)
        while text.encode() not in out:
            if not selector.select(RUN_TIMEOUT):
                raise AssertionError(f'no progress within {RUN_TIMEOUT} s: {out[-500:]!r}')
            data = os.read(fd, 65536)
            if not data:
                break
            out += data
    return out.decode()


def check_consistent(root, before, matched):
    """Every file is removed or in place with its content; the removed files are the first ones
    of the walk's order (one request at a time, in order); nothing outside the prefix changed.
    Returns how many entries below the prefix are left."""
    after = set(snapshot(root))
    assert after <= set(before)
    for path in after:
        if not path.endswith('/'):
            assert (root / path).read_text() == before[path]
    gone = [p for p in matched if str(Path(p).relative_to(root)) not in after]
    assert gone == matched[:len(gone)]
    for kept in ('keep.log', 'data-other/x.log', 'data/'):
        assert kept in after
    return sum(1 for p in after if p.startswith('data/') and p != 'data/')


def matched_paths(stdout):
    return [m.group(1) for m in re.finditer(r'^Matched: "(.*)"$', stdout, re.M)]


@pytest.mark.parametrize('interrupt', ['kill client', 'stop server'])
def test_interrupted_deletion_then_rerun(tmp_path, sftp_peer, interrupt):
    root = big_tree(tmp_path / 'tree')
    before = {p: (root / p).read_text() for p in snapshot(root) if not p.endswith('/')}
    before.update({p: None for p in snapshot(root) if p.endswith('/')})
    prefix = root / 'data'
    peer = sftp_peer(root)
    process = start_deletion(peer, prefix)
    total = FOLDERS * PER_FOLDER + FOLDERS
    try:
        # the second progress line is written once the first 1000 removals are done
        out = read_until(process, f'(out of {total - 1000} remaining)...')
        assert process.poll() is None, out[-500:]
        if interrupt == 'kill client':
            os.kill(process.pid, signal.SIGKILL)
        else:
            peer.stop()
        rest, err = process.communicate(timeout=RUN_TIMEOUT)
    finally:
        if process.poll() is None:
            os.kill(process.pid, signal.SIGKILL)
            process.wait()
    # The peer ends once its sftp-server has: a removal that the server was still carrying out for
    # the killed client is over before the tree is read.
    peer.stop()
    out += rest.decode()
    err = err.decode()
    matched = matched_paths(out)
    assert len(matched) == FOLDERS * PER_FOLDER
    if interrupt == 'kill client':
        assert process.returncode == -signal.SIGKILL
    else:
        assert process.returncode == 1, err
        assert out.endswith(' failed.\n')
        errors = [line for line in err.splitlines(True) if line.startswith('Error: ')]
        assert len(errors) == 1 and err.endswith(errors[0]), err
        assert re.fullmatch(r'Error: "Error deleting file/folder: [^\n]+"\n', errors[0]), err
        print(f'server stopped mid-deletion: {errors[0].strip()}')
    left = check_consistent(root, before, matched)
    assert total - left >= 1000  # the first batch was done

    peer = sftp_peer(root)
    rerun = harness.run_quarnel([*peer.credentials(), '-p', str(prefix), '-x', r'\.log$',
                               '--actually-delete-files'], timeout=RUN_TIMEOUT * 3)
    assert rerun.status == 0, rerun.stderr
    assert rerun.stderr == session_lines(peer, f'"{prefix}"')
    assert rerun.stdout.endswith(' done.\n') and f'(out of {left} remaining)' in rerun.stdout
    assert snapshot(root) == ['data-other/', 'data-other/x.log', 'data/', 'keep.log']
