"""An OpenSSH sshd on 127.0.0.1 (or ::1) for the SSH client tests, with a dedicated local test user.

Use as a context manager:

    with sshd.Sshd(tmp_dir, {'Ciphers': 'aes128-ctr'}) as server:
        server.port, server.user, server.password, server.fingerprint

Needs root (a password login of a local user, and sshd's privilege separation); `skip_reason()`
says why it cannot run. The server is stopped by its own pid. Nothing outside the given directory
is written except the test user (created once), its home under /var/tmp and /run/sshd.
"""

import base64
import hashlib
import os
import pwd
import secrets
import shutil
import socket
import subprocess
import time
from pathlib import Path

SSHD = '/usr/sbin/sshd'
SFTP_SERVER = '/usr/lib/openssh/sftp-server'
USER = 'quarnel-test'
HOME = Path('/var/tmp/quarnel-test-home')
# The test user's password, made once at random and kept readable by root only, so that
# concurrent test runs agree on it without a password written in the sources.
PASSWORD_FILE = Path('/var/tmp/quarnel-test-password')
START_TIMEOUT = 60  # seconds; generous for a loaded shared machine


def skip_reason():
    if os.geteuid() != 0:
        return 'sshd tests need root (password login of a local test user); skipped'
    for path in (SSHD, SFTP_SERVER, '/usr/bin/ssh-keygen', '/usr/sbin/chpasswd'):
        if not os.path.exists(path):
            return f'{path} is missing (apt-get install openssh-server); skipped'
    return None


def free_port(address='127.0.0.1'):
    family = socket.AF_INET6 if ':' in address else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def give_to_user(root):
    """Hands a tree made by root to the test user, whose sftp-server must read and remove it."""
    for path in [root, *root.rglob('*')]:
        shutil.chown(path, USER, USER)


def ensure_user():
    """Creates the test user and its password once; returns the password."""
    try:
        pwd.getpwnam(USER)
        created = False
    except KeyError:
        subprocess.run(['useradd', '--home-dir', str(HOME), '--create-home', '--shell', '/bin/sh',
                        USER], check=True)
        created = True
    HOME.mkdir(parents=True, exist_ok=True)
    if created or not PASSWORD_FILE.exists():
        fd = os.open(PASSWORD_FILE, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, 'w') as f:
            f.write(secrets.token_urlsafe(18))
        password = PASSWORD_FILE.read_text()
        subprocess.run(['chpasswd'], input=f'{USER}:{password}\n', text=True, check=True)
    return PASSWORD_FILE.read_text()


def fingerprint_of(pub_line):
    """The unpadded base64 SHA-256 of a public key line's blob (OpenSSH's form without 'SHA256:')."""
    blob = base64.b64decode(pub_line.split()[1])
    return base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip('=')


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
        self.password = ensure_user()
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
            'Subsystem': f'sftp {SFTP_SERVER}',
        }
        config.update(self.options)
        config_path = self.dir / 'sshd_config'
        config_path.write_text(''.join(f'{k} {v}\n' for k, v in config.items()))
        subprocess.run([SSHD, '-t', '-f', str(config_path)], check=True)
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
