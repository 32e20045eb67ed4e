"""Checks rate converters' impulse responses against a numpy model of their design.

Usage: converter_response.py LIST
Each line of LIST is either
  PATH RATE UP DOWN TAPS CUTOFF LATENCY   (a float32 impulse response at RATE x UP / DOWN x DOWN,
                                           i.e. at the rate of the prototype low-pass)
or
  PATH sweep                              (a 20 Hz - 20 kHz sweep from 44.1 kHz at 352.8 kHz).
The model is the Kaiser-windowed sinc of the polyphase design: the whole window across the
L x taps prototype, the cutoff relative to the lower of the two rates, beta from the attenuation
(120 dB), unit gain at 0 Hz. Exits 1 on any failure.
"""
import sys

import numpy as np

ATTENUATION = 120.0
NFFT = 1 << 16


def model(rate, up, down, taps, cutoff):
    out_rate = rate * up // down
    n = (taps + 1) & ~1
    reach = up * (n // 2) - 1
    rollf = float(np.float32(min(2.0 * cutoff / min(rate, out_rate), 1.0)))
    beta = float(np.float32(0.1102 * ATTENUATION - 0.95874))
    fc = rollf * min(1.0, out_rate / rate)
    k = np.arange(-reach, reach + 1, dtype=np.float64)
    window = np.i0(beta * np.sqrt(np.maximum(0.0, 1.0 - (k / reach) ** 2))) / np.i0(beta)
    h = fc * np.sinc(fc * k / up) * window
    return h * (up / h.sum())


def freqz(h, n=NFFT):
    """The response on n / 2 + 1 frequencies from 0 to the Nyquist frequency."""
    return np.fft.rfft(h, n)


def check_response(path, rate, up, down, taps, cutoff, latency):
    ok = True
    measured = np.fromfile(path, dtype="<f4").astype(np.float64)
    taps_model = model(rate, up, down, taps, cutoff)
    proto_rate = rate * up
    f = np.fft.rfftfreq(NFFT, 1.0 / proto_rate)
    gain = 20 * np.log10(up)
    hm = 20 * np.log10(np.abs(freqz(measured)) + 1e-300) - gain
    hd = 20 * np.log10(np.abs(freqz(taps_model)) + 1e-300) - gain
    # Kaiser's estimate of the transition width for this length and attenuation.
    width = (ATTENUATION - 8.0) / (2.285 * (len(taps_model) - 1)) / (2 * np.pi) * proto_rate
    passband = f <= cutoff - width / 2
    stopband = f >= cutoff + width / 2
    # Where the images (up-sampling) or aliases (down-sampling) of the audio band fall: the
    # band's edge is 20 kHz or 45 % of the lower rate.
    low_rate = min(rate, rate * up // down)
    images = f >= low_rate - min(20000.0, 0.45 * low_rate)
    deviation = np.max(np.abs(hm[passband] - hd[passband]))
    ripple = np.max(np.abs(hm[passband]))
    stop = np.max(hm[stopband])
    stop_model = np.max(hd[stopband])
    image = np.max(hm[images])
    centre = int(np.argmax(np.abs(measured)))
    # The impulse (at input 0) leaves one input sample after the reported latency; for a
    # decimator the interleaving puts offset down - 1 first.
    expected_centre = (latency + 1) * up + (down - 1)
    name = path.rsplit("/", 1)[-1]
    print(f"{name}: {rate} Hz x{up}/{down}, {len(taps_model)} prototype taps, pass band to "
          f"{cutoff - width / 2:.0f} Hz: against the model {deviation:.5f} dB, ripple {ripple:.5f} dB; "
          f"stop band from {cutoff + width / 2:.0f} Hz: {stop:.2f} dB (model {stop_model:.2f}), "
          f"from {low_rate - min(20000.0, 0.45 * low_rate):.0f} Hz: {image:.1f} dB; centre {centre} (expected {expected_centre})")
    if not deviation <= 0.01:
        print(f"FAIL {name}: pass band differs from the model by {deviation} dB")
        ok = False
    # Kaiser's beta for 120 dB gives side lobes of 118.7-119.5 dB at the estimated band edge:
    # the measured stop band must be the design's own, and 120 dB where the images fall.
    if not (stop <= stop_model + 0.1 and stop <= -118.5):
        print(f"FAIL {name}: stop band reaches {stop} dB (the design {stop_model} dB)")
        ok = False
    if not image <= -ATTENUATION:
        print(f"FAIL {name}: images of the audio band reach {image} dB")
        ok = False
    if abs(measured.sum() - up) > 1e-3 * up:
        print(f"FAIL {name}: gain at 0 Hz {measured.sum()} instead of {up}")
        ok = False
    if centre != expected_centre:
        print(f"FAIL {name}: centre tap at {centre}, expected {expected_centre}")
        ok = False
    return ok


def check_sweep(path):
    x = np.fromfile(path, dtype="<f4").astype(np.float64)
    rate = 352800.0
    window = np.kaiser(len(x), 20.0)
    level = 20 * np.log10(2 * np.abs(np.fft.rfft(x * window)) / window.sum() + 1e-300)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    image = np.max(level[f >= 44100.0 - 20000.0])
    inband = np.max(level[(f >= 100.0) & (f <= 19000.0)])
    print(f"sweep: in band up to {inband:.1f} dBFS per bin, images up to {image:.1f} dBFS")
    if not image < -120.0:
        print(f"FAIL sweep: an image reaches {image} dBFS")
        return False
    if not inband > -80.0:
        print("FAIL sweep: no signal in band")
        return False
    return True


def main(list_path):
    ok = True
    for line in open(list_path):
        parts = line.split()
        if not parts:
            continue
        if parts[1] == "sweep":
            ok = check_sweep(parts[0]) and ok
        else:
            ok = check_response(parts[0], *map(int, parts[1:])) and ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main(sys.argv[1])
