"""The README's ALSA file device for the recording studio, taken from the README as a user copies
it: what it keeps of a second of silence played into it (through libasound, as the studio
plays), that this is the rate the README states, and that the README's way of keeping nothing
leaves no file behind.

Usage: readme_file_device.py   (TONEHAVEN_SOURCE_DIR names the source tree)
"""
import ctypes
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("TONEHAVEN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", ".."))
KEPT = "/tmp/tevo-played.raw"   # the README's file
FRAME_RATE = 88200
CHANNELS = 8


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def shell_blocks(readme):
    return re.findall(r"```sh\n(.*?)```", readme, re.S)


def recipe(readme):
    """The ALSA configuration of the recipe's block and the block that stops the keeping."""
    config = stop = None
    for block in shell_blocks(readme):
        m = re.search(r"cat >> ~/\.asoundrc <<'ALSA'\n(.*?)\nALSA\n", block, re.S)
        if m and "pcm.tevo_out" in m.group(1):
            config = m.group(1) + "\n"
        elif config is not None and "~/.asoundrc" in block and KEPT in block:
            stop = block
    if config is None:
        fail("the README has no ALSA recipe with pcm.tevo_out")
    if KEPT not in config:
        fail("the recipe keeps what it plays somewhere other than %s" % KEPT)
    if stop is None:
        fail("the README shows no commands after the recipe that stop keeping %s" % KEPT)
    return config, stop


def play_silence(home, seconds):
    """Plays DSD silence (0x69) into "tevo_out" with ALSA's own calls, in a process whose HOME
    holds the configuration."""
    code = r"""
import ctypes, sys
alsa = ctypes.CDLL("libasound.so.2")
pcm = ctypes.c_void_p()
if alsa.snd_pcm_open(ctypes.byref(pcm), b"tevo_out", 0, 0) < 0: sys.exit("open")
fmt = alsa.snd_pcm_format_value(b"DSD_U32_BE")
if alsa.snd_pcm_set_params(pcm, fmt, 3, %d, %d, 0, 500000) < 0: sys.exit("set_params")
frames = %d
block = b"\x69" * (frames * %d * 4)
done = 0
while done < frames:
    n = alsa.snd_pcm_writei(pcm, block[done * %d * 4:], frames - done)
    if n < 0:
        # The null slave takes every frame at once and then runs dry: an underrun to recover
        # from, as a player does; the frames already written were kept.
        if alsa.snd_pcm_recover(pcm, n, 1) < 0: sys.exit("writei %%d" %% n)
        continue
    done += n
alsa.snd_pcm_drain(pcm)
alsa.snd_pcm_close(pcm)
""" % (CHANNELS, FRAME_RATE, FRAME_RATE * seconds, CHANNELS, CHANNELS)
    env = dict(os.environ, HOME=home)
    env.pop("ALSA_CONFIG_PATH", None)
    r = subprocess.run(["/usr/bin/python3", "-c", code], env=env, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        fail("playing into the file device: %s %s" % (r.stdout, r.stderr))


def main():
    try:
        ctypes.CDLL("libasound.so.2")
    except OSError:
        print("libasound is missing")
        return 77
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    config, stop = recipe(readme)

    # The rate the README states, in MB (10^6 bytes) per second, against the device's own.
    per_second = CHANNELS * 4 * FRAME_RATE
    m = re.search(r"([0-9.]+) MB each second", readme)
    if not m:
        fail("the README does not say how much the file device keeps each second")
    if abs(float(m.group(1)) * 1e6 - per_second) > 0.05e6:
        fail("the README says %s MB/s; the device keeps %d bytes/s" % (m.group(1), per_second))

    with tempfile.TemporaryDirectory() as root:
        kept = os.path.join(root, "tevo-played.raw")
        home = os.path.join(root, "home")
        os.makedirs(home)
        asoundrc = os.path.join(home, ".asoundrc")
        with open(asoundrc, "w") as f:
            f.write(config.replace(KEPT, kept))
        # The recipe as it stands keeps every frame of silence played.
        play_silence(home, 2)
        size = os.path.getsize(kept) if os.path.exists(kept) else 0
        if size != 2 * per_second:
            fail("two seconds of silence left %d bytes, not %d" % (size, 2 * per_second))

        # The README's commands, run on this configuration and file: nothing is kept afterwards.
        r = subprocess.run(["/bin/sh", "-e", "-c", stop.replace(KEPT, kept)], env=dict(os.environ, HOME=home),
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 0:
            fail("the README's commands failed: %s" % r.stderr)
        if os.path.exists(kept):
            fail("the README's commands left %s" % kept)
        play_silence(home, 1)
        if os.path.exists(kept):
            fail("after the README's commands the device still keeps what it plays (%d bytes)"
                 % os.path.getsize(kept))
    print("ok: %d bytes a second kept by the recipe, none after the README's commands" % per_second)
    return 0


if __name__ == "__main__":
    sys.exit(main())
