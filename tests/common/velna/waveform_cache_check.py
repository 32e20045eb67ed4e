# Reads waveform caches with struct and checks them against an independent model.
#   header CACHE                        -> prints the header's fields
#   filter COEFFS.f32                   -> checks the detector's 192 half-taps and prints
#                                          the response of the whole 384-tap filter
#   model DFF CACHE COEFFS.f32          -> the detector over the DSDIFF's bytes, as the cache
#                                          must hold it; prints mismatches and the steady peak
#   peak RAW.f32 RATE                   -> the peak of ffmpeg's decoding (steady middle part)
import struct
import sys

import numpy as np


def read_cache(path):
    b = open(path, 'rb').read()
    magic = b[:4]
    spp, total, finished, points, channels, rate = struct.unpack_from('<IqqiiI', b, 4)
    zeros = b[36:52]
    body = np.frombuffer(b[52:52 + 4 * points * channels], dtype='<i2').reshape(-1, 2)
    return dict(magic=magic, spp=spp, total=total, finished=finished, points=points,
                channels=channels, rate=rate, zeros=zeros, size=len(b), body=body)


def cmd_header(path):
    h = read_cache(path)
    print(h['magic'].decode('latin-1'), h['spp'], h['total'], h['finished'], h['points'],
          h['channels'], h['rate'], int(h['zeros'] == b'\0' * 16), h['size'])
    for lo, hi in h['body'][:4]:
        print(lo, hi)


def cmd_filter(path):
    half = np.fromfile(path, dtype='<f4').astype(np.float64)
    full = np.concatenate([half, half[::-1]])
    n = 1 << 20
    mag = np.abs(np.fft.rfft(full, n))
    f = np.arange(len(mag)) * 2822400.0 / n
    db = 20 * np.log10(np.maximum(mag / mag[0], 1e-30))
    band = db[f <= 20000]
    minus3 = f[np.argmin(np.abs(db[(f > 20000) & (f < 40000)] + 3)) + np.count_nonzero(f <= 20000)]
    print(len(half), full.sum(), band.min(), band.max(), minus3,
          np.interp(30000.0, f, db), db[f >= 40000].max())


def dff_bytes(path):
    b = open(path, 'rb').read()
    at = 16
    while at + 12 <= len(b):
        cid = b[at:at + 4]
        size = struct.unpack_from('>Q', b, at + 4)[0]
        if cid == b'DSD ':
            return np.frombuffer(b[at + 12:at + 12 + size], dtype=np.uint8)
        at += 12 + size + (size & 1)
    raise SystemExit('no sound chunk')


def detector_points(data, coeffs, bytes_per_point):
    # Running sum over the 8 bytes that end 20 bytes before the newest; bytes before the first
    # count as silence. Each point searches its own bytes; the first extreme wins.
    bits = np.unpackbits(np.arange(256, dtype=np.uint8)[:, None], axis=1).astype(np.int64)
    bitsum = (2 * bits - 1).sum(axis=1)
    s = bitsum[data]
    pad = np.concatenate([np.zeros(28, dtype=np.int64), s])
    c = np.concatenate([[0], np.cumsum(pad)])
    p = np.arange(len(data))
    running = c[p + 28 - 20 + 1] - c[p + 28 - 28 + 1]  # bytes p-27 .. p-20
    npoints = len(data) // bytes_per_point
    r = running[:npoints * bytes_per_point].reshape(npoints, bytes_per_point)
    base = np.arange(npoints) * bytes_per_point
    maxpos = base + r.argmax(axis=1)
    minpos = base + r.argmin(axis=1)
    padded = np.concatenate([np.full(47, 0x96, dtype=np.uint8), data])
    samples = (2.0 * np.unpackbits(np.arange(256, dtype=np.uint8)[:, None], axis=1) - 1).astype(np.float32)

    def convolute(pos):
        window = np.stack([padded[q:q + 48] for q in pos])  # bytes pos-47 .. pos
        x = samples[window].reshape(len(pos), 384)
        acc = np.zeros(len(pos), dtype=np.float32)
        for i in range(192):
            acc = np.float32(acc + coeffs[i] * np.float32(x[:, i] + x[:, 383 - i]))
        return acc
    return convolute(maxpos), convolute(minpos)


def quantise(v):
    q = np.trunc(np.float32(np.float32(v) * np.float32(32767.0) + np.float32(0.5)).astype(np.float64))
    return np.clip(q, -32768, 32767).astype(np.int64)


def cmd_model(dff, cache, coeff_path):
    coeffs = np.fromfile(coeff_path, dtype='<f4')
    h = read_cache(cache)
    data = dff_bytes(dff)
    hi, lo = detector_points(data, coeffs, h['spp'] // 8)
    qhi = quantise(np.float32(hi * np.float32(0.5)))
    qlo = quantise(np.float32(lo * np.float32(0.5)))
    same = qhi == qlo
    qlo = np.where(same & (qlo == -32768), -32768, np.where(same, qlo - 1, qlo))
    qhi = np.where(same & (qhi == -32768), -32767, qhi)
    model = np.stack([qlo, qhi], axis=1)
    n = min(len(model), h['points'])
    mismatches = int(np.count_nonzero(model[:n] != h['body'][:n]))
    mid = slice(n // 4, 3 * n // 4)
    steady = h['body'][mid].astype(np.float64)
    peak = max(steady[:, 1].max(), -steady[:, 0].min()) / 32767.0  # the cache's own scale
    print(h['points'], len(model), mismatches, 20 * np.log10(peak))


def cmd_peak(raw, rate):
    # ffmpeg's decoding keeps the modulator's noise above the audio band; the cache's detector
    # removes it, so the decoding is cut to the band below 30 kHz before its peak is taken.
    x = np.fromfile(raw, dtype='<f4').astype(np.float64)
    spectrum = np.fft.rfft(x)
    spectrum[np.fft.rfftfreq(len(x), 1.0 / float(rate)) > 30000.0] = 0
    y = np.fft.irfft(spectrum, len(x))
    mid = y[len(y) // 4: 3 * len(y) // 4]
    print(20 * np.log10(np.abs(mid).max()))


if __name__ == '__main__':
    {'header': cmd_header, 'filter': cmd_filter, 'model': cmd_model, 'peak': cmd_peak}[sys.argv[1]](*sys.argv[2:])
