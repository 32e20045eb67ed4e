"""Tone level, in-band SNR, clicks and alignment of converted tone files.

Usage: converter_output_check.py MANIFEST
Each manifest line: ID RAW RATE CHANNELS HEAD TAIL TONE REF
  RAW      interleaved float32 samples; channel 0 is measured.
  HEAD     samples at the start left out (the converter's fade-in), TAIL likewise at the end.
  TONE     the tone's frequency in Hz.
  REF      a raw float32 file of the same layout to cross-correlate with, or "-".
Prints one line per job: ID level_db snr_db click lag frames
  level_db  the tone's amplitude in dB re 1.0 (least-squares fit over the measured segment).
  snr_db    the tone's power over everything else between 20 Hz and 20 kHz (Kaiser beta 20).
  click     the largest sample of the residual (fitted tone taken away, band-limited to 20 kHz)
            over its rms, on the measured segment.
  lag       the lag (samples, within half the tone's period) at which the cross-correlation
            of the measured segment with the same stretch of REF peaks (0 without REF).
  frames    the frames in RAW.
"""
import sys

import numpy as np


def channel0(path, channels):
    x = np.fromfile(path, dtype="<f4").astype(np.float64)
    return x[: len(x) // channels * channels].reshape(-1, channels)[:, 0]


def fit(x, rate, tone):
    # Least squares over a cosine and a sine: the 2 x 2 normal equations, which is what a
    # general solver would do with millions of rows, only without copying them.
    phase = 2 * np.pi * tone / rate * np.arange(len(x))
    c, s = np.cos(phase), np.sin(phase)
    gram = np.array([[c @ c, c @ s], [c @ s, s @ s]])
    coef = np.linalg.solve(gram, np.array([c @ x, s @ x]))
    return coef[0] * c + coef[1] * s, float(np.hypot(*coef))


def fast_length(n):
    """The largest length <= n whose only prime factors are 2, 3 and 5: the FFT of a
    length with a large prime factor takes many times longer."""
    best, p2 = 1, 1
    while p2 <= n:
        p3 = p2
        while p3 <= n:
            p5 = p3
            while p5 <= n:
                best = max(best, p5)
                p5 *= 5
            p3 *= 3
        p2 *= 2
    return best


def snr(x, rate, tone):
    x = x[:fast_length(len(x))]
    n = len(x)
    w = np.kaiser(n, 20.0)
    power = np.abs(np.fft.rfft(x * w)) ** 2
    bin_hz = rate / n
    k = int(round(tone / bin_hz))
    lobe = 16
    t = power[k - lobe:k + lobe + 1].sum()
    first, last = int(np.ceil(20.0 / bin_hz)), int(20000.0 / bin_hz)
    band = power[first:last + 1].copy()
    band[k - lobe - first:k + lobe + 1 - first] = 0.0
    return 10 * np.log10(t / max(band.sum(), 1e-300))


def click(residual, rate):
    # A 20 kHz low-pass of finite length (Kaiser-windowed sinc), kept to the samples it sees
    # whole, so that nothing wraps around from one end of the segment to the other.
    half = 255
    k = np.arange(-half, half + 1)
    h = 2 * 20000.0 / rate * np.sinc(2 * 20000.0 / rate * k) * np.kaiser(2 * half + 1, 10.0)
    band = convolve_valid(residual, h)
    rms = np.sqrt(np.mean(band ** 2))
    return float(np.max(np.abs(band)) / max(rms, 1e-30))


def convolve_valid(x, h, size=1 << 16):
    """np.convolve(x, h, "valid") by overlap-save in blocks of `size`: one FFT of the whole
    segment (millions of samples at DSD rates) is many times slower."""
    m = len(h)
    if len(x) < m:
        return np.zeros(0)
    step = size - m + 1
    count = len(x) - m + 1
    blocks = -(-count // step)
    # The last block starts at (blocks - 1) * step and reads `size` samples.
    padded = np.zeros(blocks * step + m - 1)
    padded[:len(x)] = x
    frames = np.lib.stride_tricks.sliding_window_view(padded, size)[::step]
    out = np.fft.irfft(np.fft.rfft(frames, axis=1) * np.fft.rfft(h, size), size, axis=1)[:, m - 1:]
    return out.reshape(-1)[:count]


def lag(x, ref, reach):
    """The lag within +-reach samples at which the cross-correlation peaks. A tone's
    correlation repeats every period, so only lags within half a period tell anything."""
    n = min(len(x), len(ref))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    c = np.fft.irfft(np.fft.rfft(x[:n], size) * np.conj(np.fft.rfft(ref[:n], size)), size)
    lags = np.arange(-reach, reach + 1)
    return int(lags[np.argmax(c[lags % size])])


def main(manifest):
    with open(manifest) as f:
        for line in f:
            if not line.strip():
                continue
            job, raw, rate, channels, head, tail, tone, ref = line.split()
            rate, channels, head, tail, tone = float(rate), int(channels), int(head), int(tail), float(tone)
            x = channel0(raw, channels)
            seg = x[head:len(x) - tail]
            fitted, amplitude = fit(seg, rate, tone)
            # The measured segment against the same stretch of the reference: a converter's
            # fade-in at the start would otherwise pull a tone's correlation towards a
            # neighbouring period.
            reach = int(rate / tone / 2)
            lag_samples = lag(seg, channel0(ref, channels)[head:head + len(seg)], reach) if ref != "-" else 0
            print(f"{job} {20 * np.log10(amplitude):.4f} {snr(seg, rate, tone):.2f} "
                  f"{click(seg - fitted, rate):.2f} {lag_samples} {len(x)}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1])
