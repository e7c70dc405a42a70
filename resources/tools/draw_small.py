# Draws the 32 x 32 pictures: settings, quit, picture transforms, replace.
# Run from anywhere: python3 draw_small.py (writes into ../art).
import math, os, sys
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
d = os.path.join(HERE, '..', 'art') + '/'
def svg32(body, defs=''):
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n  <defs>\n{defs}  </defs>\n{body}</svg>\n'
def grad(id, a, b, vertical=True):
    x2, y2 = ('0%', '100%') if vertical else ('100%', '0%')
    return f'    <linearGradient id="{id}" x1="0%" y1="0%" x2="{x2}" y2="{y2}"><stop offset="0%" stop-color="{a}"/><stop offset="100%" stop-color="{b}"/></linearGradient>\n'

# Gear: 8 teeth with slanted flanks.
def gear(cx, cy, ro, ri, teeth):
    pts = []
    for i in range(teeth):
        a0 = 2 * math.pi * i / teeth
        step = 2 * math.pi / teeth
        for frac, r in ((0.0, ri), (0.12, ro), (0.38, ro), (0.5, ri)):
            a = a0 + frac * step
            pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
        a = a0 + step
    return 'M' + ' L'.join(f'{x:.2f} {y:.2f}' for x, y in pts) + ' Z'
hole = 'M16 11.5 A4.5 4.5 0 1 0 16 20.5 A4.5 4.5 0 1 0 16 11.5 Z'
body = f'''  <path d="{gear(16.6, 16.8, 14.5, 11, 8)}" fill="#000000" fill-opacity="0.18"/>
  <path d="{gear(16, 16, 14.5, 11, 8)} {hole}" fill="url(#metal)" fill-rule="evenodd"/>
  <circle cx="16" cy="16" r="8.2" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="1.2"/>
  <circle cx="16" cy="16" r="4.5" fill="none" stroke="#2b3542" stroke-opacity="0.5" stroke-width="1"/>
'''
open(d + 'settings.svg', 'w').write(svg32(body, grad('metal', '#8fa1b6', '#46566b')))

body = '''  <circle cx="16.6" cy="16.8" r="14" fill="#000000" fill-opacity="0.18"/>
  <circle cx="16" cy="16" r="14" fill="url(#red)"/>
  <circle cx="16" cy="16" r="13.2" fill="none" stroke="#ffffff" stroke-opacity="0.3" stroke-width="1.2"/>
  <path d="M11.2 10.6 A7.4 7.4 0 1 0 20.8 10.6" fill="none" stroke="#ffffff" stroke-width="2.8" stroke-linecap="round"/>
  <path d="M16 7.5 L16 15.5" fill="none" stroke="#ffffff" stroke-width="2.8" stroke-linecap="round"/>
'''
open(d + 'quit.svg', 'w').write(svg32(body, grad('red', '#f0625a', '#b3261e')))

# Transform buttons: a small landscape picture with an indication of the change.
def picture(x, y, w, h, grey=False):
    sky, hill, sun = ('#bfc5cc', '#7d858e', '#e4e4e4') if grey else ('#8fd0f5', '#3d9a53', '#ffe066')
    return f'''  <rect x="{x}" y="{y}" width="{w}" height="{h}" rx="1.5" fill="#ffffff" stroke="#6b7a8c" stroke-width="1"/>
  <rect x="{x+2}" y="{y+2}" width="{w-4}" height="{h-4}" fill="{sky}"/>
  <path d="M{x+2} {y+h-2} L{x+2} {y+h*0.62} L{x+w*0.35} {y+h*0.38} L{x+w*0.6} {y+h*0.6} L{x+w*0.75} {y+h*0.48} L{x+w-2} {y+h*0.7} L{x+w-2} {y+h-2} Z" fill="{hill}"/>
  <circle cx="{x+w*0.72}" cy="{y+h*0.3}" r="{min(w,h)*0.1:.2f}" fill="{sun}"/>
'''
arrow_defs = grad('arrow', '#4da3ea', '#1f5e9f')
def rot_arrow(clockwise):
    # An arc over the picture with an arrow head.
    if clockwise:
        return '''  <path d="M6 12 A11 11 0 0 1 25 9" fill="none" stroke="url(#arrow)" stroke-width="3" stroke-linecap="round"/>
  <path d="M29.5 5.5 L27.5 14 L20.5 9.5 Z" fill="#1f5e9f"/>
'''
    return '''  <path d="M26 12 A11 11 0 0 0 7 9" fill="none" stroke="url(#arrow)" stroke-width="3" stroke-linecap="round"/>
  <path d="M2.5 5.5 L4.5 14 L11.5 9.5 Z" fill="#1f5e9f"/>
'''
open(d + 'rot90.svg', 'w').write(svg32(picture(7, 14, 18, 15) + rot_arrow(True), arrow_defs))
open(d + 'rot270.svg', 'w').write(svg32(picture(7, 14, 18, 15) + rot_arrow(False), arrow_defs))

flip_h = '''  <path d="M14 7 L14 25 L3 25 Z" fill="url(#arrow)"/>
  <path d="M18 7 L18 25 L29 25 Z" fill="#ffffff" stroke="#1f5e9f" stroke-width="1.2" stroke-linejoin="round"/>
  <path d="M16 3 L16 29" stroke="#6b7a8c" stroke-width="1.2" stroke-dasharray="2 2"/>
'''
open(d + 'flip_h.svg', 'w').write(svg32(flip_h, arrow_defs))
flip_v = '''  <path d="M7 14 L25 14 L25 3 Z" fill="url(#arrow)"/>
  <path d="M7 18 L25 18 L25 29 Z" fill="#ffffff" stroke="#1f5e9f" stroke-width="1.2" stroke-linejoin="round"/>
  <path d="M3 16 L29 16" stroke="#6b7a8c" stroke-width="1.2" stroke-dasharray="2 2"/>
'''
open(d + 'flip_v.svg', 'w').write(svg32(flip_v, arrow_defs))

grey = picture(3, 5, 26, 22) + '''  <path d="M16 7 L27 7 L27 25 L16 25 Z" fill="#9aa1a9" fill-opacity="0.85"/>
  <path d="M16 4 L16 28" stroke="#46566b" stroke-width="1.2"/>
'''
open(d + 'greyscale.svg', 'w').write(svg32(grey))

replace = '''  <path d="M5 3 L17 3 L22 8 L22 25 L5 25 Z" fill="#ffffff" stroke="#6b7a8c" stroke-width="1.2" stroke-linejoin="round"/>
  <path d="M17 3 L17 8 L22 8" fill="#dfe5ec" stroke="#6b7a8c" stroke-width="1.2" stroke-linejoin="round"/>
  <path d="M8 12 L18 12 M8 15.5 L18 15.5 M8 19 L14 19" stroke="#b3bdc8" stroke-width="1.4"/>
  <circle cx="22" cy="22" r="8.5" fill="url(#warn)" stroke="#ffffff" stroke-width="1.5"/>
  <path d="M17.5 21 A4.6 4.6 0 0 1 25.8 19" fill="none" stroke="#ffffff" stroke-width="1.8" stroke-linecap="round"/>
  <path d="M27.6 16.2 L27.2 21.2 L23 19.2 Z" fill="#ffffff"/>
  <path d="M26.5 23 A4.6 4.6 0 0 1 18.2 25" fill="none" stroke="#ffffff" stroke-width="1.8" stroke-linecap="round"/>
  <path d="M16.4 27.8 L16.8 22.8 L21 24.8 Z" fill="#ffffff"/>
'''
open(d + 'replace.svg', 'w').write(svg32(replace, grad('warn', '#ffb547', '#e07b12')))
