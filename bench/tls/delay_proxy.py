"""A TCP proxy on loopback that delays every byte by a fixed time in each
direction, to show what round trips cost on a distant link.

usage: delay_proxy.py TARGET_PORT DELAY_MS [LIFETIME_S]

Listens on a free port of 127.0.0.1 and prints it as the first line of
standard output; forwards each connection to 127.0.0.1:TARGET_PORT. Each
chunk read from one side is written to the other DELAY_MS after it arrived,
in order, so the delay adds to the link without limiting its throughput.
TLS passes through untouched. Stops after LIFETIME_S seconds (600).
"""
import asyncio
import sys
import time


async def pump(reader, writer, delay):
    queue = asyncio.Queue()

    async def forward():
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    task = asyncio.ensure_future(forward())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((time.monotonic() + delay, data))
            if not data:
                break
    except OSError:
        queue.put_nowait((time.monotonic() + delay, b""))
    try:
        await task
    except OSError:
        pass


async def handle(client_reader, client_writer, target_port, delay):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, server_writer, delay), pump(server_reader, client_writer, delay))
    client_writer.close()
    server_writer.close()


async def main():
    target_port = int(sys.argv[1])
    delay = float(sys.argv[2]) / 1000.0
    lifetime = float(sys.argv[3]) if len(sys.argv) > 3 else 600.0
    server = await asyncio.start_server(lambda r, w: handle(r, w, target_port, delay), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await asyncio.sleep(lifetime)


if __name__ == "__main__":
    asyncio.run(main())
