"""Frequency, level and THD+N of a sine tone in raw float32 recordings, many at once.

Usage: player_peer.py MANIFEST
Each manifest line: ID PATH RATE CHANNELS SKIP_SECONDS SECONDS (channel 0 is measured).
Prints one line per job: ID frequency_hz level_db thdn_db
  frequency_hz: a least-squares sine fit (Gauss-Newton on the frequency, from the peak of a
                Kaiser-windowed FFT).
  level_db:     the fitted amplitude in dB re 1.0.
  thdn_db:      the tone's power over the power of everything else between 20 Hz and 20 kHz
                (Kaiser beta 20 window, the tone's main lobe left out).
"""
import os
import sys

import numpy as np

# The in-band measure of the converter peer tests: tone power over everything else, 20 Hz-20 kHz.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "dsp", "OfflineConverter"))
from converter_output_check import channel0, snr  # noqa: E402


def fit(x, rate):
    n = len(x)
    window = np.kaiser(n, 20.0)
    spectrum = np.abs(np.fft.rfft(x * window, 8 * n))
    k = int(np.argmax(spectrum[1:])) + 1
    a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-300)
    f = (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / (8 * n)
    t = np.arange(n) / rate
    for _ in range(8):
        w = 2 * np.pi * f
        basis = np.stack([np.cos(w * t), np.sin(w * t), np.ones(n)], axis=1)
        coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
        deriv = t * (-coef[0] * np.sin(w * t) + coef[1] * np.cos(w * t)) * 2 * np.pi
        residual = x - basis @ coef
        f += float(np.dot(deriv, residual) / np.dot(deriv, deriv))
    w = 2 * np.pi * f
    basis = np.stack([np.cos(w * t), np.sin(w * t), np.ones(n)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return f, float(np.hypot(coef[0], coef[1]))


def main(manifest):
    for line in open(manifest):
        fields = line.split()
        if len(fields) != 6:
            continue
        job, path, rate, channels, skip, seconds = fields
        rate, channels = float(rate), int(channels)
        x = channel0(path, channels)
        start = int(float(skip) * rate)
        x = x[start:start + int(float(seconds) * rate)]
        f, amplitude = fit(x, rate)
        print(f"{job} {f:.6f} {20 * np.log10(amplitude):.5f} {snr(x, rate, f):.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
