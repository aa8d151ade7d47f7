"""The SSH client against OpenSSH sshd: every algorithm of each list forced one at a time, rekeying
started by either side, compression, refused logins and keys, and a refused port.

Runs the ssh_probe driver ($QUARNEL_SSH_PROBE). Needs root (see sshd.py); skipped otherwise.
"""

import asyncio
import os
import pwd
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from peers import harness, sshd
from peers.hostile_ssh import hang_up, pump

PROBE = os.environ.get('QUARNEL_SSH_PROBE') or str(
    Path(__file__).resolve().parents[2] / 'build' / 'tests' / 'interop' / 'ssh_probe')
RUN_TIMEOUT = 300  # seconds; only a hang guard, never a timing assertion

pytestmark = pytest.mark.skipif(sshd.skip_reason() is not None, reason=sshd.skip_reason() or '')


def probe(server, *, host='127.0.0.1', port=None, password=None, fingerprint=None, requests=20,
          env=None):
    """Runs the probe against `server`; returns (status, stdout)."""
    if not os.access(PROBE, os.X_OK):
        pytest.fail(f'ssh_probe not found at {PROBE} (set QUARNEL_SSH_PROBE)')
    environment = dict(os.environ, QUARNEL_PROBE_PASSWORD=password or server.password)
    environment.update(env or {})
    result = subprocess.run(
        [*harness.RUNNER, PROBE, host, str(port or server.port), server.user,
         fingerprint or server.fingerprint, str(requests)],
        env=environment, capture_output=True, text=True, timeout=RUN_TIMEOUT)
    return result.returncode, result.stdout


SESSION_OK = ('connected\nlogin: true\nchannel: 2\nreply: Success\nsftp version: 3 (type 2)\n')


def log_shows(server, text):
    """Whether sshd's log shows `text`, waiting for it: sshd's privileged monitor writes some lines
    only after its unprivileged child has already dropped the connection."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while text not in server.log_text():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def expect_session(server, **kwargs):
    status, out = probe(server, **kwargs)
    assert status == 0, out + server.log_text()[-4000:]
    assert SESSION_OK in out
    assert f'sftp requests answered: {kwargs.get("requests", 20)}' in out
    return out


ALGORITHMS = [
    ({'KexAlgorithms': 'curve25519-sha256@libssh.org'}),
    ({'KexAlgorithms': 'diffie-hellman-group14-sha256'}),
    ({'KexAlgorithms': 'diffie-hellman-group14-sha1'}),
    ({'KexAlgorithms': 'diffie-hellman-group1-sha1'}),
    ({'Ciphers': 'chacha20-poly1305@openssh.com'}),
    ({'Ciphers': 'aes256-gcm@openssh.com'}),
    ({'Ciphers': 'aes256-ctr'}),
    ({'Ciphers': 'aes192-ctr'}),
    ({'Ciphers': 'aes128-ctr'}),
    ({'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha2-512-etm@openssh.com'}),
    ({'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha2-256-etm@openssh.com'}),
    ({'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha2-512'}),
    ({'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha2-256'}),
    ({'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha1-etm@openssh.com'}),
    ({'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha1'}),
]


@pytest.mark.parametrize('options', ALGORITHMS, ids=lambda o: ','.join(o.values()))
def test_each_algorithm(tmp_path, options):
    """The server allows one algorithm of a list; the whole session works over it."""
    with sshd.Sshd(tmp_path, {**options, 'LogLevel': 'DEBUG1'}) as server:
        expect_session(server)
        for value in options.values():
            assert value in server.log_text()


@pytest.mark.parametrize('options,env', [
    # the server rekeys every 32 KiB, under an AEAD cipher and under CTR with an ETM MAC
    ({'RekeyLimit': '32K'}, {}),
    ({'RekeyLimit': '32K', 'Ciphers': 'aes256-gcm@openssh.com',
      'KexAlgorithms': 'diffie-hellman-group14-sha256'}, {}),
    ({'RekeyLimit': '32K', 'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha2-256-etm@openssh.com'}, {}),
    # the client rekeys every 32 KiB
    ({}, {'QUARNEL_PROBE_REKEY_BYTES': '32768'}),
    # delayed compression, across re-exchanges started by both sides
    # (compressed traffic is a tenth of the plain one, hence the smaller limits)
    ({'Compression': 'yes', 'RekeyLimit': '4K'},
     {'QUARNEL_PROBE_COMPRESSION': 'zlib@openssh.com', 'QUARNEL_PROBE_REKEY_BYTES': '6000'}),
], ids=['server-chacha', 'server-gcm-dh14', 'server-ctr-etm', 'client', 'compression'])
def test_rekeying_mid_session(tmp_path, options, env):
    with sshd.Sshd(tmp_path, {**options, 'LogLevel': 'DEBUG1'}) as server:
        out = expect_session(server, requests=4000, env=env)
        assert out.count('host key:') == 1  # the program checks the key in the first exchange only
        log = server.log_text()
        assert log.count('SSH2_MSG_NEWKEYS received') >= 4, log[-4000:]
        if 'QUARNEL_PROBE_COMPRESSION' in env:
            assert 'compression: zlib@openssh.com' in log


def test_flow_control_both_ways(tmp_path):
    """6.6 MB of requests in one write while 200000 answers stream back: writes are cut to the
    server's maximum packet and wait for its WINDOW_ADJUST; our window is replenished as the
    answers are read; re-exchanges run in between."""
    with sshd.Sshd(tmp_path, {'RekeyLimit': '1M', 'LogLevel': 'DEBUG1'}) as server:
        out = expect_session(server, env={'QUARNEL_PROBE_FLOOD': '200000'})
        assert 'flood: 6600000 bytes, 200000 answers' in out
        assert server.log_text().count('SSH2_MSG_NEWKEYS received') >= 4


def test_rekeying_after_time(tmp_path):
    """With a one-second time limit, the client rekeys while it idles for 2.5 s: its rekey timer
    expires before its idle timer, so the re-exchange starts before the session goes on."""
    with sshd.Sshd(tmp_path, {'LogLevel': 'DEBUG1'}) as server:
        expect_session(server, env={'QUARNEL_PROBE_REKEY_SECONDS': '1',
                                    'QUARNEL_PROBE_IDLE_MS': '2500'})
        assert server.log_text().count('SSH2_MSG_NEWKEYS received') >= 2


def test_pinned_fingerprint(tmp_path):
    """The probe's handler accepts only the pinned key; a wrong pin stops before any login."""
    with sshd.Sshd(tmp_path) as server:
        expect_session(server)
        status, out = probe(server, fingerprint='SHA256:' + server.fingerprint)
        assert (status, out.splitlines()[-1]) == (1, 'Error: UnknownKey')
        log = server.log_text()
        assert log.count('Accepted password') == 1 and 'Failed password' not in log


def test_wrong_password_is_refused(tmp_path):
    with sshd.Sshd(tmp_path) as server:
        status, out = probe(server, password='not-' + server.password)
        assert status == 3
        assert out.endswith('connected\nlogin: false\n')


def test_connection_lost_during_login(tmp_path):
    """With one try allowed, sshd disconnects instead of answering the refused password."""
    with sshd.Sshd(tmp_path, {'MaxAuthTries': '1'}) as server:
        status, out = probe(server, password='not-' + server.password)
        assert (status, out.splitlines()[-1]) == (3, 'login: false')
        assert log_shows(server, 'Too many authentication failures'), server.log_text()


def test_password_method_not_allowed(tmp_path):
    with sshd.Sshd(tmp_path, {'PasswordAuthentication': 'no'}) as server:
        status, out = probe(server)
        assert (status, out.splitlines()[-1]) == (3, 'login: false')


@pytest.mark.parametrize('key_type', ['rsa', 'ecdsa'])
def test_server_without_ed25519_key(tmp_path, key_type):
    with sshd.Sshd(tmp_path, host_key_type=key_type) as server:
        status, out = probe(server)
        assert (status, out) == (1, 'Error: NoCommonKeyAlgo\n')


@pytest.mark.parametrize('options,error', [
    ({'KexAlgorithms': 'ecdh-sha2-nistp256'}, 'NoCommonKexAlgo'),
    ({'Ciphers': 'aes128-gcm@openssh.com'}, 'NoCommonCipher'),
    ({'Ciphers': 'aes128-ctr', 'MACs': 'umac-64@openssh.com'}, 'NoCommonMac'),
])
def test_no_common_algorithm(tmp_path, options, error):
    with sshd.Sshd(tmp_path, options) as server:
        assert probe(server) == (1, f'Error: {error}\n')


@pytest.mark.parametrize('host,error', [
    ('127.0.0.1', 'IO(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })'),
    # an empty name goes to the system resolver as it is (not as "the local host")
    ('', 'IO(Custom { kind: Uncategorized, error: "failed to lookup address information: '
         'Name or service not known" })'),
])
def test_no_connection(host, error):
    class Closed:
        port, user, password, fingerprint = sshd.free_port(), 'nobody', 'x', '-'
    assert probe(Closed, host=host) == (1, f'Error: {error}\n')


@pytest.mark.parametrize('address,host', [('::1', '::1'), ('127.0.0.1', 'localhost')])
def test_addresses(tmp_path, address, host):
    """An IPv6 literal connects without the resolver; a host name goes through it."""
    with sshd.Sshd(tmp_path, address=address) as server:
        expect_session(server, host=host)


def test_refused_channel_and_subsystem(tmp_path):
    with sshd.Sshd(tmp_path, {'MaxSessions': '0'}) as server:
        assert probe(server)[1].endswith('login: true\nError: ChannelOpenFailure(ConnectFailed)\n')
    with sshd.Sshd(tmp_path, {'Subsystem': 'other internal-sftp'}) as server:
        status, out = probe(server)
        assert (status, out.split('\n', 1)[1]) == (
            4, 'connected\nlogin: true\nchannel: 2\nreply: Failure\n')


def test_test_user_gets_nothing_but_sftp(tmp_path):
    """The test account cannot log in to a shell: its shell is nologin, and a command asked of
    the server is answered by the SFTP server's refusal, never run."""
    asyncssh = pytest.importorskip('asyncssh')
    with sshd.Sshd(tmp_path) as server:
        host_key = asyncssh.read_public_key(str(server.dir / 'host_ed25519.pub'))

        async def run_command():
            async with asyncssh.connect('127.0.0.1', server.port, username=server.user,
                                        password=server.password,
                                        known_hosts=([host_key], [], [])) as connection:
                return await connection.run('echo ran-a-command', input='')
        result = asyncio.run(run_command())
    assert pwd.getpwnam(server.user).pw_shell == '/usr/sbin/nologin'
    assert 'ran-a-command' not in result.stdout + result.stderr
    assert result.exit_status != 0


def test_keepalive_requests_are_answered(tmp_path):
    """sshd drops a client that leaves its keep-alive global requests unanswered."""
    options = {'ClientAliveInterval': '1', 'ClientAliveCountMax': '1'}
    with sshd.Sshd(tmp_path, options) as server:
        expect_session(server, env={'QUARNEL_PROBE_IDLE_MS': '3500'})
        assert 'Timeout, client not responding' not in server.log_text()


class FakeServer:
    """A TCP peer on 127.0.0.1 that runs `serve(connection)` for one client, optionally relaying
    to `upstream` (host, port) after it."""

    def __init__(self, serve):
        self.listener = socket.socket()
        self.listener.bind(('127.0.0.1', 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.user, self.password, self.fingerprint = 'nobody', 'x', '-'
        self.thread = threading.Thread(target=self._run, args=(serve,), daemon=True)
        self.thread.start()

    def _run(self, serve):
        connection, _ = self.listener.accept()
        with connection:
            serve(connection)
        self.listener.close()


def relay(a, b):
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


def test_text_before_identification_is_skipped(tmp_path):
    with sshd.Sshd(tmp_path) as server:
        def serve(client):
            with socket.create_connection(('127.0.0.1', server.port)) as upstream:
                client.sendall(b'Welcome to the test host\r\n\r\nSSH-1.99-legacy\nSSH-2.0\r\n')
                relay(client, upstream)
        fake = FakeServer(serve)
        fake.user, fake.password, fake.fingerprint = server.user, server.password, server.fingerprint
        status, out = probe(fake)
        assert status == 0 and SESSION_OK in out, out


# An unencrypted SSH_MSG_IGNORE (packet_length 12, padding 6, empty string).
IGNORE_PACKET = bytes.fromhex('0000000c' '06' '02' '00000000' '000000000000')


def test_strict_kex_refuses_injected_packets(tmp_path):
    """Someone on the path adds a packet before the server's KEXINIT (the first step of prefix
    truncation): under strict key exchange the client ends the connection at once."""
    with sshd.Sshd(tmp_path) as server:
        def serve(client):
            with socket.create_connection(('127.0.0.1', server.port)) as upstream:
                ident = b''
                while not ident.endswith(b'\n'):
                    ident += upstream.recv(1)
                client.sendall(ident + IGNORE_PACKET)
                relay(client, upstream)
        fake = FakeServer(serve)
        assert probe(fake) == (1, 'Error: Kex\n')
        assert 'Accepted password' not in server.log_text()


@pytest.mark.parametrize('script,expected', [
    (b'', 'Disconnect'),
    (b'banner only\r\n', 'Disconnect'),
    (b'SSH-2.0-fake\r\n', 'Disconnect'),  # identification, then the end before any KEXINIT
    (b'x\n' * 2000, 'Version'),            # more skipped lines than the client reads
])
def test_server_ending_early(script, expected):
    def serve(client):
        client.sendall(script)
        hang_up(client)
    assert probe(FakeServer(serve)) == (1, f'Error: {expected}\n')


class AsyncsshServer:
    """An asyncssh server (no strict key exchange) on 127.0.0.1 in a thread of its own, with
    `server_class` deciding the login."""

    def __init__(self, server_class):
        import asyncio
        import asyncssh
        self.loop = asyncio.new_event_loop()
        key = asyncssh.generate_private_key('ssh-ed25519')
        self.fingerprint = key.get_fingerprint('sha256').split(':', 1)[1]
        self.user, self.password = 'someone', 'secret-for-this-test'
        self.server = self.loop.run_until_complete(asyncssh.create_server(
            server_class, '127.0.0.1', 0, server_host_keys=[key]))
        self.port = self.server.sockets[0].getsockname()[1]
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.loop.call_soon_threadsafe(self.server.close)
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()


def test_login_against_asyncssh():
    """Without strict key exchange; a request to change the password is a refusal, not a wait."""
    asyncssh = pytest.importorskip('asyncssh')

    class Server(asyncssh.SSHServer):
        def begin_auth(self, username):
            return True

        def password_auth_supported(self):
            return True

        def validate_password(self, username, password):
            if password == 'expired':
                raise asyncssh.PasswordChangeRequired('change it')
            return password == 'secret-for-this-test'

    server = AsyncsshServer(Server)
    try:
        # the server has no sessions to offer
        assert probe(server, requests=0) == (1, f'host key: {server.fingerprint}\nconnected\n'
                                                'login: true\nError: ChannelOpenFailure(ConnectFailed)\n')
        assert probe(server, password='expired')[1].endswith('connected\nlogin: false\n')
    finally:
        server.stop()

