"""The whole job end to end: the built binary against an SSH server with OpenSSH's sftp-server, and
against the scripted SFTP fake for what a real server will not produce. Exact stdout, stderr and exit
status."""

import os
import re
import signal
import subprocess
import time

import pytest

from peers import harness, sshd
from peers.harness import make_tree, session_lines, snapshot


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


@pytest.mark.parametrize('host, error', [
    ('127.0.0.1', harness.os_error('ConnectionRefused')),
    # a label longer than 63 bytes: the resolver refuses the name without asking any server
    ('a' * 64 + '.invalid', harness.unknown_host_error()),
], ids=['refused', 'unknown host'])
def test_no_connection(quarnel, host, error):
    run = quarnel(['-t', f'{host}:{sshd.free_port()}', '-u', 'u', '-s', 'p'])
    assert (run.status, run.stdout) == (1, '')
    assert re.fullmatch(f'Error: {error}\n', run.stderr), run.stderr


def test_non_ascii_paths_are_listed_and_deleted_as_utf_8(tmp_path, sftp_peer, quarnel):
    root = make_tree(tmp_path / 'tree', {'grüße/日本.log': 1, 'ñ.log': 2})
    peer = sftp_peer(root)
    options = [*peer.credentials(), '-p', str(root), '-x', r'(?:本|ñ)\.log$']
    run = quarnel(options)
    assert (run.status, run.stderr) == (0, session_lines(peer, f'"{root}"'))
    assert sorted(run.stdout_bytes.splitlines()) == sorted([
        f'Matched: "{root}/grüße/日本.log"'.encode(), f'Matched: "{root}/ñ.log"'.encode(),
        b'Matched 2 files in 1 folders (3 B)'])
    run = quarnel([*options, '--actually-delete-files'])
    assert (run.status, run.stderr) == (0, session_lines(peer, f'"{root}"'))
    assert run.stdout.endswith('Deleting 3 files/folders (out of 3 remaining)... done.\n')
    assert snapshot(root) == []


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


def test_both_streams_in_one_file_keep_the_order_of_events(tmp_path, fake_peer):
    peer = fake_peer({'entries': [f('a.log', 1), d('d', {'name': 'link', 'type': 'symlink'}, f('b.log', 1)),
                                  d('e', {'name': 'sock', 'type': 'socket'})]})
    with open(tmp_path / 'both', 'wb') as both:
        done = subprocess.run(harness.quarnel_command(*peer.credentials()), stdin=subprocess.DEVNULL,
                              stdout=both, stderr=both, timeout=120)
    assert done.returncode == 0
    assert (tmp_path / 'both').read_text() == session_lines(peer, '"/"') + (
        'Matched: "//a.log"\n'
        'Warning: Unsupported file type FileType(Symlink) for file //d/link\n'
        'Matched: "//d/b.log"\n'
        'Warning: Unsupported file type FileType(Socket) for file //e/sock\n'
        'Matched 2 files in 2 folders (2 B)\n')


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


@pytest.mark.parametrize('options, status', [([], 0), (['--actually-delete-files'], 0), (['-p', '/missing'], 1)])
def test_a_closed_standard_error_changes_neither_the_work_nor_the_exit_status(
        tmp_path, fake_peer, quarnel, options, status):
    # Writes to a pipe nobody reads fail; on standard error they are ignored, and nothing kills the
    # run half-way.
    peer = fake_peer({'entries': [d('d%d' % i, *[f('x%d.log' % j) for j in range(30)]) for i in range(50)]})
    reader, writer = os.pipe()
    os.close(reader)
    try:
        done = subprocess.run(harness.quarnel_command(*peer.credentials(), *options),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=writer, timeout=120)
    finally:
        os.close(writer)
    assert done.returncode == status
    if '--actually-delete-files' in options:
        assert len(peer.requests({'REMOVE', 'RMDIR'})) == 50 * 31


# --- a fake whose start folder is not "/": requests stay inside the folder the run was given ------

HOME = '/home/tester'


def home_tree(*entries, **config):
    """A fake with the start folder /home/tester holding `entries`, next to /etc/x.log and /home/x.log."""
    return {'home': HOME, 'entries': [d('etc', f('x.log')), d('home', f('x.log'), d('tester', *entries))],
            **config}


def below(folder, paths):
    """The paths strictly below `folder` (absolute)."""
    return [p for p in paths if p.startswith(folder + '/') and p != folder + '/']


def assert_stayed_inside(peer, folder, before):
    """No request went outside `folder` (absolute), and nothing outside it changed since `before`."""
    for path in peer.resolved({'OPENDIR', 'READDIR', 'CLOSE', 'REMOVE', 'RMDIR'}):
        assert path == folder or path.startswith(folder + '/'), path
    inside = set(below(folder, before))
    assert [p for p in peer.paths() if p not in inside] == [p for p in before if p not in inside]


@pytest.mark.parametrize('entries, options, stdout, requests, left', [
    # the start folder's own etc/x.log, never the server's /etc/x.log
    ([d('etc', f('x.log')), f('a.log')], ['-x', r'\.log$', '--actually-delete-files'],
     'Matched: "etc/x.log"\nMatched: "a.log"\nMatched 2 files in 1 folders (0 B)\n'
     'Deleting 3 files/folders (out of 3 remaining)... done.\n',
     [('OPENDIR', ''), ('OPENDIR', 'etc'), ('REMOVE', 'etc/x.log'), ('RMDIR', 'etc'), ('REMOVE', 'a.log')],
     []),
    ([d('etc', f('x.log'), d('deep', f('y')))], [],
     'Matched: "etc/x.log"\nMatched: "etc/deep/y"\nMatched 2 files in 2 folders (0 B)\n',
     [('OPENDIR', ''), ('OPENDIR', 'etc'), ('OPENDIR', 'etc/deep')],
     ['/home/tester/etc/', '/home/tester/etc/deep/', '/home/tester/etc/deep/y', '/home/tester/etc/x.log']),
    ([], ['--actually-delete-files'], 'No files found in directory ""\n', [('OPENDIR', '')], []),
    ([f('a.txt')], ['-x', 'z'], 'No files found in directory "" matching regex z\n', [('OPENDIR', '')],
     ['/home/tester/a.txt']),
], ids=['deletion', 'dry run', 'empty', 'no match'])
def test_an_empty_prefix_addresses_entries_by_their_bare_names(
        tmp_path, fake_peer, quarnel, entries, options, stdout, requests, left):
    peer = fake_peer(home_tree(*entries), state=True)
    before = peer.paths()
    run = quarnel([*peer.credentials(), '-p', '', *options])
    assert (run.status, run.stdout, run.stderr) == (0, stdout, session_lines(peer, '""'))
    assert peer.requests({'OPENDIR', 'REMOVE', 'RMDIR'}) == requests
    assert_stayed_inside(peer, HOME, before)
    assert below(HOME, peer.paths()) == left


@pytest.mark.parametrize('entry, options, shown, kept', [
    # joined as sent, each would address a path outside the folder it was listed in
    (f('../../x.log'), ['-x', r'\.log$'], '../../x.log', []),            # /home/tester/x.log
    (d('../../../../etc'), ['-x', r'\.log$'], '../../../../etc', []),    # /etc, walked and emptied
    (f('../../../x.log'), ['-x', r'\.log$'], '../../../x.log', []),      # /home/x.log
    # a server written in C ends the path at the NUL: keep.txt, which did not match
    ({'name_hex': b'keep.txt\0.log'.hex()}, ['-x', r'\.log$'], 'keep.txt\\u{0}.log', [f('keep.txt')]),
    # the folder itself
    (f(''), [], '', []),
], ids=['up to the start folder', 'folder above the root', 'file above the start folder', 'NUL',
        'empty'])
def test_a_name_that_is_no_entry_of_its_folder_is_skipped_and_keeps_the_folder(
        tmp_path, fake_peer, quarnel, entry, options, shown, kept):
    peer = fake_peer(home_tree(d('data', d('sub', f('ok.log'), entry, *kept)), f('x.log')), state=True)
    before = peer.paths()
    prefix = HOME + '/data'
    run = quarnel([*peer.credentials(), '-p', prefix, *options, '--actually-delete-files'])
    assert run.status == 1
    assert run.stdout == (f'Matched: "{prefix}/sub/ok.log"\nMatched 1 files in 1 folders (0 B)\n'
                          'Deleting 2 files/folders (out of 2 remaining)... failed.\n')
    assert run.stderr == session_lines(peer, f'"{prefix}"') + (
        f'Warning: Invalid file/folder name: {shown}\n'
        f'Error: "Error deleting file/folder: folder {prefix}/sub still holds entries that were not '
        'matched, so it is not removed"\n')
    assert peer.requests({'OPENDIR', 'REMOVE', 'RMDIR'}) == [
        ('OPENDIR', prefix), ('OPENDIR', prefix + '/sub'), ('REMOVE', prefix + '/sub/ok.log')]
    assert_stayed_inside(peer, prefix, before)
    assert peer.paths() == [p for p in before if p != prefix + '/sub/ok.log']


# Server text with control characters: escaped once, by debug quoting where the error is quoted (a
# failed removal), by the control-character escaping where it is printed as it is (a failed walk).
@pytest.mark.parametrize('entries, fail, options, error', [
    ([f('a.log')], {'op': 'REMOVE'}, ['--actually-delete-files'],
     '"Error deleting file/folder: Sftp server reported error kind PermDenied, msg: '
     'Err Message: l1\\nl2\\tt\\u{7f}, Language Tag: e\\tn"'),
    ([f('a.log')], {'op': 'OPENDIR'}, [],
     'SftpError(PermDenied, Err Message: l1\\u{a}l2\\u{9}t\\u{7f}, Language Tag: e\\u{9}n)'),
    ([d('k\te', f('a.log'), f('b.txt'))], None, ['-x', r'\.log$', '--actually-delete-files'],
     '"Error deleting file/folder: folder data/k\\te still holds entries that were not matched, so it '
     'is not removed"'),
], ids=['removal', 'walk', 'folder that keeps entries'])
def test_server_text_is_escaped_once_in_the_error(tmp_path, fake_peer, quarnel, entries, fail, options, error):
    rules = [dict(fail, code=3, message='l1\nl2\tt\x7f', lang='e\tn')] if fail else []
    peer = fake_peer(home_tree(d('data', *entries), fail=rules))
    run = quarnel([*peer.credentials(), '-p', 'data', *options])
    assert run.status == 1
    assert run.stderr.endswith(f'\nError: {error}\n')


@pytest.mark.parametrize('prefix', [HOME + '/a\tb', 'a\tb'])
def test_the_unsupported_type_warning_shows_the_prefix_as_given(tmp_path, fake_peer, quarnel, prefix):
    peer = fake_peer(home_tree(d('a\tb', {'name': 'l\x01k', 'type': 'symlink'},
                                 d('s\tt', {'name': 'x', 'type': 'socket'}))))
    run = quarnel([*peer.credentials(), '-p', prefix])
    assert run.status == 0
    assert run.stderr == session_lines(peer, '"' + prefix.replace('\t', '\\t') + '"') + (
        f'Warning: Unsupported file type FileType(Symlink) for file {prefix}/l\\u{{1}}k\n'
        f'Warning: Unsupported file type FileType(Socket) for file {prefix}/s\\u{{9}}t/x\n')


# --- standard output that takes nothing ------------------------------------------------------------

FULL = harness.os_error('StorageFull')
BROKEN = harness.os_error('BrokenPipe')


def run_with_stdout(sink, args):
    """Runs the binary with standard output on /dev/full or on a pipe whose reader is gone."""
    if sink == '/dev/full':
        with open('/dev/full', 'wb') as out:
            return subprocess.run(harness.quarnel_command(*args), stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE, timeout=120)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        return subprocess.run(harness.quarnel_command(*args), stdin=subprocess.DEVNULL, stdout=writer,
                              stderr=subprocess.PIPE, timeout=120)
    finally:
        os.close(writer)


@pytest.mark.parametrize('sink, error', [('/dev/full', FULL), ('closed pipe', BROKEN)], ids=['full', 'closed pipe'])
@pytest.mark.parametrize('entries, options', [
    # found at the walk's flush before its next folder: data/b is never opened
    ([d('a', f('x.log')), d('b', f('y.log'))], []),
    # found at the flush at the job's end
    ([d('a', f('x.log')), f('y.log')], []),
    # found at the flush of the first progress line: nothing is removed
    ([d('a', f('x.log')), f('y.log')], ['--actually-delete-files']),
], ids=['walk', 'end', 'deletion'])
def test_lost_standard_output_ends_the_job_with_its_error(tmp_path, fake_peer, sink, error, entries, options):
    peer = fake_peer(home_tree(d('data', *entries)), state=True)
    before = peer.paths()
    done = run_with_stdout(sink, [*peer.credentials(), '-p', 'data', *options])
    assert done.returncode == 1
    assert re.fullmatch(re.escape(session_lines(peer, '"data"')) + f'Error: {error}\n', done.stderr.decode())
    assert peer.requests({'OPENDIR', 'REMOVE', 'RMDIR'}) == [('OPENDIR', 'data'), ('OPENDIR', 'data/a')]
    assert peer.paths() == before


def test_output_lost_mid_deletion_stops_the_pass_before_its_next_batch(tmp_path, fake_peer):
    import test_hostile
    gate = tmp_path / 'gate'
    # The first removal's answer waits until the reader of standard output is gone.
    peer = fake_peer(home_tree(d('data', {'name': 'f%04d', 'type': 'file', 'repeat': 1200}),
                               misbehave=[{'op': 'REMOVE', 'nth': 1, 'action': 'hold', 'until': str(gate)}]),
                     state=True)
    with open(tmp_path / 'stderr', 'w+b') as err:
        process = subprocess.Popen(harness.quarnel_command(*peer.credentials(), '-p', 'data',
                                    '--actually-delete-files'),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err)
        try:
            out = test_hostile.read_until(process, '(out of 1200 remaining)...')
            process.stdout.close()
            gate.touch()
            status = process.wait(120)
        finally:
            if process.poll() is None:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()
        err.seek(0)
        stderr = err.read().decode()
    assert out.endswith('Matched 1200 files in 0 folders (0 B)\n'
                        'Deleting 1000 files/folders (out of 1200 remaining)...')
    assert status == 1
    assert re.fullmatch(re.escape(session_lines(peer, '"data"')) + f'Error: {BROKEN}\n', stderr)
    removed = peer.requests({'REMOVE', 'RMDIR'})
    assert removed == [('REMOVE', 'data/f%04d' % i) for i in range(1000)]
    assert below(HOME, peer.paths()) == [f'{HOME}/data/'] + [f'{HOME}/data/f{i:04d}' for i in range(1000, 1200)]


@pytest.mark.parametrize('option', ['--help', '--version'])
def test_help_and_version_keep_their_exit_status_whatever_standard_output_takes(option):
    for sink in ('/dev/full', 'closed pipe'):
        assert run_with_stdout(sink, [option]).returncode == 0, sink


# --- the binary against OpenSSH's sshd, one algorithm at a time (sshd offers zlib only after 
# "none", so compression is proven by the SSH client's own tests); plain zlib against asyncssh ---

def sshd_algorithms():
    import test_ssh_client
    return test_ssh_client.ALGORITHMS


@pytest.mark.parametrize('options', sshd_algorithms(), ids=lambda o: ','.join(o.values()))
def test_binary_against_sshd_with_each_algorithm(tmp_path, quarnel, options):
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


def test_the_identification_sshd_logs_carries_the_version_that_version_prints(tmp_path, quarnel):
    if sshd.skip_reason():
        pytest.skip(sshd.skip_reason())
    version = quarnel(['--version'])
    assert version.status == 0
    number = re.fullmatch(r'quarnel (\S+)\n', version.stdout).group(1)
    with sshd.Sshd(tmp_path, {'LogLevel': 'DEBUG1'}) as server:
        run = quarnel(['-t', f'127.0.0.1:{server.port}', '-u', server.user, '-s', server.password,
                       '-f', server.fingerprint, '-p', '/nonexistent-quarnel-root'])
    assert run.status == 1 and run.stderr.startswith('Connected to'), run.stderr
    # sshd's debug1 line: Remote protocol version 2.0, remote software version quarnel_<version>
    logged = re.findall(r'Remote protocol version (\S+), remote software version (\S+)',
                        server.log_text())
    assert logged == [('2.0', f'quarnel_{number}')]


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
