"""The scripted peers themselves, checked with independent clients (OpenSSH's ssh/sftp, asyncssh).

These prove that each fault the end-to-end tests rely on is really produced on the wire.
"""

import asyncio
import json
import os
import socket
import struct
import subprocess
import warnings
from pathlib import Path

import pytest

from peers import harness, wire

warnings.simplefilter('ignore')
import asyncssh  # noqa: E402


# --- clients -------------------------------------------------------------------------------------

def openssh(tool, peer, password, *args, commands=None, tmp_path):
    """Runs OpenSSH's ssh or sftp against a peer, the password given through SSH_ASKPASS.

    Host keys go to a throwaway known-hosts file; ~/.ssh is neither read for keys nor written.
    """
    askpass = tmp_path / 'askpass'
    askpass.write_text('#!/bin/sh\nprintf "%s\\n" "$PEER_TEST_SECRET"\n')
    askpass.chmod(0o700)
    port_flag = '-P' if tool == 'sftp' else '-p'
    command = [tool, '-v', port_flag, str(peer.port), '-F', '/dev/null',
               '-o', 'StrictHostKeyChecking=no', '-o', f'UserKnownHostsFile={tmp_path}/known_hosts',
               '-o', 'IdentitiesOnly=yes', '-o', 'IdentityFile=/dev/null',
               '-o', 'PreferredAuthentications=password,publickey', '-o', 'NumberOfPasswordPrompts=1',
               *args, f'{peer.user}@127.0.0.1']
    env = dict(os.environ, SSH_ASKPASS=str(askpass), SSH_ASKPASS_REQUIRE='force',
               PEER_TEST_SECRET=password)
    return subprocess.run(command, input=commands, capture_output=True, text=True, env=env,
                          timeout=120, start_new_session=True)


def openssh_zlib():
    """The zlib compression the local OpenSSH client offers: plain "zlib" up to OpenSSH 9, which
    OpenSSH 10 dropped, leaving only the delayed "zlib@openssh.com"."""
    try:
        offered = subprocess.run(['ssh', '-Q', 'compression'], capture_output=True, text=True,
                                 timeout=60).stdout.split()
    except (OSError, subprocess.TimeoutExpired):
        offered = []
    return 'zlib' if 'zlib' in offered else 'zlib@openssh.com'


CLIENT_ZLIB = openssh_zlib()


def asyncssh_run(peer, body, password=None, **options):
    """Connects with asyncssh (no keys, no known hosts, no agent) and runs body(conn)."""

    async def main():
        async with asyncssh.connect('127.0.0.1', peer.port, username=peer.user,
                                    password=password or peer.password, known_hosts=None,
                                    client_keys=None, agent_path=None, config=[], **options) as conn:
            return await body(conn)

    return asyncio.run(asyncio.wait_for(main(), 120))


def sftp_run(peer, body):
    async def with_sftp(conn):
        async with conn.start_sftp_client() as sftp:
            return await body(sftp)
    return asyncssh_run(peer, with_sftp)


# --- the real sftp-server peer -------------------------------------------------------------------

def test_openssh_sftp_lists_and_removes_through_the_real_sftp_server(sftp_peer, tmp_path):
    root = harness.make_tree(tmp_path / 'tree', {'data/a.log': 'a', 'data/sub/b.log': 'bb', 'keep.txt': 'k'})
    peer = sftp_peer(root)
    done = openssh('sftp', peer, peer.password, '-o', 'BatchMode=no', '-b', '-', tmp_path=tmp_path,
                   commands=f'ls -1 {root}/data\nrm {root}/data/sub/b.log\nrmdir {root}/data/sub\n')
    assert done.returncode == 0, done.stderr
    assert done.stdout.split('\n')[1:3] == [f'{root}/data/a.log', f'{root}/data/sub']
    assert harness.snapshot(root) == ['data/', 'data/a.log', 'keep.txt']
    assert peer.password not in peer.stderr()


@pytest.mark.skipif(os.geteuid() != 0, reason='confinement applies only when the peer runs as root')
def test_sftp_server_run_as_root_can_change_nothing_outside_the_served_folder(sftp_peer, tmp_path):
    root = harness.make_tree(tmp_path / 'tree', {'in.log': 'i'})
    outside = harness.make_tree(tmp_path / 'outside', {'out.log': 'o'})
    peer = sftp_peer(root)

    async def remove_both(sftp):
        await sftp.remove(str(root / 'in.log'))
        with pytest.raises(asyncssh.SFTPError):
            await sftp.remove(str(outside / 'out.log'))
        return await sftp.listdir(str(outside))

    assert 'out.log' in sftp_run(peer, remove_both)
    assert harness.snapshot(root) == [] and harness.snapshot(outside) == ['out.log']
    assert 'unconfined' not in peer.stderr()


def test_fingerprint_line_is_openssh_sha256_without_tag_or_padding(sftp_peer, tmp_path):
    public_key = tmp_path / 'host.pub'
    peer = sftp_peer(tmp_path, '--public-key-out', str(public_key))
    shown = subprocess.run(['ssh-keygen', '-lf', str(public_key)], capture_output=True, text=True).stdout
    assert shown.split()[:2] == ['256', f'SHA256:{peer.fingerprint}'] and shown.rstrip().endswith('(ED25519)')
    assert len(peer.fingerprint) == 43
    seen = asyncssh_run(peer, lambda conn: asyncio.sleep(0, conn.get_server_host_key().get_fingerprint()))
    assert seen == f'SHA256:{peer.fingerprint}'


@pytest.mark.parametrize('extra, password, client_options, succeeds, shown', [
    ((), None, (), True, 'Authenticated to 127.0.0.1'),
    ((), 'wrong', (), False, 'Permission denied (password)'),
    (('--refuse-password',), None, (), False, 'Permission denied (password)'),
    (('--auth-methods', 'publickey'), None, (), False, 'Permission denied (publickey)'),
    # The peer offers only the client's zlib: the client takes it whether it prefers compression or not.
    (('--compression', CLIENT_ZLIB), None, ('-o', 'Compression=yes'), True, f'compression: {CLIENT_ZLIB}'),
    (('--compression', CLIENT_ZLIB), None, ('-o', 'Compression=no'), True, f'compression: {CLIENT_ZLIB}'),
    (('--host-key-type', 'ssh-rsa'), None, ('-o', 'HostKeyAlgorithms=ssh-ed25519'), False,
     'no matching host key type'),
    (('--pre-ident-line', 'Welcome, operator', '--pre-ident-line', ''), None, (), True,
     'Authenticated to 127.0.0.1'),
    (('--close-before-ident',), None, (), False, 'Connection closed by remote host'),
    (('--subsystem', 'other'), None, (), False, 'subsystem request failed'),
])
def test_openssh_client_sees_each_scripted_fault(sftp_peer, tmp_path, extra, password, client_options,
                                                 succeeds, shown):
    peer = sftp_peer(tmp_path, *extra)
    done = openssh('sftp', peer, password or peer.password, '-o', 'BatchMode=no', '-b', '-',
                   *client_options, commands='pwd\n', tmp_path=tmp_path)
    assert shown in done.stderr, done.stderr
    assert (done.returncode == 0) == succeeds
    if succeeds:
        assert f'Remote working directory: {tmp_path}' in done.stdout


def test_lines_before_identification_come_first_on_the_wire(sftp_peer, tmp_path):
    peer = sftp_peer(tmp_path, '--pre-ident-line', 'hello', '--pre-ident-line', '')
    with socket.create_connection(('127.0.0.1', peer.port), timeout=60) as s:
        received = b''
        while b'SSH-2.0-' not in received or not received.endswith(b'\n'):
            chunk = s.recv(4096)
            assert chunk, received
            received += chunk
    assert received.startswith(b'hello\r\n\r\nSSH-2.0-')


def test_refused_session_channel_carries_the_reason_code(sftp_peer, tmp_path):
    peer = sftp_peer(tmp_path, '--refuse-session', '4')

    async def open_session(conn):
        with pytest.raises(asyncssh.ChannelOpenError) as refused:
            await conn.create_session(asyncssh.SSHClientSession, subsystem='sftp')
        return refused.value.code

    assert asyncssh_run(peer, open_session) == asyncssh.OPEN_RESOURCE_SHORTAGE


def test_sigterm_stops_the_peer_and_its_sftp_server_child(sftp_peer, tmp_path):
    peer = sftp_peer(tmp_path)
    seen = {}

    async def stop_during_session(conn):
        sftp = await conn.start_sftp_client()
        await sftp.listdir(str(tmp_path))
        seen['children'] = Path(f'/proc/{peer.pid}/task/{peer.pid}/children').read_text().split()
        # The link's text is the path from the child's own mount namespace when the reader cannot
        # reach the child's root (the tests run in a chroot): the file it leads to is what counts.
        links = [f'/proc/{child}/exe' for child in seen['children']]
        seen['exe'] = [(os.readlink(link), os.path.samefile(link, harness.SFTP_SERVER)) for link in links]
        seen['status'] = peer.stop()
        conn.abort()

    asyncssh_run(peer, stop_during_session)
    assert [same for _, same in seen['exe']] == [True], seen['exe']
    assert seen['status'] == 0
    child = seen['children'][0]
    assert not Path(f'/proc/{child}').exists(), 'sftp-server outlived the peer'


# --- the scripted SFTP fake ----------------------------------------------------------------------

ODD_TREE = {
    'entries': [
        {'name': 'd', 'entries': [
            {'name': 'plain.log', 'size': 7},
            {'name_hex': 'ff2e6c6f67', 'size': 1},
            {'name': 'noperm', 'perm': None},
            {'name': 'nosize', 'size': None},
            {'name': 'link', 'type': 'symlink'},
            {'name': 'pipe', 'type': 'fifo'},
            {'name': 'sock', 'type': 'socket'},
            {'name': 'char', 'type': 'chardev'},
            {'name': 'block', 'type': 'blockdev'},
            {'name': 'untyped', 'type': 'none'},
            {'name': '...', 'entries': []},
        ]},
    ],
}


@pytest.mark.parametrize('dots', [True, False])
def test_fake_lists_odd_entries_exactly_as_scripted(fake_peer, dots):
    peer = fake_peer(dict(ODD_TREE, dots=dots))
    names = sftp_run(peer, lambda sftp: sftp.readdir(b'/d'))
    listed = [(n.filename, n.attrs.permissions, n.attrs.size) for n in names]
    expected_dots = [(b'.', 0o40755, 0), (b'..', 0o40755, 0)] if dots else []
    assert listed == expected_dots + [
        (b'plain.log', 0o100644, 7), (b'\xff.log', 0o100644, 1), (b'noperm', None, 0),
        (b'nosize', 0o100644, None), (b'link', 0o120644, 0), (b'pipe', 0o10644, 0),
        (b'sock', 0o140644, 0), (b'char', 0o20644, 0), (b'block', 0o60644, 0), (b'untyped', 0, 0),
        (b'...', 0o40755, 0)]
    assert peer.requests() == [('INIT', None), ('OPENDIR', '/d'), ('READDIR', '/d'),
                               ('READDIR', '/d'), ('CLOSE', '/d')]


def test_fake_splits_a_large_listing_into_batches(fake_peer):
    peer = fake_peer({'batch': 100, 'dots': False,
                      'entries': [{'name': 'big', 'entries': [{'name': 'f%04d.log', 'repeat': 2500}]}]})
    names = sftp_run(peer, lambda sftp: sftp.listdir('/big'))
    assert names == [f'f{i:04d}.log' for i in range(2500)]
    assert peer.requests(['READDIR']).count(('READDIR', '/big')) == 26


@pytest.mark.parametrize('rmdir_nonempty, error_code', [('recursive', None), ('fail', asyncssh.FX_FAILURE)])
def test_fake_rmdir_of_a_non_empty_folder(fake_peer, rmdir_nonempty, error_code):
    peer = fake_peer({'rmdir_nonempty': rmdir_nonempty, 'dots': False,
                      'entries': [{'name': 'top', 'entries': [{'name': 'keep.txt'}, {'name': 'sub', 'entries': []}]}]})

    async def rmdir_then_list(sftp):
        try:
            await sftp.rmdir('//top/./sub/../')
            code = None
        except asyncssh.SFTPError as error:
            code = error.code
        return code, await sftp.listdir('/')

    code, left = sftp_run(peer, rmdir_then_list)
    assert code == error_code
    assert left == ([] if error_code is None else ['top'])
    assert peer.requests(['RMDIR']) == [('RMDIR', '//top/./sub/../')]


def test_fake_fails_the_scripted_request_and_serves_the_others(fake_peer):
    peer = fake_peer({'dots': False,
                      'fail': [{'op': 'REMOVE', 'nth': 2, 'code': 3, 'message': 'not "yours"', 'lang': 'en'},
                               {'op': 'OPENDIR', 'path': '/locked', 'code': 3, 'message': 'denied'}],
                      'entries': [{'name': 'a'}, {'name': 'b'}, {'name': 'c'}, {'name': 'locked', 'entries': []}]})

    async def remove_all(sftp):
        outcomes = []
        for name in ('/a', '/b', '/c', '/missing'):
            try:
                await sftp.remove(name)
                outcomes.append('ok')
            except asyncssh.SFTPError as error:
                outcomes.append((error.code, error.reason, error.lang))
        try:
            await sftp.listdir('/locked')
        except asyncssh.SFTPError as error:
            outcomes.append((error.code, error.reason))
        return outcomes, await sftp.listdir('/')

    outcomes, left = sftp_run(peer, remove_all)
    assert outcomes == ['ok', (3, 'not "yours"', 'en'), 'ok', (2, 'No such file', ''), (3, 'denied')]
    assert left == ['b', 'locked']


def test_fake_resolves_paths_from_its_start_folder_as_a_server_in_c_does(fake_peer):
    peer = fake_peer({'home': '/home/tester', 'dots': False, 'entries': [
        {'name': 'etc', 'entries': [{'name': 'x'}]},
        {'name': 'home', 'entries': [{'name': 'tester', 'entries': [
            {'name': 'etc', 'entries': [{'name': 'y'}]}, {'name': 'keep'}]}]}]}, state=True)
    before = peer.paths()
    paths = [b'', b'.', b'etc', b'/etc', b'../../etc', b'etc\0/../..', b'/../../home/tester/etc']

    async def list_then_remove(sftp):
        listed = [await sftp.listdir(path) for path in paths]
        await sftp.remove(b'keep\0.log')
        return listed

    listed = sftp_run(peer, list_then_remove)
    assert listed == [[b'etc', b'keep'], [b'etc', b'keep'], [b'y'], [b'x'], [b'x'], [b'y'], [b'y']]
    assert peer.resolved({'OPENDIR', 'REMOVE'}) == [
        '/home/tester', '/home/tester', '/home/tester/etc', '/etc', '/etc', '/home/tester/etc',
        '/home/tester/etc', '/home/tester/keep']
    assert before == ['/etc/', '/etc/x', '/home/', '/home/tester/', '/home/tester/etc/',
                      '/home/tester/etc/y', '/home/tester/keep']
    assert peer.paths() == before[:-1]


def read_packet(stream):
    length, = struct.unpack('>I', stream.read(4))
    data = stream.read(length)
    return data[0], data[1:]


@pytest.mark.parametrize('config, kind, version, min_length', [
    ({}, 2, 3, 5),
    ({'version': 4}, 2, 4, 5),
    ({'hello_type': 101}, 101, 3, 5),
    ({'hello_padding': 5000}, 2, 3, 4097),
    ({'extensions': [['limits@openssh.com', '1']]}, 2, 3, 5 + 4 + 18 + 4 + 1),
])
def test_fake_over_pipes_answers_init_as_scripted(tmp_path, config, kind, version, min_length):
    process, log_path = harness.start_fake_stdio(tmp_path, config)
    try:
        process.stdin.write(wire.sftp_packet(1, wire.uint32(3)))
        process.stdin.flush()
        got_kind, body = read_packet(process.stdout)
    finally:
        process.stdin.close()
        assert process.wait(60) == 0
    assert (got_kind, struct.unpack_from('>I', body)[0]) == (kind, version)
    assert len(body) + 1 >= min_length
    assert json.loads(log_path.read_text()) == {'op': 'INIT', 'version': 3}


def test_fake_over_pipes_answers_limits_and_refuses_other_requests(tmp_path):
    process, log_path = harness.start_fake_stdio(tmp_path, {'limits': [1, 2, 3, 4]})
    try:
        process.stdin.write(wire.sftp_packet(1, wire.uint32(3))
                            + wire.sftp_packet(200, wire.uint32(7) + wire.string('limits@openssh.com'))
                            + wire.sftp_packet(17, wire.uint32(8) + wire.string('/')))
        process.stdin.flush()
        replies = [read_packet(process.stdout) for _ in range(3)]
    finally:
        process.stdin.close()
        assert process.wait(60) == 0
    assert replies[1] == (201, struct.pack('>IQQQQ', 7, 1, 2, 3, 4))
    assert replies[2][0] == 101 and struct.unpack_from('>II', replies[2][1]) == (8, 8)
    logged = [json.loads(line) for line in log_path.read_text().splitlines()]
    assert [entry['op'] for entry in logged] == ['INIT', 'EXTENDED', 'STAT']
