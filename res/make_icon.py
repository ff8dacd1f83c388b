#!/usr/bin/env python3
"""Draws the program icon (a database drum with a repair cross) as a 16-colour ICO file with a
32x32 and a 16x16 image. Run it again after changing the drawing: python3 make_icon.py repair.ico"""
import struct
import sys

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, DARK_BLUE, GREY, SILVER, BLUE, GREEN, WHITE = 0, 4, 8, 7, 12, 2, 15
TRANSPARENT = None


def draw(size):
    s = size / 32.0
    pixels = [[TRANSPARENT] * size for _ in range(size)]

    def in_ellipse(x, y, cx, cy, rx, ry):
        return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0

    cx, rx, ry = 13 * s, 11 * s, 4 * s
    top, bottom = 7 * s, 25 * s
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            body = abs(px - cx) <= rx and top <= py <= bottom
            if body or in_ellipse(px, py, cx, bottom, rx, ry):
                pixels[y][x] = DARK_BLUE if abs(px - cx) > rx - 1.2 * s or \
                    not in_ellipse(px, py, cx, bottom, rx - 1.2 * s, ry - 1.0 * s) and py > bottom \
                    else BLUE
            if in_ellipse(px, py, cx, top, rx, ry):
                pixels[y][x] = SILVER if in_ellipse(px, py, cx, top, rx - 1.2 * s, ry - 1.0 * s) \
                    else DARK_BLUE
    # A green cross in a white disc at the lower right: the repair.
    gx, gy, gr = 23 * s, 22 * s, 8 * s
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            if in_ellipse(px, py, gx, gy, gr, gr):
                arm = 2.0 * s if size > 16 else 0.6
                reach = gr - 2 * s if size > 16 else gr - 1.6
                cross = (abs(px - gx) <= arm and abs(py - gy) <= reach) or \
                        (abs(py - gy) <= arm and abs(px - gx) <= reach)
                edge = not in_ellipse(px, py, gx, gy, gr - 1.0 * s, gr - 1.0 * s)
                pixels[y][x] = GREY if edge else (GREEN if cross else WHITE)
    return pixels


def bitmap(pixels):
    size = len(pixels)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    colour_rows, mask_rows = [], []
    for row in reversed(pixels):  # bottom-up
        nibbles = [0 if p is TRANSPARENT else p for p in row]
        data = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        colour_rows.append(data + b'\0' * (-len(data) % 4))
        bits = 0
        mask = bytearray()
        for i, p in enumerate(row):
            bits = (bits << 1) | (1 if p is TRANSPARENT else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        mask_rows.append(bytes(mask) + b'\0' * (-len(mask) % 4))
    return header + palette + b''.join(colour_rows) + b''.join(mask_rows)


def main(path):
    images = [bitmap(draw(32)), bitmap(draw(16))]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip((32, 16), images):
        out += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(image), offset)
        offset += len(image)
    out += b''.join(images)
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'repair.ico')
