"""SSH and SFTP wire encodings, the one copy that the peers and the generators of recorded test
inputs build and read bytes with: the data types of RFC 4251 section 5, the unencrypted binary
packet of RFC 4253 section 6, the SFTP packet of draft-ietf-secsh-filexfer-02 section 3, and a
reader that fails on a short packet.
"""

import base64
import hashlib
import os
import struct


def uint32(value):
    return struct.pack('>I', value)


def uint64(value):
    return struct.pack('>Q', value)


def string(data):
    """A string: its length as uint32, then its bytes; text is encoded as UTF-8."""
    if isinstance(data, str):
        data = data.encode()
    return uint32(len(data)) + data


def mpint(magnitude):
    """A non-negative mpint from its big-endian magnitude: leading zero bytes dropped, one added
    where the top bit is set, so that it does not read as negative."""
    magnitude = magnitude.lstrip(b'\0')
    if magnitude and magnitude[0] & 0x80:
        magnitude = b'\0' + magnitude
    return string(magnitude)


def name_list(*names):
    return string(','.join(names))


def padding_length(payload_size, block=8, length_outside=False):
    """Bytes of padding for a payload (RFC 4253 section 6): at least 4, and enough to make the
    packet a multiple of block, its length field counted unless the mode sends that field outside
    the aligned part (AEAD and encrypt-then-MAC modes)."""
    padding = -((1 if length_outside else 5) + payload_size) % block
    return padding + block if padding < 4 else padding


def binary_packet(payload, block=8, fill=os.urandom):
    """An unencrypted binary packet without MAC, as sent before the first NEWKEYS; fill(n) makes
    the n bytes of padding (random by default)."""
    padding = padding_length(len(payload), block)
    return uint32(1 + len(payload) + padding) + bytes([padding]) + payload + fill(padding)


def sftp_packet(kind, body):
    """An SFTP packet: its length as uint32, its type byte, its body."""
    return uint32(len(body) + 1) + bytes([kind]) + body


def fingerprint(key_blob):
    """The SHA-256 fingerprint of a public key blob as OpenSSH shows it after "SHA256:": base64
    without padding."""
    return base64.b64encode(hashlib.sha256(key_blob).digest()).decode().rstrip('=')


class Reader:
    """Big-endian reads over one packet body; a read past its end raises ValueError."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError('short packet')
        value = self.data[self.pos:self.pos + n]
        self.pos += n
        return value

    def uint32(self):
        return struct.unpack('>I', self.take(4))[0]

    def string(self):
        return self.take(self.uint32())
