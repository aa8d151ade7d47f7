#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that adds a fixed delay to every chunk, in each direction.

    delay_proxy.py --target-port 2222 --delay-ms 5

Prints "PORT <port>" on standard output once it listens, then forwards every connection to
127.0.0.1:<target-port>. Each chunk read from one side is written to the other side DELAY ms after
it was read, in order; chunks in flight do not wait for one another, so the link has a round-trip
time of twice the delay and no bandwidth limit of its own. When a connection ends it prints
"TURNS <n>" on standard error: how many times the client spoke after the server had (the round
trips of a sequential client). SIGTERM or SIGINT stops it.
"""

import argparse
import asyncio
import signal
import socket
import sys

CHUNK = 65536


class Turns:
    """Counts the turns of a connection: chunks from the client that arrive after a chunk from
    the server. A client that waits for every answer before its next request makes one turn per
    round trip."""

    def __init__(self):
        self.count = 0
        self.last = None

    def saw(self, side):
        if side == 'client' and self.last != 'client':
            self.count += 1
        self.last = side


async def pipe(reader, writer, delay, turns, side):
    """Forwards reader to writer, each chunk delay seconds after its arrival, order kept."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(CHUNK)
            if data:
                turns.saw(side)
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
        await sender
    except (ConnectionError, OSError):
        sender.cancel()
        writer.close()


async def serve(target_port, delay, port):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection('127.0.0.1', target_port)
        except OSError:
            client_writer.close()
            return
        for w in (client_writer, server_writer):
            sock = w.get_extra_info('socket')
            if sock is not None:
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        turns = Turns()
        await asyncio.gather(pipe(client_reader, server_writer, delay, turns, 'client'),
                             pipe(server_reader, client_writer, delay, turns, 'server'),
                             return_exceptions=True)
        print(f'TURNS {turns.count}', file=sys.stderr, flush=True)
        for w in (client_writer, server_writer):
            w.close()

    server = await asyncio.start_server(handle, '127.0.0.1', port)
    print(f'PORT {server.sockets[0].getsockname()[1]}', flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    server.close()


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--target-port', type=int, required=True)
    parser.add_argument('--delay-ms', type=float, required=True, help='delay per direction')
    parser.add_argument('--port', type=int, default=0, help='listening port (default: a free one)')
    args = parser.parse_args(argv)
    asyncio.run(serve(args.target_port, args.delay_ms / 1000.0, args.port))


if __name__ == '__main__':
    main(sys.argv[1:])
