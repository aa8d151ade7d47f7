"""The status line on a terminal: the binary on a pseudo-terminal, its screen rendered by pyte.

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
TIMEOUT = 120   # seconds for any one wait: the holds make every step an event to wait for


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

    def __init__(self, tmp_path, args, on_terminal=('stdout', 'stderr'), columns=80, env=None):
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack('HHHH', ROWS, columns, 0, 0))
        self.files = {name: open(tmp_path / f'{name}.{os.getpid()}.{time.monotonic_ns()}', 'w+b')
                      for name in ('stdout', 'stderr') if name not in on_terminal}
        streams = {name: self.files.get(name, slave) for name in ('stdout', 'stderr')}
        self.process = subprocess.Popen(
            harness.quarnel_command(*args), stdin=slave, **streams, start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
            env=dict(os.environ, TERM='xterm', **(env or {})))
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


def plain_run(args):
    """The same run without a terminal, both streams into one file, as today: (status, bytes)."""
    done = subprocess.run(harness.quarnel_command(*args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return done.returncode, done.stdout


# A walk of three folders and a deletion of one batch, the error when a folder keeps an entry.
TREE = [d('data', f('a.log', 5), d('d1', f('b.log', 2048)), {'name': 'link', 'type': 'symlink'},
          d('d2', f('e.log', 7), f('f.log', 1)))]
KEPT = [d('data', f('a.log', 5), d('d1', f('b.log', 2048), f('c.txt', 1)), d('d2', f('e.log', 7)))]
# 1204 entries: a second batch
BATCHES = [d('data', f('a.log', 5), d('many', f('m%04d.log', 1, repeat=1200)), d('d2', f('e.log', 7)))]
WALK_STATUS = r'Listed 3 folders and 5 entries, matched 2 files \(2\.00 KiB\), listing "/data/d2"'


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
    expected_status, expected = plain_run([*reference.credentials(), *options])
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
