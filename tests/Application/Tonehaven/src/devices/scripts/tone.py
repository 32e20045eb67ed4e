"""Measures the one sine tone in a capture: its frequency (Hz) and peak level (dBFS).

Usage: tone.py CAPTURE.f32 RATE
The capture is raw little-endian float32 samples of one channel. Silence before and after the
tone is cut, and 0.1 s more at each end; the frequency is the peak of the spectrum refined by a
golden-section search of the correlation with a complex sine, the level the amplitude of the
least-squares sine at that frequency. Prints one JSON line.
"""
import json
import sys

import numpy as np


def correlation(x, t, f):
    return abs(np.dot(x, np.exp(-2j * np.pi * f * t)))


def main():
    x = np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64)
    rate = float(sys.argv[2])
    loud = np.nonzero(np.abs(x) > 1e-3)[0]
    if len(loud) == 0:
        print(json.dumps({"error": "no tone"}))
        return 1
    margin = int(0.1 * rate)
    x = x[loud[0] + margin: loud[-1] - margin]
    t = np.arange(len(x)) / rate
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), 8 * len(x)))
    f = np.argmax(spectrum) * rate / (8 * len(x))
    step = rate / len(x)
    lo, hi = f - step, f + step
    g = (np.sqrt(5) - 1) / 2
    for _ in range(80):
        a, b = hi - g * (hi - lo), lo + g * (hi - lo)
        if correlation(x, t, a) > correlation(x, t, b):
            hi = b
        else:
            lo = a
    f = (lo + hi) / 2
    basis = np.column_stack([np.sin(2 * np.pi * f * t), np.cos(2 * np.pi * f * t), np.ones_like(t)])
    coefficients = np.linalg.lstsq(basis, x, rcond=None)[0]
    amplitude = np.hypot(coefficients[0], coefficients[1])
    print(json.dumps({"freq": f, "dbfs": 20 * np.log10(amplitude), "seconds": len(x) / rate}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
