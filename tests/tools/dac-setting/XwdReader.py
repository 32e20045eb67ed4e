"""Reads an X window dump (xwd) of a TrueColor screen: pixel(x, y) answers 0xAARRGGBB."""
import struct


class XwdImage:
    def __init__(self, data):
        fields = struct.unpack('>25I', data[:100])
        (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order, _unit,
         _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask,
         blue_mask, _bits_per_rgb, _entries, ncolors) = fields[:20]
        if version != 7 or pixmap_format != 2:  # ZPixmap
            raise ValueError('not a version 7 ZPixmap dump')
        if bits_per_pixel not in (24, 32):
            raise ValueError('only 24 and 32 bits per pixel are read, not %d' % bits_per_pixel)
        self.width, self.height, self.depth = width, height, depth
        self._bpp = bits_per_pixel // 8
        self._stride = bytes_per_line
        self._little = byte_order == 0
        self._masks = (red_mask, green_mask, blue_mask)
        self._pixels = data[header_size + 12 * ncolors:]
        if len(self._pixels) < bytes_per_line * height:
            raise ValueError('the dump is cut short')

    @staticmethod
    def _channel(value, mask):
        shift = (mask & -mask).bit_length() - 1
        top = mask >> shift
        return ((value & mask) >> shift) * 255 // top

    def pixel(self, x, y):
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError('(%d, %d) is outside the %dx%d screen' % (x, y, self.width, self.height))
        offset = y * self._stride + x * self._bpp
        raw = self._pixels[offset:offset + self._bpp]
        value = int.from_bytes(raw, 'little' if self._little else 'big')
        r, g, b = (self._channel(value, m) for m in self._masks)
        return 0xFF000000 | (r << 16) | (g << 8) | b


def read(path):
    with open(path, 'rb') as f:
        return XwdImage(f.read())
