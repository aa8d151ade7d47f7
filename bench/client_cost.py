#!/usr/bin/python3
"""The client's own cost per SFTP request in a whole run against OpenSSH's sshd on 127.0.0.1.

A run is a chain of strictly sequential requests, so its time is round trips x (RTT + client cost
+ server cost). This measures the client's share: quarnel runs a dry run and then a deletion over
two real trees on disk (a small one and a big one, FOLDERS folders of FILES empty files each,
below one root folder), and the difference between the two trees divides out everything that
does not depend on the number of requests (key exchange, login, start-up).

    sudo PYTHONPATH=tests bench/client_cost.py [--binary build/quarnel] [--folders 1000]
                                               [--files 10] [--callgrind OUT_DIR] [--delete]

Without --callgrind it reports wall time and the client's CPU time (user + system, from
/usr/bin/time) per request, next to the kernel's floor measured in the same run (see
kernel_floor.py: a bare client that only sends a small request and reads a small answer over
loopback TCP, as many times as the big tree has more requests). With --callgrind, quarnel runs
under valgrind's callgrind, which counts instructions and is stable on a noisy machine, and the
report gives instructions per request; the profiles stay in OUT_DIR for callgrind_annotate (the
big tree's files end in -big).

Request counts are those of OpenSSH's sftp-server, which answers READDIR with at most 100 names:
per folder one OPENDIR, ceil((entries + 2) / 100) READDIRs with names, one READDIR answered with
end of file and one CLOSE; one limits@openssh.com request per session; with --delete one REMOVE
per file and one RMDIR per folder.

Needs root (sshd and its test user, as the interop tests). Trees live below the test user's home
and are removed afterwards.
"""

import argparse
import math
import re
import shutil
import tempfile
from pathlib import Path

import kernel_floor
import local_sshd


def make_tree(root, folders, files):
    root.mkdir(parents=True)
    for d in range(folders):
        folder = root / f'd{d:05d}'
        folder.mkdir()
        for f in range(files):
            (folder / f'file-{f:05d}.dat').touch()
    local_sshd.sshd.give_to_user(root)


def walk_requests(folders, files):
    def per_folder(entries):
        return 1 + math.ceil((entries + 2) / 100) + 1 + 1
    return 1 + per_folder(folders) + folders * per_folder(files)


def instructions(profile):
    text = Path(profile).read_text(errors='replace')
    m = re.search(r'^(?:summary|totals): (\d+)', text, re.M)
    return int(m.group(1)) if m else 0


def floor_line(floor_us, quarnel_us):
    return (f'        floor (bench/round_trip_floor): {floor_us["event-loop"]:.1f} us waiting as an '
            f'event loop does, {floor_us["blocking"]:.1f} us with blocking reads; quarnel '
            f'{quarnel_us / floor_us["event-loop"]:.2f}x the first')


def measure(args, server, workdir, folders, tag):
    """Dry run then deletion over a fresh tree; returns (dry, delete) costs: Ir or CPU seconds."""
    tree = local_sshd.sshd.HOME / f'bench-{Path(workdir).name}-{tag}'
    if tree.exists():
        shutil.rmtree(tree)
    make_tree(tree, folders, args.files)
    results = []
    try:
        for delete in ([False, True] if args.delete else [False]):
            wrapper = ()
            profile = None
            if args.callgrind:
                profile = Path(args.callgrind) / f'callgrind-{"delete" if delete else "dry"}-{tag}'
                wrapper = ('valgrind', '--tool=callgrind', f'--callgrind-out-file={profile}')
            command = local_sshd.quarnel_command(args.binary, server, str(tree), delete=delete)
            run = local_sshd.check(local_sshd.run_quarnel(command, wrapper), f'{tag} run')
            cost = instructions(profile) if profile else run.cpu
            results.append((cost, run.wall))
    finally:
        shutil.rmtree(tree, ignore_errors=True)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--binary', default=str(local_sshd.REPO / 'build' / 'quarnel'))
    parser.add_argument('--folders', type=int, default=1000, help='folders of the big tree')
    parser.add_argument('--small-folders', type=int, default=50, help='folders of the small tree')
    parser.add_argument('--files', type=int, default=10, help='files per folder')
    parser.add_argument('--callgrind', metavar='OUT_DIR', help='count instructions with callgrind')
    parser.add_argument('--delete', action='store_true', help='also measure the deletion pass')
    args = parser.parse_args()
    if args.callgrind:
        Path(args.callgrind).mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix='quarnel-cost-') as workdir:
        server = local_sshd.start_sshd(workdir)
        try:
            small = measure(args, server, workdir, args.small_folders, 'small')
            big = measure(args, server, workdir, args.folders, 'big')
        finally:
            server.stop()

    unit = 'instructions' if args.callgrind else 'CPU us'
    scale = 1 if args.callgrind else 1e6
    walk = walk_requests(args.folders, args.files) - walk_requests(args.small_folders, args.files)
    dry_cost = (big[0][0] - small[0][0]) * scale / walk
    print(f'walk:   {walk} more requests in the big tree; {dry_cost:,.0f} {unit} per request; '
          f'big run {big[0][1]:.2f} s wall')
    if not args.callgrind:
        print(floor_line(kernel_floor.per_round_trip(args.binary, walk), dry_cost))
    if args.delete:
        removals = (args.folders - args.small_folders) * (args.files + 1)
        delete_cost = ((big[1][0] - big[0][0]) - (small[1][0] - small[0][0])) * scale / removals
        print(f'delete: {removals} more removals; {delete_cost:,.0f} {unit} per request; '
              f'big run {big[1][1]:.2f} s wall')
        if not args.callgrind:
            print(floor_line(kernel_floor.per_round_trip(args.binary, removals), delete_cost))


if __name__ == '__main__':
    main()
