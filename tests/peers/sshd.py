"""An OpenSSH sshd on 127.0.0.1 (or ::1) for the SSH client tests, with a dedicated local test user.

Use as a context manager:

    with sshd.Sshd(tmp_dir, {'Ciphers': 'aes128-ctr'}) as server:
        server.port, server.user, server.password, server.fingerprint

Needs root (a password login of a local user, and sshd's privilege separation); `skip_reason()`
says why it cannot run. The server is stopped by its own pid.

As a program (PYTHONPATH=tests), for manual tests of the SSH client: runs one such sshd until
Ctrl-C, and prints its port, the test user, the host key's fingerprint and where the password is
kept (it is never printed). Keywords are sshd_config overrides (KexAlgorithms, Ciphers, MACs,
Compression, RekeyLimit, ...):

    sudo PYTHONPATH=tests python3 -m peers.sshd [Keyword=value ...] [--host-key-type rsa]

`python3 -m peers.sshd --release` is the CTest cleanup of the test user (see release_main).

The test user `quarnel-test` can do nothing but SFTP: its shell is /usr/sbin/nologin and the
server runs every session as `internal-sftp`. Its password is made at random for each run and
locked again when the last process using the account ends, passed or failed (see Account).
Nothing outside the given directory is written except that user, its home under /var/tmp, the
run's state under /run/quarnel-test and /run/sshd.
"""

import atexit
import base64
import contextlib
import fcntl
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from peers import wire

SSHD = '/usr/sbin/sshd'
USER = 'quarnel-test'
HOME = Path('/var/tmp/quarnel-test-home')
SHELL = '/usr/sbin/nologin'
# The run's shared state, on tmpfs and readable by root only: the password, so that concurrent
# test processes agree on it without a password written in the sources, and the two locks of
# Account.
STATE_DIR = Path('/run/quarnel-test')
PASSWORD_FILE = STATE_DIR / 'password'
START_TIMEOUT = 60  # seconds; generous for a loaded shared machine


def skip_reason():
    if os.geteuid() != 0:
        return 'sshd tests need root (password login of a local test user); skipped'
    for path in (SSHD, '/usr/bin/ssh-keygen', '/usr/sbin/chpasswd', '/usr/sbin/usermod', SHELL):
        if not os.path.exists(path):
            return f'{path} is missing (apt-get install openssh-server); skipped'
    return None


def free_port(address='127.0.0.1'):
    """A TCP port on `address` that was free a moment ago: for servers that need their port
    before they start (sshd). A peer that binds port 0 itself and reports the port it got cannot
    race."""
    family = socket.AF_INET6 if ':' in address else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def give_to_user(root):
    """Hands a tree made by root to the test user, whose SFTP server must read and remove it."""
    for path in [root, *root.rglob('*')]:
        shutil.chown(path, USER, USER)


class Account:
    """The test user's life across the processes that use it at the same time (ctest -j runs
    several). Each user process holds a shared lock on `users.lock` from its first server to its
    exit; every change to the account is made under an exclusive lock on `setup.lock`. The first
    process in gives the account a fresh random password; the last one out, seen by getting
    `users.lock` exclusively, locks the password and removes the password file. A process that
    dies without its exit handler leaves the account usable until the next run's last process,
    or `release()` run alone (the CTest cleanup fixture `python3 -m peers.sshd --release`), locks it.
    """

    _users = None  # this process's open users.lock, held shared while it uses the account

    @classmethod
    def acquire(cls):
        """Makes the account ready for this process; returns the password."""
        if cls._users is None:
            STATE_DIR.mkdir(mode=0o700, exist_ok=True)
            cls._users = open(STATE_DIR / 'users.lock', 'a')
            fcntl.flock(cls._users, fcntl.LOCK_SH)
            atexit.register(cls.release)
        with cls._setup_lock():
            if not PASSWORD_FILE.exists():
                cls._make_account()
            return PASSWORD_FILE.read_text()

    @classmethod
    def release(cls):
        """Drops this process's hold and locks the account if no other process holds it;
        returns whether it did."""
        with cls._setup_lock():
            if cls._users is not None:
                cls._users.close()
                cls._users = None
            with open(STATE_DIR / 'users.lock', 'a') as users:
                try:
                    fcntl.flock(users, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    return False  # another process still uses it and locks it when it ends
                cls._lock_account()
                return True

    @staticmethod
    @contextlib.contextmanager
    def _setup_lock():
        STATE_DIR.mkdir(mode=0o700, exist_ok=True)
        with open(STATE_DIR / 'setup.lock', 'a') as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            yield

    @staticmethod
    def _make_account():
        try:
            entry = pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(['useradd', '--home-dir', str(HOME), '--create-home', '--shell', SHELL,
                            USER], check=True)
        else:
            if entry.pw_shell != SHELL:  # an account made by an earlier version of these tests
                subprocess.run(['usermod', '--shell', SHELL, USER], check=True)
        HOME.mkdir(parents=True, exist_ok=True)
        password = secrets.token_urlsafe(18)
        fd = os.open(PASSWORD_FILE, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            f.write(password)
        subprocess.run(['chpasswd'], input=f'{USER}:{password}\n', text=True, check=True)

    @staticmethod
    def _lock_account():
        PASSWORD_FILE.unlink(missing_ok=True)
        # where earlier versions of these tests kept the password, on disk
        Path('/var/tmp/quarnel-test-password').unlink(missing_ok=True)
        try:
            pwd.getpwnam(USER)
        except KeyError:
            return
        subprocess.run(['usermod', '--lock', '--shell', SHELL, USER], check=True,
                       stdout=subprocess.DEVNULL)


def login_problem():
    """Why the test user could still log in, or None: it is absent, or has the nologin shell and
    a locked password."""
    try:
        shell = pwd.getpwnam(USER).pw_shell
    except KeyError:
        return None
    status = subprocess.run(['passwd', '--status', USER], capture_output=True, text=True,
                            check=True).stdout.split()
    if shell != SHELL:
        return f'{USER} has the shell {shell}'
    if status[1] != 'L':
        return f'{USER} has a usable password (passwd --status: {" ".join(status)})'
    return None


def fingerprint_of(pub_line):
    """The fingerprint of a public key line's blob, as OpenSSH shows it after 'SHA256:'."""
    return wire.fingerprint(base64.b64decode(pub_line.split()[1]))


class Sshd:
    """sshd -D -e with its own config; `options` are sshd_config keywords that override ours."""

    def __init__(self, workdir, options=None, host_key_type='ed25519', address='127.0.0.1'):
        self.dir = Path(workdir)
        self.address = address  # 127.0.0.1 or ::1
        self.options = dict(options or {})
        self.host_key_type = host_key_type
        self.proc = None
        self.port = None
        self.user = USER
        self.password = None
        self.fingerprint = None
        self.log_path = self.dir / 'sshd.log'

    def start(self):
        reason = skip_reason()
        if reason:
            raise RuntimeError(reason)
        self.dir.mkdir(parents=True, exist_ok=True)
        Path('/run/sshd').mkdir(mode=0o755, exist_ok=True)
        self.password = Account.acquire()
        key = self.dir / f'host_{self.host_key_type}'
        if not key.exists():
            subprocess.run(['ssh-keygen', '-q', '-t', self.host_key_type, '-N', '', '-f', str(key)],
                           check=True)
        self.fingerprint = fingerprint_of((self.dir / (key.name + '.pub')).read_text())
        self.port = free_port(self.address)
        config = {
            'ListenAddress': (f'[{self.address}]:{self.port}' if ':' in self.address
                              else f'{self.address}:{self.port}'),
            'HostKey': str(key),
            'PidFile': str(self.dir / 'sshd.pid'),
            'PasswordAuthentication': 'yes',
            'KbdInteractiveAuthentication': 'no',
            'PubkeyAuthentication': 'no',
            'UsePAM': 'no',
            'PermitRootLogin': 'no',
            'StrictModes': 'no',
            'AllowUsers': USER,
            'LogLevel': 'VERBOSE',
            # SFTP only: every session, whatever it asks for, runs sshd's own SFTP server (the
            # user's shell, nologin, is never started), and nothing is forwarded.
            'Subsystem': 'sftp internal-sftp',
            'ForceCommand': 'internal-sftp',
            'DisableForwarding': 'yes',
            'PermitTTY': 'no',
        }
        config.update(self.options)
        config_path = self.dir / 'sshd_config'
        # OpenSSH 9.8 and later refuse, for a while, an address whose connections ended before a
        # login: the fault tests cut hundreds of them on purpose from 127.0.0.1. Older releases do
        # not know the keyword and reject the file with it.
        for extra in ({'PerSourcePenalties': 'no'}, {}):
            config_path.write_text(''.join(f'{k} {v}\n' for k, v in {**config, **extra}.items()))
            checked = subprocess.run([SSHD, '-t', '-f', str(config_path)], capture_output=True, text=True)
            if checked.returncode == 0:
                break
        else:
            raise RuntimeError(f'sshd rejects its configuration: {checked.stderr}')
        self.log = open(self.log_path, 'w')
        self.proc = subprocess.Popen([SSHD, '-D', '-e', '-f', str(config_path)],
                                     stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f'sshd exited at start: {self.log_path.read_text()}')
            try:
                with socket.create_connection((self.address, self.port), timeout=1):
                    return self
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError('sshd did not start listening')
                time.sleep(0.05)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=START_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.log.close()
        self.proc = None

    def log_text(self):
        return self.log_path.read_text() if self.log_path.exists() else ''

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def release_main():
    """The CTest cleanup fixture: after every test that used the account, lock it (for a process
    that was killed before its exit handler) and check that it can no longer log in."""
    reason = skip_reason()
    if reason:
        print(reason)
        return 0
    if not Account.release():
        print(f'{USER} is still used by another process, which locks it when it ends')
        return 0
    problem = login_problem()
    if problem:
        print(problem)
        return 1
    print(f'{USER}: no login (shell {SHELL}, password locked)')
    return 0


def serve_main(argv):
    """Runs one sshd until Ctrl-C (see the module header)."""
    options, key_type = {}, 'ed25519'
    args = iter(argv)
    for arg in args:
        if arg == '--host-key-type':
            key_type = next(args)
        elif '=' in arg:
            key, value = arg.split('=', 1)
            options[key] = value
        else:
            print('usage: python3 -m peers.sshd [Keyword=value ...] [--host-key-type TYPE] | --release',
                  file=sys.stderr)
            return 2
    reason = skip_reason()
    if reason:
        print(reason, file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory(prefix='quarnel-sshd-') as workdir:
        with Sshd(workdir, options, key_type) as server:
            print(f'port {server.port}\nuser {server.user}\nfingerprint {server.fingerprint}\n'
                  f'password in {PASSWORD_FILE}\nlog {server.log_path}', flush=True)
            try:
                server.proc.wait()
            except KeyboardInterrupt:
                pass
    return 0


if __name__ == '__main__':
    sys.exit(release_main() if sys.argv[1:] == ['--release'] else serve_main(sys.argv[1:]))
