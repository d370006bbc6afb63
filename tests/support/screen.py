'''What a screenshot shows, read with ImageMagick's convert.'''

import subprocess


def pixels_like(png, crop, colour, tolerance):
    '''How many pixels of the part `crop` (WxH+X+Y) of the picture are within `tolerance` of
    `colour` (r, g, b) in every channel.'''
    ppm = subprocess.run(['convert', png, '-crop', crop, '-depth', '8', 'ppm:-'],
                         capture_output=True, check=True).stdout
    _magic, _size, _depth, pixels = ppm.split(b'\n', 3)  # P6, "W H", 255, the pixels
    return sum(all(abs(a - b) < tolerance for a, b in zip(pixels[i:i + 3], colour))
               for i in range(0, len(pixels) - 2, 3))
