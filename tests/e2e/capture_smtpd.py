#!/usr/bin/python3
"""A loopback SMTP server for the end-to-end tests and the demo.

Built on aiosmtpd. Listens on 127.0.0.1 at a free port, prints that port on
the first line of standard output, and stores every accepted message in the
spool directory as <n>.eml (the message bytes as received, dot-stuffing
removed) and <n>.env (JSON: helo, mail_from, rcpt_tos). A recipient whose
local part starts with "refused" is answered "550 5.1.1 No such user here".
The server ends on SIGTERM, and also when its standard input closes unless
--until-signal is given.
"""
import argparse
import asyncio
import json
import os
import signal
import sys

from aiosmtpd.smtp import SMTP


class CaptureHandler:
    def __init__(self, spool):
        self.spool = spool
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.spool, str(self.count))
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env", "w") as f:
            json.dump({"helo": session.host_name, "mail_from": envelope.mail_from,
                       "rcpt_tos": envelope.rcpt_tos}, f)
        os.rename(base + ".eml.part", base + ".eml")
        return "250 2.0.0 OK: queued as %d" % self.count


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spool", required=True)
    parser.add_argument("--until-signal", action="store_true",
                        help="ignore standard input; stop only on SIGTERM")
    args = parser.parse_args()
    os.makedirs(args.spool, exist_ok=True)
    handler = CaptureHandler(args.spool)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(
        lambda: SMTP(handler, decode_data=False, hostname="mx.example.net"),
        host="127.0.0.1", port=0)
    print(server.sockets[0].getsockname()[1], flush=True)

    stop = loop.create_future()

    def finish(*_):
        if not stop.done():
            stop.set_result(None)

    loop.add_signal_handler(signal.SIGTERM, finish)

    def stdin_readable():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            finish()

    if not args.until_signal:
        loop.add_reader(sys.stdin.fileno(), stdin_readable)
    await stop
    server.close()
    await server.wait_closed()


if __name__ == "__main__":
    asyncio.run(main())
