"""Measures the remastering chain's DSD output, decoded by ffmpeg, with numpy.

Usage:
  remastering_measure.py tone DSF... FREQ SKIP_S
      The level (dBFS of the decoded signal) and the frequency of the sine in each file (all
      decoded by one run of ffmpeg), from a Hann-windowed FFT of each channel after SKIP_S
      seconds: prints level_db_F_C and freq_F_C for file F and channel C.
  remastering_measure.py response ON OFF SKIP_S PRESET_BANDS
      The chain's equaliser response: the spectrum of ON (remastered) over that of OFF (the same
      sweep through the chain with remastering disabled) in 1/6-octave bands from 20 Hz to
      20 kHz, against the numpy model of the biquads listed in PRESET_BANDS (one band per line:
      "type shelving fs fc q gain", the equaliser model's band types) and a gain in dB on the
      first line ("gain G"). Prints max_deviation_db and bands.
  remastering_measure.py tail DSF TONE_END_S
      The level of the decoded signal below 20 kHz in 50 ms windows after the tone ends:
      prints the time (s after the tone's end) of the last window above -90 dBFS as tail_s.
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from equalizer_model import band  # noqa: E402


def decode(path):
    """ffmpeg's decoding: stereo float64 at an eighth of the DSD rate, and that rate."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate", "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    rate = int(probe.stdout.strip())
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "f64le", "-acodec", "pcm_f64le", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype="<f8").reshape(-1, 2).T, rate


def decode_all(paths):
    """decode() of every file in one run of ffmpeg, which starts slowly: the rates are the ones
    it reports for its inputs."""
    with tempfile.TemporaryDirectory() as folder:
        command = ["ffmpeg", "-nostdin", "-hide_banner", "-v", "info"]
        for path in paths:
            command += ["-i", path]
        outputs = [os.path.join(folder, "%d.f64" % i) for i in range(len(paths))]
        for i, output in enumerate(outputs):
            command += ["-map", "%d:a:0" % i, "-f", "f64le", "-acodec", "pcm_f64le", output]
        log = subprocess.run(command, capture_output=True, text=True, check=True).stderr
        rates = {}
        current = None
        for line in log.splitlines():
            opened = re.match(r"Input #(\d+),", line)
            if opened:
                current = int(opened.group(1))
            elif re.match(r"(Output #|Stream mapping:)", line):
                current = None
            elif current is not None and current not in rates:
                stream = re.search(r"Stream #\d+:\d+.*: Audio: .*?, (\d+) Hz", line)
                if stream:
                    rates[current] = int(stream.group(1))
        if len(rates) != len(paths):
            raise SystemExit("ffmpeg reported %d rates for %d files:\n%s" % (len(rates), len(paths), log))
        return [(np.fromfile(output, dtype="<f8").reshape(-1, 2).T, rates[i]) for i, output in enumerate(outputs)]


def tone(index, decoded, freq, skip):
    x, rate = decoded
    x = x[:, int(skip * rate):]
    n = len(x[0])
    w = np.hanning(n)
    for ch in range(2):
        spec = np.fft.rfft(x[ch] * w)
        mag = np.abs(spec)
        lo, hi = int((freq * 0.5) * n / rate), int((freq * 1.5) * n / rate)
        k = lo + int(np.argmax(mag[lo:hi]))
        # Quadratic interpolation of the log magnitude around the peak bin, refined by the phase
        # the tone advances between the two halves of the signal.
        a, b, c = np.log(mag[k - 1]), np.log(mag[k]), np.log(mag[k + 1])
        coarse = (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / n
        m = n // 2
        t = np.arange(m) / rate
        probe = np.hanning(m) * np.exp(-2j * np.pi * coarse * t)
        x1, x2 = np.dot(x[ch][:m], probe), np.dot(x[ch][m:2 * m], probe)
        T = m / rate  # the second half starts T later: the tone has turned by 2 pi f T
        f = coarse + np.angle(x2 / x1 * np.exp(-2j * np.pi * coarse * T)) / (2 * np.pi * T)
        # Peak amplitude from the power of the main lobe: for a x cos, the positive half of the
        # spectrum holds N a^2 / 4 x sum(w^2).
        power = np.sum(mag[k - 4:k + 5] ** 2)
        amp = np.sqrt(4.0 * power / (n * np.sum(w ** 2)))
        print("level_db_%d_%d=%.4f" % (index, ch, 20 * np.log10(amp)))
        print("freq_%d_%d=%.5f" % (index, ch, f))


def response(on_path, off_path, skip, bands_path):
    on, rate = decode(on_path)
    off, rate2 = decode(off_path)
    assert rate == rate2
    s = int(skip * rate)
    n = min(len(on[0]), len(off[0])) - s
    gain = 0.0
    biquads = []
    for line in open(bands_path):
        f = line.split()
        if not f:
            continue
        if f[0] == "gain":
            gain = float(f[1])
            continue
        biquads.append(band(int(f[0]), int(f[1]), float(f[2]), float(f[3]), float(f[4]), float(f[5])))
        fs = float(f[2])
    worst = 0.0
    count = 0
    for ch in range(2):
        A = np.abs(np.fft.rfft(on[ch][s:s + n])) ** 2
        B = np.abs(np.fft.rfft(off[ch][s:s + n])) ** 2
        freqs = np.fft.rfftfreq(n, 1.0 / rate)
        # The model's power response at every bin; a band's expected ratio is its average
        # weighted by the bypassed signal's power there, as for the measured ratio.
        z = np.exp(-1j * 2 * np.pi * freqs / fs)
        h = np.ones(len(freqs), dtype=complex)
        for c in biquads:
            h *= (c[0] + c[1] * z + c[2] * z * z) / (1 - c[3] * z - c[4] * z * z)
        H2 = np.abs(h) ** 2 * 10.0 ** (gain / 10.0)
        edges = 20.0 * 2.0 ** (np.arange(0, 61) / 6.0)
        for lo, hi in zip(edges[:-1], edges[1:]):
            if hi > 20000.0 * 2.0 ** (1.0 / 12.0):
                break
            sel = (freqs >= lo) & (freqs < hi)
            if not np.any(sel) or np.sum(B[sel]) <= 0:
                continue
            measured = 10 * np.log10(np.sum(A[sel]) / np.sum(B[sel]))
            model = 10 * np.log10(np.sum(H2[sel] * B[sel]) / np.sum(B[sel]))
            worst = max(worst, abs(measured - model))
            count += 1
    print("bands=%d" % count)
    print("max_deviation_db=%.4f" % worst)


def tail(path, tone_end):
    x, rate = decode(path)
    # Below 20 kHz only: the modulator's noise lies above it.
    spec = np.fft.rfft(x, axis=1)
    spec[:, np.fft.rfftfreq(len(x[0]), 1.0 / rate) > 20000.0] = 0
    y = np.fft.irfft(spec, n=len(x[0]), axis=1)
    win = int(0.05 * rate)
    start = int(tone_end * rate)
    last = -1.0
    for i in range(start, len(y[0]) - win, win):
        rms = np.sqrt(np.mean(y[:, i:i + win] ** 2))
        if rms > 0 and 20 * np.log10(rms) > -90.0:
            last = (i + win - start) / rate
    print("tail_s=%.3f" % last)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "tone":
        for i, decoded in enumerate(decode_all(sys.argv[2:-2])):
            tone(i, decoded, float(sys.argv[-2]), float(sys.argv[-1]))
    elif mode == "response":
        response(sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5])
    else:
        tail(sys.argv[2], float(sys.argv[3]))
