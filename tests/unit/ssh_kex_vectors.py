#!/usr/bin/python3
"""Computes the recorded key-exchange vector of ssh_kex_test.cpp, independently of the C++ code:
the exchange hash of RFC 4253 section 8 / RFC 5656 section 4 with SHA-256, an Ed25519 signature
over it (python3-cryptography), and the keys of RFC 4253 section 7.2 for aes256-ctr with
hmac-sha2-512 (a MAC key longer than one hash block) and aes256-gcm@openssh.com.

    PYTHONPATH=tests /usr/bin/python3 tests/unit/ssh_kex_vectors.py
"""

import hashlib

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from peers.wire import mpint, string


V_C = b'SSH-2.0-quarnel_0.1.0'
V_S = b'SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3'
I_C = b'\x14client kexinit payload'
I_S = b'\x14server kexinit payload'
Q_C = bytes(range(1, 33))
Q_S = bytes(range(101, 133))
K = b'\x00\x85' + bytes(range(30))  # leading zero dropped, sign byte added
SESSION_ID = bytes([0x5a] * 32)      # an earlier exchange's H: this one is a re-exchange

key = Ed25519PrivateKey.from_private_bytes(bytes(range(32)))
pub = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
K_S = string(b'ssh-ed25519') + string(pub)

H = hashlib.sha256(string(V_C) + string(V_S) + string(I_C) + string(I_S) + string(K_S) +
                   string(Q_C) + string(Q_S) + mpint(K)).digest()
sig = key.sign(H)
reply = b'\x1f' + string(K_S) + string(Q_S) + string(string(b'ssh-ed25519') + string(sig))


def derive(letter, size):
    out = hashlib.sha256(mpint(K) + H + letter + SESSION_ID).digest()
    while len(out) < size:
        out += hashlib.sha256(mpint(K) + H + out).digest()
    return out[:size]


def c(name, b):
    print(f'const char* {name} = "{b.hex()}";')


c('kReply', reply)
c('kHostKey', pub)
c('kExchangeHash', H)
c('kIvC2S', derive(b'A', 16))
c('kIvS2C', derive(b'B', 12))
c('kKeyC2S', derive(b'C', 32))
c('kKeyS2C', derive(b'D', 32))
c('kMacKeyC2S', derive(b'E', 64))
