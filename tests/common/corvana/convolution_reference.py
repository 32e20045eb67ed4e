"""Direct convolution of a mono signal with an impulse response of one or more channels by
numpy's FFT in float64, against a convolver's output. Prints the worst relative RMS error over
the channels (error RMS / reference RMS over the output's length).

usage: convolution_reference.py x.f32 h.f32 y.f32 channels delay
x: the input; h: channels x L samples, channel after channel; y: channels x N output samples;
delay: samples by which y lags the convolution.
"""
import sys

import numpy as np


def main():
    x = np.fromfile(sys.argv[1], dtype='<f4').astype(np.float64)
    channels = int(sys.argv[4])
    delay = int(sys.argv[5])
    h = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64).reshape(channels, -1)
    y = np.fromfile(sys.argv[3], dtype='<f4').astype(np.float64).reshape(channels, -1)
    n_out = y.shape[1]
    size = 1
    while size < len(x) + h.shape[1]:
        size *= 2
    worst = 0.0
    fx = np.fft.rfft(x, size)
    for c in range(channels):
        full = np.fft.irfft(fx * np.fft.rfft(h[c], size), size)
        ref = np.concatenate([np.zeros(delay), full])[:n_out]
        err = np.sqrt(np.mean((y[c] - ref) ** 2)) / np.sqrt(np.mean(ref ** 2))
        worst = max(worst, err)
    print(f'relative_rms={worst:.3e}')


if __name__ == '__main__':
    main()
