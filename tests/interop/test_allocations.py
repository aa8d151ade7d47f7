"""The deletion pass allocates nothing per request: the allocation probe logs in to OpenSSH's sshd
with the program's own code, walks a tree of files and removes it, and reports how many heap
allocations the deletion made (the transport, the SFTP client, libcrypto and the pass itself).

Needs root (see sshd.py); skipped otherwise.
"""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from peers import harness, sshd

PROBE = os.environ.get('QUARNEL_ALLOCATION_PROBE') or str(
    Path(__file__).resolve().parents[2] / 'build' / 'tests' / 'interop' / 'allocation_probe')
RUN_TIMEOUT = 300  # seconds; only a hang guard, never a timing assertion

pytestmark = pytest.mark.skipif(sshd.skip_reason() is not None, reason=sshd.skip_reason() or '')


def make_tree(root, folders, files):
    root.mkdir()
    for d in range(folders):
        folder = root / f'd{d:02d}'
        folder.mkdir()
        for f in range(files):
            (folder / f'f{f:03d}.log').write_bytes(b'x')
    sshd.give_to_user(root)


def test_removals_allocate_nothing_per_request(tmp_path):
    tree = sshd.HOME / f'allocations-{os.getpid()}'
    shutil.rmtree(tree, ignore_errors=True)
    try:
        with sshd.Sshd(tmp_path) as server:  # first: it makes the test user the tree is given to
            make_tree(tree, folders=20, files=100)
            result = subprocess.run(
                [*harness.RUNNER, PROBE, f'127.0.0.1:{server.port}', server.user, server.fingerprint, str(tree)],
                env=dict(os.environ, QUARNEL_PROBE_PASSWORD=server.password),
                capture_output=True, text=True, timeout=RUN_TIMEOUT)
        assert result.returncode == 0, result.stderr[-4000:]
        assert list(tree.iterdir()) == []
        counts = re.search(r'removals: (\d+) allocations: (\d+)', result.stderr)
        removals, allocations = int(counts.group(1)), int(counts.group(2))
        assert removals == 20 * 100 + 20
        # The progress lines of the three batches allocate; a request that allocated would
        # count at least once per removal.
        assert allocations < removals // 20, f'{allocations} allocations for {removals} removals'
    finally:
        shutil.rmtree(tree, ignore_errors=True)
