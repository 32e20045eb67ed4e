"""A numpy model of the mastering limiter, compared with the C++ output.

Usage: limiter_model.py IN OUT RATE THRESHOLD_DB CEILING_DB TRIM_DB RELEASE_MS
IN and OUT hold interleaved stereo float64. The model follows the limiter's formulas block by
block: trim, the block peak across channels in single precision, the maximum over the last
L + 1 peaks, the required gain 1 / max(m, T), the envelope with instant attack and release
coefficient r (single precision, sample by sample), the gain smoothed by the L + 1 Hann taps
and the clipped, ceiling-scaled output, delayed by one block. Prints max_difference (largest
absolute difference to OUT) and limited (the share of samples whose gain was below 1 / T).
"""
import sys
from array import array

import numpy as np


def level(db):
    db = float(np.float32(db))  # the limiter takes its settings as 32-bit floats
    return 10.0 ** (db / 20.0) if db > -100.0 else 0.0


def main(in_path, out_path, rate, threshold_db, ceiling_db, trim_db, release_ms):
    x = np.fromfile(in_path, dtype="<f8").reshape(-1, 2).T.copy()
    got = np.fromfile(out_path, dtype="<f8").reshape(-1, 2).T
    L = 470 if rate == 352800 else 512
    t = np.arange(L + 1)
    w = (1.0 - np.cos(2.0 * np.pi * (t + 1) / (L + 2))) / (L + 2)
    r = np.float32(0.1 ** (1000.0 / (rate * release_ms)))
    one_minus_r = np.float32(1.0) - r
    T = np.float32(max(np.float32(level(threshold_db)), np.float32(1e-5)))
    trim, ceiling = level(trim_db), level(ceiling_db)

    n = x.shape[1] // L * L
    out = np.zeros_like(x)
    peak_hist = np.zeros(2 * L + 1, dtype=np.float32)
    env_hist = np.zeros(2 * L + 1, dtype=np.float32)
    e = 0.0
    f32 = array("f", [0.0])
    r_, omr = float(r), float(one_minus_r)
    limited = 0
    tiny = 2.0 ** -126

    for start in range(0, n, L):
        block = x[:, start:start + L] * trim
        peak_hist[L + 1:] = np.max(np.abs(block), axis=0).astype(np.float32)
        windows = np.lib.stride_tricks.sliding_window_view(peak_hist, L + 1)[:L]
        m = windows.max(axis=1)
        h = (np.float32(1.0) / np.maximum(m, T)).astype(np.float32)
        limited += int(np.count_nonzero(h < np.float32(1.0) / T))
        peak_hist[:L + 1] = peak_hist[L:]
        envs = np.empty(L, dtype=np.float32)
        hl = h.tolist()
        for k in range(L):
            hk = hl[k]
            # Each single-precision product and the sum rounded as the limiter rounds them.
            f32[0] = r_ * e
            a = f32[0]
            f32[0] = omr * hk
            f32[0] = a + f32[0]
            s = f32[0]
            e = s if s < hk else hk
            if abs(e) < tiny:
                e = 0.0
            envs[k] = e
        env_hist[L + 1:] = envs
        g = np.lib.stride_tricks.sliding_window_view(env_hist.astype(np.float64), L + 1)[:L] @ w
        env_hist[:L + 1] = env_hist[L:]
        y = np.clip(block * g, -1.0, 1.0) * ceiling
        if start + L < x.shape[1]:
            end = min(start + 2 * L, x.shape[1])
            out[:, start + L:end] = y[:, :end - start - L]
    diff = np.max(np.abs(out[:, :n] - got[:, :n]))
    print(f"max_difference={diff:.3e}")
    print(f"limited={limited / n:.4f}")


if __name__ == "__main__":
    a = sys.argv
    main(a[1], a[2], int(a[3]), float(a[4]), float(a[5]), float(a[6]), float(a[7]))
