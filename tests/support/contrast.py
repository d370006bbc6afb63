'''How well an icon drawn on a panel stands out from it: contrast ratios as WCAG reckons them
(relative luminance of sRGB), read from screenshots with ImageMagick's convert.'''

import collections
import subprocess

# Non-text graphics want 3:1 against what is next to them.
ENOUGH = 3.0
# The part of an icon that must reach a contrast for the icon to count as reaching it: a patch
# of about 5 by 5 pixels, so that a few anti-aliased edge pixels of a faint icon do not count
# and a thin glyph of 16 pixels still can.
STRONG_PIXELS = 25


def pixels(png, crop=None):
    '''The picture (or its part `crop`, WxH+X+Y) as (width, height, rows of (r, g, b)).'''
    ppm = subprocess.run(['convert', png, '-alpha', 'off', *(['-crop', crop] if crop else []),
                          '+repage', '-depth', '8', 'ppm:-'],
                         capture_output=True, check=True).stdout
    _magic, size, _depth, data = ppm.split(b'\n', 3)  # P6, "W H", 255, the pixels
    width, height = (int(n) for n in size.split())
    return width, height, [[tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])
                            for x in range(width)] for y in range(height)]


def luminance(rgb):
    def linear(channel):
        c = channel / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def ratio(a, b):
    '''The contrast ratio of two colours, 1 (the same) to 21 (black and white).'''
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


def panel_colour(rows):
    '''The colour of the panel around an icon: the commonest one on the border of its box.'''
    border = rows[0] + rows[-1] + [row[0] for row in rows] + [row[-1] for row in rows]
    return collections.Counter(border).most_common(1)[0][0]


def icon_contrast(png, box):
    '''The panel's colour around the icon in `box` (x, y, w, h; a margin of panel around the
    icon) and the contrast against it that STRONG_PIXELS of the icon's pixels reach.'''
    x, y, w, h = box
    _, _, rows = pixels(png, f'{w}x{h}+{x}+{y}')
    panel = panel_colour(rows)
    ratios = sorted((ratio(pixel, panel) for row in rows for pixel in row), reverse=True)
    return panel, ratios[STRONG_PIXELS - 1]


def changed_box(before, other, after, margin=3):
    '''Where an icon is, from three pictures (rows of pixels) of one screen: one state, another,
    the first again. The box (x, y, w, h) around the pixels that the other state changed and the
    first brought back, `margin` wider on each side; None when there are none. Whatever changed
    on its own meanwhile (a clock) is not brought back, so it is left out.'''
    points = [(x, y) for y, (row_a, row_b, row_c) in enumerate(zip(before, other, after))
              for x, (a, b, c) in enumerate(zip(row_a, row_b, row_c)) if a == c != b]
    return _around(points, margin, len(before[0]), len(before)) if points else None


def box_of(rows, colour, tolerance=12, margin=4):
    '''The box (x, y, w, h) around the pixels of `rows` within `tolerance` of `colour` in every
    channel (an icon's disc, found by its fill), `margin` wider on each side; None when there
    are none.'''
    points = [(x, y) for y, row in enumerate(rows) for x, pixel in enumerate(row)
              if all(abs(a - b) < tolerance for a, b in zip(pixel, colour))]
    return _around(points, margin, len(rows[0]), len(rows)) if points else None


def _around(points, margin, width, height):
    xs, ys = [x for x, _ in points], [y for _, y in points]
    left, top = max(min(xs) - margin, 0), max(min(ys) - margin, 0)
    right, bottom = min(max(xs) + margin, width - 1), min(max(ys) + margin, height - 1)
    return left, top, right - left + 1, bottom - top + 1


def hex_colour(rgb):
    return '#' + ''.join(f'{c:02x}' for c in rgb)
