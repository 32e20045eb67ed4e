"""Level, frequency and in-band SNR of a sine tone in a WAV file (first channel).

Usage: tone_measure.py WAV FREQUENCY SKIP_SECONDS
Prints rate, level_db (the tone's amplitude in dB re 1.0), frequency_hz (the peak of a
Kaiser-windowed FFT, refined by a parabola through the log magnitudes) and snr_db: the tone's
power over the power of everything else between 20 Hz and 20 kHz.
"""
import struct
import sys

import numpy as np


def read_wav(path):
    data = open(path, "rb").read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("not a WAV file")
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            samples = body
        at += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 0xFFFE:
        tag = struct.unpack("<H", data[data.find(b"fmt ") + 8 + 24:][:2])[0]
    if tag != 3 or bits != 32:
        raise SystemExit(f"expected 32-bit float samples, got format {tag} with {bits} bits")
    x = np.frombuffer(samples[:len(samples) // 4 * 4], dtype="<f4").astype(np.float64)
    return rate, x.reshape(-1, channels)[:, 0]


def main(path, frequency, skip):
    rate, x = read_wav(path)
    x = x[int(skip * rate):]
    n = len(x) - len(x) % int(rate / 100)  # whole 10 ms periods
    x = x[:n]
    window = np.kaiser(n, 20.0)
    spectrum = np.fft.rfft(x * window)
    power = np.abs(spectrum) ** 2
    bin_hz = rate / n
    tone_bin = int(np.argmax(power[1:])) + 1
    a, b, c = np.log(power[tone_bin - 1:tone_bin + 2])
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    lobe = 16
    tone = power[tone_bin - lobe:tone_bin + lobe + 1].sum()
    first, last = int(np.ceil(20.0 / bin_hz)), int(20000.0 / bin_hz)
    band = power[first:last + 1].copy()
    band[tone_bin - lobe - first:tone_bin + lobe + 1 - first] = 0.0
    amplitude = np.sqrt(4.0 * tone / (n * np.sum(window ** 2)))
    print(f"rate={rate}")
    print(f"level_db={20 * np.log10(amplitude):.4f}")
    print(f"frequency_hz={(tone_bin + offset) * bin_hz:.5f}")
    print(f"snr_db={10 * np.log10(tone / band.sum()):.2f}")


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]), float(sys.argv[3]))
