"""Shared fixtures of the interop tests. Peers started through them are stopped by pid at teardown."""

import os

import pytest

from peers import harness


def _peer_factory(tmp_path, start_peer):
    """Yields a factory that starts peers with start_peer(tmp_path, ...); stops them all afterwards."""
    started = []

    def start(*args, **kwargs):
        peer = start_peer(tmp_path, *args, **kwargs)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.stop()


@pytest.fixture
def sftp_peer(tmp_path):
    """Factory: sftp_peer(root, *extra_options, user=..., password=...) -> harness.Peer (real sftp-server)."""
    yield from _peer_factory(tmp_path, harness.start_sftp_peer)


@pytest.fixture
def fake_peer(tmp_path):
    """Factory: fake_peer(tree_dict, *extra_options) -> harness.FakePeer (scripted SFTP, request log)."""
    yield from _peer_factory(tmp_path, harness.start_fake_peer)


@pytest.fixture
def quarnel():
    """harness.run_quarnel, after checking that the binary under test exists."""
    binary = harness.quarnel_binary()
    if not os.access(binary, os.X_OK):
        pytest.fail(f'quarnel binary not found at {binary} (set QUARNEL_BINARY)')
    return harness.run_quarnel


@pytest.fixture(scope='session', autouse=True)
def wine_prefix():
    """Under Wine, one prefix for the whole session in a temporary folder (never the home folder),
    unless the caller gave one: a fresh prefix takes seconds to start."""
    if not harness.RUNNER or 'wine' not in harness.RUNNER[0] or os.environ.get('WINEPREFIX'):
        yield
        return
    import shutil
    import subprocess
    import tempfile
    prefix = tempfile.mkdtemp(prefix='quarnel-wine-', dir='/tmp')
    os.environ.update(WINEPREFIX=prefix, WINEDEBUG='-all')
    subprocess.run([*harness.RUNNER, 'wineboot', '--init'], stdin=subprocess.DEVNULL, capture_output=True,
                   timeout=300)
    yield
    server = os.path.join(os.path.dirname(harness.RUNNER[0]), 'wineserver')
    subprocess.run([server, '--kill'], capture_output=True, timeout=60)
    shutil.rmtree(prefix, ignore_errors=True)
    del os.environ['WINEPREFIX']
