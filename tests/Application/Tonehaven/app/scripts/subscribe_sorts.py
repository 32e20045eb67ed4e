"""Subscribes the song list's seven sort parameters as the interface does, six first.

Usage: subscribe_sorts.py PORT SIX CHECKED SEVEN DONE
After six subscriptions it creates the file SIX and waits for the test to create CHECKED;
after the seventh it creates SEVEN and waits for DONE, then closes.
"""
import asyncio
import os
import sys

import websockets

SEP = "\x1f"
SORTS = ["SortByPlayOrder", "SortByTitle", "SortByArtist", "SortByAlbum", "SortByTime", "SortByGenre",
         "SortByFormat"]


async def wait_file(path):
    for _ in range(600):
        if os.path.exists(path):
            return
        await asyncio.sleep(0.1)
    raise TimeoutError("no " + path)


async def subscribe(ws, address):
    await ws.send(SEP.join(["registparam", address]))
    while True:
        fields = (await asyncio.wait_for(ws.recv(), 30)).split(SEP)
        if fields[:2] == ["registered", address]:
            return


async def main(port, six, checked, seven, done):
    async with websockets.connect("ws://127.0.0.1:%d/ws" % port, ping_interval=None, open_timeout=30) as ws:
        for i, name in enumerate(SORTS):
            await subscribe(ws, "SongListControl/" + name)
            if i == 5:
                open(six, "w").close()
                await wait_file(checked)
        open(seven, "w").close()
        await wait_file(done)


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), *sys.argv[2:6]))
