"""Helpers for the interop tests: start the scripted SSH/SFTP peers, build trees, run quarnel.

Every peer binds 127.0.0.1 only and is stopped by its own pid. Nothing here reads or writes ~/.ssh.
"""

import json
import os
import re
import secrets
import signal
import subprocess
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# tests/, the folder that holds this package: the peer processes get it as their PYTHONPATH.
PACKAGE_PATH = Path(__file__).resolve().parents[1]
PYTHON = '/usr/bin/python3'            # Debian's interpreter, the one python3-asyncssh belongs to
SFTP_SERVER = '/usr/lib/openssh/sftp-server'
START_TIMEOUT = 60                      # seconds; generous for a loaded shared machine


def quarnel_binary():
    """The binary under test: $QUARNEL_BINARY, else build/quarnel of this checkout."""
    return os.environ.get('QUARNEL_BINARY') or str(REPO / 'build' / 'quarnel')


# quarnel.exe runs under Wine: QUARNEL_RUNNER=/usr/lib/wine/wine64 QUARNEL_PLATFORM=windows; a
# cross-built Linux binary (and the test probes built with it) under qemu-user:
# QUARNEL_RUNNER=qemu-aarch64.
RUNNER = os.environ.get('QUARNEL_RUNNER', '').split()
WINDOWS = os.environ.get('QUARNEL_PLATFORM') == 'windows'
EMULATED = bool(RUNNER) and Path(RUNNER[0]).name.startswith('qemu-')


def quarnel_command(*args):
    """The words that run the binary under test with args (through the runner, if any)."""
    return [*RUNNER, quarnel_binary(), *args]


# What differs between the platforms: the operating system's error numbers and texts. Under Wine
# the texts are Wine's, so only the number and the kind word are checked there.
OS_ERRORS = {  # kind: (Linux errno, Linux text, Windows error numbers)
    'ConnectionRefused': (111, 'Connection refused', [10061]),    # WSAECONNREFUSED
    # A pipe without reader: ERROR_NO_DATA on Windows, ERROR_PIPE_NOT_CONNECTED under Wine.
    'BrokenPipe': (32, 'Broken pipe', [232, 233]),
    'StorageFull': (28, 'No space left on device', [112]),        # ERROR_DISK_FULL
}


def os_error(kind):
    """A pattern of the debug form of an OS error of that kind, IO(Os { ... }), for the platform
    under test."""
    errno, text, windows_codes = OS_ERRORS[kind]
    code, message = ('(?:' + '|'.join(map(str, windows_codes)) + ')', '[^"]*') if WINDOWS else \
        (errno, re.escape(text))
    return rf'IO\(Os \{{ code: {code}, kind: {kind}, message: "{message}" \}}\)'


def unknown_host_error():
    """The pattern of the error for a host name the resolver does not know: the resolver's own
    text on Linux, WSAHOST_NOT_FOUND on Windows."""
    if WINDOWS:
        return r'IO\(Os \{ code: 11001, kind: Uncategorized, message: "[^"]*" \}\)'
    return re.escape('IO(Custom { kind: Uncategorized, error: "failed to lookup address information: '
                     'Name or service not known" })')


def peer_command(module, *args):
    """The words that run the peer module peers.<module> with args."""
    return [PYTHON, '-m', f'peers.{module}', *args]


def peer_environment(**extra):
    """This process's environment with the peers package importable, and extra variables."""
    path = os.pathsep.join(filter(None, [str(PACKAGE_PATH), os.environ.get('PYTHONPATH')]))
    return dict(os.environ, PYTHONPATH=path, **extra)


def new_password():
    return secrets.token_urlsafe(18)


class Peer:
    """A running peers.sftp_peer process: .port, .fingerprint, .user, .password, .stderr_path."""

    def __init__(self, args, workdir, user, password):
        self.user, self.password = user, password
        self.stderr_path = Path(workdir) / f'peer-{secrets.token_hex(4)}.err'
        with open(self.stderr_path, 'wb') as stderr:
            self.process = subprocess.Popen(
                peer_command('sftp_peer', '--user', user, *args), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=stderr, env=peer_environment(PEER_PASSWORD=password))
        self.pid = self.process.pid
        line = self._first_line()
        words = line.split()
        if len(words) != 4 or words[0] != 'PORT' or words[2] != 'FINGERPRINT':
            self.stop()
            raise RuntimeError(f'peer did not start: {line!r}\n{self.stderr()}')
        self.port, self.fingerprint = int(words[1]), words[3]
        self.target = f'127.0.0.1:{self.port}'

    def _first_line(self):
        import selectors
        with selectors.DefaultSelector() as sel:
            sel.register(self.process.stdout, selectors.EVENT_READ)
            if not sel.select(START_TIMEOUT):
                self.stop()
                raise RuntimeError(f'peer gave no port within {START_TIMEOUT} s\n{self.stderr()}')
        return self.process.stdout.readline().decode()

    def stderr(self):
        return self.stderr_path.read_text(errors='replace') if self.stderr_path.exists() else ''

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """SIGTERM by pid, then SIGKILL if it does not end; returns the exit status."""
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def credentials(self, **override):
        """The quarnel options for this peer: target, user, password and the pinned fingerprint.

        Keywords target, user, password, fingerprint replace a value; None leaves the option out
        (fingerprint=None: no pinning).
        """
        values = dict(target=self.target, user=self.user, password=self.password,
                      fingerprint=self.fingerprint)
        unknown = set(override) - set(values)
        if unknown:
            raise TypeError(f'unknown credentials: {sorted(unknown)}')
        values.update(override)
        flags = dict(target='-t', user='-u', password='-s', fingerprint='-f')
        return [word for key, value in values.items() if value is not None for word in (flags[key], value)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_sftp_peer(workdir, root, *extra, user='tester', password=None):
    """peers.sftp_peer serving OpenSSH's sftp-server with root as its working folder."""
    return Peer(['--root', str(root), *extra], workdir, user, password or new_password())


class FakePeer(Peer):
    """peers.sftp_peer serving the scripted fake; .requests() reads the request log; with state=True,
    .paths() reads what the tree holds."""

    def __init__(self, workdir, tree, *extra, user='tester', password=None, state=False):
        workdir = Path(workdir)
        tag = secrets.token_hex(4)
        self.tree_path = workdir / f'fake-{tag}.json'
        self.log_path = workdir / f'fake-{tag}.log'
        self.state_path = workdir / f'fake-{tag}.state'
        if state:
            tree = dict(tree, state=str(self.state_path))
        self.tree_path.write_text(json.dumps(tree))
        self.log_path.touch()
        super().__init__(['--fake', str(self.tree_path), '--request-log', str(self.log_path), *extra],
                         workdir, user, password or new_password())

    def requests(self, ops=None):
        """Logged requests as (op, path) pairs, in order, optionally only those of the given ops."""
        lines = [json.loads(line) for line in self.log_path.read_text().splitlines() if line]
        return [(r['op'], r.get('path')) for r in lines if ops is None or r['op'] in ops]

    def resolved(self, ops):
        """The absolute paths that the logged requests of the given ops resolved to, in order."""
        lines = [json.loads(line) for line in self.log_path.read_text().splitlines() if line]
        return [r['resolved'] for r in lines if r['op'] in ops]

    def paths(self):
        """Every path of the fake's tree (absolute, sorted, folders with a trailing "/")."""
        return json.loads(self.state_path.read_text())


def start_fake_peer(workdir, tree, *extra, **kwargs):
    return FakePeer(workdir, tree, *extra, **kwargs)


def make_tree(root, files):
    """Creates files under root: {"a/b.log": "text" or a byte count (int) or None for a folder}."""
    root = Path(root)
    root.mkdir(parents=True, exist_ok=True)
    for relative, content in files.items():
        path = root / relative
        if content is None:
            path.mkdir(parents=True, exist_ok=True)
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, int):
            path.write_bytes(b'x' * content)
        else:
            path.write_text(content)
    return root


def snapshot(root):
    """Sorted paths under root, relative, folders with a trailing "/"."""
    root = Path(root)
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        base = Path(dirpath).relative_to(root)
        found += [f'{base / d}/' for d in dirnames] + [str(base / f) for f in filenames]
    return sorted(p[2:] if p.startswith('./') else p for p in found)


def session_lines(peer, root='"/"'):
    """What a run against the peer prints on standard error before its walk's own lines: the
    connection, the subsystem, and the search under root (as quoted on that line)."""
    return (f'Connected to {peer.target} successfully\n'
            'SFTP subsystem requested on channel 2\n'
            'SFTP subsystem reply: Success\n'
            f'Searching files under {root} ...\n')


@dataclass
class Run:
    status: int
    stdout: str
    stderr: str
    stdout_bytes: bytes
    stderr_bytes: bytes


def run_quarnel(args, timeout=120, env=None):
    """Runs the binary with no stdin; returns the exit status and the exact output (bytes and text).

    A run that outlives the timeout is killed and fails the test with what it had printed.
    """
    binary = quarnel_binary()
    try:
        done = subprocess.run(quarnel_command(*args), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, env=dict(os.environ, **(env or {})))
    except subprocess.TimeoutExpired as expired:
        raise AssertionError(f'{binary} did not finish within {timeout} s; '
                             f'stdout={expired.stdout!r} stderr={expired.stderr!r}') from None
    return Run(done.returncode, done.stdout.decode(errors='surrogateescape'),
               done.stderr.decode(errors='surrogateescape'), done.stdout, done.stderr)


def start_fake_stdio(workdir, tree):
    """peers.fake_sftp speaking SFTP on pipes (no SSH): returns (process, log path)."""
    workdir = Path(workdir)
    tag = secrets.token_hex(4)
    tree_path, log_path = workdir / f'fake-{tag}.json', workdir / f'fake-{tag}.log'
    tree_path.write_text(json.dumps(tree))
    process = subprocess.Popen(peer_command('fake_sftp', '--tree', str(tree_path), '--log', str(log_path)),
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=peer_environment())
    return process, log_path
