'''What a screenshot says, read by tesseract: the panels' menus and tooltips as a person sees
them.'''

import os
import subprocess
import tempfile

SCALE = 3  # tesseract reads a panel's small type better scaled up


def read_text(png):
    '''The lines of text of the picture, and each word's box (x, y, w, h) in its pixels. Grey
    text (a disabled item, a tooltip's body) is made black first; light text on a dark ground
    (xfce4-panel's tooltip) is read from the negative.'''
    lines, boxes = [], []
    for negative in ([], ['-negate']):
        more_lines, more_boxes = _read(png, negative)
        lines += more_lines
        boxes += more_boxes
    return lines, boxes


def _read(png, negative):
    with tempfile.TemporaryDirectory() as scratch:
        image = os.path.join(scratch, 'ocr.png')
        # ImageMagick 7 keeps a screenshot's alpha through the threshold, which leaves
        # tesseract a blank page; the colours alone are what a person sees.
        subprocess.run(['convert', png, '-alpha', 'off', '-colorspace', 'Gray', *negative,
                        '-resize', f'{SCALE * 100}%', '-threshold', '80%', image], check=True)
        tsv = subprocess.run(['tesseract', image, '-', '--psm', '11', 'tsv'],
                             capture_output=True, text=True, check=True).stdout
    lines, boxes = {}, []
    for row in tsv.splitlines()[1:]:
        fields = row.split('\t')
        if len(fields) < 12 or not fields[11].strip():
            continue
        x, y, w, h = (int(n) // SCALE for n in fields[6:10])
        lines.setdefault(tuple(fields[2:5]), []).append(fields[11])  # block, paragraph, line
        boxes.append((fields[11], (x, y, w, h)))
    return [' '.join(words) for words in lines.values()], boxes


def darkest(png, box):
    '''The darkest grey (0 to 1) in `box` of the picture: enabled text is nearly black,
    disabled text a light grey.'''
    x, y, w, h = box
    return float(subprocess.run(
        ['convert', png, '-alpha', 'off', '-crop', f'{w}x{h}+{x}+{y}', '-colorspace', 'Gray',
         '-format', '%[fx:minima]', 'info:'], capture_output=True, text=True, check=True).stdout)
