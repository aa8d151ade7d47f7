#!/usr/bin/python3
"""Peak memory of quarnel walking huge generated listings (no disk involved).

The server is peers.sftp_peer (asyncssh) on 127.0.0.1 serving peers.fake_sftp over an
in-memory tree: one root folder /bench holding FOLDERS folders d0000.. of N / FOLDERS files
file-0000000.dat.. each (4096 bytes as listed). quarnel makes a dry run with no pattern (every
file matches, so every entry is collected) and its standard output goes to /dev/null; its peak
resident set comes from /usr/bin/time -v. Sizes default to 250,000, 500,000 and 1,000,000 files;
the growth per collected entry is the slope between the smallest and the largest run.

    PYTHONPATH=tests bench/memory.py [--binary build/quarnel] [--sizes 250000,500000,1000000]
                                     [--folders 1000] [--regex RE]

OpenSSH's sshd cannot serve the fake: the interop tests' sshd account runs nothing but its
internal SFTP server. The server's speed changes the wall time only, not quarnel's memory. The
fake itself keeps the whole tree in memory: some hundreds of MB in its own process for a million
entries, not counted in quarnel's figure.
"""

import argparse
import json
import secrets
import subprocess
import sys
import tempfile
from pathlib import Path

import local_sshd
from peers import harness

ROOT = '/bench'


def tree_config(files, folders):
    per_folder = files // folders
    return {'entries': [{'name': ROOT.strip('/'), 'entries': [
        {'name': 'd%04d', 'repeat': folders,
         'entries': [{'name': 'file-%07d.dat', 'repeat': per_folder, 'size': 4096}]}]}]}


def path_bytes(files, folders):
    """Total bytes of the paths the walk collects (files and folders)."""
    per_folder = files // folders
    folder_path = len(f'{ROOT}/d0000')
    return folders * (folder_path + per_folder * (folder_path + len('/file-0000000.dat')))


class AsyncsshFake:
    def __init__(self, tree_file):
        self.password = secrets.token_urlsafe(12)
        command = harness.peer_command('sftp_peer', '--user', 'bench', '--fake', str(tree_file))
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, text=True,
                                     env=harness.peer_environment(PEER_PASSWORD=self.password))
        words = self.proc.stdout.readline().split()
        self.port, self.fingerprint = words[1], words[3]

    def command(self, binary, regex):
        command = [str(binary), '-t', f'127.0.0.1:{self.port}', '-u', 'bench', '-s', self.password,
                   '-f', self.fingerprint, '-p', ROOT]
        return command + (['-x', regex] if regex is not None else [])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def measure(args, files):
    tree_dir = Path(tempfile.mkdtemp(prefix='quarnel-memory-'))
    tree_file = tree_dir / 'tree.json'
    tree_file.write_text(json.dumps(tree_config(files, args.folders)))
    peer = AsyncsshFake(tree_file)
    try:
        run = local_sshd.run_quarnel(peer.command(args.binary, args.regex))
        return local_sshd.check(run, f'{files} files')
    finally:
        peer.stop()
        tree_file.unlink()
        tree_dir.rmdir()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--binary', default=str(local_sshd.REPO / 'build' / 'quarnel'))
    parser.add_argument('--sizes', default='250000,500000,1000000')
    parser.add_argument('--folders', type=int, default=1000)
    parser.add_argument('--regex', help='pattern (default: none, every file matches)')
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(',')]

    results = []
    for files in sizes:
        run = measure(args, files)
        entries = files + args.folders
        results.append((files, entries, run))
        print(f'{files:>9} files: peak RSS {run.max_rss_kib / 1024:7.1f} MiB, '
              f'{run.max_rss_kib * 1024 / entries:6.1f} bytes per entry, '
              f'paths {path_bytes(files, args.folders) / entries:4.1f} bytes per entry, '
              f'{run.wall:6.1f} s wall, {run.cpu:5.1f} s CPU', flush=True)
    if len(results) > 1:
        (_, e0, r0), (_, e1, r1) = results[0], results[-1]
        slope = (r1.max_rss_kib - r0.max_rss_kib) * 1024 / (e1 - e0)
        print(f'growth: {slope:.1f} bytes per collected entry between {e0} and {e1} entries')


if __name__ == '__main__':
    sys.exit(main())
