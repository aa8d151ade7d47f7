"""Hostile SSH peers for the fault tests: a raw SSH server that misbehaves at a chosen step, and a
TCP relay that flips one bit of the server's first encrypted packet.

HostileServer speaks just enough of RFC 4253 to reach the point of its fault: identification,
KEXINIT, curve25519-sha256@libssh.org (RFC 8731) with an Ed25519 host key (RFC 8709), NEWKEYS,
and at most one encrypted packet (aes128-ctr, hmac-sha2-256). It binds 127.0.0.1, serves one
connection on a daemon thread and ends when the client hangs up.

Faults (the `fault` argument):
  length:N          a packet_length of N right after the identification, then endless junk
  endless-lines     text lines before any identification, without end
  long-ident:N      an identification line of N bytes
  long-line:N       a line of N bytes that is no identification
  corrupt-ident     an identification with one bit flipped ("SSH-2,0-"), then a binary KEXINIT
                    packet, then nothing more until the client hangs up
  close-ident       orderly close after the identification and the client's KEXINIT
  close-kexinit     orderly close after our KEXINIT and the client's key-exchange init
  reset-kexinit     as close-kexinit, but with a reset instead of an orderly close
  channel-kexinit   as close-kexinit, but a connection message (CHANNEL_DATA) comes before the close
  close-reply       orderly close after our key-exchange reply and the client's NEWKEYS
  close-login       NEWKEYS both ways, then an orderly close once the client's first encrypted
                    packet (its service request) arrives
  reset-login       as close-login, but with a reset
  accept-login      as close-login, but first accepts the service request
  bad-mac-login     as accept-login, with one bit of the packet's MAC flipped
  wrong-signature   the reply signs a hash with one bit flipped
  rsa-key           the reply carries an ssh-rsa key blob although ssh-ed25519 was negotiated
"""

import hashlib
import hmac
import os
import socket
import struct
import threading

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from peers.wire import binary_packet, mpint, name_list, string, uint32

MSG_SERVICE_ACCEPT, MSG_KEXINIT, MSG_NEWKEYS, MSG_KEX_ECDH_INIT, MSG_KEX_ECDH_REPLY = 6, 20, 21, 30, 31
MSG_CHANNEL_DATA = 94
IDENT = b'SSH-2.0-hostile_0.1'
LINGER = 120  # seconds a server waits for the client to hang up; only a hang guard


def kexinit():
    return (bytes([MSG_KEXINIT]) + os.urandom(16) + name_list('curve25519-sha256@libssh.org')
            + name_list('ssh-ed25519') + name_list('aes128-ctr') * 2 + name_list('hmac-sha2-256') * 2
            + name_list('none') * 2 + name_list() * 2 + b'\0' + b'\0\0\0\0')


class Conn:
    """Blocking reads of lines and unencrypted packets from the client."""

    def __init__(self, sock):
        self.sock, self.buffer = sock, b''

    def fill(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError('client hung up')
            self.buffer += data

    def line(self):
        while b'\n' not in self.buffer:
            self.fill(len(self.buffer) + 1)
        line, self.buffer = self.buffer.split(b'\n', 1)
        return line.rstrip(b'\r')

    def packet(self):
        self.fill(5)
        length, padding = struct.unpack_from('>IB', self.buffer)
        self.fill(4 + length)
        payload = self.buffer[5:4 + length - padding]
        self.buffer = self.buffer[4 + length:]
        return payload

    def expect(self, kind):
        payload = self.packet()
        if payload[0] != kind:
            raise ConnectionError(f'expected message {kind}, got {payload[0]}')
        return payload


class OneConnection:
    """A listener on 127.0.0.1:.port whose first connection, accepted within LINGER seconds, is
    given to `_serve` on a thread of its own. Subclasses set their fields before this starts."""

    def __init__(self):
        self.listener = socket.create_server(('127.0.0.1', 0))
        self.port = self.listener.getsockname()[1]
        self.target = f'127.0.0.1:{self.port}'
        self.failure = None  # what went wrong on our side, for the test's message
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            self.listener.settimeout(LINGER)
            sock, _ = self.listener.accept()
        except OSError as error:
            self.failure = error
            return
        finally:
            self.listener.close()
        with sock:
            self._serve(sock)

    def _serve(self, sock):
        raise NotImplementedError

    def stop(self):
        self.thread.join(LINGER)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class HostileServer(OneConnection):
    """One connection on 127.0.0.1:.port, served by `fault` (see the module header)."""

    def __init__(self, fault):
        self.fault = fault
        self.host_key = ed25519.Ed25519PrivateKey.generate()
        super().__init__()

    def _serve(self, sock):
        sock.settimeout(LINGER)
        try:
            self._converse(sock)
        except (OSError, ConnectionError) as error:
            self.failure = error

    # -- the conversation --

    def _converse(self, sock):
        kind, _, arg = self.fault.partition(':')
        conn = Conn(sock)
        if kind == 'endless-lines':
            return flood(sock, b'', b'not an identification\r\n')
        if kind in ('long-ident', 'long-line'):
            start = b'SSH-2.0-' if kind == 'long-ident' else b'x'
            return flood(sock, start, b'a' * 4096, total=int(arg), end=b'\r\n')

        if kind == 'corrupt-ident':
            sock.sendall(b'SSH-2,0-OpenSSH_9.2p1 Debian-2\r\n')
            sock.sendall(binary_packet(kexinit()))
            return drain(sock)

        sock.sendall(IDENT + b'\r\n')
        client_ident = conn.line()
        if kind == 'length':
            return flood(sock, uint32(int(arg)), b'\0' * 4096)
        client_kexinit = conn.expect(MSG_KEXINIT)
        if kind == 'close-ident':
            return hang_up(sock)

        server_kexinit = kexinit()
        sock.sendall(binary_packet(server_kexinit))
        q_c = conn.expect(MSG_KEX_ECDH_INIT)[5:]
        if kind == 'close-kexinit':
            return hang_up(sock)
        if kind == 'reset-kexinit':
            return reset(sock)
        if kind == 'channel-kexinit':
            sock.sendall(binary_packet(bytes([MSG_CHANNEL_DATA]) + uint32(2) + string(b'x')))
            return hang_up(sock)

        ephemeral = x25519.X25519PrivateKey.generate()
        q_s = ephemeral.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        shared = ephemeral.exchange(x25519.X25519PublicKey.from_public_bytes(q_c))
        public = self.host_key.public_key().public_bytes(serialization.Encoding.Raw,
                                                         serialization.PublicFormat.Raw)
        key_blob = string(b'ssh-ed25519') + string(public)
        if kind == 'rsa-key':
            key_blob = string(b'ssh-rsa') + mpint(b'\x01\x00\x01') + mpint(os.urandom(256))
        exchange_hash = hashlib.sha256(
            string(client_ident) + string(IDENT) + string(client_kexinit) + string(server_kexinit)
            + string(key_blob) + string(q_c) + string(q_s) + mpint(shared)).digest()
        signed = exchange_hash
        if kind == 'wrong-signature':
            signed = bytes([exchange_hash[0] ^ 1]) + exchange_hash[1:]
        signature = string(b'ssh-ed25519') + string(self.host_key.sign(signed))
        reply = bytes([MSG_KEX_ECDH_REPLY]) + string(key_blob) + string(q_s) + string(signature)
        sock.sendall(binary_packet(reply))
        if kind in ('wrong-signature', 'rsa-key'):
            return hang_up(sock)
        conn.expect(MSG_NEWKEYS)
        if kind == 'close-reply':
            return hang_up(sock)

        sock.sendall(binary_packet(bytes([MSG_NEWKEYS])))
        conn.fill(1)  # the client's encrypted service request: it is past the key exchange
        if kind == 'close-login':
            return hang_up(sock)
        if kind == 'reset-login':
            return reset(sock)
        if kind in ('accept-login', 'bad-mac-login'):
            keys = [derive(mpint(shared), exchange_hash, letter) for letter in b'BDF']
            accept = bytes([MSG_SERVICE_ACCEPT]) + string(b'ssh-userauth')
            sock.sendall(encrypted_packet(keys, 3, accept, flip_mac=kind == 'bad-mac-login'))
            return hang_up(sock)
        raise ValueError(f'unknown fault {self.fault!r}')


def derive(k, h, letter):
    """Key material for one letter (RFC 4253 section 7.2); the session id is H."""
    return hashlib.sha256(k + h + bytes([letter]) + h).digest()


def encrypted_packet(keys, sequence, payload, flip_mac=False):
    """One packet under aes128-ctr and hmac-sha2-256, server to client, MAC spoiled on request."""
    iv, key, mac_key = keys[0][:16], keys[1][:16], keys[2]
    plain = binary_packet(payload)
    mac = hmac.new(mac_key, uint32(sequence) + plain, hashlib.sha256).digest()
    if flip_mac:
        mac = bytes([mac[0] ^ 1]) + mac[1:]
    encryptor = Cipher(algorithms.AES(key), modes.CTR(iv)).encryptor()
    return encryptor.update(plain) + encryptor.finalize() + mac


def hang_up(sock):
    """Orderly close: our FIN, then read until the client closes too, so that nothing unread makes
    the kernel answer with a reset."""
    sock.shutdown(socket.SHUT_WR)
    drain(sock)


def drain(sock):
    """Reads and drops what the client sends until it closes or resets the connection."""
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def reset(sock):
    """Abortive close: a linger time of zero makes the kernel send a reset instead of a FIN."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))


def flood(sock, first, chunk, total=None, end=b''):
    """Sends `first`, then `chunk` again and again (up to `total` bytes, then `end`, when given)
    until the client hangs up."""
    try:
        sock.sendall(first)
        sent = len(first)
        while total is None or sent < total:
            piece = chunk if total is None else chunk[:total - sent]
            sock.sendall(piece)
            sent += len(piece)
        sock.sendall(end)
        hang_up(sock)
    except OSError:
        pass  # the client hung up, as it should


class TamperProxy(OneConnection):
    """Relays one connection between the client and `upstream_port`, flipping `mask` in byte
    `offset` of what the server sends after its NEWKEYS (offset 0 is the first byte of the first
    encrypted packet). With `packet`, the offset counts from the start of that encrypted packet
    (0 for the first): only for modes that send the length in the clear (AES-GCM, the
    encrypt-then-MAC modes), whose tag or MAC size is `tag`. Everything else passes unchanged."""

    def __init__(self, upstream_port, offset, mask, packet=None, tag=0):
        self.upstream_port, self.offset, self.mask = upstream_port, offset, mask
        self.packet, self.tag = packet, tag
        self.flipped = False
        super().__init__()

    def _serve(self, client):
        with socket.create_connection(('127.0.0.1', self.upstream_port)) as server:
            up = threading.Thread(target=pump, args=(client, server), daemon=True)
            up.start()
            pump(server, client, self._tamper())
            up.join(LINGER)

    def _tamper(self):
        """A transform of the server's bytes: passes the identification and the unencrypted
        packets up to NEWKEYS unchanged, then flips the chosen bit."""
        state = {'buffer': b'', 'ident': False, 'encrypted': False, 'seen': 0, 'held': b'',
                 'skip': 0, 'index': 0}

        def transform(data):
            if state['encrypted']:
                return self._flip(data, state)
            buffer = state['buffer'] + data
            out = b''
            if not state['ident']:
                if b'\n' not in buffer:
                    state['buffer'] = buffer
                    return b''
                ident, buffer = buffer.split(b'\n', 1)
                out, state['ident'] = ident + b'\n', True
            while len(buffer) >= 6 and len(buffer) >= 4 + struct.unpack_from('>I', buffer)[0]:
                length, kind = struct.unpack_from('>I', buffer)[0], buffer[5]
                out, buffer = out + buffer[:4 + length], buffer[4 + length:]
                if kind == MSG_NEWKEYS:
                    state['encrypted'], state['buffer'] = True, b''
                    return out + self._flip(buffer, state)
            state['buffer'] = buffer
            return out

        return transform

    def _flip(self, data, state):
        if self.packet is not None:
            return self._flip_in_packet(data, state)
        seen, state['seen'] = state['seen'], state['seen'] + len(data)
        if self.flipped or seen + len(data) <= self.offset:
            return data
        i = self.offset - seen
        self.flipped = True
        return data[:i] + bytes([data[i] ^ self.mask]) + data[i + 1:]

    def _flip_in_packet(self, data, state):
        """Passes whole packets on, by their clear lengths, up to the one to spoil."""
        out, buffer, state['held'] = b'', state['held'] + data, b''
        while buffer and not self.flipped:
            if state['skip']:
                n = min(state['skip'], len(buffer))
                out, buffer, state['skip'] = out + buffer[:n], buffer[n:], state['skip'] - n
                continue
            if len(buffer) < 4 or (state['index'] == self.packet and len(buffer) <= self.offset):
                state['held'] = buffer
                return out
            if state['index'] == self.packet:
                i = self.offset
                buffer = buffer[:i] + bytes([buffer[i] ^ self.mask]) + buffer[i + 1:]
                self.flipped = True
                break
            state['skip'] = 4 + struct.unpack_from('>I', buffer)[0] + self.tag
            state['index'] += 1
        return out + buffer


def pump(src, dst, transform=None):
    try:
        while data := src.recv(65536):
            dst.sendall(transform(data) if transform is not None else data)
    except OSError:
        pass
    finally:
        for sock in (src, dst):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
