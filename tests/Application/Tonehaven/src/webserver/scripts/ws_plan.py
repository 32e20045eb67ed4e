"""Runs a plan of WebSocket steps against the web edit server, as the browser interface would.

Usage: ws_plan.py PORT PLAN.json

The plan is a list of steps, each a JSON object:
  {"op": "connect", "origin": "..."}        open (origin optional); "expect_status": N expects a refusal
  {"op": "send", "fields": [...]}            one text message, fields joined by 0x1F
  {"op": "send", "fields": [...], "fill": ["x", N]}   the same with N times "x" as last field
  {"op": "send_many", "fields": [...], "count": N}    N messages, the last field numbered 0..N-1
  {"op": "send_text", "text": "..."}         one text message as given
  {"op": "send_bytes", "hex": "..."}         one binary message
  {"op": "send_fragments", "parts": [...]}   one text message in several frames
  {"op": "send_raw_text_hex", "hex": "..."}  one text frame of arbitrary bytes (not UTF-8)
  {"op": "recv", "fields": [...]}            the next message must be exactly this
  {"op": "recv_until", "fields": [...]}      skip messages until this one (30 s)
  {"op": "ping", "data": "..."}              the pong must come back (30 s)
  {"op": "expect_close", "code": N}          the server closes with this code
  {"op": "recv_n", "n": N}                   receive N messages (printed for the test to check)
  {"op": "touch", "path": "..."}             create the file: tells the test a point was reached
  {"op": "wait_file", "path": "..."}         wait (30 s at most) until the test creates the file
  {"op": "close"}                            close normally
Every step acts on the connection named by "conn" ("a" when absent), so one plan can hold
several connections. Every received message is printed as a JSON line; a failed step exits with status 1.
"""
import asyncio
import json
import os
import sys

import websockets
import websockets.exceptions
import websockets.frames

SEP = "\x1f"
WAIT = 30


def show(kind, payload):
    print(json.dumps({kind: payload}), flush=True)


async def close(ws):
    # The close handshake reads on until the server's close frame. Messages the plan never read
    # fill the library's queue (32 messages), and a full queue stops that reading: the close then
    # waited out its 10 s timeout. What is still on its way is read and dropped while closing.
    async def drain():
        try:
            while True:
                await ws.recv()
        except websockets.exceptions.ConnectionClosed:
            pass

    drained = asyncio.ensure_future(drain())
    await ws.close()
    await drained


async def run(port, plan):
    conns = {}
    for step in plan:
        op = step["op"]
        name = step.get("conn", "a")
        ws = conns.get(name)
        if op == "connect":
            kwargs = {"max_size": None, "ping_interval": None, "open_timeout": WAIT}
            if "origin" in step:
                kwargs["origin"] = step["origin"]
            try:
                conns[name] = await websockets.connect("ws://127.0.0.1:%d/ws" % port, **kwargs)
            except websockets.exceptions.InvalidStatusCode as e:
                if step.get("expect_status") == e.status_code:
                    show("refused", e.status_code)
                    continue
                raise
            if "expect_status" in step:
                raise AssertionError("upgrade accepted, expected %d" % step["expect_status"])
        elif op == "send":
            fields = list(step["fields"])
            if "fill" in step:
                fields.append(step["fill"][0] * step["fill"][1])
            await ws.send(SEP.join(fields))
        elif op == "send_many":
            head = SEP.join(step["fields"])
            for i in range(step["count"]):
                await ws.send(head + str(i))
        elif op == "send_text":
            await ws.send(step["text"])
        elif op == "send_bytes":
            await ws.send(bytes.fromhex(step["hex"]))
        elif op == "send_fragments":
            await ws.send(iter(step["parts"]))
        elif op == "send_raw_text_hex":
            # Below the library's checks: a text frame whose bytes are not UTF-8.
            frame = websockets.frames.Frame(websockets.frames.Opcode.TEXT, bytes.fromhex(step["hex"]))
            await ws.write_frame(True, frame.opcode, frame.data)
        elif op in ("recv", "recv_until"):
            want = SEP.join(step["fields"])
            while True:
                got = await asyncio.wait_for(ws.recv(), WAIT)
                show("recv", got.split(SEP) if isinstance(got, str) else got.hex())
                if got == want:
                    break
                if op == "recv":
                    raise AssertionError("expected %r, got %r" % (want, got))
        elif op == "ping":
            pong = await ws.ping(step["data"].encode())
            await asyncio.wait_for(pong, WAIT)
            show("pong", step["data"])
        elif op == "expect_close":
            try:
                while True:
                    got = await asyncio.wait_for(ws.recv(), WAIT)
                    show("recv", got if isinstance(got, str) else got.hex())
            except websockets.exceptions.ConnectionClosed as e:
                code = e.rcvd.code if e.rcvd else None
                show("closed", code)
                if code != step["code"]:
                    raise AssertionError("closed with %r, expected %r" % (code, step["code"]))
        elif op == "recv_n":
            for _ in range(step["n"]):
                got = await asyncio.wait_for(ws.recv(), WAIT)
                show("recv", got.split(SEP) if isinstance(got, str) else got.hex())
        elif op == "touch":
            open(step["path"], "w").close()
        elif op == "wait_file":
            for _ in range(WAIT * 100):
                if os.path.exists(step["path"]):
                    break
                await asyncio.sleep(0.01)
            else:
                raise AssertionError("never came: " + step["path"])
        elif op == "close":
            await close(ws)
        else:
            raise AssertionError("unknown step " + op)


def main():
    port = int(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        plan = json.load(f)
    try:
        asyncio.run(run(port, plan))
    except Exception as e:  # every failure is the test's failure, with its reason
        print("FAILED: %s: %s" % (type(e).__name__, e), flush=True)
        sys.exit(1)
    print("OK", flush=True)


if __name__ == "__main__":
    main()
