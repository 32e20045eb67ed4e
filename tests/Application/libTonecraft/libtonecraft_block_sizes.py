"""A host that calls libtonecraft's render handle with its own period: the C host renders a
1 kHz tone with Process calls of 1, 441, 1024, 4095 and 4096 frames and of a varying size, and
each output, written to a DSF file and decoded by ffmpeg, must carry the tone as cleanly as the
whole blocks of 4096 frames do (THD+N within a small tolerance). The reported latency must be
what the output shows: calls shorter than a block start one block of DSD silence late.

Usage: libtonecraft_block_sizes.py C_CLIENT
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

RATE = 44100
SECONDS = 2.0
TONE = 1000.0
SKIP_S = 0.5           # past the start, the latency and the chain's settling
TOLERANCE_DB = 1.5
BLOCK = 4096
SILENCE = b"\x96" * 4


BIT_REVERSED = np.array([int("{:08b}".format(i)[::-1], 2) for i in range(256)], dtype=np.uint8)


def write_dsf(path, dsd_words, rate_bits):
    """Stereo DSF from interleaved DSD words (bytes in stream order, MSB first): DSF keeps the
    first bit in the least significant place, in 4096-byte blocks per channel."""
    frames = np.frombuffer(dsd_words, dtype=np.uint8).reshape(-1, 2, 4)
    channels = [BIT_REVERSED[frames[:, c, :].reshape(-1)] for c in (0, 1)]
    n = len(channels[0])
    blocks = (n + 4095) // 4096
    padded = [np.concatenate([c, np.zeros(blocks * 4096 - n, dtype=np.uint8)]).reshape(blocks, 4096)
              for c in channels]
    data = np.stack(padded, axis=1).tobytes()
    fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 2, 2, rate_bits, 1, n * 8, 4096, 0)
    total = 28 + len(fmt) + 12 + len(data)
    with open(path, "wb") as f:
        f.write(struct.pack("<4sQQQ", b"DSD ", 28, total, 0))
        f.write(fmt)
        f.write(struct.pack("<4sQ", b"data", 12 + len(data)))
        f.write(data)


def decode(path):
    """ffmpeg's decoding of the DSF file: both channels as float64, and their rate."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f64le", "-acodec", "pcm_f64le", "-"],
                         capture_output=True, check=True).stdout
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate", "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    return np.frombuffer(raw, dtype="<f8").reshape(-1, 2), int(probe.stdout.strip())


def thd_n_db(decoded, channel):
    """THD+N of the 1 kHz tone in 20 Hz to 20 kHz: the tone is fitted and removed, and the rest
    measured in a Blackman-Harris window."""
    samples, rate = decoded
    x = samples[:, channel]
    n = rate  # one second
    x = x[int(SKIP_S * rate):int(SKIP_S * rate) + n]
    if len(x) < n:
        return float("nan")
    t = np.arange(n) / rate
    basis = np.stack([np.cos(2 * np.pi * TONE * t), np.sin(2 * np.pi * TONE * t), np.ones(n)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    residual = x - basis @ coef
    signal_power = 0.5 * (coef[0] ** 2 + coef[1] ** 2)
    k = np.arange(n)
    w = (0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n)
         - 0.01168 * np.cos(6 * np.pi * k / n))
    spec = np.abs(np.fft.rfft(residual * w)) ** 2
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    band = (freqs >= 20) & (freqs <= 20000)
    # Parseval with the window's power: mean square of the band-limited residual.
    noise_power = 2.0 * np.sum(spec[band]) / (n * np.sum(w ** 2))
    return 10 * math.log10(noise_power / signal_power)


def main():
    c_client = os.path.abspath(sys.argv[1])
    failures = []
    frames = int(RATE * SECONDS)
    amp = 0.5 * 2 ** 31
    pcm = b"".join(struct.pack("<ii", v, v) for v in
                   (int(round(amp * math.sin(2 * math.pi * TONE * i / RATE))) for i in range(frames)))
    # (block sizes, preset or -1 for the bypass); each row is compared with whole blocks of the
    # same preset.
    cases = [("4096", -1), ("1", -1), ("441", -1), ("1024", -1), ("4095", -1), ("varying", -1),
             ("4096", 1), ("441", 1)]
    reference = {}
    print("%-8s %6s %8s %10s %10s" % ("blocks", "preset", "latency", "THD+N L", "THD+N R"))
    with tempfile.TemporaryDirectory() as tmp:
        pcm_path = os.path.join(tmp, "tone.raw")
        with open(pcm_path, "wb") as f:
            f.write(pcm)
        for blocks, preset in cases:
            what = "%s frames, preset %d" % (blocks, preset)
            out = os.path.join(tmp, "render-%s-%d.raw" % (blocks, preset))
            r = subprocess.run([c_client, "render", pcm_path, out, blocks, str(preset)],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("%s: C host failed: %s" % (what, r.stderr.strip()))
                continue
            latency = int(r.stdout.split("latency=")[1].split()[0])
            dsd = open(out, "rb").read()
            if len(dsd) != frames * 2 * 8:
                failures.append("%s: %d output bytes, expected %d" % (what, len(dsd), frames * 16))
                continue
            expected_latency = 0 if blocks == "4096" else BLOCK
            if latency != expected_latency:
                failures.append("%s: latency %d, expected %d" % (what, latency, expected_latency))
            # The latency is the block of silence in front, and the tone follows it at once.
            if latency and dsd[:latency * 2 * 8] != SILENCE * (latency * 2 * 2):
                failures.append("%s: the first %d frames are not DSD silence" % (what, latency))
            if dsd[latency * 16:latency * 16 + 64] == SILENCE * 16:
                failures.append("%s: still silence after the reported latency" % what)
            dsf = os.path.join(tmp, "render-%s-%d.dsf" % (blocks, preset))
            write_dsf(dsf, dsd, 2822400)
            decoded = decode(dsf)
            values = [thd_n_db(decoded, ch) for ch in (0, 1)]
            print("%-8s %6d %8d %10.2f %10.2f" % (blocks, preset, latency, values[0], values[1]))
            if blocks == "4096":
                reference[preset] = values
                if not max(values) < -60:
                    failures.append("%s: THD+N %.2f dB, the tone is not clean" % (what, max(values)))
                continue
            for ch in (0, 1):
                ref = reference[preset][ch]
                if not abs(values[ch] - ref) <= TOLERANCE_DB:
                    failures.append("%s channel %d: THD+N %.2f dB, whole blocks %.2f dB" % (what, ch, values[ch], ref))
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
