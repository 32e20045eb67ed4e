#!/usr/bin/python3
# Stands in for cdrdao and xorriso in tests: records its arguments (and what the image it is
# given holds), then prints the progress lines the real tool prints, as scripted by
# FAKE_TOOL_MODE: ok, fail (an error half-way), hang (never ends), garbage (bytes that are no
# text, then an error status).
import os
import signal
import sys
import time

tool = os.path.basename(sys.argv[0])
log = os.environ["FAKE_TOOL_LOG"]
mode = os.environ.get("FAKE_TOOL_MODE", "ok")


def note(text):
    with open(log, "a", encoding="utf-8") as f:
        f.write(text + "\n")


note("ARGS " + "\x1f".join([tool] + sys.argv[1:]))
image = sys.argv[-1]
if os.path.exists(image):
    note("IMAGE " + os.path.basename(image) + " " + str(os.path.getsize(image)))
    if image.endswith(".toc"):
        with open(image, encoding="latin-1") as f:
            note("TOC " + " | ".join(l.strip() for l in f if l.strip()))


def on_term(signum, frame):
    note("TERMINATED")
    sys.exit(143)


signal.signal(signal.SIGTERM, on_term)


def out(line, end="\n"):
    sys.stderr.write(line + end)
    sys.stderr.flush()


# A step waits for the test's go when FAKE_TOOL_STEP names a file: the test lets the tool on.
def step():
    gate = os.environ.get("FAKE_TOOL_GATE")
    if gate:
        while not os.path.exists(gate):
            time.sleep(0.01)


if mode == "garbage":
    sys.stdout.buffer.write(bytes(range(256)) * 40 + b"\r\r\n\n%%% done 1e999% done\n")
    sys.exit(3)

if tool == "cdrdao" and sys.argv[1] == "write":
    out("Cdrdao version 1.2.4 - (C) Andreas Mueller <andreas@daneb.de>")
    out("Starting write at speed 8...")
    out("Writing track 01 (mode AUDIO/AUDIO )...")
    for mb in range(1, 5):
        out("Wrote %d of 4 MB (Buffers 100%%  96%%)." % mb, end="\r")
        if mb == 2:
            step()
            if mode == "fail":
                out("")
                out("ERROR: Write data failed.")
                out("ERROR: Writing failed - buffer under run?")
                sys.exit(1)
            if mode == "hang":
                time.sleep(3600)
    out("")
    out("Writing lead-out...")
    out("Flushing cache...")
    out("Writing finished successfully.")
elif tool == "cdrdao" and sys.argv[1] == "blank":
    out("Blanking disk...")
    if mode == "fail":
        out("ERROR: Blanking failed.")
        sys.exit(1)
    out("Blanking finished successfully.")
elif tool == "xorriso" and "-blank" in sys.argv:
    out("xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.")
    out("xorriso : UPDATE : Blanking  ( 40.0% done in 2 seconds )")
    out("xorriso : UPDATE : Blanking  ( 100.0% done in 5 seconds )")
    out("xorriso : NOTE : Blanking done")
elif tool == "xorriso":
    out("xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.")
    out("Beginning DAO Track 01")
    for mb in range(0, 11, 5):
        sys.stdout.write("Track 01: %4d of %4d MB written (fifo 100%%) [buf  99%%]   4.0x.\r" % (mb, 10))
        sys.stdout.flush()
        if mb == 5:
            step()
            if mode == "fail":
                out("")
                out("libburn : SORRY : Write error on fixation")
                out("xorriso : FAILURE : libburn indicates failure with writing.")
                sys.exit(1)
            if mode == "hang":
                time.sleep(3600)
    out("")
    out("Fixating...")
sys.exit(0)
