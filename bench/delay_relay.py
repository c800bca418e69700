#!/usr/bin/env python3
"""A TCP relay on loopback that delays each direction by half a round trip.

This kernel has no netem, so distance is made in user space: every block read
from one side is written to the other DELAY milliseconds after it arrived, in
order, whatever else is in flight. Bytes pass through untouched, so TLS works
end to end.

It also counts round trips: the connection itself, and every time the client
speaks again after the server has spoken (a new turn of the conversation).
A connection's start appends "+" to the stats file; its end, a line
"turns up_bytes down_bytes".

  bench/delay_relay.py LISTEN_PORT TARGET_PORT DELAY_MS STATS_FILE
"""
import asyncio
import sys
import time


class Turns:
    def __init__(self):
        self.count = 1  # the TCP handshake
        self.last = "server"  # a greeting or not, the first words are a turn
        self.up = self.down = 0

    def client_spoke(self, n):
        if self.last == "server":
            self.count += 1
        self.last = "client"
        self.up += n

    def server_spoke(self, n):
        self.last = "server"
        self.down += n


async def pump(reader, writer, delay, seen):
    queue = asyncio.Queue()

    async def later():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                try:
                    writer.write_eof()
                except (OSError, RuntimeError):
                    pass
                return
            try:
                writer.write(data)
                await writer.drain()
            except (OSError, ConnectionError):
                return

    sender = asyncio.ensure_future(later())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            seen(len(data))
            queue.put_nowait((time.monotonic() + delay, data))
    except (OSError, ConnectionError):
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    await sender


async def serve(listen_port, target_port, delay, stats):
    async def handle(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
        except OSError:
            client_writer.close()
            return
        with open(stats, "a") as f:
            f.write("+\n")
        # The handshake crosses the distance too.
        await asyncio.sleep(2 * delay)
        turns = Turns()
        await asyncio.gather(
            pump(client_reader, server_writer, delay, turns.client_spoke),
            pump(server_reader, client_writer, delay, turns.server_spoke))
        for w in (client_writer, server_writer):
            w.close()
        with open(stats, "a") as f:
            f.write("%d %d %d\n" % (turns.count, turns.up, turns.down))

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port)
    async with server:
        await server.serve_forever()


def main():
    listen_port, target_port, delay_ms, stats = sys.argv[1:5]
    asyncio.run(serve(int(listen_port), int(target_port), int(delay_ms) / 1000.0, stats))


if __name__ == "__main__":
    main()
