"""Level and in-band SNR of a sine tone in raw float32 samples (mono).

Usage: tone_snr.py RAW RATE FREQUENCY SKIP_SECONDS
Prints level_db (the tone's amplitude in dB re 1.0) and snr_db: the tone's power over the
power of everything else between 20 Hz and 20 kHz, measured with a Kaiser-windowed FFT.
"""
import sys

import numpy as np


def main(path, rate, frequency, skip):
    x = np.fromfile(path, dtype="<f4").astype(np.float64)[int(skip * rate):]
    n = len(x)
    window = np.kaiser(n, 20.0)
    power = np.abs(np.fft.rfft(x * window)) ** 2
    bin_hz = rate / n
    tone_bin = int(round(frequency / bin_hz))
    lobe = 16  # wider than the window's main lobe (about 7 bins at beta 20)
    tone = power[tone_bin - lobe:tone_bin + lobe + 1].sum()
    band = power[int(np.ceil(20.0 / bin_hz)):int(20000.0 / bin_hz) + 1].copy()
    first = int(np.ceil(20.0 / bin_hz))
    band[tone_bin - lobe - first:tone_bin + lobe + 1 - first] = 0.0
    noise = band.sum()
    amplitude = np.sqrt(4.0 * tone / (n * np.sum(window ** 2)))
    print(f"level_db={20 * np.log10(amplitude):.4f}")
    print(f"snr_db={10 * np.log10(tone / noise):.2f}")


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))
