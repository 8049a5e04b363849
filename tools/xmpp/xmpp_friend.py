#!/usr/bin/python3
"""A friend on an XMPP server, written with slixmpp, independent of the
program: it signs in, shows a presence (and a status), and prints one JSON
line per thing it sees: presences, User Tune (XEP-0118) notifications and
chat messages with their out-of-band link (XEP-0066). Standard input takes
commands, one a line: `status TEXT`, `show away|xa|dnd|chat|available`,
`quit`; SIGTERM ends it too.

  xmpp_friend.py --jid friend1@localhost --password PW --host 127.0.0.1 --port 5222
                 [--cafile FILE] [--show away] [--status TEXT]
"""
import argparse
import asyncio
import json
import logging
import ssl
import sys
import threading

import slixmpp


def emit(**fields):
    sys.stdout.write(json.dumps(fields, ensure_ascii=False) + "\n")
    sys.stdout.flush()


class Friend(slixmpp.ClientXMPP):
    def __init__(self, args):
        super().__init__(args.jid, args.password)
        self.args = args
        self.show = args.show
        self.status = args.status
        for plugin in ("xep_0030", "xep_0115", "xep_0163", "xep_0118", "xep_0066", "xep_0199"):
            self.register_plugin(plugin)
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("presence", self.on_presence)
        self.add_event_handler("user_tune_publish", self.on_tune)
        self.add_event_handler("message", self.on_message)
        self.add_event_handler("failed_auth", lambda _: emit(event="failed_auth"))
        self.add_event_handler("disconnected", lambda _: emit(event="disconnected"))

    def send_own_presence(self):
        kwargs = {}
        if self.show and self.show != "available":
            kwargs["pshow"] = self.show
        if self.status:
            kwargs["pstatus"] = self.status
        self.send_presence(**kwargs)

    async def start(self, _):
        await self.get_roster()
        self.send_own_presence()
        emit(event="ready", jid=str(self.boundjid))

    def on_presence(self, presence):
        emit(event="presence", sender=str(presence["from"]), type=presence["type"],
             show=presence["show"], status=presence["status"])

    def on_tune(self, msg):
        tune = msg["pubsub_event"]["items"]["item"]["tune"]
        emit(event="tune", sender=str(msg["from"]), artist=tune["artist"], title=tune["title"],
             source=tune["source"], uri=tune["uri"])

    def on_message(self, msg):
        if msg["type"] not in ("chat", "normal"):
            return
        emit(event="message", sender=str(msg["from"]), type=msg["type"], body=msg["body"],
             oob=msg["oob"]["url"])

    def command(self, line):
        word, _, rest = line.strip().partition(" ")
        if word == "status":
            self.status = rest
            self.send_own_presence()
        elif word == "show":
            self.show = rest
            self.send_own_presence()
        elif word == "quit":
            self.disconnect()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jid", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5222)
    parser.add_argument("--cafile")
    parser.add_argument("--show", default="available")
    parser.add_argument("--status", default="")
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)

    friend = Friend(args)
    if args.cafile:
        friend.ssl_context = ssl.create_default_context(cafile=args.cafile)
    loop = asyncio.get_event_loop()

    def read_commands():
        # The end of the input is no command: a test ends the friend with a signal.
        for line in sys.stdin:
            loop.call_soon_threadsafe(friend.command, line)

    threading.Thread(target=read_commands, daemon=True).start()
    friend.connect(address=(args.host, args.port))
    loop.run_until_complete(friend.disconnected)


if __name__ == "__main__":
    main()
