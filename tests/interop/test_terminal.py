"""The status line on a terminal: the binary on a pseudo-terminal, its screen rendered by pyte
(quarnel.exe on Wine's console, which Wine shows on that terminal).

Whatever the status line showed, the screen at the end holds exactly what the same run's bytes
without a terminal show, scroll-back and cursor included; without a terminal on standard error
nothing of it is written. The scripted fake holds one request of the walk and one of the deletion
until the test has seen the status line (its "hold" rule), so that the line is there by the time the
run goes on, however loaded the machine is.
"""

import fcntl
import os
import re
import selectors
import signal
import struct
import subprocess
import termios
import time

import pyte
import pytest

from peers import harness

ROWS, HISTORY = 24, 5000
TIMEOUT = 60   # seconds for any one wait: the holds make every step an event to wait for


def f(name, size=0, **extra):
    return {'name': name, 'type': 'file', 'size': size, **extra}


def d(name, *entries):
    return {'name': name, 'type': 'dir', 'entries': list(entries)}


def hold(op, nth, until):
    return {'op': op, 'nth': nth, 'action': 'hold', 'until': str(until)}


class Screen:
    """pyte's rendering of bytes on a terminal of `columns` x ROWS with a scroll-back."""

    def __init__(self, columns):
        self.columns = columns
        self.screen = pyte.HistoryScreen(columns, ROWS, history=HISTORY)
        self.stream = pyte.ByteStream(self.screen)

    def feed(self, data):
        self.stream.feed(data)

    def line(self, y):
        return self.screen.display[y].rstrip()

    def status(self):
        """The cursor's line from the cursor on: where the status line is drawn."""
        return self.screen.display[self.screen.cursor.y][self.screen.cursor.x:].rstrip()

    def state(self):
        """Scroll-back, screen and cursor: what two runs must agree on."""
        history = [''.join(line[x].data for x in range(self.columns)) for line in self.screen.history.top]
        return history + self.screen.display, (self.screen.cursor.x, self.screen.cursor.y)


def rendered(data, columns, typed=b''):
    """The screen of bytes written without a terminal, had they gone to one (whose driver turns a
    line feed into carriage return and line feed), and of the terminal's echo of `typed` after them."""
    screen = Screen(columns)
    screen.feed(data.replace(b'\n', b'\r\n') + typed)
    return screen


class TerminalRun:
    """The binary with standard input and the streams in `on_terminal` ('stdout', 'stderr') on a
    new pseudo-terminal, its controlling terminal; any other stream goes to a file."""

    def __init__(self, tmp_path, args, on_terminal=('stdout', 'stderr'), columns=80, term='xterm'):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', ROWS, columns, 0, 0))
        self.files = {name: open(tmp_path / f'{name}.{os.getpid()}.{time.monotonic_ns()}', 'w+b')
                      for name in ('stdout', 'stderr') if name not in on_terminal}
        streams = {name: self.files.get(name, slave) for name in ('stdout', 'stderr')}
        self.process = subprocess.Popen(
            harness.quarnel_command(*args), stdin=slave, **streams, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
            env=dict(os.environ, TERM=term))
        os.close(slave)
        self.screen = Screen(columns)
        self.raw = b''

    def _read(self, timeout):
        """Feeds what the terminal got within timeout seconds; False once the binary closed it."""
        with selectors.DefaultSelector() as selector:
            selector.register(self.master, selectors.EVENT_READ)
            if not selector.select(timeout):
                return True
        try:
            data = os.read(self.master, 65536)
        except OSError:   # EIO: every descriptor of the other side is closed
            return False
        self.raw += data
        self.screen.feed(data)
        return bool(data)

    def wait_for_status(self, pattern):
        """Reads until the status line matches pattern; returns it."""
        deadline = time.monotonic() + TIMEOUT
        while not re.fullmatch(pattern, self.screen.status()):
            if time.monotonic() > deadline or not self._read(0.1):
                raise AssertionError(f'no status line {pattern!r}; the screen:\n' +
                                     '\n'.join(self.screen.screen.display))
        return self.screen.status()

    def read_for(self, seconds):
        """Reads for `seconds`: time for a few refreshes of a status line, to show that none came."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self._read(0.1):
            pass

    def type(self, data):
        os.write(self.master, data)

    def finish(self):
        """Reads until the binary has closed the terminal and ended; returns its exit status."""
        deadline = time.monotonic() + TIMEOUT
        while self._read(0.1):
            if time.monotonic() > deadline:
                self.process.kill()
                raise AssertionError('the run did not end; the screen:\n' + '\n'.join(self.screen.screen.display))
        os.close(self.master)
        return self.process.wait(TIMEOUT)

    def file(self, name):
        self.files[name].seek(0)
        return self.files[name].read()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for file in self.files.values():
            file.close()


def plain_run(tmp_path, args, on_terminal=('stdout', 'stderr')):
    """The same run without a terminal, as today: the streams that the terminal run has on its
    terminal into one file, any other stream into a file of its own. Returns the exit status, the
    bytes that the terminal would have got and {stream: bytes} of the others."""
    with open(tmp_path / 'plain-terminal', 'w+b') as terminal, open(tmp_path / 'plain-other', 'w+b') as other:
        streams = {name: terminal if name in on_terminal else other for name in ('stdout', 'stderr')}
        status = subprocess.run(harness.quarnel_command(*args), stdin=subprocess.DEVNULL, **streams,
                                timeout=TIMEOUT).returncode
        terminal.seek(0)
        other.seek(0)
        others = {name: other.read() for name in streams if name not in on_terminal}
        return status, terminal.read(), others


def wait_for_request(peer, op, nth):
    """Waits until the fake has received request number nth of op, which it logs on arrival."""
    deadline = time.monotonic() + TIMEOUT
    while len(peer.requests({op})) < nth:
        assert time.monotonic() < deadline, f'the fake never got {op} number {nth}'
        time.sleep(0.05)


# A walk of three folders and a deletion of one batch, the error when a folder keeps an entry.
TREE = [d('data', f('a.log', 5), d('d1', f('b.log', 2048)), {'name': 'link', 'type': 'symlink'},
          d('d2', f('e.log', 7), f('f.log', 1)))]
KEPT = [d('data', f('a.log', 5), d('d1', f('b.log', 2048), f('c.txt', 1)), d('d2', f('e.log', 7)))]
# 1204 entries: a second batch
BATCHES = [d('data', f('a.log', 5), d('many', f('m%04d.log', 1, repeat=1200)), d('d2', f('e.log', 7)))]
WALK_STATUS = r'Listed 3 folders, 5 entries, matched 2 files \(2\.00 KiB\), in "/data/d2"'


@pytest.mark.parametrize('entries, delete, held, statuses, status', [
    (TREE, False, [('OPENDIR', 3)], [WALK_STATUS], 0),
    (TREE, True, [('OPENDIR', 3), ('REMOVE', 2)],
     [WALK_STATUS, r' Removed 1 of 6, 1 of 6 in all'], 0),
    # after the open "Deleting 204 ..." line, 26 columns are left: the second part does not fit
    (BATCHES, True, [('REMOVE', 1002)], [r' Removed 1 of 204'], 0),
    (KEPT, True, [('OPENDIR', 3), ('REMOVE', 2)], [WALK_STATUS, r' Removed 1 of 5, 1 of 5 in all'], 1),
], ids=['dry run', 'deletion', 'two batches', 'error'])
def test_the_screen_ends_as_without_a_terminal(tmp_path, fake_peer, entries, delete, held, statuses, status):
    options = ['-p', '/data', '-x', r'\.log$'] + (['--actually-delete-files'] if delete else [])
    reference = fake_peer({'entries': entries})
    expected_status, expected, _ = plain_run(tmp_path, [*reference.credentials(), *options])
    releases = [tmp_path / f'release-{i}' for i in range(len(held))]
    peer = fake_peer({'entries': entries,
                      'misbehave': [hold(op, nth, until) for (op, nth), until in zip(held, releases)]})
    run = TerminalRun(tmp_path, [*peer.credentials(), *options])
    try:
        for pattern, release in zip(statuses, releases):
            run.wait_for_status(pattern)
            release.touch()
        assert run.finish() == status == expected_status
    finally:
        run.close()
    expected = expected.replace(reference.target.encode(), peer.target.encode())
    assert run.screen.state() == rendered(expected, 80).state()


DELETE = ['-p', '/data', '-x', r'\.log$', '--actually-delete-files']
DELETE_STATUS = r' Removed 1 of 6, 1 of 6 in all'


@pytest.mark.parametrize('op, nth, status', [('OPENDIR', 3, WALK_STATUS), ('REMOVE', 2, DELETE_STATUS)],
                         ids=['walk', 'deletion'])
def test_an_interrupted_run_ends_as_without_a_terminal(tmp_path, fake_peer, op, nth, status):
    releases = [tmp_path / 'release-reference', tmp_path / 'release']
    reference, peer = (fake_peer({'entries': TREE, 'misbehave': [hold(op, nth, r)]}) for r in releases)
    try:
        # As today: the run without a terminal, interrupted while the server holds the same request.
        with open(tmp_path / 'plain', 'w+b') as plain:
            process = subprocess.Popen(harness.quarnel_command(*reference.credentials(), *DELETE),
                                       stdin=subprocess.DEVNULL, stdout=plain, stderr=subprocess.STDOUT)
            wait_for_request(reference, op, nth)
            process.send_signal(signal.SIGINT)
            interrupted = process.wait(TIMEOUT)
            plain.seek(0)
            expected = plain.read()
        # Wine ends a program on SIGINT with a status of its own.
        assert harness.WINDOWS or interrupted == -signal.SIGINT
        run = TerminalRun(tmp_path, [*peer.credentials(), *DELETE])
        try:
            run.wait_for_status(status)
            run.type(b'\x03')   # Ctrl+C: the terminal echoes "^C" and interrupts the run
            assert run.finish() == interrupted
        finally:
            run.close()
    finally:
        for release in releases:
            release.touch()
    expected = expected.replace(reference.target.encode(), peer.target.encode())
    assert run.screen.state() == rendered(expected, 80, typed=b'^C').state()


@pytest.mark.parametrize('on_terminal, term, statuses', [
    (('stdout',), 'xterm', []),
    (('stderr',), 'xterm', [WALK_STATUS, DELETE_STATUS]),
    (('stdout', 'stderr'), 'dumb', []),
], ids=['standard error to a file', 'standard output to a file', 'TERM=dumb'])
def test_redirected_streams_are_as_without_a_terminal(tmp_path, fake_peer, on_terminal, term, statuses):
    reference = fake_peer({'entries': TREE})
    _, expected, expected_files = plain_run(tmp_path, [*reference.credentials(), *DELETE], on_terminal)
    held = [('OPENDIR', 3), ('REMOVE', 2)]
    releases = [tmp_path / f'release-{i}' for i in range(len(held))]
    peer = fake_peer({'entries': TREE,
                      'misbehave': [hold(op, nth, until) for (op, nth), until in zip(held, releases)]})
    run = TerminalRun(tmp_path, [*peer.credentials(), *DELETE], on_terminal, term=term)
    try:
        for (op, nth), release, status in zip(held, releases, statuses or [None] * len(held)):
            if status:
                run.wait_for_status(status)
            else:
                wait_for_request(peer, op, nth)
                run.read_for(0.5)
            release.touch()
        assert run.finish() == 0
        files = {name: run.file(name) for name in run.files}
    finally:
        run.close()
    target = (reference.target.encode(), peer.target.encode())
    assert files == {name: data.replace(*target) for name, data in expected_files.items()}
    expected = expected.replace(*target)
    assert run.screen.state() == rendered(expected, 80).state()
    # Wine's console shows what it holds with sequences of its own: there, only the screen is ours.
    if not statuses and not harness.WINDOWS:
        assert run.raw == expected.replace(b'\n', b'\r\n')


def test_a_folder_name_is_escaped_and_cut_to_the_width(tmp_path, fake_peer):
    # ESC [ 2 J would clear the screen; the six characters of the second name take two columns each.
    entries = [d('data', {'name_hex': b'e\x1b[2Jx'.hex(), 'type': 'dir',
                          'entries': [d('\u65e5\u672c\u8a9e\u306e\u540d\u524d', f('z.log'))]})]
    options = ['-p', '/data', '-x', r'\.log$']
    reference = fake_peer({'entries': entries})
    _, expected, _ = plain_run(tmp_path, [*reference.credentials(), *options])
    releases = [tmp_path / 'release-2', tmp_path / 'release-3']
    peer = fake_peer({'entries': entries,
                      'misbehave': [hold('OPENDIR', 2, releases[0]), hold('OPENDIR', 3, releases[1])]})
    # 70 of the 71 columns are used at most: the path gives up its start to fit, and the second
    # time the last 12 columns of it would cut a wide character in half: 11 are shown.
    statuses = [re.escape('Listed 2 folders, 1 entries, matched 0 files (0 B), in ...e\\u{1b}[2Jx"'),
                re.escape('Listed 3 folders, 2 entries, matched 0 files (0 B), in '
                          '...\u672c\u8a9e\u306e\u540d\u524d"')]
    run = TerminalRun(tmp_path, [*peer.credentials(), *options], columns=71)
    try:
        for status, release in zip(statuses, releases):
            run.wait_for_status(status)
            release.touch()
        assert run.finish() == 0
    finally:
        run.close()
    expected = expected.replace(reference.target.encode(), peer.target.encode())
    assert run.screen.state() == rendered(expected, 71).state()
