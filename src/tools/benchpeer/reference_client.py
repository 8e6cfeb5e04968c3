#!/usr/bin/python3
"""A plain device client of the same protocol, the benchmark's reference.

websockets on asyncio: the signed hello, "ack" first, the 500 recent ids, the checks of a
command, the dry-run line, "sending" and "sent", "pong" for "ping" and a "ping" every 25 s.
Reads the device id and key from the configuration file that the Bridge paired
(SORVENDALE_CONFIG) and the server from SORVENDALE_SERVER. Signs with the openssl program.
"""

import asyncio
import base64
import collections
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import websockets

SIGNING_LABEL = "sorvendale-challenge-v1"
E164 = re.compile(r"^\+[1-9][0-9]{6,14}$")


def sign(pem, text):
    with tempfile.NamedTemporaryFile("w", suffix=".pem") as key:
        key.write(pem)
        key.flush()
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key.name],
                             input=text.encode(), capture_output=True, check=True).stdout
    return base64.b64encode(der).decode()


def frame(kind, **members):
    out = {"type": kind}
    out.update({k: v for k, v in members.items() if v})
    return json.dumps(out, separators=(",", ":"))


def check(command):
    """The first failing check as (status, error), or None."""
    if command.get("command") != "sms.send":
        return "failed", "unsupported_command"
    expires_at = command.get("expires_at") or 0
    if expires_at > 0 and expires_at < int(time.time()):
        return "failed", "expired"
    if command.get("approval") == "device":
        return "rejected", "approval_unsupported"
    params = command.get("params") or {}
    body = params.get("body", "")
    if not E164.match(params.get("to", "")) or not 1 <= len(body) <= 1600 or not body.strip():
        return "failed", "invalid_params"
    return None


class Client:
    def __init__(self, config):
        self.config = config
        self.recent_order = collections.deque()
        self.recent_ids = set()

    def remember(self, command_id):
        if command_id in self.recent_ids:
            return False
        self.recent_ids.add(command_id)
        self.recent_order.append(command_id)
        if len(self.recent_order) > 500:
            self.recent_ids.discard(self.recent_order.popleft())
        return True

    async def handle(self, ws, command):
        command_id = command.get("id", "")
        await ws.send(frame("ack", id=command_id))
        if not self.remember(command_id):
            return
        refused = check(command)
        if refused:
            await ws.send(frame("status", id=command_id, status=refused[0], error=refused[1]))
            return
        await ws.send(frame("status", id=command_id, status="sending"))
        params = command["params"]
        sys.stderr.write("[dry-run] would send to %s: %s\n" % (params["to"], json.dumps(params["body"])))
        sys.stderr.flush()
        await ws.send(frame("status", id=command_id, status="sent"))

    async def keep_alive(self, ws):
        while True:
            await asyncio.sleep(25)
            await ws.send(frame("ping"))

    async def run(self, server):
        url = server.rstrip("/").replace("http", "ws", 1) + "/v1/device/ws"
        async with websockets.connect(url, max_size=65536, ping_interval=None,
                                      compression=None) as ws:
            pinger = asyncio.create_task(self.keep_alive(ws))
            try:
                async for text in ws:
                    try:
                        message = json.loads(text)
                    except ValueError:
                        continue
                    kind = message.get("type")
                    if kind == "challenge":
                        signed = "%s|%s|%s" % (SIGNING_LABEL, message.get("nonce", ""),
                                               self.config["device_id"])
                        await ws.send(frame("hello", device_id=self.config["device_id"],
                                            signature=sign(self.config["private_key_pem"], signed),
                                            app_version="0.4.2", capabilities=["sms.send"]))
                    elif kind == "ready":
                        sys.stderr.write("connected to %s as %s (driver dry-run)\n"
                                         % (server, self.config["device_id"]))
                    elif kind == "ping":
                        await ws.send(frame("pong"))
                    elif kind == "error":
                        sys.stderr.write("server error %s: %s\n"
                                         % (message.get("code", ""), message.get("message", "")))
                        return
                    elif kind == "command":
                        await self.handle(ws, message)
            except websockets.ConnectionClosed:
                pass
            finally:
                pinger.cancel()


def main():
    with open(os.environ["SORVENDALE_CONFIG"]) as f:
        config = json.load(f)
    asyncio.run(Client(config).run(os.environ["SORVENDALE_SERVER"]))


if __name__ == "__main__":
    main()
