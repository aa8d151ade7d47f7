"""Shared by the client-cost and memory benchmarks: OpenSSH's sshd on 127.0.0.1 (the interop
tests' peers.sshd, so it needs root and PYTHONPATH=tests) and one run of the quarnel binary
against it.

The test user's password is read from the file peers.sshd keeps and handed to quarnel on its
command line only; it is never printed.
"""

import re
import subprocess
import sys
import time
from pathlib import Path

from peers import sshd

REPO = Path(__file__).resolve().parents[1]

TIME = '/usr/bin/time'


def start_sshd(workdir, options=None):
    reason = sshd.skip_reason()
    if reason:
        sys.exit(reason)
    return sshd.Sshd(workdir, options).start()


def quarnel_command(binary, server, prefix, regex=None, delete=False):
    command = [str(binary), '-t', f'127.0.0.1:{server.port}', '-u', server.user,
               '-s', server.password, '-f', server.fingerprint, '-p', prefix]
    if regex is not None:
        command += ['-x', regex]
    if delete:
        command.append('--actually-delete-files')
    return command


class Run:
    """Outcome of one run: exit status, wall seconds, client CPU seconds, peak RSS in KiB."""

    def __init__(self, status, wall, cpu, max_rss_kib, stderr):
        self.status, self.wall, self.cpu, self.max_rss_kib = status, wall, cpu, max_rss_kib
        self.stderr = stderr


def run_quarnel(command, wrapper=(), stdout=subprocess.DEVNULL):
    """Runs `wrapper + command` under /usr/bin/time -v; stdout goes to `stdout` (default: null)."""
    full = [TIME, '-v'] + list(wrapper) + command
    started = time.monotonic()
    proc = subprocess.run(full, stdout=stdout, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - started
    err = proc.stderr

    def field(name):
        m = re.search(rf'{re.escape(name)}: ([0-9.:]+)', err)
        return m.group(1) if m else '0'

    cpu = float(field('User time (seconds)')) + float(field('System time (seconds)'))
    max_rss = int(field('Maximum resident set size (kbytes)'))
    # What quarnel itself wrote, without time's report (which starts with "\tCommand being timed").
    own = err.split('\tCommand being timed')[0]
    return Run(proc.returncode, wall, cpu, max_rss, own)


def check(run, what):
    if run.status != 0:
        sys.exit(f'{what}: quarnel ended with status {run.status}:\n{run.stderr}')
    return run

