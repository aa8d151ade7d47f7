"""A TCP relay for the fault tests against a real sshd: it records where each line and binary
packet of an SSH session starts and ends in either direction, and replays a session with one
fault at a chosen place.

The relay sees only the bytes. Lines and the unencrypted packets before a direction's NEWKEYS are
framed by RFC 4253 sections 4.2 and 6; after it, the packet length is read in the clear, which
holds only for encrypt-then-MAC modes (the server must be held to one, e.g. aes128-ctr with
hmac-sha2-256-etm@openssh.com, whose MAC size the relay is given). Key re-exchanges keep the mode,
so the framing holds to the end of the session.

A place is (packet index, offset in that packet), resolved against the live stream, so that a
packet of another size than in the recording never moves a flip into a length field. Faults:
  cut         after the place, an orderly close both ways (FIN to both peers)
  reset       after the place, an abortive close both ways (SO_LINGER 0: RST to both peers)
  half-close  after the place, FIN to the receiving peer; later bytes of that direction are
              dropped, the other direction goes on
  stall       the bytes from the place on are held for `seconds`, then passed on
  flip        one bit of the byte at the place is flipped
"""

import selectors
import socket
import struct
import time
from dataclasses import dataclass

from peers.hostile_ssh import LINGER, OneConnection, reset

MSG_NEWKEYS = 21
MAX_PACKET = 1 << 20  # a larger length means the framing is lost (after a fault): stop framing
CLIENT_TO_SERVER, SERVER_TO_CLIENT = 'c2s', 's2c'


@dataclass
class Packet:
    start: int
    size: int  # None until the header (a packet's length field, a line's end) has been seen
    kind: str  # 'line', 'clear' (before NEWKEYS) or 'sealed'
    message: int = None  # the message number of a clear packet
    seen: int = None     # recording: the relay's read count when the last byte came

    @property
    def header(self):
        """Bytes at the start that are length fields: the packet length, and in a clear packet
        the padding length too."""
        return {'line': 0, 'clear': 5, 'sealed': 4}[self.kind]


class Framing:
    """Sans-I/O framing of one direction of an SSH session: feed it the bytes in order; `packets`
    grows with every line and packet whose start is seen, the last one possibly incomplete."""

    def __init__(self, mac_size):
        self.mac_size = mac_size
        self.packets = []
        self.buffer = bytearray()
        self.offset = 0        # stream position of buffer[0]
        self.encrypted = False
        self.lines = True      # before the identification line
        self.lost = False

    def feed(self, data):
        """Takes the next bytes; returns the lines and packets they completed."""
        self.buffer += data
        complete = []
        while not self.lost and self.buffer and self._next():
            complete.append(self.packets[-1])
        return complete

    def _next(self):
        """Frames one line or packet from the buffer; returns whether it is complete."""
        if not self._open():
            kind = 'line' if self.lines else 'sealed' if self.encrypted else 'clear'
            self.packets.append(Packet(self.offset, None, kind))
        packet = self.packets[-1]
        if packet.kind == 'line':
            end = self.buffer.find(b'\n')
            if end < 0:
                return False
            packet.size = end + 1
            self.lines = not self.buffer.startswith(b'SSH-')
        else:
            if len(self.buffer) < 4:
                return False
            length = struct.unpack_from('>I', self.buffer)[0]
            if length > MAX_PACKET:
                self.lost = True
                return False
            packet.size = 4 + length + (self.mac_size if packet.kind == 'sealed' else 0)
            if len(self.buffer) < packet.size:
                return False
            if packet.kind == 'clear' and length > 1:
                packet.message = self.buffer[5]
                self.encrypted = packet.message == MSG_NEWKEYS
        del self.buffer[:packet.size]
        self.offset += packet.size
        return True

    def start_of(self, index):
        """Where packet `index` starts, once the packet before it is complete; else None."""
        if index < len(self.packets):
            return self.packets[index].start
        return self.offset if index == len(self.packets) and not self._open() else None

    def _open(self):
        """Whether the last line or packet is still incomplete."""
        return bool(self.packets) and self.packets[-1].start == self.offset


@dataclass
class Fault:
    direction: str      # CLIENT_TO_SERVER or SERVER_TO_CLIENT
    packet: int         # index of the line or packet in that direction
    offset: int         # bytes into it
    action: str         # cut, reset, half-close, stall, flip
    mask: int = 0x01    # flip: the bit(s) to flip
    seconds: float = 0  # stall: how long

    def __str__(self):
        extra = f' mask {self.mask:#04x}' if self.action == 'flip' else \
            f' {self.seconds:g} s' if self.action == 'stall' else ''
        return f'{self.action} {self.direction} packet {self.packet} +{self.offset}{extra}'


class _Direction:
    """One direction of the relay: bytes read from `source`, queued in `outgoing`, sent to `sink`."""

    def __init__(self, name, source, sink, mac_size):
        self.name, self.source, self.sink = name, source, sink
        self.framing = Framing(mac_size)
        self.received = 0         # bytes read from the source so far
        self.outgoing = bytearray()
        self.held = None          # a stall: (release time, bytes held back)
        self.ended = False        # the source sent its FIN
        self.dropping = False     # after a half-close: what the source sends is dropped
        self.shut = False         # our FIN went to the sink

    def pass_on(self, data):
        if self.dropping:
            return
        if self.held:  # behind a stall, in order
            self.held = (self.held[0], self.held[1] + bytes(data))
        else:
            self.outgoing += data

    def closing(self):
        """Whether the sink is owed our FIN now: nothing more will come, and all is sent."""
        return (self.ended or self.dropping) and not self.shut and not self.outgoing and not self.held


class FaultRelay(OneConnection):
    """Relays one connection on 127.0.0.1:.port to 127.0.0.1:`upstream_port`. Without a fault it
    only records: `.framing[direction]` holds the lines and packets seen either way. With one,
    `.fired` is the stream position where it struck, or None if the stream never got there."""

    def __init__(self, upstream_port, mac_size, fault=None):
        self.upstream_port, self.mac_size, self.fault = upstream_port, mac_size, fault
        self.framing = {}
        self.fired = None
        self.reads = 0
        super().__init__()

    def _serve(self, client):
        with socket.create_connection(('127.0.0.1', self.upstream_port)) as server:
            up = _Direction(CLIENT_TO_SERVER, client, server, self.mac_size)
            down = _Direction(SERVER_TO_CLIENT, server, client, self.mac_size)
            self.framing = {up.name: up.framing, down.name: down.framing}
            for sock in (client, server):
                sock.setblocking(False)
            try:
                self._relay((up, down), time.monotonic() + LINGER)
            except _Closed:
                pass
            except OSError as error:  # a peer's reset, passed on to the other one
                self.failure = error
                reset(client)
                reset(server)

    def _relay(self, directions, deadline):
        with selectors.DefaultSelector() as selector:
            while not all(d.ended and d.shut for d in directions):
                if time.monotonic() > deadline:
                    raise OSError('relay: the peers did not end the session')
                for d in directions:
                    for sock, event, wanted in ((d.source, selectors.EVENT_READ, not d.ended),
                                                (d.sink, selectors.EVENT_WRITE, bool(d.outgoing))):
                        _want(selector, sock, event, wanted)
                held = [d.held[0] for d in directions if d.held]
                timeout = max(0.0, min(held) - time.monotonic()) if held else 1.0
                for key, events in selector.select(timeout):
                    for d in directions:
                        if key.fileobj is d.sink and events & selectors.EVENT_WRITE and d.outgoing:
                            del d.outgoing[:d.sink.send(d.outgoing)]
                        if key.fileobj is d.source and events & selectors.EVENT_READ:
                            self._read(d, directions)
                for d in directions:
                    if d.held and time.monotonic() >= d.held[0]:
                        d.outgoing += d.held[1]
                        d.held = None
                    if d.closing():
                        d.sink.shutdown(socket.SHUT_WR)
                        d.shut = True

    def _read(self, d, directions):
        data = d.source.recv(65536)
        if not data:
            d.ended = True
            return
        start = d.received
        d.received += len(data)
        if self.fault is None:
            self.reads += 1
            for packet in d.framing.feed(data):
                packet.seen = self.reads
            return d.pass_on(data)
        if self.fired is not None or self.fault.direction != d.name:
            return d.pass_on(data)
        d.framing.feed(data)
        at = self._place(d.framing)
        if at is None or at >= d.received:
            return d.pass_on(data)
        self.fired = at
        return self._strike(d, directions, bytearray(data), at - start)

    def _place(self, framing):
        """The stream position of the fault, once it is known. A flip in a packet waits for the
        packet's length and stays inside the packet and out of its length fields."""
        start = framing.start_of(self.fault.packet)
        if start is None:
            return None
        packet = framing.packets[self.fault.packet] if self.fault.packet < len(framing.packets) else None
        if self.fault.action != 'flip' or packet is not None and packet.kind == 'line':
            return start + self.fault.offset
        if packet is None or packet.size is None:
            return None
        return start + max(packet.header, min(self.fault.offset, packet.size - 1))

    def _strike(self, d, directions, data, i):
        action = self.fault.action
        if action == 'flip':
            data[i] ^= self.fault.mask
            return d.pass_on(data)
        d.pass_on(data[:i])
        if action == 'stall':
            d.held = (time.monotonic() + self.fault.seconds, bytes(data[i:]))
            return None
        if action == 'half-close':
            d.dropping = True
            return None
        for each in directions:  # the bytes before the place, then the close
            each.sink.setblocking(True)
            each.sink.sendall(each.outgoing)
        if action == 'reset':
            for each in directions:
                reset(each.sink)
            raise _Closed
        if action == 'cut':
            for each in directions:
                each.sink.shutdown(socket.SHUT_WR)
            for each in directions:  # read until the peers close, so that no unread byte resets
                each.source.settimeout(LINGER)
                try:
                    while each.source.recv(65536):
                        pass
                except OSError:
                    pass
            raise _Closed
        raise ValueError(f'unknown fault {action!r}')


def _want(selector, sock, event, wanted):
    """Adds or removes one event of a socket in the selector."""
    try:
        key = selector.get_key(sock)
    except KeyError:
        key = None
    events = (key.events if key else 0) & ~event | (event if wanted else 0)
    if key and not events:
        selector.unregister(sock)
    elif not key and events:
        selector.register(sock, events)
    elif key and events != key.events:
        selector.modify(sock, events)


class _Closed(Exception):
    """The fault closed the connection: the relay's work is done."""
