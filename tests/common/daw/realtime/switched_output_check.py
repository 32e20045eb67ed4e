"""Measures a switched DSD output's decode beside the decode of the song it played.

Usage: switched_output_check.py SONG OUT RATE DELAY TONE JOBS
  SONG, OUT  interleaved stereo float32 decodings (ffmpeg) of the song and of the output.
  RATE       their sample rate; DELAY the output's lag behind the song in samples.
  JOBS       lines of: level NAME START END   the tone's level in the output over [START, END)
                                              seconds of output time, against the song's over
                                              the same stretch (both channels, dB)
                       same NAME START END    the output equals the song, lag taken off
                       step NAME START END    the largest sample step of the output there
Prints per job: NAME value [value]:
  level: the level in dB re the song's, per channel
  same:  the largest absolute difference
  step:  the largest step there over the largest step of the song's steady tone, per channel
"""
import sys

import numpy as np


def stereo(path):
    x = np.fromfile(path, dtype="<f4").astype(np.float64)
    return x[: len(x) // 2 * 2].reshape(-1, 2)


def amplitude(x, rate, tone):
    t = np.arange(len(x))
    basis = np.stack([np.cos(2 * np.pi * tone / rate * t), np.sin(2 * np.pi * tone / rate * t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return float(np.hypot(*coef))


def main(song_path, out_path, rate, delay, tone, jobs):
    rate, delay, tone = float(rate), int(delay), float(tone)
    song, out = stereo(song_path), stereo(out_path)
    # The song's own largest step, on its steady tone (its start and end left out).
    steady = song[int(0.1 * rate): len(song) - int(0.1 * rate)]
    own = np.max(np.abs(np.diff(steady, axis=0)), axis=0)
    for line in open(jobs):
        if not line.strip():
            continue
        kind, name, start, end = line.split()
        a, b = int(float(start) * rate), int(float(end) * rate)
        o = out[a:b]
        s = song[a - delay:b - delay]
        if kind == "level":
            values = [20 * np.log10(amplitude(o[:, c], rate, tone) / amplitude(s[:, c], rate, tone)) for c in (0, 1)]
            print(name, *(f"{v:.4f}" for v in values))
        elif kind == "same":
            print(name, f"{float(np.max(np.abs(o - s))):.9g}")
        elif kind == "step":
            steps = np.max(np.abs(np.diff(o, axis=0)), axis=0) / own
            print(name, *(f"{v:.4f}" for v in steps))


if __name__ == "__main__":
    main(*sys.argv[1:])
