"""Faults on the wire between the built binary and OpenSSH's sshd. A relay of our own
(peers.fault_relay) records a clean dry run and a clean deletion, then replays each job once per
fault: a cut, a reset, a half-close or a stall after a recorded packet boundary or inside a packet,
in either direction, or one flipped bit in the clear-text phase or in an encrypted packet (never in
a length field).

Every run must end by itself (the timeout is a hang guard, never a timing assertion); a stall
must change nothing; exit 0 only with the clean run's whole output, else exit 1 with one last
"Error: " line after a prefix of the clean run's output; no signal and no sanitizer report. A
deletion may have removed only a prefix of the clean run's removal order, at least every batch it
reported " done.", and nothing outside the served folder.

The places are a fixed sample of the recording, smaller for the slower sanitized binary
($QUARNEL_SANITIZED). Needs root (see sshd.py); skipped otherwise.
"""

import itertools
import os
import random
import re
import shutil
from dataclasses import dataclass
from pathlib import Path

import pytest

from peers import harness, sshd
from peers.fault_relay import CLIENT_TO_SERVER, SERVER_TO_CLIENT, Fault, FaultRelay
from peers.harness import make_tree, snapshot

# A mode whose packet lengths travel in the clear, so that the relay knows every boundary. The
# server never gives up on a login (LoginGraceTime 0): a run that does not end is the client's hang.
SSHD_OPTIONS = {'Ciphers': 'aes128-ctr', 'MACs': 'hmac-sha2-256-etm@openssh.com', 'LoginGraceTime': '0'}
MAC_SIZE = 32
RUN_TIMEOUT = 60  # seconds; hang guard only
STALL_SECONDS = 2
SANITIZED = bool(os.environ.get('QUARNEL_SANITIZED'))
# The deletion removes 1,053 entries: two "Deleting" batches (the pass removes 1,000 at a time).
FILES = {f'd{d}/f{i:04d}.log': 1 for d in range(3) for i in range(350)}
OUTSIDE = {'outside/a.log': 1, 'outside/sub/b.log': 1, 'served.log': 1, 'served2/c.log': 1}
BATCH = 1000
SANITIZER_REPORT = re.compile(r'Sanitizer|runtime error:')
DONE = re.compile(r'Deleting (\d+) files/folders \(out of \d+ remaining\)\.\.\. done\.$', re.M)

pytestmark = pytest.mark.skipif(sshd.skip_reason() is not None, reason=sshd.skip_reason() or '')


@dataclass
class Recording:
    """A clean run of one job through the relay: its output, the packets either way, and for a
    deletion the removal order (paths relative to the served folder, folders with a "/")."""
    status: int
    stdout: str
    stderr: str
    packets: dict
    removals: list


class Bench:
    """sshd, the test user's tree (a served folder with the files, and things beside it), and the
    clean recordings of both jobs."""

    def __init__(self, workdir):
        self.server = sshd.Sshd(workdir / 'sshd', SSHD_OPTIONS).start()
        self.base = sshd.HOME / f'faults-{os.getpid()}'
        self.served = self.base / 'served'
        self.recordings = {}
        try:
            shutil.rmtree(self.base, ignore_errors=True)
            make_tree(self.base, OUTSIDE)
            self.plant()
            self.before = snapshot(self.base)
        except BaseException:
            self.stop()
            raise

    def plant(self):
        """A fresh served folder, with the same names made in the same order (and so listed in
        the same order) every time."""
        shutil.rmtree(self.served, ignore_errors=True)
        make_tree(self.served, FILES)
        sshd.give_to_user(self.base)

    def run(self, delete, fault=None):
        relay = FaultRelay(self.server.port, MAC_SIZE, fault)
        args = ['-t', relay.target, '-u', self.server.user, '-s', self.server.password,
                '-f', self.server.fingerprint, '-p', str(self.served)]
        try:
            run = harness.run_quarnel([*args, *(['--actually-delete-files'] if delete else [])],
                                      timeout=RUN_TIMEOUT)
        except AssertionError as hang:
            run = hang
        relay.stop()
        return run, relay

    def record(self, delete):
        if delete not in self.recordings:
            self.plant()
            run, relay = self.run(delete)
            assert not isinstance(run, AssertionError), run
            assert run.status == 0, run.stderr
            stderr = run.stderr.replace(relay.target, '{target}')
            packets = {d: [p for p in f.packets if p.seen is not None] for d, f in relay.framing.items()}
            removals = removal_order(run.stdout, self.served) if delete else []
            self.recordings[delete] = Recording(run.status, run.stdout, stderr, packets, removals)
        return self.recordings[delete]

    def stop(self):
        self.server.stop()
        shutil.rmtree(self.base, ignore_errors=True)


def removal_order(stdout, served):
    """The walk's deletion order: the matched files as listed, each folder right after the last
    entry below it (the tree has no empty folder)."""
    files = [line[len('Matched: "'):-1] for line in stdout.splitlines() if line.startswith('Matched: "')]
    files = [str(Path(path).relative_to(served)) for path in files]
    last = {}
    for i, path in enumerate(files):
        for parent in Path(path).parents:
            if str(parent) != '.':
                last[str(parent)] = i
    order = []
    for i, path in enumerate(files):
        order.append(path)
        order += [f'{p}/' for p in (str(q) for q in Path(path).parents) if last.get(p) == i]
    return order


@pytest.fixture(scope='module')
def bench(tmp_path_factory):
    bench = Bench(tmp_path_factory.mktemp('faults'))
    try:
        yield bench
    finally:
        bench.stop()


# --- the sample -------------------------------------------------------------------------------------

class Sample:
    """Builds the faults of one job: deterministic (a fixed seed), the closing faults taken in
    turn so that each gets its share of every kind of place."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.closes = itertools.cycle(('cut', 'reset', 'half-close'))
        self.faults = []

    def close(self, direction, index, packet, at_boundary):
        offset = 0 if at_boundary else self.rng.randrange(max(1, packet.header), packet.size)
        self.faults.append(Fault(direction, index, offset, next(self.closes)))

    def flip(self, direction, index, packet):
        """One bit inside the packet, past its length fields."""
        offset = self.rng.randrange(max(1, packet.header), packet.size)
        self.faults.append(Fault(direction, index, offset, 'flip', mask=1 << self.rng.randrange(8)))

    def stall(self, direction, index, offset):
        self.faults.append(Fault(direction, index, offset, 'stall', seconds=STALL_SECONDS))

    def spread(self, direction, packets, indices, count):
        """A close (on the boundary or inside) and a flip at `count` evenly spread packets."""
        indices = list(indices)
        for k in range(count):
            i = indices[k * len(indices) // count]
            self.close(direction, i, packets[i], at_boundary=k % 2 == 0)
            self.flip(direction, i, packets[i])


def dry_run_faults(recording, scale):
    """The whole session: every line and clear packet either way and the first encrypted one,
    the server's identification where it stops being one; encrypted packets spread evenly over
    the login and the walk; stalls in the key exchange and in the walk."""
    sample = Sample(4253)
    for direction in (CLIENT_TO_SERVER, SERVER_TO_CLIENT):
        packets = recording.packets[direction]
        first_sealed = next(i for i, p in enumerate(packets) if p.kind == 'sealed')
        for i in range(first_sealed + 1):
            sample.close(direction, i, packets[i], at_boundary=True)
            sample.close(direction, i, packets[i], at_boundary=False)
            sample.flip(direction, i, packets[i])
        sample.spread(direction, packets, range(first_sealed + 1, len(packets)), round(8 * scale))
    # "SSH-2,0-" reads as a line before the identification; a flip in the software version
    ident = recording.packets[SERVER_TO_CLIENT][0]
    sample.faults += [Fault(SERVER_TO_CLIENT, 0, 5, 'flip', mask=0x02),
                      Fault(SERVER_TO_CLIENT, 0, ident.size - 4, 'flip', mask=0x01)]
    sample.stall(SERVER_TO_CLIENT, 0, 3)
    sample.stall(CLIENT_TO_SERVER, 2, 0)
    sample.stall(SERVER_TO_CLIENT, len(recording.packets[SERVER_TO_CLIENT]) // 2, 7)
    return sample.faults


def deletion_faults(recording, walk_requests, scale):
    """The deletion pass: its first and last removals, the end of the first batch and the start
    of the second, and removals spread over both batches, each in its request and in the reply
    to it; a few places in the walk before it; a stall at the turn of the batches either way."""
    sample = Sample(4254)
    requests = recording.packets[CLIENT_TO_SERVER]
    replies = recording.packets[SERVER_TO_CLIENT]
    count = len(recording.removals)
    chosen = {0, BATCH - 2, BATCH - 1, BATCH, count - 1}
    chosen |= set(sample.rng.sample(range(count), round(4 * scale)))
    for n, removal in enumerate(sorted(chosen)):
        request = walk_requests + removal
        reply = next(i for i, p in enumerate(replies) if p.seen > requests[request].seen)
        sample.close(CLIENT_TO_SERVER, request, requests[request], at_boundary=True)
        sample.close(SERVER_TO_CLIENT, reply, replies[reply], at_boundary=n % 2 == 0)
        if n % 2:
            sample.flip(CLIENT_TO_SERVER, request, requests[request])
        else:
            sample.flip(SERVER_TO_CLIENT, reply, replies[reply])
    sample.spread(CLIENT_TO_SERVER, requests, range(4, walk_requests), round(2 * scale))
    last_of_batch = walk_requests + BATCH - 1
    sample.stall(CLIENT_TO_SERVER, last_of_batch + 1, 0)
    sample.stall(SERVER_TO_CLIENT, next(i for i, p in enumerate(replies) if p.seen > requests[last_of_batch].seen), 9)
    return sample.faults


# --- the judgement ----------------------------------------------------------------------------------

def problems_of(bench, clean, run, relay, fault, delete):
    """What is wrong with one faulty run, as texts (none when it behaved)."""
    if isinstance(run, AssertionError):
        return [f'did not end within {RUN_TIMEOUT} s: {str(run)[-600:]}']
    found = []
    stderr = run.stderr.replace(relay.target, '{target}')
    if run.status < 0 or SANITIZER_REPORT.search(stderr):
        found.append(f'crashed: status {run.status}, stderr ends {stderr[-1500:]!r}')
    elif fault.action == 'stall' or run.status == 0:
        if (run.status, run.stdout, stderr) != (clean.status, clean.stdout, clean.stderr):
            found.append(f'status {run.status} without the clean output: stdout ends '
                         f'{run.stdout[-300:]!r}, stderr {stderr[-600:]!r}')
    else:
        found += error_problems(clean, run.status, run.stdout, stderr)
    if delete:
        found += removal_problems(bench, clean, run.stdout)
    elif snapshot(bench.base) != bench.before:
        found.append('a dry run changed the tree')
    return found


def error_problems(clean, status, stdout, stderr):
    lines = stderr.splitlines()
    errors = [line for line in lines if line.startswith('Error: ')]
    if status != 1 or len(errors) != 1 or not stderr.endswith('\n') or lines[-1] != errors[0]:
        return [f'status {status}, not one last "Error: " line: stderr ends {stderr[-600:]!r}']
    found = []
    if not clean.stderr.startswith(stderr[:-len(lines[-1]) - 1]):
        found.append(f'standard error is no prefix of the clean one before the error: {stderr[-600:]!r}')
    shown = stdout[:-len(' failed.\n')] if stdout.endswith(' failed.\n') else stdout
    if not clean.stdout.startswith(shown):
        found.append(f'standard output is no prefix of the clean one: ends {stdout[-300:]!r}')
    return found


def removal_problems(bench, clean, stdout):
    now = snapshot(bench.base)
    served = {p[len('served/'):] for p in now if p.startswith('served/')}
    outside = [p for p in now if not p.startswith('served/') or p == 'served/']
    gone = [p for p in clean.removals if p not in served]
    found = []
    if outside != [p for p in bench.before if not p.startswith('served/') or p == 'served/']:
        found.append(f'changed outside the served folder: {sorted(set(outside) ^ set(bench.before))}')
    if gone != clean.removals[:len(gone)]:
        found.append(f'removed {len(gone)} entries, not the first ones of the clean order')
    done = sum(int(n) for n in DONE.findall(stdout))
    if len(gone) < done:
        found.append(f'{done} removals reported done, {len(gone)} gone')
    return found


# --- the tests --------------------------------------------------------------------------------------

def scale():
    """How much of the sample a build runs: the sanitized binary is slower."""
    return 0.5 if SANITIZED else 1.0


def check(bench, cases, delete):
    """Runs the job once per fault, each on a fresh tree for a deletion; returns the runs."""
    clean = bench.record(delete)
    if not delete:
        bench.plant()
    failures, missed, runs = [], [], []
    for fault in cases:
        if delete:
            bench.plant()
        run, relay = bench.run(delete, fault)
        failures += [f'{fault}: {problem}' for problem in problems_of(bench, clean, run, relay, fault, delete)]
        if relay.fired is None:
            missed.append(str(fault))
        runs.append(run)
    assert failures == [], f'{len(failures)} of {len(cases)} faulty runs misbehaved:\n' + '\n'.join(failures)
    # A live session may frame a little differently from the recording (the server joins or splits
    # replies by timing), so a place near the end can be missed; most must be reached.
    assert len(missed) <= len(cases) // 10, f'faults that never struck: {missed}'
    return runs


def test_faults_in_a_dry_run(bench):
    clean = bench.record(False)
    assert clean.stdout.endswith(f'Matched {len(FILES)} files in 3 folders (1.03 KiB)\n')
    check(bench, dry_run_faults(clean, scale()), delete=False)


def test_faults_in_a_deletion(bench):
    walk = bench.record(False)
    clean = bench.record(True)
    assert clean.stdout.endswith(f'Deleting {BATCH} files/folders (out of 1053 remaining)... done.\n'
                                 'Deleting 53 files/folders (out of 53 remaining)... done.\n')
    assert len(clean.removals) == 1053 and clean.removals[-1].endswith('/')
    # The deletion's requests follow the dry run's, one packet per removal.
    walk_requests = len(walk.packets[CLIENT_TO_SERVER])
    assert len(clean.packets[CLIENT_TO_SERVER]) - walk_requests == len(clean.removals)
    runs = check(bench, deletion_faults(clean, walk_requests, scale()), delete=True)
    # The sample reaches a run that fails in the second batch after the first was reported done.
    assert any(run.status == 1 and DONE.findall(run.stdout) == [str(BATCH)] for run in runs)
