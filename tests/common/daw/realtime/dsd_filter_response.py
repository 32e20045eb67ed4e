"""The frequency at which a filter is 6 dB down, from its input and output.

Usage: dsd_filter_response.py INPUT OUTPUT RATE
  INPUT, OUTPUT  raw float32 samples of one channel, the same length.
Prints the first frequency (Hz, interpolated between bins) above which the magnitude of the
transfer function, estimated from averaged cross- and auto-spectra (Hann windows of 16384
samples, half overlapping), stays below half its low-frequency value.
"""
import sys

import numpy as np


def main(inp, out, rate):
    x = np.fromfile(inp, dtype="<f4").astype(np.float64)
    y = np.fromfile(out, dtype="<f4").astype(np.float64)
    n = 16384
    w = np.hanning(n)
    sxy = np.zeros(n // 2 + 1, dtype=complex)
    sxx = np.zeros(n // 2 + 1)
    for start in range(0, min(len(x), len(y)) - n + 1, n // 2):
        fx = np.fft.rfft(x[start:start + n] * w)
        fy = np.fft.rfft(y[start:start + n] * w)
        sxy += fy * np.conj(fx)
        sxx += np.abs(fx) ** 2
    h = np.abs(sxy) / sxx
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    ref = np.mean(h[1:int(5000 / (rate / n)) + 1])
    below = np.nonzero(h < ref / 2)[0]
    k = int(below[0])
    # Linear interpolation between the last bin above and the first below.
    f = freqs[k - 1] + (h[k - 1] - ref / 2) / (h[k - 1] - h[k]) * (freqs[k] - freqs[k - 1])
    print(f"{f:.1f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]))
