"""Spectrum of the error a word-length process added to a signal.

Arguments: the input as raw little-endian float32, the output as ffmpeg decoded it (raw
little-endian left-justified int32), channels, sample rate, output bits, and the noise-shaping
coefficients c1,c2,... ("" for none). Both files are interleaved.

For each third-octave band from 1 kHz to 20 kHz (and each channel) it prints the band's error
power against the power of white noise of a quarter output step squared (triangular dither of
+-1 step plus rounding) shaped by |1 + sum c_k z^-k|^2, in dB, as "band_<channel>_<Hz>=<dB>".
"""
import sys

import numpy as np


def main(input_path, output_path, channels, rate, bits, coeffs):
    channels, rate, bits = int(channels), int(rate), int(bits)
    c = [float(v) for v in coeffs.split(",") if v]
    inp = np.fromfile(input_path, "<f4").astype(np.float64)
    out = np.fromfile(output_path, "<i4").astype(np.float64) / 2.0**31
    print("frames_in=%d" % (len(inp) // channels))
    print("frames_out=%d" % (len(out) // channels))
    n = min(len(inp), len(out)) // channels
    err = (out[: n * channels] - inp[: n * channels]).reshape(n, channels)

    step = 2.0 ** (1 - bits)
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    z = np.exp(-2j * np.pi * freqs / rate)
    h = np.ones_like(z)
    for k, ck in enumerate(c):
        h += ck * z ** (k + 1)
    expected = step * step / 4.0 * np.abs(h) ** 2

    window = np.hanning(n)
    norm = np.sum(window * window)
    centres = [1000.0 * 2.0 ** (m / 3.0) for m in range(14)]  # 1 kHz .. 20 kHz
    for ch in range(channels):
        power = np.abs(np.fft.rfft(err[:, ch] * window)) ** 2 / norm
        print("error_rms_steps_%d=%.4f" % (ch, np.sqrt(np.mean(err[:, ch] ** 2)) / step))
        for fc in centres:
            lo, hi = fc * 2.0 ** (-1.0 / 6.0), min(fc * 2.0 ** (1.0 / 6.0), rate / 2.0)
            sel = (freqs >= lo) & (freqs < hi)
            if lo >= hi or not sel.any():
                continue
            dev = 10.0 * np.log10(np.mean(power[sel]) / np.mean(expected[sel]))
            print("band_%d_%d=%.3f" % (ch, round(fc), dev))


if __name__ == "__main__":
    main(*sys.argv[1:7])
