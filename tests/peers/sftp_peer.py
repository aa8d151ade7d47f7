"""An SSH server on 127.0.0.1 for trying and testing quarnel, built on asyncssh.

It accepts one user with one password, holds a fresh host key in memory only (nothing under ~/.ssh
is read or written, no system account is involved) and serves the "sftp" subsystem either with
OpenSSH's real sftp-server, run as a child process inside a given folder, or with the scripted
fake of peers.fake_sftp. Options script the faults a client must survive.

On start it prints one line on standard output and flushes it:
    PORT <port> FINGERPRINT <sha256 of the host key blob, base64, no padding, no "SHA256:" tag>
Everything else (diagnostics) goes to standard error; the password never does. SIGTERM or SIGINT
stops it: the listener closes, connections drop, child processes are terminated and waited for.

The password is read from an environment variable (--password-env, default PEER_PASSWORD) rather
than from the command line, so that it does not show in the process list; it is removed from the
environment before any child starts.

Examples (PYTHONPATH=tests, see the package's header):
    PEER_PASSWORD=secret python3 -m peers.sftp_peer --user demo --root /tmp/tree
    PEER_PASSWORD=secret python3 -m peers.sftp_peer --user demo --fake tree.json --request-log log.jsonl
    PEER_PASSWORD=secret python3 -m peers.sftp_peer --user demo --root /tmp/tree --pre-ident-line hello
"""

import argparse
import asyncio
import ctypes
import hmac
import logging
import os
import signal
import subprocess
import sys
import warnings

warnings.simplefilter('ignore')   # asyncssh imports algorithms that cryptography marks deprecated
import asyncssh  # noqa: E402

from peers import fake_sftp, wire  # noqa: E402

SFTP_SERVER = '/usr/lib/openssh/sftp-server'
PIPE_CHUNK = 32768

# Run as root, sftp-server could remove anything on this machine that a faulty client names. So it
# runs in a private mount namespace where every mount is read-only except the served folder (the
# host's mounts are not touched). Arguments: the served folder, then the command to exec there.
CONFINE_SCRIPT = r"""
set -e
root=$1; shift
sed 's/^[^ ]* \([^ ]*\) .*/\1/' /proc/self/mounts | sort -u | while read -r point; do
  mount -o remount,bind,ro "$point" 2>/dev/null || true
done
mount --bind "$root" "$root"
mount -o remount,bind,rw "$root"
cd "$root"
exec "$@"
"""

# Inside a chroot whose root is no mount of its own, the namespace cannot be made: that root can be
# neither made private nor remounted read-only, and a mount made on it would show on the host too.
# Landlock (see landlock.py) refuses every change outside the served folder wherever it runs, so
# it also binds sftp-server inside the namespace, where a mount that stayed writable (one that
# cannot be remounted) would otherwise be open to it.
LANDLOCK = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'landlock.py')


def confinement(root):
    """The command prefix that confines sftp-server to root: the read-only namespace and Landlock,
    each where this machine can make it. Run as root with neither, the peer refuses to serve."""
    if os.geteuid() != 0:
        return []     # an ordinary user cannot remove system files anyway
    namespace = ['unshare', '--mount', '--propagation', 'private', 'sh', '-c', CONFINE_SCRIPT, 'confine', root]
    landlock = [sys.executable, LANDLOCK, root]
    # access(2) reports EROFS for a read-only mount, even to root.
    has_namespace = succeeds([*namespace, 'sh', '-c', '! test -w / && test -w .'])
    has_landlock = succeeds([*landlock, 'true'])
    if not (has_namespace or has_landlock):
        raise SystemExit('sftp_peer: cannot confine sftp-server to the served folder here '
                         '(no private mount namespace, no Landlock); refusing to run it as root')
    if not has_namespace:
        log('sftp-server confined by Landlock: no private mount namespace can be made here')
    return (namespace if has_namespace else []) + (landlock if has_landlock else [])


def succeeds(command):
    try:
        return subprocess.run(command, capture_output=True, timeout=60).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def log(message):
    print(f'sftp_peer: {message}', file=sys.stderr, flush=True)


class KeyExchangeLog(logging.Handler):
    """Logs each completed key exchange, so that a test can see the server's re-exchanges happen."""

    def emit(self, record):
        if record.getMessage().endswith('Completed key exchange'):
            log('key exchange completed')


def log_key_exchanges():
    logger = logging.getLogger('asyncssh')
    logger.setLevel(logging.DEBUG)
    logger.propagate = False
    logger.addHandler(KeyExchangeLog())


def terminate(proc):
    """SIGTERM to a child that may have ended on its own a moment ago."""
    if proc.returncode is None:
        try:
            proc.terminate()
        except ProcessLookupError:
            pass


class Peer:
    """Settings and live state shared by every connection."""

    def __init__(self, args, password):
        self.args = args
        self.password = password.encode()
        self.methods = set(filter(None, args.auth_methods.split(',')))
        self.subsystems = set(args.subsystem)
        self.fake_tree = fake_sftp.load_tree(args.fake, args.request_log) if args.fake else None
        self.confine = confinement(os.path.abspath(args.root)) if args.root and not args.no_confine else []
        self.children = set()
        self.connections = set()


class Server(asyncssh.SSHServer):
    def __init__(self, peer):
        self.peer = peer
        self.conn = None

    def connection_made(self, conn):
        self.conn = conn
        self.peer.connections.add(conn)

    def connection_lost(self, exc):
        self.peer.connections.discard(self.conn)

    def begin_auth(self, username):
        return True

    def password_auth_supported(self):
        return 'password' in self.peer.methods

    def validate_password(self, username, password):
        accepted = (not self.peer.args.refuse_password
                    and hmac.compare_digest(username.encode(), self.peer.args.user.encode())
                    and hmac.compare_digest(password.encode(), self.peer.password))
        log(f'password login for user {username!r} {"accepted" if accepted else "refused"}')
        return accepted

    def public_key_auth_supported(self):
        return 'publickey' in self.peer.methods

    def validate_public_key(self, username, key):
        return False

    def kbdint_auth_supported(self):
        return False

    def session_requested(self):
        if self.peer.args.hold_session:
            log('session channel held without an answer')
            return asyncio.get_running_loop().create_future()   # never resolved
        if self.peer.args.refuse_session is not None:
            log('session channel refused')
            raise asyncssh.ChannelOpenError(self.peer.args.refuse_session, 'Session refused')
        return SubsystemSession(self.peer)


class SubsystemSession(asyncssh.SSHServerSession):
    """A session channel that accepts only the configured subsystem names."""

    def __init__(self, peer):
        self.peer = peer
        self.chan = None
        self.fake = None
        self.proc = None
        self.early = []            # client data that arrived before the child was running
        self.client_eof = False
        self.writable = asyncio.Event()
        self.writable.set()

    def connection_made(self, chan):
        self.chan = chan

    def shell_requested(self):
        return False

    def exec_requested(self, command):
        return False

    def subsystem_requested(self, subsystem):
        if self.peer.args.drop_on_subsystem:
            log(f'subsystem {subsystem!r}: dropping the connection')
            self.chan.get_extra_info('connection').abort()
            return False
        accepted = subsystem in self.peer.subsystems
        log(f'subsystem {subsystem!r} {"accepted" if accepted else "refused"}')
        return accepted

    def session_started(self):
        if self.peer.fake_tree is not None:
            self.fake = fake_sftp.Session(self.peer.fake_tree)
        else:
            asyncio.ensure_future(self.run_sftp_server())

    def data_received(self, data, datatype):
        if self.fake is not None:
            try:
                reply = self.fake.feed(data)
            except ValueError as error:
                log(f'fake sftp: {error}; closing the channel')
                self.chan.close()
                return
            if reply:
                self.chan.write(reply)
        elif self.proc is not None:
            self.proc.stdin.write(data)
        else:
            self.early.append(data)

    def eof_received(self):
        self.client_eof = True
        if self.fake is not None:
            self.chan.exit(0)
            return False
        if self.proc is not None and not self.proc.stdin.is_closing():
            self.proc.stdin.close()
        return True   # keep the channel half open: responses may still be on their way

    def pause_writing(self):
        self.writable.clear()

    def resume_writing(self):
        self.writable.set()

    def connection_lost(self, exc):
        self.writable.set()
        if self.proc is not None:
            terminate(self.proc)

    async def run_sftp_server(self):
        proc = await asyncio.create_subprocess_exec(
            *self.peer.confine, SFTP_SERVER, cwd=self.peer.args.root, stdin=asyncio.subprocess.PIPE,
            stdout=asyncio.subprocess.PIPE, stderr=None)
        self.peer.children.add(proc)
        self.proc = proc
        for data in self.early:
            proc.stdin.write(data)
        self.early = []
        if self.client_eof:
            proc.stdin.close()
        try:
            while True:
                data = await proc.stdout.read(PIPE_CHUNK)
                if not data:
                    break
                await self.writable.wait()
                if self.chan.is_closing():
                    break
                self.chan.write(data)
        finally:
            if self.chan.is_closing():
                terminate(proc)
            status = await proc.wait()
            self.peer.children.discard(proc)
        if not self.chan.is_closing():
            self.chan.exit(status if status >= 0 else 1)


async def pump(reader, writer):
    try:
        while True:
            data = await reader.read(PIPE_CHUNK)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        writer.close()


def front_handler(args, inner_port):
    """A TCP front that writes scripted lines before the server's identification, or closes."""

    async def handle(reader, writer):
        for line in args.pre_ident_line:
            writer.write(line.encode('utf-8', 'surrogateescape') + b'\r\n')
        if args.close_before_ident:
            # Half-close, then read until the client hangs up: closing with its identification
            # still unread would make the kernel answer with a reset instead of an orderly end.
            writer.write_eof()
            try:
                while await asyncio.wait_for(reader.read(PIPE_CHUNK), 60):
                    pass
            except (OSError, asyncio.TimeoutError):
                pass
            writer.close()
            return
        try:
            inner_reader, inner_writer = await asyncio.open_connection('127.0.0.1', inner_port)
        except OSError:
            writer.close()
            return
        await asyncio.gather(pump(reader, inner_writer), pump(inner_reader, writer))

    return handle


def die_with_parent():
    """Ask Linux to send SIGTERM when the starting process ends, so no peer outlives its test."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)   # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def algs(text):
    return text.split(',') if text else ()


async def serve(args, password):
    peer = Peer(args, password)
    host_key = asyncssh.generate_private_key(args.host_key_type)
    if args.public_key_out:
        host_key.write_public_key(args.public_key_out)

    options = dict(server_host_keys=[host_key], encoding=None, allow_pty=False,
                   line_editor=False, agent_forwarding=False, x11_forwarding=False)
    for option, text in (('kex_algs', args.kex), ('encryption_algs', args.ciphers),
                         ('mac_algs', args.macs), ('compression_algs', args.compression)):
        if text:
            options[option] = algs(text)
    if args.rekey_bytes:
        options['rekey_bytes'] = args.rekey_bytes
        log_key_exchanges()

    behind_front = bool(args.pre_ident_line or args.close_before_ident)
    acceptor = await asyncssh.listen('127.0.0.1', 0 if behind_front else args.port,
                                     server_factory=lambda: Server(peer), **options)
    ssh_port = acceptor.sockets[0].getsockname()[1]
    front = None
    if behind_front:
        front = await asyncio.start_server(front_handler(args, ssh_port), '127.0.0.1', args.port)
    port = front.sockets[0].getsockname()[1] if front else ssh_port

    print(f'PORT {port} FINGERPRINT {wire.fingerprint(host_key.public_data)}', flush=True)
    log(f'listening on 127.0.0.1:{port} ({args.host_key_type} host key, '
        f'{"fake sftp" if args.fake else "sftp-server in " + args.root})')

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()

    log('stopping')
    if front:
        front.close()
    acceptor.close()
    for conn in list(peer.connections):
        conn.abort()
    for proc in list(peer.children):
        terminate(proc)
    for proc in list(peer.children):
        try:
            await asyncio.wait_for(proc.wait(), 5)
        except asyncio.TimeoutError:
            proc.kill()
            await proc.wait()


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--user', required=True, help='the one user name accepted')
    parser.add_argument('--password-env', default='PEER_PASSWORD',
                        help='environment variable holding the password (default PEER_PASSWORD)')
    parser.add_argument('--port', type=int, default=0, help='TCP port (default: a free one)')
    backend = parser.add_mutually_exclusive_group(required=True)
    backend.add_argument('--root', help="serve OpenSSH's sftp-server with this folder as its cwd")
    backend.add_argument('--fake', metavar='TREE_JSON', help='serve the scripted fake of peers.fake_sftp')
    parser.add_argument('--no-confine', action='store_true',
                        help='run sftp-server unconfined (see CONFINE_SCRIPT and LANDLOCK)')
    parser.add_argument('--request-log', help='with --fake: append one JSON line per request here')
    parser.add_argument('--subsystem', action='append', default=None,
                        help='subsystem name accepted (repeatable; default "sftp"); others are refused')
    parser.add_argument('--drop-on-subsystem', action='store_true',
                        help='drop the whole connection when a subsystem is requested, before any reply')
    parser.add_argument('--auth-methods', default='password',
                        help='comma-separated methods offered: password, publickey (default password)')
    parser.add_argument('--refuse-password', action='store_true', help='refuse every password')
    parser.add_argument('--refuse-session', type=int, nargs='?', const=1, default=None, metavar='CODE',
                        help='refuse session channels with this RFC 4254 reason code (default 1)')
    parser.add_argument('--hold-session', action='store_true',
                        help='accept the login, then never answer a session channel open request')
    parser.add_argument('--pre-ident-line', action='append', default=[], metavar='TEXT',
                        help='a line sent before the identification (repeatable)')
    parser.add_argument('--close-before-ident', action='store_true',
                        help='close each connection before sending the identification')
    parser.add_argument('--host-key-type', default='ssh-ed25519',
                        help='host key algorithm (default ssh-ed25519; e.g. ssh-rsa, ecdsa-sha2-nistp256)')
    parser.add_argument('--public-key-out', help='write the public host key here (OpenSSH format)')
    parser.add_argument('--kex', help='comma-separated key-exchange algorithms offered')
    parser.add_argument('--ciphers', help='comma-separated ciphers offered')
    parser.add_argument('--macs', help='comma-separated MACs offered')
    parser.add_argument('--compression', help='comma-separated compression algorithms (e.g. zlib)')
    parser.add_argument('--rekey-bytes', type=int, metavar='N',
                        help='the server starts a key re-exchange after sending N bytes (asyncssh '
                             'rekey_bytes); each completed key exchange is logged')
    args = parser.parse_args(argv)
    args.subsystem = args.subsystem or ['sftp']
    if args.root is not None and not os.path.isdir(args.root):
        parser.error(f'--root {args.root!r} is not a folder')
    return args


def main(argv=None):
    args = parse_args(argv)
    password = os.environ.pop(args.password_env, None)
    if password is None:
        sys.exit(f'sftp_peer: set the password in the environment variable {args.password_env}')
    die_with_parent()
    asyncio.run(serve(args, password))


if __name__ == '__main__':
    main()
