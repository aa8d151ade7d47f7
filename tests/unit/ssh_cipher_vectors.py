#!/usr/bin/python3
"""Prints the fixed interop vectors of ssh_cipher_test.cpp: SSH packets sealed by asyncssh's
independent implementation of the OpenSSH packet formats (on python3-cryptography).

Run with Debian's interpreter (python3-asyncssh):
PYTHONPATH=tests /usr/bin/python3 tests/unit/ssh_cipher_vectors.py
Each case: 3 plaintext packets come first (so the first sealed packet has sequence number 3, as
after a first key exchange), then the keys, then two sealed packets."""

from asyncssh.encryption import get_encryption

from peers.wire import padding_length

FIRST_SEQ = 3


def keybytes(n, start):
    return bytes((start + 7 * i) & 0xff for i in range(n))


CASES = [
    # name, cipher, mac, key, iv, mac_key, block, length outside
    ("chacha20-poly1305", "chacha20-poly1305@openssh.com", "", keybytes(64, 1), b"", b"", 8, True),
    ("aes256-gcm", "aes256-gcm@openssh.com", "",
     keybytes(32, 2), bytes.fromhex("0a0b0c0d00000000ffffffff"), b"", 16, True),
    ("aes128-ctr hmac-sha2-256", "aes128-ctr", "hmac-sha2-256",
     keybytes(16, 3), keybytes(16, 4), keybytes(32, 5), 16, False),
    ("aes256-ctr hmac-sha2-512-etm", "aes256-ctr", "hmac-sha2-512-etm@openssh.com",
     keybytes(32, 6), keybytes(16, 7), keybytes(64, 8), 16, True),
    ("aes192-ctr hmac-sha1", "aes192-ctr", "hmac-sha1",
     keybytes(24, 9), keybytes(16, 10), keybytes(20, 11), 16, False),
    ("aes128-ctr hmac-sha1-etm", "aes128-ctr", "hmac-sha1-etm@openssh.com",
     keybytes(16, 12), keybytes(16, 13), keybytes(20, 14), 16, True),
]

PAYLOADS = [bytes([94]) + b"\x00\x00\x00\x02" + b"interop payload", bytes([2]) + bytes(range(200))]


def seal(enc, seq, payload, block, outside):
    padlen = padding_length(len(payload), block, outside)
    body = bytes([padlen]) + payload + bytes([0xa5] * padlen)
    sealed, mac = enc.encrypt_packet(seq, len(body).to_bytes(4, "big"), body)
    return sealed + mac


def main():
    for name, cipher, mac, key, iv, mac_key, block, outside in CASES:
        etm = mac.endswith("-etm@openssh.com")
        enc = get_encryption(cipher.encode(), key, iv, mac.encode(), mac_key, etm)
        print(f'    {{"{name}", "{cipher}", "{mac}", "{key.hex()}", "{iv.hex()}", "{mac_key.hex()}",')
        packets = [seal(enc, FIRST_SEQ + i, p, block, outside).hex() for i, p in enumerate(PAYLOADS)]
        lines = ["\n".join(f'      "{p[j:j + 96]}"' for j in range(0, len(p), 96)) for p in packets]
        print("     {\n" + ",\n".join(lines) + "}},")


if __name__ == "__main__":
    main()
