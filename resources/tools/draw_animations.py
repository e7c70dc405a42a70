# Renders the three transfer animations: python3 draw_animations.py RENDER_SVG OUT_DIR WORK_DIR
# (RENDER_SVG is render_svg built from render_svg.cpp; ImageMagick assembles the GIFs.)
# Draws the frames of the three transfer animations (280 x 70) as SVG.
import math, os, subprocess, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from parts import DEFS, phone, folder

W, H = 280, 70
FRAMES = 16

def doc(x, y, opacity=1.0, scale=1.0):
    return f'''  <g transform="translate({x:.2f} {y:.2f}) scale({scale:.3f})" opacity="{opacity:.2f}">
    <path d="M-7 -9 L4 -9 L8 -5 L8 9 L-7 9 Z" fill="#000000" fill-opacity="0.15" transform="translate(0.8 1)"/>
    <path d="M-7 -9 L4 -9 L8 -5 L8 9 L-7 9 Z" fill="#ffffff" stroke="#5f6f82" stroke-width="0.9" stroke-linejoin="round"/>
    <path d="M4 -9 L4 -5 L8 -5" fill="#dfe5ec" stroke="#5f6f82" stroke-width="0.9" stroke-linejoin="round"/>
    <rect x="-4.5" y="-5" width="9" height="7" fill="#7cc4ef"/>
    <path d="M-4.5 2 L-4.5 -0.5 L-1 -3 L1.5 -1 L3 -2 L4.5 -0.5 L4.5 2 Z" fill="#3f8f4f"/>
    <rect x="-4.5" y="4" width="9" height="1" fill="#b9c3cf"/>
  </g>
'''

def trash(x, y, lid_open):
    lid = f'<g transform="rotate({-25 if lid_open else 0} 2 6)"><rect x="-2" y="3" width="36" height="4" rx="1.5" fill="#7b8796"/><rect x="11" y="0" width="10" height="4" rx="1.5" fill="#7b8796"/></g>'
    return f'''  <g transform="translate({x} {y})">
    <path d="M2 9 L30 9 L27.5 50 Q27.2 52 25 52 L7 52 Q4.8 52 4.5 50 Z" fill="#000000" fill-opacity="0.15" transform="translate(1 1.5)"/>
    <path d="M2 9 L30 9 L27.5 50 Q27.2 52 25 52 L7 52 Q4.8 52 4.5 50 Z" fill="url(#bin)"/>
    <path d="M10 15 L11 46 M16 15 L16 46 M22 15 L21 46" stroke="#ffffff" stroke-opacity="0.45" stroke-width="2" stroke-linecap="round"/>
    {lid}
  </g>
'''

def dots(x0, x1, y, arc, t_head, color):
    out = []
    n = 9
    for i in range(1, n):
        t = i / n
        x = x0 + (x1 - x0) * t
        yy = y - arc * math.sin(math.pi * t)
        a = 0.25 + 0.6 * (1 - abs(t - t_head)) if t < t_head else 0.22
        out.append(f'  <circle cx="{x:.1f}" cy="{yy:.1f}" r="1.6" fill="{color}" fill-opacity="{a:.2f}"/>')
    return '\n'.join(out) + '\n'

EXTRA_DEFS = '''  <defs>
    <linearGradient id="bin" x1="0%" y1="0%" x2="100%" y2="0%"><stop offset="0%" stop-color="#a3afbd"/><stop offset="100%" stop-color="#6c7887"/></linearGradient>
  </defs>
'''

def frame(kind, i):
    t = i / FRAMES
    body = ''
    left_x, right_x, y_mid, arc = 62, 214, 34, 18
    if kind == 'send':
        body += f'  <g transform="translate(12 8) scale(1.45)">\n{folder(0, 0)}  </g>\n'
        body += f'  <g transform="translate(236 5) scale(1.5)">\n{phone(0, 0)}  </g>\n'
        color = '#259043'
    elif kind == 'recv':
        body += f'  <g transform="translate(12 5) scale(1.5)">\n{phone(0, 0)}  </g>\n'
        body += f'  <g transform="translate(218 8) scale(1.45)">\n{folder(0, 0)}  </g>\n'
        color = '#1f5e9f'
    else:
        body += f'  <g transform="translate(12 5) scale(1.5)">\n{phone(0, 0)}  </g>\n'
        right_x = 248
        body += dots(left_x, right_x - 22, y_mid, arc, t, '#b3261e')
        # The object flies to the bin and drops in behind its front.
        x = left_x + (right_x - left_x) * t
        y = y_mid + (16 - y_mid) * t - 12 * math.sin(math.pi * t)
        if t > 0.8:
            y += (t - 0.8) / 0.2 * 26
        opacity = min(1.0, t * 6)
        body += doc(x, y, opacity, 1.0 if t < 0.8 else 0.8)
        body += trash(232, 12, 0.5 < t < 0.99)
        return f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">\n{DEFS}{EXTRA_DEFS}{body}</svg>\n'
    body += dots(left_x, right_x, y_mid, arc, t, color)
    x = left_x + (right_x - left_x) * t
    y = y_mid - arc * math.sin(math.pi * t)
    opacity = min(1.0, t * 6, (1 - t) * 6)
    body += doc(x, y, opacity)
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">\n{DEFS}{EXTRA_DEFS}{body}</svg>\n'

if __name__ == '__main__':
    render, out_dir, work = sys.argv[1], sys.argv[2], sys.argv[3]
    matte = 'f6f5f4'
    for kind in ('send', 'recv', 'delete'):
        pngs = []
        for i in range(FRAMES + 1):
            svg = os.path.join(work, f'{kind}{i:02d}.svg')
            png = os.path.join(work, f'{kind}{i:02d}.png')
            open(svg, 'w').write(frame(kind, i))
            subprocess.run([render, svg, png, str(W), str(H), matte], check=True)
            pngs.append(png)
        subprocess.run(['/usr/bin/convert', '-delay', '6', '-loop', '0'] + pngs[:-1] + ['-delay', '30', pngs[-1],
                        '-transparent', '#' + matte, '-layers', 'Optimize', os.path.join(out_dir, kind + '.gif')], check=True)
