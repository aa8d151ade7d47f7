"""The peers that quarnel is tried and tested against, on 127.0.0.1 only, and what starts them.

    wire         the SSH and SFTP encodings every peer and test generator here builds bytes with
    fake_sftp    a scripted SFTP version 3 server over an in-memory tree (also on stdin/stdout)
    sftp_peer    an asyncssh SSH server serving OpenSSH's sftp-server or the fake
    sshd         OpenSSH's sshd with a dedicated local test user (needs root)
    hostile_ssh  a raw SSH server that misbehaves at a chosen step, and a bit-flipping relay
    harness      starts the peers and the binary under test for the interop tests

The package is imported as `peers` with the folder that holds it (tests/) on the module path:
pytest adds it (tests/pytest.ini); everything else sets PYTHONPATH=tests and runs a peer as a
module, for example

    PYTHONPATH=tests PEER_PASSWORD=secret /usr/bin/python3 -m peers.sftp_peer --user demo --root DIR

Run them with Debian's /usr/bin/python3, which has python3-asyncssh and python3-cryptography.
"""
