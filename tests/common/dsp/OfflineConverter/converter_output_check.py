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
    t = np.arange(len(x))
    basis = np.stack([np.cos(2 * np.pi * tone / rate * t), np.sin(2 * np.pi * tone / rate * t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return basis @ coef, float(np.hypot(*coef))


def snr(x, rate, tone):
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
    size = 1 << int(np.ceil(np.log2(len(residual) + len(h))))
    band = np.fft.irfft(np.fft.rfft(residual, size) * np.fft.rfft(h, size), size)[len(h) - 1:len(residual)]
    rms = np.sqrt(np.mean(band ** 2))
    return float(np.max(np.abs(band)) / max(rms, 1e-30))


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
