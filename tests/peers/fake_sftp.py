"""A scripted SFTP version 3 server (draft-ietf-secsh-filexfer-02) over an in-memory tree.

It serves the requests a directory walker and a deleter need (OPENDIR, READDIR, CLOSE, REMOVE,
RMDIR, the "limits@openssh.com" extended request) and answers every other request with
SSH_FX_OP_UNSUPPORTED. Every request is appended to a log as one JSON object per line, so a test
can prove what a client did and did not send. The server is deliberately hostile where that helps a
test: by default RMDIR removes a folder that still holds entries, together with all of them.

Used in two ways:
  * as a module: `python3 -m peers.sftp_peer --fake TREE.json` serves it as the "sftp" subsystem
    over SSH;
  * as a program: `python3 -m peers.fake_sftp --tree TREE.json [--log LOG]` speaks SFTP on
    stdin/stdout (no SSH), for tests that drive an SFTP client over pipes.

Tree file (JSON object; every key is optional):
  "home":          the session's start folder (default "/"): the empty path and relative paths are
                   taken from it, as a real server takes them from the login folder; it must be a
                   folder of the tree
  "state":         after start-up and after every removal, the tree's paths (a JSON list of absolute
                   paths, sorted, folders with a trailing "/") are written to this file (a cost
                   of the whole tree per removal: for small trees)
  "version":       SFTP version announced in SSH_FXP_VERSION (default 3)
  "hello_type":    packet type of the first reply (default 2, SSH_FXP_VERSION)
  "hello_padding": bytes of an extra "pad@example.com" extension (to make the hello long)
  "extensions":    [[name, data], ...] announced after the version (default: none)
  "limits":        [max_packet, max_read, max_write, max_open] for "limits@openssh.com"
  "batch":         entries per SSH_FXP_NAME reply (default 100)
  "dots":          list "." and ".." first in every folder (default true)
  "rmdir_nonempty": "recursive" (default, hostile) or "fail" (SSH_FX_FAILURE, like OpenSSH)
  "fail":          [{"op": "REMOVE", "nth": 2, "path": "/a", "code": 3, "message": "...",
                     "lang": ""}, ...]: the matching request (nth counts requests of that op
                    from 1; path, when given, must equal the request's path) gets this status
                    instead of being served
  "misbehave":     [{"op": "READDIR", "nth": 2, "action": "...", ...}, ...]: the answer to the
                    matching request (nth as for "fail"; without nth every request of the op) is
                    spoiled after it was served. Actions:
                      "count": the NAME reply announces "count" entries (default 4294967295);
                      "id": the reply carries request id "id" instead of the request's;
                      "truncate": the reply loses its last "bytes" bytes (default 3), with its
                                  length field shrunk to match;
                      "endless": a READDIR answers a NAME of "batch" fresh file names every
                                 time, and never end-of-file;
                      "close": the session ends without an answer (over SSH the channel closes;
                               on stdin/stdout the program exits);
                      "exit": the whole process exits at once without an answer, so every
                              connection drops as when a server dies;
                      "hold": the answer is held back until the file "until" exists (at most
                              "timeout" seconds, default 120), so that a test can act while the
                              client waits for it
  "entries":       the listing of "/", a list of entries in listing order:
      {"name": "a.log" | "name_hex": "ff2e6c6f67",
       "type": "file" | "dir" | "symlink" | "fifo" | "chardev" | "blockdev" | "socket" | "none",
       "perm": number (the full permissions word, overrides type) or null (attribute absent),
       "size": number (default 0) or null (attribute absent),
       "entries": [...] (a folder's listing),
       "repeat": N (the entry N times; "name" is a %-format taking the index 0..N-1)}
Paths in requests are resolved like POSIX paths: a path ends at its first NUL byte (as a server
written in C reads it), empty and "." components are ignored, ".." goes up (not above "/"). A
relative path, and the empty path, are taken from "home".

Log lines: {"op": "OPENDIR", "path": ..., "resolved": ...}: the path as sent and the absolute path
it resolved to; READDIR and CLOSE carry the folder path of their handle; paths are decoded as UTF-8
with surrogateescape (non-UTF-8 bytes appear as \\udcXX escapes).
"""

import argparse
import json
import os
import sys
import time

from peers.wire import Reader, sftp_packet, string, uint32, uint64

FXP_INIT, FXP_VERSION = 1, 2
FXP_CLOSE, FXP_OPENDIR, FXP_READDIR, FXP_REMOVE, FXP_RMDIR = 4, 11, 12, 13, 15
FXP_STATUS, FXP_HANDLE, FXP_NAME = 101, 102, 104
FXP_EXTENDED, FXP_EXTENDED_REPLY = 200, 201

FX_OK, FX_EOF, FX_NO_SUCH_FILE, FX_FAILURE, FX_BAD_MESSAGE, FX_OP_UNSUPPORTED = 0, 1, 2, 4, 5, 8

ATTR_SIZE, ATTR_PERMISSIONS = 0x1, 0x4

TYPE_BITS = {
    'dir': 0o040000, 'file': 0o100000, 'symlink': 0o120000, 'fifo': 0o010000,
    'chardev': 0o020000, 'blockdev': 0o060000, 'socket': 0o140000, 'none': 0,
}

OP_NAMES = {
    1: 'INIT', 3: 'OPEN', 4: 'CLOSE', 5: 'READ', 6: 'WRITE', 7: 'LSTAT', 8: 'FSTAT', 9: 'SETSTAT',
    10: 'FSETSTAT', 11: 'OPENDIR', 12: 'READDIR', 13: 'REMOVE', 14: 'MKDIR', 15: 'RMDIR',
    16: 'REALPATH', 17: 'STAT', 18: 'RENAME', 19: 'READLINK', 20: 'SYMLINK', 200: 'EXTENDED',
}

# Bound on one incoming packet: a fake never needs more, and a bound keeps a broken client from
# making it allocate without limit.
MAX_PACKET = 256 * 1024


class Node:
    """One entry of the in-memory tree."""

    def __init__(self, name, perm, size, children=None):
        self.name = name          # bytes
        self.perm = perm          # int or None (attribute absent)
        self.size = size          # int or None (attribute absent)
        self.children = children  # list of Node for a folder, else None

    def is_dir(self):
        return self.children is not None


def _entry_name(item, index=None):
    if 'name_hex' in item:
        return bytes.fromhex(item['name_hex'])
    name = item['name']
    if index is not None:
        name = name % index
    return name.encode('utf-8', 'surrogateescape')


def _build_entries(item_list):
    nodes = []
    for item in item_list:
        indices = range(item['repeat']) if 'repeat' in item else [None]
        for index in indices:
            nodes.append(_build_node(item, index))
    return nodes


def _build_node(item, index):
    kind = item.get('type', 'dir' if 'entries' in item else 'file')
    default_perm = TYPE_BITS[kind] | (0o755 if kind == 'dir' else 0o644 if kind != 'none' else 0)
    perm = item['perm'] if 'perm' in item else default_perm
    size = item['size'] if 'size' in item else 0
    children = _build_entries(item.get('entries', [])) if kind == 'dir' else None
    return Node(_entry_name(item, index), perm, size, children)


class Tree:
    """The scripted server state shared by every session of one server process."""

    def __init__(self, config, log_path=None):
        self.config = config
        self.root = Node(b'/', TYPE_BITS['dir'] | 0o755, 0, _build_entries(config.get('entries', [])))
        self.home = []   # the names from "/" to the start folder; resolved from "/" itself
        self.home = self.resolve(config.get('home', '/').encode('utf-8', 'surrogateescape'))
        _, home = self.lookup(b'/' + b'/'.join(self.home))
        if home is None or not home.is_dir():
            raise ValueError(f'home {config["home"]!r} is not a folder of the tree')
        self.counts = {}
        self.log = open(log_path, 'a', encoding='utf-8') if log_path else None
        self.write_state()

    def record(self, op, path=None, **extra):
        self.counts[op] = self.counts.get(op, 0) + 1
        if self.log:
            line = {'op': op}
            if path is not None:
                line['path'] = path.decode('utf-8', 'surrogateescape')
                line['resolved'] = _text(b'/' + b'/'.join(self.resolve(path)))
            line.update(extra)
            self.log.write(json.dumps(line) + '\n')
            self.log.flush()

    def write_state(self):
        """Writes every path of the tree to the "state" file, if there is one."""
        if 'state' not in self.config:
            return
        paths = []

        def visit(node, path):
            for child in node.children:
                child_path = path + b'/' + child.name
                paths.append(_text(child_path) + ('/' if child.is_dir() else ''))
                if child.is_dir():
                    visit(child, child_path)
        visit(self.root, b'')
        temporary = self.config['state'] + '.new'
        with open(temporary, 'w', encoding='utf-8') as f:
            json.dump(sorted(paths), f)
        os.replace(temporary, self.config['state'])

    def injected_failure(self, op, path):
        """The scripted status for the request just recorded, or None."""
        for rule in self.config.get('fail', []):
            if rule.get('op') != op:
                continue
            if 'nth' in rule and rule['nth'] != self.counts[op]:
                continue
            if 'path' in rule and rule['path'].encode('utf-8', 'surrogateescape') != path:
                continue
            return rule.get('code', FX_FAILURE), rule.get('message', 'Failure'), rule.get('lang', '')
        return None

    def resolve(self, path):
        """The names from "/" to what a request's path names, resolved as described above."""
        path = path.split(b'\0', 1)[0]
        names = [] if path.startswith(b'/') else list(self.home)
        for part in path.split(b'/'):
            if part in (b'', b'.'):
                continue
            if part == b'..':
                if names:
                    names.pop()
                continue
            names.append(part)
        return names

    def lookup(self, path):
        """(parent, node) for a path, or (None, None) when it does not exist."""
        nodes = [self.root]
        for part in self.resolve(path):
            if not nodes[-1].is_dir():
                return None, None
            child = next((c for c in nodes[-1].children if c.name == part), None)
            if child is None:
                return None, None
            nodes.append(child)
        return (nodes[-2] if len(nodes) > 1 else None), nodes[-1]


def _text(path):
    return path.decode('utf-8', 'surrogateescape')


def _status(request_id, code, message, lang=''):
    return sftp_packet(FXP_STATUS, uint32(request_id) + uint32(code) + string(message) + string(lang))


def _attrs(node):
    flags, body = 0, b''
    if node.size is not None:
        flags |= ATTR_SIZE
        body += uint64(node.size)
    if node.perm is not None:
        flags |= ATTR_PERMISSIONS
        body += uint32(node.perm)
    return uint32(flags) + body


def _longname(node):
    perm = node.perm or 0
    letters = {0o040000: 'd', 0o120000: 'l', 0o010000: 'p', 0o020000: 'c', 0o060000: 'b',
               0o140000: 's'}.get(perm & 0o170000, '-')
    bits = ''.join(ch if perm & (1 << (8 - i)) else '-' for i, ch in enumerate('rwxrwxrwx'))
    return f'{letters}{bits}    1 0        0        {node.size or 0:>8} Jan  1  2024 '.encode() + node.name


def _name_reply(request_id, nodes):
    body = uint32(request_id) + uint32(len(nodes))
    for node in nodes:
        body += string(node.name) + string(_longname(node)) + _attrs(node)
    return sftp_packet(FXP_NAME, body)


class Session:
    """One SFTP session: feed it bytes from the client, it returns the bytes to send back."""

    def __init__(self, tree):
        self.tree = tree
        self.buffer = b''
        self.handles = {}   # handle -> [folder path, pending listing or None when exhausted]
        self.next_handle = 0
        self.endless = 0    # batches made up by the "endless" misbehaviour

    def feed(self, data):
        self.buffer += data
        out = []
        while len(self.buffer) >= 4:
            length = Reader(self.buffer).uint32()
            if length == 0 or length > MAX_PACKET:
                raise ValueError(f'bad packet length {length}')
            if len(self.buffer) < 4 + length:
                break
            packet, self.buffer = self.buffer[4:4 + length], self.buffer[4 + length:]
            out.append(self.handle_packet(packet[0], Reader(packet[1:])))
        return b''.join(out)

    def handle_packet(self, kind, reader):
        if kind == FXP_INIT:
            self.tree.record('INIT', version=reader.uint32())
            return self.hello()
        request_id = reader.uint32()
        op = OP_NAMES.get(kind, f'TYPE{kind}')
        handler = {
            FXP_OPENDIR: self.opendir, FXP_READDIR: self.readdir, FXP_CLOSE: self.close,
            FXP_REMOVE: self.remove, FXP_RMDIR: self.rmdir, FXP_EXTENDED: self.extended,
        }.get(kind)
        if handler is None:
            self.tree.record(op)
            return _status(request_id, FX_OP_UNSUPPORTED, 'Operation unsupported')
        reply = handler(request_id, reader)
        rule = self.misbehaviour(op)
        return self.misbehave(rule, request_id, reply) if rule else reply

    def misbehaviour(self, op):
        """The "misbehave" rule for the request just recorded, or None."""
        for rule in self.tree.config.get('misbehave', []):
            if rule.get('op') == op and rule.get('nth', self.tree.counts.get(op)) == self.tree.counts.get(op):
                return rule
        return None

    def misbehave(self, rule, request_id, reply):
        action = rule['action']
        if action == 'count':
            return reply[:9] + uint32(rule.get('count', 0xFFFFFFFF)) + reply[13:]
        if action == 'id':
            return reply[:5] + uint32(rule['id']) + reply[9:]
        if action == 'truncate':
            body = reply[4:len(reply) - rule.get('bytes', 3)]
            return uint32(len(body)) + body
        if action == 'endless':
            self.endless += 1
            return _name_reply(request_id, [
                Node(b'endless-%d-%d' % (self.endless, i), TYPE_BITS['file'] | 0o644, 1)
                for i in range(rule.get('batch', 100))])
        if action == 'close':
            raise ValueError(f'misbehave: session closed at {self.tree.counts}')
        if action == 'exit':
            os._exit(0)
        if action == 'hold':
            deadline = time.monotonic() + rule.get('timeout', 120)
            while not os.path.exists(rule['until']) and time.monotonic() < deadline:
                time.sleep(0.01)
            return reply
        raise ValueError(f'unknown misbehave action {action!r}')

    def hello(self):
        config = self.tree.config
        body = uint32(config.get('version', 3))
        for name, data in config.get('extensions', []):
            body += string(name) + string(data)
        if config.get('hello_padding'):
            body += string(b'pad@example.com') + string(b'0' * config['hello_padding'])
        return sftp_packet(config.get('hello_type', FXP_VERSION), body)

    def _path_request(self, op, request_id, reader):
        path = reader.string()
        self.tree.record(op, path)
        failure = self.tree.injected_failure(op, path)
        if failure:
            return path, _status(request_id, *failure)
        return path, None

    def opendir(self, request_id, reader):
        path, failure = self._path_request('OPENDIR', request_id, reader)
        if failure:
            return failure
        _, node = self.tree.lookup(path)
        if node is None:
            return _status(request_id, FX_NO_SUCH_FILE, 'No such file')
        if not node.is_dir():
            return _status(request_id, FX_FAILURE, 'Not a directory')
        handle = str(self.next_handle).encode()
        self.next_handle += 1
        self.handles[handle] = [path, node]
        return sftp_packet(FXP_HANDLE, uint32(request_id) + string(handle))

    def _handle_request(self, op, request_id, reader):
        handle = reader.string()
        state = self.handles.get(handle)
        self.tree.record(op, state[0] if state else None, **({} if state else {'handle': 'unknown'}))
        failure = self.tree.injected_failure(op, state[0] if state else b'')
        if failure:
            return handle, state, _status(request_id, *failure)
        if state is None:
            return handle, state, _status(request_id, FX_FAILURE, 'Invalid handle')
        return handle, state, None

    def readdir(self, request_id, reader):
        _, state, failure = self._handle_request('READDIR', request_id, reader)
        if failure:
            return failure
        listing = state[1]
        if isinstance(listing, Node):   # first read: snapshot the listing
            listing = ([Node(b'.', listing.perm, 0), Node(b'..', TYPE_BITS['dir'] | 0o755, 0)]
                       if self.tree.config.get('dots', True) else []) + list(listing.children)
        if not listing:
            state[1] = []
            return _status(request_id, FX_EOF, 'End of file')
        batch, state[1] = listing[:self.tree.config.get('batch', 100)], listing[self.tree.config.get('batch', 100):]
        return _name_reply(request_id, batch)

    def close(self, request_id, reader):
        handle, _, failure = self._handle_request('CLOSE', request_id, reader)
        if failure:
            return failure
        del self.handles[handle]
        return _status(request_id, FX_OK, 'Success')

    def remove(self, request_id, reader):
        return self._unlink('REMOVE', request_id, reader, folder=False)

    def rmdir(self, request_id, reader):
        return self._unlink('RMDIR', request_id, reader, folder=True)

    def _unlink(self, op, request_id, reader, folder):
        """REMOVE (folder=False) or RMDIR (folder=True) of the node at the request's path."""
        path, failure = self._path_request(op, request_id, reader)
        if failure:
            return failure
        parent, node = self.tree.lookup(path)
        if node is None:
            return _status(request_id, FX_NO_SUCH_FILE, 'No such file')
        if node.is_dir() != folder or parent is None:
            return _status(request_id, FX_FAILURE, 'Not a directory' if folder else 'Is a directory')
        if folder and node.children and self.tree.config.get('rmdir_nonempty', 'recursive') != 'recursive':
            return _status(request_id, FX_FAILURE, 'Directory not empty')
        parent.children.remove(node)
        self.tree.write_state()
        return _status(request_id, FX_OK, 'Success')

    def extended(self, request_id, reader):
        name = reader.string()
        self.tree.record('EXTENDED', name=name.decode('utf-8', 'replace'))
        if name == b'limits@openssh.com':
            limits = self.tree.config.get('limits', [262144, 261120, 261120, 0])
            return sftp_packet(FXP_EXTENDED_REPLY, uint32(request_id) + b''.join(map(uint64, limits)))
        return _status(request_id, FX_OP_UNSUPPORTED, 'Operation unsupported')


def load_tree(tree_path, log_path=None):
    with open(tree_path, encoding='utf-8') as f:
        return Tree(json.load(f), log_path)


def serve_stdio(tree):
    """Serves one session on stdin/stdout until stdin ends."""
    session = Session(tree)
    stdin, stdout = sys.stdin.buffer.raw, sys.stdout.buffer
    while True:
        data = stdin.read(65536)
        if not data:
            return
        reply = session.feed(data)
        if reply:
            stdout.write(reply)
            stdout.flush()


def main():
    parser = argparse.ArgumentParser(description='Scripted SFTP v3 server on stdin/stdout.')
    parser.add_argument('--tree', required=True, help='JSON tree file')
    parser.add_argument('--log', help='append one JSON line per request to this file')
    args = parser.parse_args()
    serve_stdio(load_tree(args.tree, args.log))


if __name__ == '__main__':
    main()
