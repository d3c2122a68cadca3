#!/usr/bin/env python3
"""Draws the remover's icons and logo bitmap (run once; the outputs are kept)."""
import struct


def bmp_rows(width, height, pixel, bits):
    """Bottom-up rows of BGR(A) pixels, each row padded to 4 bytes."""
    out = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a)) if bits == 32 else bytes((b, g, r))
        while len(row) % 4:
            row.append(0)
        out += row
    return bytes(out)


def logo_pixel(x, y):
    # A white card with a green band and a blue "L" shape.
    if 20 <= x < 40 and 15 <= y < 85 or 20 <= x < 90 and 65 <= y < 85:
        return (20, 60, 200, 255)
    if 110 <= x < 280 and 40 <= y < 60:
        return (30, 160, 60, 255)
    return (250, 250, 240, 255)


def icon_pixel(shade):
    def pixel(x, y):
        if 4 <= x < 28 and 4 <= y < 28:
            if 8 <= x < 13 and 8 <= y < 24 or 8 <= x < 22 and 19 <= y < 24:
                return (255, 255, 255, 255)
            return shade + (255,)
        return (0, 0, 0, 0)
    return pixel


def write_bmp(path, width, height, pixel):
    data = bmp_rows(width, height, pixel, 24)
    header = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(b'BM' + struct.pack('<IHHI', 14 + len(header) + len(data), 0, 0, 54))
        f.write(header + data)


def write_ico(path, pixel):
    size = 32
    xor = bmp_rows(size, size, pixel, 32)
    and_mask = bytes(4 * size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    with open(path, 'wb') as f:
        f.write(struct.pack('<HHH', 0, 1, 1))
        f.write(struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), 22))
        f.write(image)


write_bmp('logo.bmp', 300, 100, logo_pixel)
write_ico('remover.ico', icon_pixel((20, 60, 200)))
write_ico('remover_dialog.ico', icon_pixel((200, 60, 20)))
