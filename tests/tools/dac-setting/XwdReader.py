"""Reads an X window dump (xwd) of a TrueColor screen: pixel(x, y) answers 0xAARRGGBB;
save_png(path) writes the screen as an RGB PNG (kept beside a test's results); write_png writes
any RGB rows so."""
import struct
import zlib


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


    def _rgb_row(self, y):
        if self._bpp == 4 and self._little and self._masks == (0xFF0000, 0xFF00, 0xFF):
            # The usual 24-bit TrueColor screen: B, G, R, X bytes; reordered by slices.
            raw = self._pixels[y * self._stride:y * self._stride + 4 * self.width]
            row = bytearray(3 * self.width)
            row[0::3], row[1::3], row[2::3] = raw[2::4], raw[1::4], raw[0::4]
            return bytes(row)
        return b''.join(bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))
                        for p in (self.pixel(x, y) for x in range(self.width)))

    def save_png(self, path):
        write_png(path, self.width, self.height, (self._rgb_row(y) for y in range(self.height)))


def write_png(path, width, height, rows):
    """Writes 8-bit RGB rows (bytes of 3 * width each) as a PNG file."""
    data = b''.join(b'\x00' + row for row in rows)  # each row with filter type none

    def chunk(kind, payload):
        return struct.pack('>I', len(payload)) + kind + payload + struct.pack('>I', zlib.crc32(kind + payload))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n')
        f.write(chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b'IDAT', zlib.compress(data, 6)))
        f.write(chunk(b'IEND', b''))

def read(path):
    with open(path, 'rb') as f:
        return XwdImage(f.read())
