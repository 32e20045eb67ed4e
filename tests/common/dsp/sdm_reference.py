"""The fifth-order modulator's recursion written out plainly in single precision, as an
outside reference for the engine's bit streams.

Usage: sdm_reference.py INPUT OUTPUT CHANNELS
INPUT holds blocks, each an int32 sample count n followed by n float32 samples of every
channel (channel 0 first). OUTPUT receives, per block, the packed bytes of every channel
(channel 0 first).
"""
import struct
import sys

import numpy as np

f32 = np.float32
A1, A2, A3, A4, G = f32(0.0625), f32(0.125), f32(0.25), f32(0.5), f32(-0.00390625)
LIMITS = [f32(16), f32(8), f32(4), f32(4), f32(4)]
D1, D2 = f32(1.2 * 2.0 ** -34), f32(2.0 ** -34)


def clip(v, limit):
    return min(max(v, -limit), limit)


def main(src, dst, channels):
    data = open(src, "rb").read()
    x = [[f32(0)] * 5 for _ in range(channels)]
    y = [f32(0)] * channels
    delay = [[f32(0)] * 8 for _ in range(channels)]
    index = 7
    gen = 22222
    started = False
    out = bytearray()
    at = 0
    while at < len(data):
        (n,) = struct.unpack_from("<i", data, at)
        at += 4
        block = np.frombuffer(data, dtype="<f4", count=n * channels, offset=at).reshape(channels, n)
        at += 4 * n * channels
        if not started:
            if not np.any(block != 0):
                # Whole bytes of the silence pattern; the rest (silence) stays held.
                total = (7 - index) + n
                out += bytes([0x96]) * (total // 8 * channels)
                index = 7 - total % 8
                continue
            started = True
        m = float(np.max(np.abs(block)))
        amp = D1 if m < float(f32(0.0078)) else (D2 if m < float(f32(0.036)) else f32(0))
        start = index
        for c in range(channels):
            index = start
            for j in range(n):
                row = index & 7
                delay[c][row] = f32(block[c, j])
                index = (index - 1) & 7
                if row != 0:
                    continue
                byte = 0
                for r in range(7, -1, -1):
                    u = delay[c][r]
                    gen = (gen * 196314165 + 907633515) & 0xFFFFFFFF
                    d = f32(gen - (1 << 32) if gen >= (1 << 31) else gen) * amp
                    x1, x2, x3, x4, x5 = x[c]
                    x5n = x5 + A4 * x4 - y[c]
                    bit = 1 if x5n + d >= 0 else 0
                    yn = f32(1) if bit else f32(-1)
                    x4n = x4 + A3 * x3 + G * x5 - yn
                    x3n = x3 + A2 * x2 - yn
                    x2n = x2 + A1 * x1 + G * x3 - yn
                    x1n = x1 + u - yn
                    x[c] = [clip(v, lim) for v, lim in zip((x1n, x2n, x3n, x4n, x5n), LIMITS)]
                    y[c] = yn
                    byte = (byte << 1) | bit
                out.append(byte)
    open(dst, "wb").write(bytes(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
