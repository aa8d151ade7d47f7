#!/usr/bin/python3
"""Compares quarnel with the tools a user would pick instead, on a local OpenSSH server.

    sudo PYTHONPATH=tests bench/compare.py [--files 10000 --folders 1000 --depth 3 --match 0.2]
                                           [--runs 5] [--latency-ms 0] [--quarnel build/quarnel]
                                           [--tools ...] [--jobs ...] [--chart FILE.svg]

Needs root: OpenSSH's sshd serves the sftp subsystem on 127.0.0.1 and the clients log in with the
password of the local test user of the tests' peers.sshd (tests/peers/sshd.py, hence
PYTHONPATH=tests). The benchmark tree is generated in that user's home and removed at the end.

Jobs:
  walk    list the whole tree and report the regular files whose path ends in ".log" (a dry run);
  delete  remove those files and every folder below the root, each folder after its contents. The
          tree is regenerated before every run. quarnel removes every folder it meets and refuses
          to remove one that keeps files, so the deletion tree is generated with every file
          matching (--delete-match, default 1.0); all tools then have the same end state: an empty
          root.

Tools (each given the server's known host key; none accepts an unknown key):
  quarnel           build/quarnel with -f <fingerprint>
  rclone            on-the-fly ":sftp:" remote configured from RCLONE_SFTP_* variables (the shell
                    type preset, as a saved remote has it), with its default --checkers (8) and
                    with --checkers 1; `lsf -R --files-only --include '*.log'` (walk), `delete
                    --include '*.log'` then `rmdirs --leave-root` (delete)
  lftp              `find` for the walk; `glob rm` per depth level then `glob -d rmdir` per level,
                    deepest first, for the deletion
  sftp              OpenSSH sftp -b through sshpass. sftp has no recursive listing, so the batch is
                    generated from the known tree: `ls -l` of every folder (walk); the same listing
                    followed by `rm` of every matched file and `rmdir` of every folder, deepest
                    first (delete). It is told the tree, it does not discover it.
  paramiko          bench/paramiko_job.py: listdir_attr recursion, then remove/rmdir one by one

With --latency-ms N every client connects through bench/delay_proxy.py, which delays each chunk by
N ms in each direction (round-trip time 2N ms), and quarnel's wall time is set against the number
of round trips its requests need.

Reported per tool and job: medians over the runs of the wall time and of the client's CPU time
(user + system of the client process and its waited-for children, from wait4), each also as a
ratio to quarnel's median in the same runs; the tools take turns within every run. Without added
latency, a bare client on loopback TCP (bench/round_trip_floor, see kernel_floor.py) makes as
many round trips as quarnel right after each quarnel run: its CPU time is what the kernel alone
costs a strictly sequential client for that work, and it is reported against quarnel's and the
cheapest peer's. Output is a Markdown table on standard output; progress goes to standard error.
With --chart FILE.svg the table is drawn as a bar chart too (bench/chart.py).
"""

import argparse
import math
import os
import platform
import pwd
import shlex
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import chart
import kernel_floor
from peers import sshd

REPO = Path(__file__).resolve().parent.parent

PYTHON = '/usr/bin/python3'
MATCH_RE = r'\.log$'
MATCH_GLOB = '*.log'
READDIR_BATCH = 100   # entries per SSH_FXP_NAME answer of OpenSSH's sftp-server
# Round trips before the first SFTP request of quarnel: TCP connect, identification exchange,
# KEXINIT + ECDH/NEWKEYS, ssh-userauth service request, password login, channel open, subsystem
# request, SFTP INIT/VERSION. Client messages that need no answer travel with the next request.
SETUP_ROUND_TRIPS = 8
ALL_TOOLS = ['quarnel', 'rclone', 'rclone-c1', 'lftp', 'sftp', 'paramiko']


def log(message):
    print(f'bench: {message}', file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# The tree


class Tree:
    """A deterministic tree: `folders` folders over `depth` levels below root, `files` files spread
    evenly over them, the first round(files * match) of every run of files ending in ".log"."""

    def __init__(self, root, files, folders, depth, match):
        self.root = Path(root)
        self.nfiles, self.nfolders, self.depth, self.match = files, folders, depth, match
        # Branching factor: the smallest b with b + b^2 + ... + b^depth >= folders.
        b = 1
        while sum(b ** k for k in range(1, depth + 1)) < folders and b < folders:
            b += 1
        self.folders = []       # relative paths, breadth first
        level = ['']
        while len(self.folders) < folders and level:
            nxt = []
            for parent in level:
                for i in range(b):
                    if len(self.folders) >= folders:
                        break
                    rel = f'{parent}/d{i:03d}' if parent else f'd{i:03d}'
                    self.folders.append(rel)
                    nxt.append(rel)
            level = nxt
        self.children = {rel: [] for rel in [''] + self.folders}   # folder -> file names
        matching = round(files * match)
        homes = self.folders or ['']
        for i in range(files):
            # Evenly spread matches: file i matches when the running count steps up.
            is_match = (i + 1) * matching // files > i * matching // files
            name = f'f{i:06d}.log' if is_match else f'f{i:06d}.dat'
            self.children[homes[i % len(homes)]].append(name)
        self.matching = matching

    def path(self, rel):
        return str(self.root / rel) if rel else str(self.root)

    def matched_paths(self):
        return [self.path(f'{folder}/{name}' if folder else name)
                for folder, names in self.children.items() for name in names if name.endswith('.log')]

    def folders_deepest_first(self):
        return sorted(self.folders, key=lambda rel: -rel.count('/'))

    def entries(self, rel):
        return len(self.children[rel]) + sum(1 for f in self.folders if f.rpartition('/')[0] == rel)

    def build(self, owner):
        if self.root.exists():
            shutil.rmtree(self.root)
        self.root.mkdir(parents=True)
        os.chown(self.root, owner.pw_uid, owner.pw_gid)
        for rel in self.folders:
            p = self.root / rel
            p.mkdir()
            os.chown(p, owner.pw_uid, owner.pw_gid)
        payload = b'x' * 100
        for folder, names in self.children.items():
            for name in names:
                p = self.root / folder / name
                with open(p, 'wb') as f:
                    f.write(payload)
                os.chown(p, owner.pw_uid, owner.pw_gid)

    def remaining(self):
        files = folders = 0
        for _, dirs, names in os.walk(self.root):
            files += len(names)
            folders += len(dirs)
        return files, folders

    def quarnel_requests(self, delete):
        """SFTP requests quarnel awaits one after another: per folder one OPENDIR and READDIRs
        until end of file (each answer holds up to 100 names, "." and ".." included); CLOSE is
        not awaited. With deletion, one REMOVE per matched file and one RMDIR per folder."""
        n = 0
        for rel in [''] + self.folders:
            n += 1 + math.ceil((self.entries(rel) + 2) / READDIR_BATCH) + 1
        if delete:
            n += self.matching + len(self.folders)
        return n


# ---------------------------------------------------------------------------------------------
# Tool command lines. Each returns (argv, env additions, counter) where counter(stdout text)
# gives the number of matched files the tool reported (walk) or None when not checked by output.


class Context:
    def __init__(self, args, server, port, workdir, tree, known_hosts, quarnel):
        self.args, self.server, self.port, self.workdir = args, server, port, workdir
        self.tree, self.known_hosts, self.quarnel = tree, known_hosts, quarnel
        self.rclone_pass = None


def count_prefix(prefix):
    return lambda text: sum(1 for line in text.splitlines() if line.startswith(prefix))


def count_suffix(suffix):
    return lambda text: sum(1 for line in text.splitlines()
                            if line.endswith(suffix) and not line.startswith('sftp>'))


def cmd_quarnel(ctx, job):
    argv = [ctx.quarnel, '-t', f'127.0.0.1:{ctx.port}', '-f', ctx.server.fingerprint,
            '-u', ctx.server.user, '-s', ctx.server.password, '-p', str(ctx.tree.root), '-x', MATCH_RE]
    if job == 'delete':
        argv.append('--actually-delete-files')
    return argv, {}, count_prefix('Matched: ')


def rclone_env(ctx):
    if ctx.rclone_pass is None:
        ctx.rclone_pass = subprocess.run(['rclone', 'obscure', '-'], input=ctx.server.password,
                                         capture_output=True, text=True, check=True).stdout.strip()
    config = ctx.workdir / 'rclone.conf'
    config.touch()
    return {
        'RCLONE_CONFIG': str(config),
        'RCLONE_SFTP_HOST': '127.0.0.1',
        'RCLONE_SFTP_PORT': str(ctx.port),
        'RCLONE_SFTP_USER': ctx.server.user,
        'RCLONE_SFTP_PASS': ctx.rclone_pass,
        'RCLONE_SFTP_KNOWN_HOSTS_FILE': str(ctx.known_hosts),
        'RCLONE_SFTP_ASK_PASSWORD': 'false',
        # What a saved remote holds after its first use; an on-the-fly remote would otherwise probe
        # the server's shell with extra commands on every run.
        'RCLONE_SFTP_SHELL_TYPE': 'unix',
        'RCLONE_SFTP_MD5SUM_COMMAND': 'md5sum',
        'RCLONE_SFTP_SHA1SUM_COMMAND': 'sha1sum',
    }


def cmd_rclone(ctx, job, checkers=None):
    extra = ['--checkers', str(checkers)] if checkers else []
    remote = f':sftp:{ctx.tree.root}'
    if job == 'walk':
        argv = ['rclone', 'lsf', '-R', '--files-only', '--include', MATCH_GLOB, *extra, remote]
        counter = lambda text: len(text.splitlines())  # noqa: E731
    else:
        # `delete --rmdirs` keeps the folders that the --include filter leaves out, which is all
        # of them; `rmdirs` is rclone's own second step for that.
        delete = shlex.join(['rclone', 'delete', '--include', MATCH_GLOB, *extra, remote])
        rmdirs = shlex.join(['rclone', 'rmdirs', '--leave-root', *extra, remote])
        argv = ['sh', '-c', f'{delete} && {rmdirs}']
        counter = None
    return argv, rclone_env(ctx), counter


def ssh_options(ctx):
    return (f'-o UserKnownHostsFile={ctx.known_hosts} -o StrictHostKeyChecking=yes '
            '-o PubkeyAuthentication=no -o PreferredAuthentications=password '
            '-o GlobalKnownHostsFile=/dev/null')


def cmd_lftp(ctx, job):
    root = ctx.tree.root
    lines = [
        f'set sftp:connect-program "ssh -a -x {ssh_options(ctx)}"',
        'set cmd:fail-exit no',
        f'open --env-password -u {ctx.server.user} sftp://127.0.0.1:{ctx.port}',
    ]
    if job == 'walk':
        lines.append(f'find {root}')
        counter = count_suffix('.log')
    else:
        levels = sorted({rel.count('/') + 1 if rel else 0
                         for rel, names in ctx.tree.children.items() if names})
        for level in levels:
            lines.append(f'glob rm {root}/' + '*/' * level + MATCH_GLOB)
        deepest = max((rel.count('/') + 1 for rel in ctx.tree.folders), default=0)
        for level in range(deepest, 0, -1):
            lines.append(f'glob -d rmdir {root}/' + '/'.join(['*'] * level))
        counter = None
    script = ctx.workdir / f'lftp-{job}.lftp'
    script.write_text('\n'.join(lines) + '\n')
    return ['lftp', '-f', str(script)], {'LFTP_PASSWORD': ctx.server.password}, counter


def cmd_sftp(ctx, job):
    tree = ctx.tree
    lines = [f'ls -l {tree.path(rel)}' for rel in [''] + tree.folders]
    if job == 'delete':
        lines += [f'rm {p}' for p in tree.matched_paths()]
        lines += [f'rmdir {tree.path(rel)}' for rel in tree.folders_deepest_first()]
    batch = ctx.workdir / f'sftp-{job}.batch'
    batch.write_text('\n'.join(lines) + '\n')
    # sftp -b turns on BatchMode, which forbids password prompts; ssh keeps the first value given,
    # so BatchMode=no ahead of -b lets sshpass answer the prompt.
    argv = ['sshpass', '-e', 'sftp', '-o', 'BatchMode=no', *ssh_options(ctx).split(),
            '-P', str(ctx.port), '-b', str(batch), f'{ctx.server.user}@127.0.0.1']
    return argv, {'SSHPASS': ctx.server.password}, (count_suffix('.log') if job == 'walk' else None)


def cmd_paramiko(ctx, job):
    argv = [PYTHON, str(REPO / 'bench' / 'paramiko_job.py'), '--port', str(ctx.port),
            '--user', ctx.server.user, '--known-hosts', str(ctx.known_hosts),
            '--root', str(ctx.tree.root), '--regex', MATCH_RE]
    if job == 'delete':
        argv.append('--delete')
    return argv, {'QUARNEL_BENCH_PASSWORD': ctx.server.password}, count_prefix('Matched: ')


def cmd_quarnel_direct(ctx, job):
    ctx.port = ctx.server.port
    return cmd_quarnel(ctx, job)


def cmd_quarnel_before(ctx, job):
    ctx.quarnel = ctx.args.quarnel_before
    return cmd_quarnel(ctx, job)


COMMANDS = {
    'quarnel': cmd_quarnel,
    'quarnel-direct': cmd_quarnel_direct,
    'quarnel-before': cmd_quarnel_before,
    'rclone': cmd_rclone,
    'rclone-c1': lambda ctx, job: cmd_rclone(ctx, job, checkers=1),
    'lftp': cmd_lftp,
    'sftp': cmd_sftp,
    'paramiko': cmd_paramiko,
}
LABELS = {
    'quarnel': 'quarnel',
    'quarnel-direct': 'quarnel without the proxy',
    'quarnel-before': 'quarnel, earlier build',
    'rclone': 'rclone (8 checkers)',
    'rclone-c1': 'rclone --checkers 1',
    'lftp': 'lftp',
    'sftp': 'OpenSSH sftp -b',
    'paramiko': 'paramiko',
}


# ---------------------------------------------------------------------------------------------
# Running


def run_measured(argv, env_add, stdout_path, stderr_path):
    """Runs argv to completion; returns (exit status, wall seconds, client CPU seconds)."""
    env = dict(os.environ)
    env.update(env_add)
    with open(stdout_path, 'wb') as out, open(stderr_path, 'wb') as err:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, wall, usage.ru_utime + usage.ru_stime


def check(ctx, tool, job, status, stdout_text, counter, tree):
    """Empty when the tool did the job in full, else the reason."""
    if status != 0:
        return f'exit status {status}'
    if job == 'walk':
        found = counter(stdout_text)
        if found != tree.matching:
            return f'reported {found} matches, expected {tree.matching}'
        if tree.remaining() != (tree.nfiles, tree.nfolders):
            return 'the walk changed the tree'
    else:
        files, folders = tree.remaining()
        if files or folders:
            return f'left {files} files and {folders} folders'
    return ''


def start_proxy(target_port, delay_ms, stderr_path=os.devnull):
    with open(stderr_path, 'ab') as err:
        proc = subprocess.Popen([PYTHON, str(REPO / 'bench' / 'delay_proxy.py'), '--target-port',
                                 str(target_port), '--delay-ms', str(delay_ms)],
                                stdout=subprocess.PIPE, stderr=err, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != 'PORT':
        proc.kill()
        proc.wait()
        raise RuntimeError('the delay proxy did not start')
    return proc, int(line[1])


def proxy_round_trip(delay_ms, count=100):
    """The mean round trip of a 1-byte ping-pong through a delay proxy to a local echo: what
    the link costs a strictly sequential client, the proxy's own overhead included."""
    listener = socket.create_server(('127.0.0.1', 0))

    def echo():
        conn, _ = listener.accept()
        with conn:
            while data := conn.recv(4096):
                conn.sendall(data)

    thread = threading.Thread(target=echo, daemon=True)
    thread.start()
    proxy, port = start_proxy(listener.getsockname()[1], delay_ms)
    try:
        with socket.create_connection(('127.0.0.1', port)) as sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            start = time.perf_counter()
            for _ in range(count):
                sock.sendall(b'x')
                if not sock.recv(1):
                    raise RuntimeError('the echo through the proxy ended early')
            return (time.perf_counter() - start) / count
    finally:
        stop(proxy)
        thread.join(timeout=30)
        listener.close()


def proxy_turns(workdir):
    path = workdir / 'proxy.log'
    if not path.exists():
        return []
    return [int(line.split()[1]) for line in path.read_text().splitlines() if line.startswith('TURNS ')]


def stop(proc):
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def write_known_hosts(path, server, ports):
    key_line = (server.dir / f'host_{server.host_key_type}.pub').read_text().split()
    entry = ' '.join(key_line[:2])
    path.write_text(''.join(f'[127.0.0.1]:{port} {entry}\n' for port in ports))


def first_line(argv):
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return '?'
    text = (done.stdout or done.stderr).strip()
    return text.splitlines()[0] if text else '?'


def machine_note(quarnel):
    model = '?'
    try:
        for line in Path('/proc/cpuinfo').read_text().splitlines():
            if line.startswith('model name'):
                model = line.split(':', 1)[1].strip()
                break
    except OSError:
        pass
    versions = [first_line([quarnel, '--version']), first_line(['rclone', 'version']),
                first_line(['lftp', '--version']).replace('|', '').split('Copyright')[0].strip(),
                first_line(['ssh', '-V']).split(',')[0],
                'paramiko ' + first_line([PYTHON, '-c', 'import paramiko; print(paramiko.__version__)'])]
    load = ' '.join(f'{x:.1f}' for x in os.getloadavg())
    return (f'{time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())}; {os.cpu_count()} cores '
            f'({model}), {platform.system()} {platform.release()}, load average at the end {load}; '
            + ', '.join(versions) + '.')


def floor_line(job, requests, floors, results, tools):
    """What the kernel alone costs for quarnel's round trips, against quarnel and the peers."""
    event_loop = statistics.median(f['event-loop'] for f in floors)
    blocking = statistics.median(f['blocking'] for f in floors)
    own = statistics.median(results[('quarnel', job)]['cpu'])
    peers = [statistics.median(results[(t, job)]['cpu']) for t in tools
             if not t.startswith('quarnel') and results[(t, job)]['cpu']]
    line = (f'Kernel floor, {job}: a bare client on loopback TCP (bench/round_trip_floor) making '
            f'quarnel\'s {requests} + {SETUP_ROUND_TRIPS} round trips, run right after each quarnel '
            f'run, spends {event_loop:.2f} s CPU when it waits as an event loop does '
            f'({blocking:.2f} s with blocking reads): {event_loop / own:.2f} of quarnel\'s CPU')
    if peers:
        line += f', {event_loop / min(peers):.2f} of the cheapest peer\'s'
    return line + '.'


def fmt_ratio(value, base):
    return f'{value / base:.2f}' if base > 0 else '-'


def report(args, tree_shape, results, tools, jobs, extra_lines):
    out = [machine_note(args.quarnel), '']
    out.append(f'Tree: {tree_shape}. Latency: {args.latency_ms:g} ms each way '
               f'(RTT {2 * args.latency_ms:g} ms). Runs: {args.runs}, medians.')
    out.append('')
    turns = args.latency_ms > 0
    out.append('| job | tool | wall s | CPU s | wall / quarnel | CPU / quarnel |'
               + (' round trips |' if turns else '') + ' note |')
    out.append('|---|---|---:|---:|---:|---:|' + ('---:|' if turns else '') + '---|')
    for job in jobs:
        base = results.get(('quarnel', job))
        bw = statistics.median(base['wall']) if base and base['wall'] else 0
        bc = statistics.median(base['cpu']) if base and base['cpu'] else 0
        for tool in tools:
            r = results[(tool, job)]
            trips = ''
            if turns:
                trips = (f' {statistics.median(r["turns"]):g} |' if r['turns'] else ' - |')
            note = '; '.join(sorted(set(r['notes'])))
            if not r['wall']:
                out.append(f'| {job} | {LABELS[tool]} | - | - | - | - |{trips} {note} |')
                continue
            w, c = statistics.median(r['wall']), statistics.median(r['cpu'])
            out.append(f'| {job} | {LABELS[tool]} | {w:.2f} | {c:.2f} | {fmt_ratio(w, bw)} | '
                       f'{fmt_ratio(c, bc)} |{trips} {note} |')
    if turns:
        out.append('')
        out.append('Round trips: turns counted by the proxy (the client speaking after the server), '
                   'summed over the connections of a run; tools with several connections overlap them.')
    out += extra_lines
    return '\n'.join(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog='\n'.join(__doc__.split('\n')[6:]))
    parser.add_argument('--files', type=int, default=10000)
    parser.add_argument('--folders', type=int, default=1000)
    parser.add_argument('--depth', type=int, default=3)
    parser.add_argument('--match', type=float, default=0.2,
                        help='fraction of the files that end in .log in the walk tree')
    parser.add_argument('--delete-match', type=float, default=1.0,
                        help='the same for the deletion tree (see "Jobs")')
    parser.add_argument('--runs', type=int, default=5)
    parser.add_argument('--latency-ms', type=float, default=0.0, help='added delay per direction')
    parser.add_argument('--quarnel', default=str(REPO / 'build' / 'quarnel'))
    parser.add_argument('--quarnel-before', metavar='BINARY',
                        help='an earlier build of quarnel, run in turn with --quarnel in the same runs')
    parser.add_argument('--tools', nargs='+', choices=ALL_TOOLS, default=ALL_TOOLS)
    parser.add_argument('--jobs', nargs='+', choices=['walk', 'delete'], default=['walk', 'delete'])
    parser.add_argument('--keep', action='store_true', help='keep the work folder (logs, batches)')
    parser.add_argument('--chart', metavar='FILE.svg', help='also draw the table as a bar chart (bench/chart.py)')
    args = parser.parse_args(argv)

    reason = sshd.skip_reason()
    if reason:
        sys.exit(f'bench: needs root and OpenSSH: {reason}')
    for tool, program in [('rclone', 'rclone'), ('rclone-c1', 'rclone'), ('lftp', 'lftp'),
                          ('sftp', 'sshpass')]:
        if tool in args.tools and not shutil.which(program):
            sys.exit(f'bench: {program} is missing (make deps installs it)')
    quarnel = args.quarnel = str(Path(args.quarnel).resolve())
    if not os.access(quarnel, os.X_OK):
        sys.exit(f'bench: {quarnel} is not built (make build)')
    tools = ['quarnel'] + [t for t in args.tools if t != 'quarnel']
    if args.latency_ms > 0:
        # The same client without the delay, in the same runs: the difference is what the delay
        # cost, free of the start-up and login work that does not depend on it.
        tools.insert(1, 'quarnel-direct')
    if args.quarnel_before:
        args.quarnel_before = str(Path(args.quarnel_before).resolve())
        if not os.access(args.quarnel_before, os.X_OK):
            sys.exit(f'bench: {args.quarnel_before} is not executable')
        tools.insert(1, 'quarnel-before')

    workdir = Path(tempfile.mkdtemp(prefix='quarnel-bench-'))
    server = sshd.Sshd(workdir / 'sshd', {'LogLevel': 'ERROR', 'MaxStartups': '100:30:200'})
    proxy = None
    tree_base = None
    try:
        server.start()
        owner = pwd.getpwnam(server.user)
        tree_base = sshd.HOME / f'bench-{os.getpid()}'
        tree_base.mkdir(parents=True, exist_ok=True)
        os.chown(tree_base, owner.pw_uid, owner.pw_gid)
        port = server.port
        if args.latency_ms > 0:
            proxy_log = workdir / 'proxy.log'
            proxy, port = start_proxy(server.port, args.latency_ms, proxy_log)
        known_hosts = workdir / 'known_hosts'
        write_known_hosts(known_hosts, server, sorted({server.port, port}))
        trees = {
            'walk': Tree(tree_base / 'tree', args.files, args.folders, args.depth, args.match),
            'delete': Tree(tree_base / 'tree', args.files, args.folders, args.depth, args.delete_match),
        }
        results = {(t, j): {'wall': [], 'cpu': [], 'notes': [], 'turns': []}
                   for t in tools for j in args.jobs}
        turns = {j: [] for j in args.jobs}
        link_rtts = []
        per_run_costs = {j: [] for j in args.jobs}   # (added wall per round trip, link RTT)
        floors = {j: [] for j in args.jobs}          # kernel floor for quarnel's round trips, s
        for job in args.jobs:
            tree = trees[job]
            if job == 'walk':
                tree.build(owner)
            wall_through = []
            for run in range(args.runs):
                for tool in tools:
                    if job == 'delete':
                        tree.build(owner)
                    ctx = Context(args, server, port, workdir, tree, known_hosts, quarnel)
                    cmd, env_add, counter = COMMANDS[tool](ctx, job)
                    stem = workdir / f'{tool}-{job}-{run}'
                    if tool == 'quarnel' and args.latency_ms > 0:
                        link_rtts.append(proxy_round_trip(args.latency_ms, count=50))
                    turns_before = proxy_turns(workdir)
                    status, wall, cpu = run_measured(cmd, env_add, f'{stem}.out', f'{stem}.err')
                    if args.latency_ms > 0 and tool != 'quarnel-direct':
                        # The proxy logs a connection's turns when it closes, just after the client
                        # ends; a tool with several connections gets their sum.
                        turns_after = proxy_turns(workdir)
                        for _ in range(100):
                            if len(turns_after) > len(turns_before):
                                break
                            time.sleep(0.05)
                            turns_after = proxy_turns(workdir)
                        time.sleep(0.2)
                        turns_after = proxy_turns(workdir)
                        results[(tool, job)]['turns'].append(sum(turns_after[len(turns_before):]))
                        if tool == 'quarnel' and len(turns_after) == len(turns_before) + 1:
                            turns[job].append(turns_after[-1])
                    if tool == 'quarnel-direct' and link_rtts and turns[job] and wall_through:
                        # Pairs with the quarnel run just before it (quarnel-direct follows it).
                        per_run_costs[job].append(((wall_through[-1] - wall) / turns[job][-1],
                                                   link_rtts[-1]))
                    if tool == 'quarnel':
                        wall_through.append(wall)
                        if args.latency_ms == 0:
                            trips = trees[job].quarnel_requests(job == 'delete') + SETUP_ROUND_TRIPS
                            us = kernel_floor.per_round_trip(quarnel, trips)
                            floors[job].append({way: v * trips / 1e6 for way, v in us.items()})
                    stdout_text = Path(f'{stem}.out').read_text(errors='replace')
                    problem = check(ctx, tool, job, status, stdout_text, counter, tree)
                    log(f'{job} run {run + 1}/{args.runs} {tool}: {wall:.2f} s wall, {cpu:.2f} s CPU'
                        + (f' -- NOT COUNTED: {problem} (see {stem}.err)' if problem else ''))
                    if problem:
                        results[(tool, job)]['notes'].append(problem)
                        args.keep = True
                    else:
                        results[(tool, job)]['wall'].append(wall)
                        results[(tool, job)]['cpu'].append(cpu)

        extra = ['']
        walk_tree = trees['walk']
        extra.append(f'Walk tree: {walk_tree.nfiles} files in {walk_tree.nfolders} folders, depth '
                     f'{walk_tree.depth}, {walk_tree.matching} matching; deletion tree: the same '
                     f'shape with {trees["delete"].matching} matching.')
        for job in args.jobs:
            if floors[job] and results[('quarnel', job)]['cpu']:
                extra.append(floor_line(job, trees[job].quarnel_requests(job == 'delete'),
                                        floors[job], results, tools))
        if args.latency_ms > 0:
            rtt = 2 * args.latency_ms / 1000.0
            measured = statistics.median(link_rtts)
            extra.append(f'The delayed link\'s round trip, measured right before each quarnel run '
                         f'with a 1-byte ping-pong through a second proxy to a local echo: median '
                         f'{measured * 1000:.2f} ms (nominal {rtt * 1000:g} ms; the rest is the '
                         f'proxy\'s own scheduling on this machine).')
            for job in args.jobs:
                wall = results[('quarnel', job)]['wall']
                if not wall:
                    continue
                requests = trees[job].quarnel_requests(job == 'delete')
                trips = requests + SETUP_ROUND_TRIPS
                w = statistics.median(wall)
                direct = results[('quarnel-direct', job)]['wall']
                line = (f'quarnel {job}: {requests} SFTP requests + about {SETUP_ROUND_TRIPS} '
                        f'round trips to log in = {trips} round trips')
                if turns[job]:
                    trips = statistics.median(turns[job])
                    line += f' (the proxy counted {trips:g})'
                line += (f'; {trips:g} x {measured * 1000:.2f} ms = {trips * measured:.2f} s of '
                         f'network wait; measured {w:.2f} s through the proxy')
                if direct:
                    d = statistics.median(direct)
                    added = w - d
                    line += (f', {d:.2f} s without it: the delay added {added:.2f} s = '
                             f'{added / trips * 1000:.2f} ms per round trip for a measured RTT of '
                             f'{measured * 1000:.2f} ms.')
                    per_run = per_run_costs[job]
                    if per_run:
                        line += (' Run by run, cost per round trip / RTT measured just before: '
                                 + ', '.join(f'{c * 1000:.2f} / {r * 1000:.2f} ms' for c, r in per_run)
                                 + '.')
                extra.append(line)
        shape = (f'{args.files} files / {args.folders} folders / depth {args.depth} / '
                 f'{args.match:.0%} matching')
        text = report(args, shape, results, tools, args.jobs, extra)
        print(text)
        if args.chart:
            latency = f'{2 * args.latency_ms:g} ms round trip added' if args.latency_ms else 'no added latency'
            chart.write_chart(text, args.chart, f'{shape}, {latency}, medians of {args.runs} runs')
        if any(r['notes'] for r in results.values()):
            return 1
        return 0
    finally:
        stop(proxy)
        server.stop()
        if tree_base is not None and tree_base.exists():
            shutil.rmtree(tree_base)
        if args.keep:
            log(f'work folder kept: {workdir}')
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
