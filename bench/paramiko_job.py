#!/usr/bin/python3
"""The plain paramiko client of the benchmark: walk with listdir_attr, then remove one by one.

    QUARNEL_BENCH_PASSWORD=... paramiko_job.py --host 127.0.0.1 --port P --user U \
        --known-hosts FILE --root /path --regex '\\.log$' [--delete]

Lists every folder below ROOT depth first, prints each regular file whose full path matches REGEX
(re.search, as quarnel does); with --delete it then removes the matched files and every folder met,
deepest first, one request at a time, and stops at the first failure. The host key must be in
FILE (paramiko's RejectPolicy); the password comes from the environment only.
"""

import argparse
import os
import re
import stat
import sys

import paramiko


def walk(sftp, folder, pattern, files, folders):
    for entry in sftp.listdir_attr(folder):
        path = folder.rstrip('/') + '/' + entry.filename
        if stat.S_ISDIR(entry.st_mode):
            walk(sftp, path, pattern, files, folders)
            folders.append(path)
        elif stat.S_ISREG(entry.st_mode) and pattern.search(path):
            files.append(path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--host', default='127.0.0.1')
    parser.add_argument('--port', type=int, required=True)
    parser.add_argument('--user', required=True)
    parser.add_argument('--known-hosts', required=True)
    parser.add_argument('--root', required=True)
    parser.add_argument('--regex', required=True)
    parser.add_argument('--delete', action='store_true')
    args = parser.parse_args(argv)

    client = paramiko.SSHClient()
    client.load_host_keys(args.known_hosts)
    client.set_missing_host_key_policy(paramiko.RejectPolicy())
    client.connect(args.host, port=args.port, username=args.user,
                   password=os.environ['QUARNEL_BENCH_PASSWORD'],
                   look_for_keys=False, allow_agent=False)
    sftp = client.open_sftp()
    files, folders = [], []
    walk(sftp, args.root, re.compile(args.regex), files, folders)
    out = sys.stdout
    for path in files:
        out.write(f'Matched: {path}\n')
    if args.delete:
        # Files first, then folders deepest first (the walk appended each folder after its contents).
        for path in files:
            sftp.remove(path)
        for path in folders:
            sftp.rmdir(path)
        out.write(f'Removed {len(files)} files and {len(folders)} folders\n')
    sftp.close()
    client.close()


if __name__ == '__main__':
    main(sys.argv[1:])
