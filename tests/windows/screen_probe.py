#!/usr/bin/env python3
"""Reads a screenshot of a Wine virtual desktop (as PPM from ImageMagick) for the tray tests.

  screen_probe.py icon SHOT.ppm      -> "none", or "X Y green|grey": the tray icon's centre
  screen_probe.py taskbar SHOT.ppm   -> "shown" or "none"
  screen_probe.py menu SHOT.ppm      -> "none", or "X ROW...": a column inside the open menu
                                        and the centre rows of its text lines, top to bottom
"""
import sys


def read_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    if fields[0] != b'P6' or fields[3] != b'255':
        raise SystemExit('not an 8-bit PPM: ' + path)
    return int(fields[1]), int(fields[2]), data[pos:]


class Shot:
    def __init__(self, path):
        self.width, self.height, self.pixels = read_ppm(path)

    def rgb(self, x, y):
        i = (y * self.width + x) * 3
        return self.pixels[i], self.pixels[i + 1], self.pixels[i + 2]


def find_icon(shot):
    # The notification area is at the right end of the taskbar, the bottom rows of the desktop;
    # the icon is a near-black square there.
    top = shot.height - 24
    xs, ys = [], []
    for y in range(top, shot.height):
        for x in range(shot.width // 2, shot.width):
            r, g, b = shot.rgb(x, y)
            if max(r, g, b) < 60:
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    green = grey = 0
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            r, g, b = shot.rgb(x, y)
            if g > 150 and g > r + 60:
                green += 1
            elif 150 < r < 215 and abs(r - g) < 12 and abs(g - b) < 12:
                grey += 1
    return (x0 + x1) // 2, (y0 + y1) // 2, 'green' if green > grey else 'grey'


def menu_rows(shot):
    # The open menu is the one light box in the right quarter of the desktop above the taskbar
    # (the pointer is moved off the icon first, so that no tooltip stands beside it); its text
    # lines are the runs of rows that hold dark pixels.
    xs, ys = [], []
    for y in range(0, shot.height - 24):
        for x in range(shot.width * 3 // 4, shot.width):
            if min(shot.rgb(x, y)) > 200:
                xs.append(x)
                ys.append(y)
    if len(xs) < 400:
        return None
    left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
    runs = []  # [first, last] rows of each text line; gaps of a row or two stay inside one
    for y in range(top, bottom + 1):
        if any(max(shot.rgb(x, y)) < 130 for x in range(left + 4, right - 3)):
            if runs and y - runs[-1][1] <= 3:
                runs[-1][1] = y
            else:
                runs.append([y, y])
    rows = [(first + last) // 2 for first, last in runs]
    return (left, rows) if rows else None


def taskbar_shown(shot):
    # The taskbar is a light strip along the bottom of the desktop.
    y = shot.height - 10
    light = sum(1 for x in range(shot.width) if min(shot.rgb(x, y)) > 180)
    return light > shot.width // 2


def main():
    what, path = sys.argv[1], sys.argv[2]
    shot = Shot(path)
    if what == 'icon':
        icon = find_icon(shot)
        print('none' if icon is None else '%d %d %s' % icon)
    elif what == 'taskbar':
        print('shown' if taskbar_shown(shot) else 'none')
    elif what == 'menu':
        found = menu_rows(shot)
        if found is None:
            print('none')
        else:
            left, rows = found
            print(left + 20, ' '.join(str(r) for r in rows))
    else:
        raise SystemExit('unknown request ' + what)


if __name__ == '__main__':
    main()
