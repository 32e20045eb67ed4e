"""A numpy model of the remastering equalisers' biquads, compared with the C++ results.

Usage:
  equalizer_model.py coeffs CASES
      CASES: one band per line, "type shelving fs fc q gain c0 c1 c2 c3 c4" (c3, c4 the
      feedback terms with the opposite sign, -a1 and -a2). The model computes each band from
      the band formulas (peaking with the w / 2Q limit of 0.475 pi, first-order shelves, the
      second-order cuts at Q = 1 / sqrt(2) while the gain is negative, RIAA 3180/318/75 us at
      unity DC gain, the 7950 us DC cut) and prints the largest coefficient difference and
      the largest difference of the responses |H(e^jw)| in dB at 64 frequencies.
  equalizer_model.py cascade IN OUT BIQUADS
      IN and OUT hold interleaved stereo float64; BIQUADS one biquad per line, "b0 b1 b2 a1 a2"
      (a1, a2 subtracted), first first. Runs the cascade over each channel of IN with an
      lfilter of its own (transposed direct form II, like scipy.signal.lfilter, with
      s1 = b1 x + s2 - a1 y) and prints the largest absolute difference to OUT.
"""
import sys

import numpy as np


def band(t, shelving, fs, fc, q, gain):
    A = 10.0 ** (gain / 20.0)
    w = 2.0 * np.pi * fc / fs
    flat = [1.0, 0.0, 0.0, 0.0, 0.0]
    if t == 1:  # first-order shelf
        if gain == 0.0:
            return flat
        k = np.tan(w / 2.0) if shelving == 0 else np.tan((np.pi - w) / 2.0)
        if A >= 1.0:
            u, v, p = (1 + A * k) / (1 + k), (1 - A * k) / (1 + k), (1 - k) / (1 + k)
        else:
            D = 1 + k / A
            u, v, p = (1 + k) / D, (1 - k) / D, (1 - k / A) / D
        return [u, -v, 0.0, p, 0.0] if shelving == 0 else [u, v, 0.0, -p, 0.0]
    if t in (2, 3):  # second-order cuts, only while the gain is negative
        if gain >= 0.0:
            return flat
        alpha = np.sin(w) / np.sqrt(2.0)
        D = 1 + alpha
        c = np.cos(w)
        if t == 2:
            return [(1 + c) / (2 * D), -(1 + c) / D, (1 + c) / (2 * D), 2 * c / D, (alpha - 1) / D]
        return [(1 - c) / (2 * D), (1 - c) / D, (1 - c) / (2 * D), 2 * c / D, (alpha - 1) / D]
    if t == 4:  # RIAA playback, unity gain at DC
        x1 = 1.0 / (3180e-6 * fs)
        x3 = 1.0 / (75e-6 * fs)
        K = x1 * x3
        p1, p2 = 1 - x3, 1 - x1
        return [K * 318e-6 * fs, K * (1 - 318e-6 * fs), 0.0, p1 + p2, -p1 * p2]
    if t == 5:  # DC cut of the phono equaliser, 7950 us
        return [1.0, -1.0, 0.0, 1.0 - 1.0 / (7950e-6 * fs), 0.0]
    # peaking
    if gain == 0.0:
        return flat
    k = np.tan(min(w / (2.0 * q), 0.475 * np.pi))
    c = np.cos(w)
    if A >= 1.0:
        D = 1 + k
        return [(1 + A * k) / D, -2 * c / D, (1 - A * k) / D, 2 * c / D, (k - 1) / D]
    D = 1 + k / A
    return [(1 + k) / D, -2 * c / D, (1 - k) / D, 2 * c / D, (k / A - 1) / D]


def response_db(c, fs, freqs):
    z = np.exp(-1j * 2 * np.pi * freqs / fs)
    h = (c[0] + c[1] * z + c[2] * z * z) / (1 - c[3] * z - c[4] * z * z)
    return 20 * np.log10(np.abs(h))


def coeffs(path):
    worst_c = worst_db = 0.0
    cases = 0
    for line in open(path):
        f = line.split()
        if not f:
            continue
        t, shelving = int(f[0]), int(f[1])
        fs, fc, q, gain = map(float, f[2:6])
        got = np.array(list(map(float, f[6:11])))
        want = np.array(band(t, shelving, fs, fc, q, gain))
        diff = np.max(np.abs(got - want))
        freqs = np.geomspace(10.0, 0.45 * fs, 64)
        ddb = np.max(np.abs(response_db(got, fs, freqs) - response_db(want, fs, freqs)))
        if diff > 1e-12 or ddb > 0.001:
            print("mismatch: %s want %s" % (line.strip(), " ".join("%.17g" % v for v in want)))
        worst_c, worst_db = max(worst_c, diff), max(worst_db, ddb)
        cases += 1
    print("cases=%d" % cases)
    print("max_coeff_difference=%.3g" % worst_c)
    print("max_response_difference_db=%.3g" % worst_db)


def lfilter(b, a, x):
    b0, b1, b2 = b
    a1, a2 = a
    s1 = s2 = 0.0
    out = [0.0] * len(x)
    for i, v in enumerate(x):
        y = b0 * v + s1
        s1 = b1 * v + s2 - a1 * y
        s2 = b2 * v - a2 * y
        out[i] = y
    return out


def cascade(in_path, out_path, biquad_path):
    x = np.fromfile(in_path, dtype="<f8").reshape(-1, 2).T
    got = np.fromfile(out_path, dtype="<f8").reshape(-1, 2).T
    biquads = [list(map(float, l.split())) for l in open(biquad_path) if l.strip()]
    worst = 0.0
    for ch in range(2):
        y = x[ch].tolist()
        for b0, b1, b2, a1, a2 in biquads:
            y = lfilter((b0, b1, b2), (a1, a2), y)
        worst = max(worst, float(np.max(np.abs(np.array(y) - got[ch]))))
    print("biquads=%d" % len(biquads))
    print("max_difference=%.3g" % worst)


if __name__ == "__main__":
    if sys.argv[1] == "coeffs":
        coeffs(sys.argv[2])
    else:
        cascade(sys.argv[2], sys.argv[3], sys.argv[4])
