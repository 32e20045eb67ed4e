"""The plug-in's render output as a DSD player hears it: the device ring's bytes (interleaved
32-bit DSD words of two channels, as the kernel sends them) wrapped as a DSF file, decoded by
ffmpeg and measured with numpy. The tone must come out at the expected level, with its phase
running on without a jump (a lost or repeated block moves it).

Usage: plugin_render_measure.py RAW DSD_RATE FREQ EXPECTED_DB SKIP_S
Prints level_db_C and max_phase_jump_rad; exits 1 when a check fails.
"""
import math
import os
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Application", "libTonecraft"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "common", "corvana"))
from libtonecraft_hosts import write_dsf  # noqa: E402
from remastering_measure import decode  # noqa: E402


def fit(x, freq, rate, start):
    """Amplitude and phase of the sine at freq in x, time counted from sample `start`."""
    t = (np.arange(len(x)) + start) / rate
    basis = np.stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t)], axis=1)
    (a, b), *_ = np.linalg.lstsq(basis, x, rcond=None)
    return math.hypot(a, b), math.atan2(b, a)


def main():
    raw_path, dsd_rate, freq, expected, skip = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), \
        float(sys.argv[4]), float(sys.argv[5])
    raw = open(raw_path, "rb").read()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        dsf = os.path.join(tmp, "render.dsf")
        write_dsf(dsf, raw, dsd_rate)
        x, rate = decode(dsf)
    first = int(skip * rate)
    end = x.shape[1] - int(0.02 * rate)  # the decoder's tail
    window = rate // 100
    for ch in range(2):
        y = x[ch, first:end]
        amplitude, phase = fit(y, freq, rate, first)
        level = 20 * math.log10(amplitude / math.sqrt(1.0)) if amplitude > 0 else -200.0
        jumps = 0.0
        for w in range(first, end - window, window):
            _, p = fit(x[ch, w:w + window], freq, rate, w)
            jumps = max(jumps, abs((p - phase + math.pi) % (2 * math.pi) - math.pi))
        print("level_db_%d=%.3f max_phase_jump_rad_%d=%.4f" % (ch, level, ch, jumps))
        if abs(level - expected) > 0.2:
            print("FAIL: channel %d level %.3f dB, expected %.3f dB" % (ch, level, expected))
            ok = False
        if jumps > 0.05:
            print("FAIL: channel %d phase jumps by %.4f rad (a gap or a repeat)" % (ch, jumps))
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
