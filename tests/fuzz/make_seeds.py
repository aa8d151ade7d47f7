#!/usr/bin/python3
"""Writes the small hand-made seed corpus of each fuzz target into corpus/<target>/seed-*.

    PYTHONPATH=tests /usr/bin/python3 tests/fuzz/make_seeds.py

Findings kept as regression inputs live beside the seeds under other names; this script only
rewrites its own seed files.
"""
import os
import zlib

from peers.wire import binary_packet, mpint, string
from peers.wire import uint32 as u32
from peers.wire import uint64 as u64

HERE = os.path.dirname(os.path.abspath(__file__))


def packet(payload):
    """An unencrypted packet with zero padding: the seeds stay the same from run to run."""
    return binary_packet(payload, fill=bytes)


def kexinit(kex, cipher="chacha20-poly1305@openssh.com,aes128-ctr", mac="hmac-sha2-256",
            comp="none,zlib@openssh.com"):
    lists = [kex, "ssh-ed25519,rsa-sha2-512", cipher, cipher, mac, mac, comp, comp, "", ""]
    return b"\x14" + b"\x11" * 16 + b"".join(string(x) for x in lists) + b"\0" + u32(0)


def ed25519_blob(key): return string("ssh-ed25519") + string(key)


def seeds():
    ident = {
        "plain": b"\x07SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n\0\0\0\x0c",
        "banner": b"\x03hello\r\nwelcome\nSSH-2.0-x\n",
        "other_version": b"\x40SSH-1.99-old\r\nSSH-2.0\r\nSSH-2.0-ok\r\n",
        "long_line": b"\xff" + b"SSH-2.0-" + b"x" * 8200,
        "many_lines": b"\x3f" + b"x\r\n" * 1025 + b"SSH-2.0-late\r\n",
        "many_bytes": b"\xff" + (b"y" * 8000 + b"\n") * 9 + b"SSH-2.0-late\n",
        "corrupt_ident": b"\x07SSH-2,0-OpenSSH_9.2p1 Debian-2\r\n" + packet(kexinit("curve25519-sha256")),
    }
    kex = "curve25519-sha256,ext-info-s,kex-strict-s-v00@openssh.com"
    kexinit_seeds = {
        "openssh": kexinit(kex),
        "dh_gcm": kexinit("diffie-hellman-group14-sha1", "aes256-gcm@openssh.com", "hmac-sha1",
                          "zlib"),
        "no_common": kexinit("ecdh-sha2-nistp256"),
    }
    reply_curve = (b"\x1f" + string(ed25519_blob(b"\x42" * 32)) + string(b"\x09" + b"\0" * 31)
                   + string(string("ssh-ed25519") + string(b"\x55" * 64)))
    reply_dh = (b"\x1f" + string(ed25519_blob(b"\x42" * 32)) + mpint(b"\x02")
                + string(string("ssh-ed25519") + string(b"\x55" * 64)))
    kex_reply = {"curve25519": b"\0" + reply_curve, "group14": b"\x01" + reply_dh,
                 "group1": b"\x03" + reply_dh}
    connection = {
        "global": b"\x50" + string("keepalive@openssh.com") + b"\x01",
        "open": b"\x5a" + string("x11") + u32(7) + u32(1024) + u32(512),
        "confirm": b"\x5b" + u32(2) + u32(0) + u32(2097152) + u32(32768),
        "failure": b"\x5c" + u32(2) + u32(2) + string("no") + string(""),
        "adjust": b"\x5d" + u32(2) + u32(65536),
        "data": b"\x5e" + u32(2) + string(b"\0\0\0\x05\x02\0\0\0\x03"),
        "ext_data": b"\x5f" + u32(2) + u32(1) + string("error text"),
        "eof": b"\x60" + u32(2),
        "exit_status": b"\x62" + u32(2) + string("exit-status") + b"\0" + u32(1),
        "exit_signal": b"\x62" + u32(2) + string("exit-signal") + b"\0" + string("KILL") + b"\x01"
                       + string("killed") + string("en"),
        "xon_xoff": b"\x62" + u32(2) + string("xon-xoff") + b"\0" + b"\x01",
        "keepalive": b"\x62" + u32(2) + string("keepalive@openssh.com") + b"\x01",
    }
    deflate = zlib.compressobj()
    compressed = (deflate.compress(b"\x02" + string("ignored")) + deflate.flush(zlib.Z_SYNC_FLUSH))
    compressed2 = (deflate.compress(b"\x5e" + u32(2) + string(b"x" * 100))
                   + deflate.flush(zlib.Z_SYNC_FLUSH))
    packet_plain = {
        "kexinit": b"\x20" + packet(kexinit(kex)) + packet(b"\x02" + string("")),
        "zlib": b"\x11" + packet(compressed) + packet(compressed2),
        "oversized": b"\xfe" + u32(0x7fffffff) + b"\x04" + b"\0" * 16,
    }
    # choice, mode (even: sealed), piece, flip offset (2), flip byte, then length-prefixed payloads
    payloads = b"\x05\x02hello" + b"\x09\x5e" + u32(2) + b"\0\0\0\0" + b"\x01\x15"
    packet_keyed = {}
    for choice in (0, 1, 2, 3, 4, 7, 13, 22, 27, 30, 61, 64):
        packet_keyed[f"sealed_{choice}"] = bytes([choice, 0, 40, 0, 0, 0]) + payloads
    packet_keyed["flipped"] = bytes([7, 0, 255, 0, 9, 0x80]) + payloads
    packet_keyed["raw"] = bytes([2, 1, 16]) + u32(32) + b"\0" * 48
    attrs = (u32(0x8000000f) + u64(1234) + u32(1000) + u32(1000) + u32(0o100644) + u32(1)
             + u32(2) + u32(1) + string("acl@x") + string("v"))
    sftp = {
        "version": b"\0\x02" + u32(3) + string("posix-rename@openssh.com") + string("1")
                   + string("limits@openssh.com") + string("1"),
        "status": b"\x01" + u32(2) + string("No such file") + string("en"),
        "status_text": b"\x01" + u32(4) + string("bad \x1b[31m\x07 \xff") + string(""),
        "handle": b"\x02" + string("h\0\x01"),
        "name": b"\x03" + u32(2) + string("a.txt") + string("-rw-r--r-- a.txt") + attrs
                + string("dir") + string("drwx dir") + u32(0x4) + u32(0o40755),
        "attrs": b"\x04" + attrs,
        "limits": b"\x05" + u64(262144) + u64(261120) + u64(261120) + u64(0),
    }
    target = {"name": b"example.com:22", "ipv6": b"[2001:db8::1]:2222",
              "ipv4": b"127.0.0.1:65535", "mapped": b"[::ffff:1.2.3.4]:1",
              "bad": b"[fe80::1%eth0]:22"}
    command_line = {
        "full": b"\0quarnel\0--target\0example.com:22\0-u\0me\0--password=pw\0-x\0\\.tmp$\0"
                b"--prefix\0/data\0--actually-delete-files",
        "help": b"\x01quarnel\0--help",
        "typo": b"\0quarnel\0--targt\0h:1\0-V",
        "short": b"\x01quarnel\0-th:1\0-fSHA256:abc\0--subsystem\0sftp\0-u",
    }
    pattern = {
        "simple": b"^/a/b/.*\\.log$\0/a/b/c.log",
        "classes": b"(\\d+\\w\\s\\D\\W\\S)[[:alpha:]]\\p{L}+\0 12a b",
        "error": b"(a|b",
        "nested": b"((((((((((a))))))))))*{2,100}\0aaaa",
        "unicode": b"[\xc3\xa9-\xc3\xbf]+\\x{1F600}\0\xc3\xa9",
        "boundary": b"(?i)\\b\xc3\xa9t\xc3\xa9\\B\\w*\\b\0/d/\xc3\x89t\xc3\xa9s",
        "counts": b"^(ab){2,1500}?x{1001,}.{0,4096}$\0ababxx",
    }
    return {"ident": ident, "kexinit": kexinit_seeds, "kex_reply": kex_reply,
            "connection": connection, "packet_plain": packet_plain,
            "packet_keyed": packet_keyed, "sftp": sftp, "target": target,
            "command_line": command_line, "pattern": pattern}


def main():
    for target, files in seeds().items():
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
