"""Where a PCM -> DSD conversion puts its source in time, seen through ffmpeg's DSD decoder.

Usage: dsd_alignment.py MANIFEST SCRATCH
Each manifest line: ID SOURCE SOURCE_RATE OUTPUT DSD_RATE FROM TO TONE
  SOURCE   the file that was converted (any format ffmpeg reads), at SOURCE_RATE Hz; a DSD
           source is decoded by ffmpeg as the output is, and LAG counts its decoded samples.
  OUTPUT   the DSF or DSDIFF file it was converted into, at DSD_RATE Hz.
  FROM TO  the stretch measured, in seconds from the start of either file.
  TONE     the frequency of the tone both carry, in Hz.
Channel 0 of each file is measured; ffmpeg decodes every file in one run.

ffmpeg decodes DSD through a low-pass of its own, which delays what it returns. That delay is
measured first, on reference DSF files written here: a tone modulated at each DSD rate by a
second-order error-feedback modulator, whose signal transfer is exactly 1, so that bit k of the
reference carries the tone at time k / rate, no earlier and no later. Prints one line per
DSD rate, "decoder RATE DELAY" (DELAY in DSD samples), then one line per job: "ID LAG" with
LAG the time by which OUTPUT's tone follows SOURCE's, in samples of SOURCE's rate (positive:
the output is late).
"""
import os
import struct
import subprocess
import sys

import numpy as np

BLOCK = 4096  # DSF bytes per channel and block
DSD64 = 2822400


def decode_all(paths, scratch):
    """Channel 0 of every file, decoded by one run of ffmpeg: {path: samples}."""
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y"]
    for path in paths:
        command += ["-i", path]
    raws = []
    for i, path in enumerate(paths):
        raws.append(os.path.join(scratch, f"decoded{i}.f32"))
        command += ["-map", f"{i}:a:0", "-af", "pan=mono|c0=c0", "-f", "f32le", "-c:a", "pcm_f32le", raws[-1]]
    subprocess.run(command, check=True)
    return {path: np.fromfile(raw, dtype="<f4").astype(np.float64) for path, raw in zip(paths, raws)}


def phase(x, times, tone):
    """The tone's phase (radians) in x sampled at the given times: x ~ R cos(2 pi f t - phase)."""
    basis = np.stack([np.cos(2 * np.pi * tone * times), np.sin(2 * np.pi * tone * times)], axis=1)
    (a, b), *_ = np.linalg.lstsq(basis, x, rcond=None)
    return np.arctan2(b, a)


def delay_seconds(later, earlier, tone):
    d = (later - earlier) / (2 * np.pi * tone)
    period = 1.0 / tone
    return (d + period / 2) % period - period / 2


def reference_bits(rate, seconds, tone):
    """A tone modulated with noise transfer (1 - z^-1)^2 and signal transfer 1."""
    n = int(rate * seconds) // 8 * 8
    u = 0.25 * np.sin(2 * np.pi * tone / rate * np.arange(n))
    bits = np.empty(n, dtype=np.uint8)
    e1 = e2 = 0.0
    for k, v in enumerate(u.tolist()):
        w = v - 2.0 * e1 + e2
        y = 1.0 if w >= 0.0 else -1.0
        e2, e1 = e1, y - w
        bits[k] = 1 if y > 0 else 0
    return u, bits


def write_dsf(path, rate, bits):
    data = np.packbits(bits, bitorder="little").tobytes()  # DSF: the first sample in the LSB
    blocks = (len(data) + BLOCK - 1) // BLOCK
    data = data.ljust(blocks * BLOCK, b"\0")
    fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 1, 1, rate, 1, len(bits), BLOCK, 0)
    chunk = struct.pack("<4sQ", b"data", 12 + len(data)) + data
    head = struct.pack("<4sQQQ", b"DSD ", 28, 28 + len(fmt) + len(chunk), 0)
    with open(path, "wb") as f:
        f.write(head + fmt + chunk)


def reference(rate, scratch, tone):
    """A reference file of the rate and the tone it carries, sampled where ffmpeg's output
    samples lie when the decoder has no delay."""
    seconds = 0.06
    _, bits = reference_bits(rate, seconds, tone)
    path = os.path.join(scratch, f"reference {rate}.dsf")
    write_dsf(path, rate, bits)
    decoded = rate // 8
    j = np.arange(int(0.01 * decoded), int((seconds - 0.01) * decoded))
    return path, j, 8.0 * j / rate


def main(manifest, scratch):
    jobs = [line.split() for line in open(manifest) if line.strip()]
    rates = sorted({int(job[4]) for job in jobs} | {int(job[2]) for job in jobs if int(job[2]) >= DSD64})
    references = {rate: reference(rate, scratch, float(jobs[0][7])) for rate in rates}
    paths = list(dict.fromkeys([references[r][0] for r in rates] + [j[1] for j in jobs] + [j[3] for j in jobs]))
    decoded = decode_all(paths, scratch)

    # The decoder's delay in DSD samples: its output sample j carries the stream at bit 8 j - delay.
    delays = {}
    for rate in rates:
        path, j, t = references[rate]
        tone = float(jobs[0][7])
        truth = phase(0.25 * np.sin(2 * np.pi * tone * t), t, tone)
        delays[rate] = delay_seconds(phase(decoded[path][j], t, tone), truth, tone) * rate
        print(f"decoder {rate} {delays[rate]:.4f}", flush=True)

    for job, source, source_rate, output, dsd_rate, start, stop, tone in jobs:
        source_rate, dsd_rate = int(source_rate), int(dsd_rate)
        start, stop, tone = float(start), float(stop), float(tone)
        j = np.arange(int(start * dsd_rate / 8), int(stop * dsd_rate / 8))
        if source_rate in delays:  # a DSD source, decoded by ffmpeg too
            i = np.arange(int(start * source_rate / 8), int(stop * source_rate / 8))
            source_phase = phase(decoded[source][i], (8.0 * i - delays[source_rate]) / source_rate, tone)
            source_rate /= 8  # the lag in samples of the decoded source
        else:
            i = np.arange(int(start * source_rate), int(stop * source_rate))
            source_phase = phase(decoded[source][i], i / source_rate, tone)
        output_phase = phase(decoded[output][j], (8.0 * j - delays[dsd_rate]) / dsd_rate, tone)
        print(f"{job} {delay_seconds(output_phase, source_phase, tone) * source_rate:.4f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
