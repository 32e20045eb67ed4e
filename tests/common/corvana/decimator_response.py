"""Checks the DSD decimators to 44.1 kHz: their responses against a numpy model of the three
stages' taps, and the in-band noise of decimated DSD silence.

Usage: decimator_response.py LIST
Each line of LIST is either
  response PATH RATIO   (float32 impulse response at the DSD rate, 44100 x RATIO, including the
                         first stage's +6 dB)
or
  noise PATH NAME       (float32 PCM at 44.1 kHz, 1.0 = 0 dBFS).
Exits 1 on any failure.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from converter_response import model  # noqa: E402  the polyphase design's taps

PCM_RATE = 44100.0
# The stages of each 1fs decimator: (input rate, down, taps, cutoff), all at 120 dB.
STAGES = {
    64: [(2822400, 8, 73, 168000), (352800, 4, 57, 41000), (88200, 2, 193, 22050)],
    128: [(5644800, 8, 65, 333000), (705600, 8, 105, 39625), (88200, 2, 193, 22050)],
    256: [(11289600, 16, 137, 285000), (705600, 8, 105, 39625), (88200, 2, 193, 22050)],
}
STAGE1_GAIN = 10 ** (6.0 / 20)
# In-band noise floor of decimated silence at ratio 64 (20 Hz - 20 kHz, RMS re 1.0).
NOISE_LIMIT_DB = -120.0
NFFT = 1 << 20


def composite(ratio):
    h = np.array([1.0])
    step = 1
    for rate, down, taps, cutoff in STAGES[ratio]:
        stage = model(rate, 1, down, taps, cutoff)
        spread = np.zeros((len(stage) - 1) * step + 1)
        spread[::step] = stage
        h = np.convolve(h, spread)
        step *= down
    return h * STAGE1_GAIN


def db(x):
    return 20 * np.log10(np.abs(x) + 1e-300)


def check_response(path, ratio):
    ratio = int(ratio)
    rate = PCM_RATE * ratio
    measured = np.fromfile(path, dtype="<f4").astype(np.float64)
    f = np.fft.rfftfreq(NFFT, 1.0 / rate)
    hm = db(np.fft.rfft(measured, NFFT)) - db(STAGE1_GAIN)
    hd = db(np.fft.rfft(composite(ratio), NFFT)) - db(STAGE1_GAIN)
    passband = f <= 20000.0
    flat = np.max(np.abs(hm[passband]))
    deviation = np.max(np.abs(hm[passband] - hd[passband]))
    nyquist = np.interp(PCM_RATE / 2, f, hm)
    nyquist_model = np.interp(PCM_RATE / 2, f, hd)
    # Where the response has fallen below -100 dB for good.
    above = np.nonzero((hm > -100.0) & (f > 20000.0))[0]
    edge = f[above[-1] + 1] if len(above) else 20000.0
    beyond = np.max(hm[f >= 24000.0])
    beyond_model = np.max(hd[f >= 24000.0])
    print(f"ratio {ratio}: pass band to 20 kHz within {flat:.4f} dB (model {deviation:.5f} dB apart); "
          f"at 22050 Hz {nyquist:.2f} dB (model {nyquist_model:.2f}); below -100 dB from {edge:.0f} Hz; "
          f"from 24 kHz at most {beyond:.1f} dB (model {beyond_model:.1f})")
    ok = True
    if not flat <= 0.1:
        print(f"FAIL ratio {ratio}: pass band deviates {flat} dB")
        ok = False
    if not deviation <= 0.01:
        print(f"FAIL ratio {ratio}: differs from the model by {deviation} dB")
        ok = False
    if not abs(nyquist - nyquist_model) <= 0.1:
        print(f"FAIL ratio {ratio}: {nyquist} dB at 22050 Hz, the design {nyquist_model} dB")
        ok = False
    if not (beyond <= -100.0 and beyond <= beyond_model + 1.0):
        print(f"FAIL ratio {ratio}: {beyond} dB above 24 kHz")
        ok = False
    return ok


def check_noise(path, name):
    x = np.fromfile(path, dtype="<f4").astype(np.float64)
    x = x[int(0.05 * PCM_RATE):]  # past the filters' start
    w = np.kaiser(len(x), 20.0)
    spectrum = np.abs(np.fft.rfft(x * w)) ** 2
    f = np.fft.rfftfreq(len(x), 1.0 / PCM_RATE)
    band = (f >= 20.0) & (f <= 20000.0)
    power = 2.0 * spectrum[band].sum() / (len(x) * np.sum(w * w))
    level = 10 * np.log10(power + 1e-300)
    print(f"noise {name}: {level:.1f} dBFS RMS in 20 Hz - 20 kHz, DC {np.mean(x):.2e}")
    if not level < NOISE_LIMIT_DB:
        print(f"FAIL noise {name}: {level} dBFS")
        return False
    return True


def main(list_path):
    ok = True
    for line in open(list_path):
        parts = line.split()
        if not parts:
            continue
        if parts[0] == "response":
            ok = check_response(parts[1], parts[2]) and ok
        elif parts[0] == "noise":
            ok = check_noise(parts[1], parts[2]) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main(sys.argv[1])
