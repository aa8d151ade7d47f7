"""The whole job end to end: the built binary against an SSH server with OpenSSH's sftp-server, and
against the scripted SFTP fake for what a real server will not produce. Exact stdout, stderr and exit
status."""

import os
import subprocess
import time

import pytest

import peers
from peers import make_tree, snapshot


def session_lines(peer, root):
    return (f'Connected to {peer.target} successfully\n'
            'SFTP subsystem requested on channel 2\n'
            'SFTP subsystem reply: Success\n'
            f'Searching files under {root} ...\n')


def f(name, size=0, **extra):
    return {'name': name, 'type': 'file', 'size': size, **extra}


def d(name, *entries):
    return {'name': name, 'type': 'dir', 'entries': list(entries)}


# --- against OpenSSH's sftp-server ---------------------------------------------------------------

def test_dry_run_lists_matches_and_changes_nothing(tmp_path, sftp_peer, quarnel):
    root = make_tree(tmp_path / 'tree', {'a.log': 5, 'a.log.1': 1, 'sub/b.log': 2048, 'sub/c.txt': 1,
                                         'sub/deep/e.log': 0, 'empty': None})
    before = snapshot(root)
    peer = sftp_peer(root)
    run = quarnel([*peer.credentials(), '-p', str(root), '-x', r'\.log$'])
    assert (run.status, run.stderr) == (0, session_lines(peer, f'"{root}"'))
    lines = run.stdout.splitlines()
    assert sorted(lines[:-1]) == sorted(f'Matched: "{root}/{p}"' for p in ('a.log', 'sub/b.log', 'sub/deep/e.log'))
    assert lines[-1] == 'Matched 3 files in 3 folders (2.00 KiB)'
    assert snapshot(root) == before


def test_deletion_removes_matches_and_stops_at_a_folder_that_keeps_entries(tmp_path, sftp_peer, quarnel):
    root = make_tree(tmp_path / 'tree', {'x/a.log': 1, 'x/y/b.log': 1, 'keep/c.log': 1, 'keep/c.txt': 1})
    peer = sftp_peer(root)
    run = quarnel([*peer.credentials(), '-p', str(root), '-x', r'\.log$', '--actually-delete-files'])
    assert run.status == 1
    assert run.stdout.endswith('Deleting 6 files/folders (out of 6 remaining)... failed.\n')
    assert run.stderr.endswith(
        f'Error: "Error deleting file/folder: folder {root}/keep still holds entries that were not '
        f'matched, so it is not removed"\n')
    assert 'keep/c.txt' in snapshot(root) and 'keep/c.log' not in snapshot(root)


def test_deletion_of_everything_leaves_only_the_root(tmp_path, sftp_peer, quarnel):
    root = make_tree(tmp_path / 'tree', {'a': 1, 'b/c': 1, 'b/d/e': 1, 'f': None})
    peer = sftp_peer(root)
    run = quarnel([*peer.credentials(), '-p', str(root), '--actually-delete-files'])
    assert (run.status, run.stderr) == (0, session_lines(peer, f'"{root}"'))
    assert run.stdout.endswith('Matched 3 files in 3 folders (3 B)\n'
                               'Deleting 6 files/folders (out of 6 remaining)... done.\n')
    assert snapshot(root) == []


def test_missing_prefix_ends_with_the_servers_status_and_no_summary(tmp_path, sftp_peer, quarnel):
    root = make_tree(tmp_path / 'tree', {})
    peer = sftp_peer(root)
    run = quarnel([*peer.credentials(), '-p', str(root / 'nope')])
    assert (run.status, run.stdout) == (1, '')
    assert run.stderr == session_lines(peer, f'"{root}/nope"') + \
        'Error: SftpError(NoSuchFile, Err Message: No such file, Language Tag: )\n'


@pytest.mark.parametrize('change, error', [
    (lambda peer: {'password': peer.password + 'x'}, 'Error: "Incorrect username/password"\n'),
    (lambda peer: {'fingerprint': 'SHA256:' + peer.fingerprint}, 'Error: UnknownKey\n'),
    (lambda peer: {'fingerprint': peer.fingerprint + '='}, 'Error: UnknownKey\n'),
    (lambda peer: {'fingerprint': peer.fingerprint.swapcase()}, 'Error: UnknownKey\n'),
])
def test_refused_logins_and_host_keys(tmp_path, sftp_peer, quarnel, change, error):
    peer = sftp_peer(make_tree(tmp_path / 'tree', {}))
    run = quarnel(peer.credentials(**change(peer)))
    assert (run.status, run.stdout, run.stderr) == (1, '', error)
    assert peer.password not in run.stderr


def test_unknown_subsystem_is_refused_without_a_reply_line(tmp_path, sftp_peer, quarnel):
    peer = sftp_peer(make_tree(tmp_path / 'tree', {}))
    run = quarnel([*peer.credentials(), '--subsystem', 'SFTP'])
    assert (run.status, run.stdout) == (1, '')
    assert run.stderr == (f'Connected to {peer.target} successfully\n'
                          'SFTP subsystem requested on channel 2\n'
                          'Error: "SFTP subsystem failed to initialize"\n')


def test_a_connection_dropped_before_the_subsystem_reply_fails_in_the_sftp_start(
        tmp_path, sftp_peer, quarnel):
    # No message reaches the channel: no reply line, and the SFTP start-up finds its stream gone.
    peer = sftp_peer(make_tree(tmp_path / 'tree', {}), '--drop-on-subsystem')
    run = quarnel(peer.credentials())
    assert (run.status, run.stdout) == (1, '')
    assert run.stderr == (f'Connected to {peer.target} successfully\n'
                          'SFTP subsystem requested on channel 2\n'
                          'Error: IOError(Custom { kind: BrokenPipe, error: "the channel is closed" })\n')


# --- against the scripted fake --------------------------------------------------------------------

ODD_TREE = {'entries': [
    f('a.log', 10),
    d('d', f('b.log', 5), f('c.txt', 7),
      {'name': 'link', 'type': 'symlink'}, {'name': 'sock', 'type': 'socket'},
      {'name': 'pipe', 'type': 'fifo'}, {'name': 'cdev', 'type': 'chardev'},
      {'name': 'bdev', 'type': 'blockdev'},
      {'name': 'noperm.log', 'perm': None}, {'name_hex': '6261649f2e6c6f67', 'type': 'file'}),
    f('q"b\\s\'.log', size=None),
    d('e', f('x.log', 1)),
]}


@pytest.mark.parametrize('dots', [True, False])
def test_walk_order_warnings_and_odd_entries(tmp_path, fake_peer, quarnel, dots):
    peer = fake_peer(dict(ODD_TREE, dots=dots, batch=2))
    run = quarnel([*peer.credentials(), '-x', r'\.log$'])
    assert run.status == 0
    assert run.stdout == ('Matched: "//a.log"\n'
                          'Matched: "//d/b.log"\n'
                          'Matched: "//q\\"b\\\\s\'.log"\n'
                          'Matched: "//e/x.log"\n'
                          'Matched 4 files in 2 folders (16 B)\n')
    assert run.stderr == session_lines(peer, '"/"') + (
        'Warning: Unsupported file type FileType(Symlink) for file //d/link\n'
        'Warning: Unsupported file type FileType(Socket) for file //d/sock\n'
        'Warning: Unsupported file type FileType(FIFO) for file //d/pipe\n'
        'Warning: Unsupported file type FileType(CharacterDevice) for file //d/cdev\n'
        'Warning: Unsupported file type FileType(BlockDevice) for file //d/bdev\n'
        'Warning: Invalid file/folder name: bad\ufffd.log\n')
    assert not peer.requests({'REMOVE', 'RMDIR'})


@pytest.mark.parametrize('prefix, expected', [
    ('/data/', 'Matched: "/data//a.txt"\n'),
    ('data', 'Matched: "data/a.txt"\n'),
])
def test_paths_are_joined_as_given(tmp_path, fake_peer, quarnel, prefix, expected):
    peer = fake_peer({'entries': [d('data', f('a.txt'))]})
    run = quarnel([*peer.credentials(), '-p', prefix])
    assert (run.status, run.stdout) == (0, expected + 'Matched 1 files in 0 folders (0 B)\n')
    assert ('OPENDIR', prefix) in peer.requests({'OPENDIR'})


@pytest.mark.parametrize('options, entries, line', [
    (['-p', '/data', '-x', 'z'], [d('data', f('a.txt'))],
     'No files found in directory "/data" matching regex z\n'),
    (['-p', '/data'], [d('data')], 'No files found in directory "/data"\n'),
    (['-x', 'z'], [f('a.txt')], 'No files found matching regex z\n'),
    ([], [], 'No files found\n'),
])
def test_nothing_found_lines(tmp_path, fake_peer, quarnel, options, entries, line):
    peer = fake_peer({'entries': entries})
    run = quarnel([*peer.credentials(), *options, '--actually-delete-files'])
    assert (run.status, run.stdout) == (0, line)
    assert not peer.requests({'REMOVE', 'RMDIR'})


def test_sizes_reach_the_summary_through_format_size(tmp_path, fake_peer, quarnel):
    peer = fake_peer({'entries': [f('a', 2**63), f('b', 2**63 - 1), f('c', 123456789)]})
    run = quarnel([*peer.credentials()])
    assert run.stdout.endswith('Matched 3 files in 0 folders (16.00 EiB)\n')


@pytest.mark.parametrize('count, lines', [
    (1000, ['Deleting 1000 files/folders (out of 1000 remaining)... done.']),
    (2500, ['Deleting 1000 files/folders (out of 2500 remaining)... done.',
            'Deleting 1000 files/folders (out of 1500 remaining)... done.',
            'Deleting 500 files/folders (out of 500 remaining)... done.']),
])
def test_deletion_progress_per_thousand(tmp_path, fake_peer, quarnel, count, lines):
    peer = fake_peer({'entries': [{'name': 'f%04d', 'type': 'file', 'repeat': count}], 'batch': 100})
    run = quarnel([*peer.credentials(), '--actually-delete-files'])
    assert run.status == 0
    assert run.stdout.splitlines()[count + 1:] == lines
    assert len(peer.requests({'REMOVE'})) == count


def test_deletion_stops_at_the_first_failure(tmp_path, fake_peer, quarnel):
    peer = fake_peer({'entries': [{'name': 'f%04d', 'type': 'file', 'repeat': 2500}],
                      'fail': [{'op': 'REMOVE', 'nth': 1003, 'code': 3, 'message': 'denied "x"',
                                'lang': 'en'}]})
    run = quarnel([*peer.credentials(), '--actually-delete-files'])
    assert run.status == 1
    assert run.stdout.splitlines()[2501:] == [
        'Deleting 1000 files/folders (out of 2500 remaining)... done.',
        'Deleting 1000 files/folders (out of 1500 remaining)... failed.']
    assert run.stderr.endswith(
        'Error: "Error deleting file/folder: Sftp server reported error kind PermDenied, msg: '
        'Err Message: denied \\"x\\", Language Tag: en"\n')
    removes = peer.requests({'REMOVE'})
    assert len(removes) == 1003 and removes[-1] == ('REMOVE', '//f1002')


def test_folder_holding_unmatched_entries_is_never_sent_rmdir(tmp_path, fake_peer, quarnel):
    peer = fake_peer({'entries': [d('keep', f('a.log'), f('b.txt')), d('gone', f('c.log'))],
                      'rmdir_nonempty': 'recursive'})
    run = quarnel([*peer.credentials(), '-x', r'\.log$', '--actually-delete-files'])
    assert run.status == 1
    assert run.stdout.endswith('Deleting 4 files/folders (out of 4 remaining)... failed.\n')
    assert peer.requests({'REMOVE', 'RMDIR'}) == [('REMOVE', '//keep/a.log')]


def test_unopenable_deep_folder_ends_the_run_without_summary(tmp_path, fake_peer, quarnel):
    peer = fake_peer({'entries': [d('a', d('b', f('x.log'))), f('z.log')],
                      'fail': [{'op': 'OPENDIR', 'path': '//a/b', 'code': 3,
                                'message': 'Permission denied', 'lang': ''}]})
    run = quarnel([*peer.credentials(), '--actually-delete-files'])
    assert (run.status, run.stdout) == (1, '')
    assert run.stderr.endswith(
        'Error: SftpError(PermDenied, Err Message: Permission denied, Language Tag: )\n')
    assert not peer.requests({'REMOVE', 'RMDIR'})


@pytest.mark.parametrize('fail', [
    [],
    [{'op': 'READDIR', 'path': '//a/b', 'code': 4, 'message': 'broken', 'lang': ''}],
], ids=['dry run', 'failed listing'])
def test_every_opened_folder_is_closed_even_when_no_request_follows(tmp_path, fake_peer, quarnel, fail):
    # A CLOSE travels with the next request; the last ones have none to travel with.
    peer = fake_peer({'entries': [d('a', d('b', f('x.log'))), d('c')], 'fail': fail})
    run = quarnel([*peer.credentials()])
    assert run.status == (1 if fail else 0)
    opened = sorted(path for _, path in peer.requests({'OPENDIR'}))
    assert opened == (['/', '//a', '//a/b'] if fail else ['/', '//a', '//a/b', '//c'])
    deadline = time.monotonic() + 10  # the peer handles the last bytes after quarnel has exited
    while sorted(path for _, path in peer.requests({'CLOSE'})) != opened and time.monotonic() < deadline:
        time.sleep(0.05)
    assert sorted(path for _, path in peer.requests({'CLOSE'})) == opened


@pytest.mark.parametrize('closed, options, status', [
    ('stdout', [], 0),
    ('stdout', ['--actually-delete-files'], 0),
    ('stderr', ['-p', '/missing'], 1),
])
def test_a_closed_output_stream_changes_neither_the_work_nor_the_exit_status(
        tmp_path, fake_peer, quarnel, closed, options, status):
    # Writes to a pipe nobody reads fail; they are ignored, and nothing kills the run half-way.
    peer = fake_peer({'entries': [d('d%d' % i, *[f('x%d.log' % j) for j in range(30)]) for i in range(50)]})
    reader, writer = os.pipe()
    os.close(reader)
    streams = {'stdout': subprocess.DEVNULL, 'stderr': subprocess.DEVNULL, closed: writer}
    try:
        done = subprocess.run([peers.quarnel_binary(), *peer.credentials(), *options],
                              stdin=subprocess.DEVNULL, timeout=120, **streams)
    finally:
        os.close(writer)
    assert done.returncode == status
    if '--actually-delete-files' in options:
        assert len(peer.requests({'REMOVE', 'RMDIR'})) == 50 * 31


# --- the binary against OpenSSH's sshd, one algorithm at a time (sshd offers zlib only after 
# "none", so compression is proven by the SSH client's own tests); plain zlib against asyncssh ---

def sshd_algorithms():
    import test_ssh_client
    return test_ssh_client.ALGORITHMS


@pytest.mark.parametrize('options', sshd_algorithms(), ids=lambda o: ','.join(o.values()))
def test_binary_against_sshd_with_each_algorithm(tmp_path, quarnel, options):
    import sshd
    if sshd.skip_reason():
        pytest.skip(sshd.skip_reason())
    with sshd.Sshd(tmp_path, options) as server:
        run = quarnel(['-t', f'127.0.0.1:{server.port}', '-u', server.user, '-s', server.password,
                       '-f', server.fingerprint, '-p', '/nonexistent-quarnel-root'])
    assert run.status == 1
    assert run.stderr == (f'Connected to 127.0.0.1:{server.port} successfully\n'
                          'SFTP subsystem requested on channel 2\n'
                          'SFTP subsystem reply: Success\n'
                          'Searching files under "/nonexistent-quarnel-root" ...\n'
                          'Error: SftpError(NoSuchFile, Err Message: No such file, Language Tag: )\n')


def test_plain_zlib_against_asyncssh(tmp_path, sftp_peer, quarnel):
    root = make_tree(tmp_path / 'tree', {'a.log': 3})
    peer = sftp_peer(root, '--compression', 'zlib')
    run = quarnel([*peer.credentials(), '-p', str(root)])
    assert (run.status, run.stderr) == (0, session_lines(peer, f'"{root}"'))
    assert run.stdout == f'Matched: "{root}/a.log"\nMatched 1 files in 0 folders (3 B)\n'


# --- a server that starts key re-exchanges on its own -----------------------------------------------

def test_walk_and_deletion_across_re_exchanges_started_by_asyncssh(tmp_path, sftp_peer, quarnel):
    # asyncssh starts a re-exchange while it sends a packet, and sends that packet (channel data)
    # after its KEXINIT, before its NEWKEYS. 300 files make several re-exchanges in either run.
    files = {f'd{i % 3}/f{i:03}.log': 1 for i in range(300)}
    root = make_tree(tmp_path / 'tree', files)
    peer = sftp_peer(root, '--rekey-bytes', '8192')

    def exchanges():
        return peer.stderr().count('key exchange completed')

    run = quarnel([*peer.credentials(), '-p', str(root)])
    assert (run.status, run.stderr) == (0, session_lines(peer, f'"{root}"'))
    assert sorted(run.stdout.splitlines()[:-1]) == sorted(f'Matched: "{root}/{p}"' for p in files)
    assert run.stdout.endswith('Matched 300 files in 3 folders (300 B)\n')
    walked = exchanges()
    assert walked >= 3   # the first exchange and at least two re-exchanges

    run = quarnel([*peer.credentials(), '-p', str(root), '--actually-delete-files'])
    assert (run.status, run.stderr) == (0, session_lines(peer, f'"{root}"'))
    assert run.stdout.endswith('Matched 300 files in 3 folders (300 B)\n'
                               'Deleting 303 files/folders (out of 303 remaining)... done.\n')
    assert snapshot(root) == []
    assert exchanges() - walked >= 3   # likewise, in the second run
