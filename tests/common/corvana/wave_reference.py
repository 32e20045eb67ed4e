"""Reads a WAVE file with Python's wave/struct modules (independently of the C++ readers) and
writes its samples, interleaved, as left-justified little-endian int32 words to the output
path: 8-bit unsigned samples recentred on 0, 16/24-bit samples shifted up to bit 31, 32-bit
integer and float words as they stand. Prints rate, channels, bits and frames.

usage: wave_reference.py in.wav out.i32
"""
import struct
import sys
import wave

import numpy as np


def chunks(data):
    pos = 12
    while pos + 8 <= len(data):
        cid, size = struct.unpack_from('<4sI', data, pos)
        yield cid, pos + 8, size
        pos += 8 + size + (size & 1)


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = open(src, 'rb').read()
    fmt = None
    payload = None
    for cid, start, size in chunks(data):
        if cid == b'fmt ' and fmt is None:
            fmt = data[start:start + size]
        elif cid == b'data' and payload is None:
            payload = data[start:start + size]
    tag, channels, rate, _, align, bits = struct.unpack_from('<HHIIHH', fmt, 0)
    if tag == 0xFFFE:
        tag = struct.unpack_from('<H', fmt, 24)[0]
    if tag == 1 and bits <= 16:
        # The standard module reads plain integer PCM of 8 and 16 bits; cross-check it.
        with wave.open(src, 'rb') as w:
            assert w.getnchannels() == channels and w.getframerate() == rate
            assert w.readframes(w.getnframes()) == payload[:len(payload) // align * align]
    width = bits // 8
    frames = len(payload) // align
    raw = np.frombuffer(payload[:frames * align], dtype=np.uint8).reshape(frames * channels, width)
    words = np.zeros(frames * channels, dtype=np.uint32)
    for i in range(width):
        words |= raw[:, i].astype(np.uint32) << np.uint32(8 * (i + 4 - width))
    if width == 1:
        words ^= np.uint32(0x80000000)
    words.astype('<u4').tofile(dst)
    print(f'rate={rate}\nchannels={channels}\nbits={bits}\nframes={frames}\ntag={tag}')


if __name__ == '__main__':
    main()
