"""Level, spurious tones and in-band SNR of a 1 kHz tone in many converter outputs at once.

Usage: converter_peer.py MANIFEST
Each manifest line: ID KIND PATH RATE SKIP COUNT
  KIND pcm:  PATH holds float32 samples (mono) at RATE; the segment is COUNT samples from SKIP.
  KIND bits: PATH holds packed 1-bit samples, the earliest in the most significant bit, read as
             +1 / -1; SKIP and COUNT count bits.
Prints one line per job: ID level_db spur_db snr_db
  level_db: the tone's amplitude in dB re 1.0 (pcm: least-squares fit; bits: the tone's bins of
            a Kaiser-windowed FFT, the brick-wall decoding of the bits).
  spur_db:  the largest sinusoid between 20 Hz and 20 kHz left after taking the fitted tone
            away, in dB re the tone (Kaiser beta 30 window, far below anything measured).
  snr_db:   the tone's power over the power of everything else between 20 Hz and 20 kHz
            (Kaiser beta 20 window, the tone's main lobe left out).
"""
import sys

import numpy as np

TONE = 1000.0
LOBE = 16  # bins either side of the tone, wider than the beta-20 window's main lobe


def segment(kind, path, skip, count):
    if kind == "pcm":
        x = np.fromfile(path, dtype="<f4").astype(np.float64)
        return x[skip:skip + count]
    bits = np.unpackbits(np.fromfile(path, dtype=np.uint8))[skip:skip + count]
    return bits.astype(np.float64) * 2.0 - 1.0


def snr_and_level(x, rate):
    n = len(x)
    w = np.kaiser(n, 20.0)
    power = np.abs(np.fft.rfft(x * w)) ** 2
    bin_hz = rate / n
    k = int(round(TONE / bin_hz))
    tone = power[k - LOBE:k + LOBE + 1].sum()
    first, last = int(np.ceil(20.0 / bin_hz)), int(20000.0 / bin_hz)
    band = power[first:last + 1].copy()
    band[k - LOBE - first:k + LOBE + 1 - first] = 0.0
    level = 20 * np.log10(np.sqrt(4.0 * tone / (n * np.sum(w ** 2))))
    return 10 * np.log10(tone / max(band.sum(), 1e-300)), level


def spur(x, rate):
    n = len(x)
    t = np.arange(n)
    c, s = np.cos(2 * np.pi * TONE / rate * t), np.sin(2 * np.pi * TONE / rate * t)
    coef, *_ = np.linalg.lstsq(np.stack([c, s], axis=1), x, rcond=None)
    a = float(np.hypot(*coef))
    w = np.kaiser(n, 30.0)
    spec = np.abs(np.fft.rfft((x - coef[0] * c - coef[1] * s) * w)) / (w.sum() / 2)
    bin_hz = rate / n
    band = spec[int(np.ceil(20.0 / bin_hz)):int(20000.0 / bin_hz) + 1]
    return 20 * np.log10(max(band.max(), 1e-30) / a), 20 * np.log10(a)


def main(manifest):
    with open(manifest) as f:
        for line in f:
            if not line.strip():
                continue
            job, kind, path, rate, skip, count = line.split()
            rate, skip, count = float(rate), int(skip), int(count)
            x = segment(kind, path, skip, count)
            snr, level = snr_and_level(x, rate)
            spur_db = float("nan")
            if kind == "pcm":
                spur_db, level = spur(x, rate)
            print(f"{job} {level:.4f} {spur_db:.2f} {snr:.2f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
