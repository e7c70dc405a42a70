# Shared drawing pieces (phone, folder, arrow) of the button pictures and animations.
DEFS = '''  <defs>
    <linearGradient id="phone" x1="0%" y1="0%" x2="100%" y2="100%">
      <stop offset="0%" stop-color="#56657a"/>
      <stop offset="100%" stop-color="#2c3644"/>
    </linearGradient>
    <linearGradient id="screen" x1="0%" y1="0%" x2="0%" y2="100%">
      <stop offset="0%" stop-color="#a6e3ff"/>
      <stop offset="100%" stop-color="#3a9fe0"/>
    </linearGradient>
    <linearGradient id="folderBack" x1="0%" y1="0%" x2="0%" y2="100%">
      <stop offset="0%" stop-color="#e9a93a"/>
      <stop offset="100%" stop-color="#c9821a"/>
    </linearGradient>
    <linearGradient id="folderFront" x1="0%" y1="0%" x2="0%" y2="100%">
      <stop offset="0%" stop-color="#ffd479"/>
      <stop offset="100%" stop-color="#f0b040"/>
    </linearGradient>
    <linearGradient id="green" x1="0%" y1="0%" x2="0%" y2="100%">
      <stop offset="0%" stop-color="#5fd47a"/>
      <stop offset="100%" stop-color="#259043"/>
    </linearGradient>
    <linearGradient id="blue" x1="0%" y1="0%" x2="0%" y2="100%">
      <stop offset="0%" stop-color="#5aa7ea"/>
      <stop offset="100%" stop-color="#1f5e9f"/>
    </linearGradient>
  </defs>
'''
def phone(x, y):
    # 22 x 40 phone at (x, y)
    return f'''  <g transform="translate({x} {y})">
    <rect x="1" y="1.5" width="22" height="40" rx="4.5" fill="#000000" fill-opacity="0.18"/>
    <rect x="0" y="0" width="22" height="40" rx="4.5" fill="url(#phone)"/>
    <rect x="0.6" y="0.6" width="20.8" height="38.8" rx="4" fill="none" stroke="#ffffff" stroke-opacity="0.25" stroke-width="1.2"/>
    <rect x="3" y="5" width="16" height="15" rx="1.5" fill="url(#screen)"/>
    <path d="M3 15 L8 11 L12 14 L15 12 L19 15.5 L19 18.5 Q19 20 17.5 20 L4.5 20 Q3 20 3 18.5 Z" fill="#ffffff" fill-opacity="0.5"/>
    <rect x="8" y="2" width="6" height="1.2" rx="0.6" fill="#8e9bab"/>
    <g fill="#c9d3de">
      <rect x="4" y="23.5" width="4" height="2.6" rx="1"/><rect x="9" y="23.5" width="4" height="2.6" rx="1"/><rect x="14" y="23.5" width="4" height="2.6" rx="1"/>
      <rect x="4" y="28" width="4" height="2.6" rx="1"/><rect x="9" y="28" width="4" height="2.6" rx="1"/><rect x="14" y="28" width="4" height="2.6" rx="1"/>
      <rect x="4" y="32.5" width="4" height="2.6" rx="1"/><rect x="9" y="32.5" width="4" height="2.6" rx="1"/><rect x="14" y="32.5" width="4" height="2.6" rx="1"/>
    </g>
  </g>
'''
def folder(x, y):
    # 34 x 28 folder at (x, y)
    return f'''  <g transform="translate({x} {y})">
    <path d="M1 4 Q1 2 3 2 L12 2 L15 5 L31 5 Q33 5 33 7 L33 27 L1 27 Z" fill="#000000" fill-opacity="0.15" transform="translate(1 1.5)"/>
    <path d="M1 4 Q1 2 3 2 L12 2 L15 5 L31 5 Q33 5 33 7 L33 27 L1 27 Z" fill="url(#folderBack)"/>
    <rect x="5" y="3" width="22" height="18" rx="1" fill="#ffffff"/>
    <rect x="8" y="6.5" width="16" height="9" rx="1" fill="#7cc4ef"/>
    <path d="M8 13 L12 9.5 L16 12.5 L19 10.5 L24 14 L24 15.5 L8 15.5 Z" fill="#3f8f4f" fill-opacity="0.7"/>
    <rect x="8" y="17" width="12" height="1.3" fill="#b9c3cf"/>
    <path d="M0 11 Q0 9 2 9 L32 9 Q34 9 34 11 L33 26 Q33 28 31 28 L3 28 Q1 28 1 26 Z" fill="url(#folderFront)"/>
    <path d="M1.2 11.5 L32.8 11.5" stroke="#ffffff" stroke-opacity="0.6" stroke-width="1"/>
  </g>
'''
def arrow(x, y, fill):
    # 22 x 18 arrow pointing right, centre line at y + 9
    return f'''  <g transform="translate({x} {y})">
    <path d="M1 5.5 L11 5.5 L11 1 Q11 0 12 0.7 L21 8.2 Q22 9 21 9.8 L12 17.3 Q11 18 11 17 L11 12.5 L1 12.5 Q0 12.5 0 11.5 L0 6.5 Q0 5.5 1 5.5 Z" fill="#000000" fill-opacity="0.15" transform="translate(0.8 1.2)"/>
    <path d="M1 5.5 L11 5.5 L11 1 Q11 0 12 0.7 L21 8.2 Q22 9 21 9.8 L12 17.3 Q11 18 11 17 L11 12.5 L1 12.5 Q0 12.5 0 11.5 L0 6.5 Q0 5.5 1 5.5 Z" fill="url(#{fill})"/>
    <path d="M1.5 6.5 L12 6.5 L12 2.5" fill="none" stroke="#ffffff" stroke-opacity="0.45" stroke-width="1"/>
  </g>
'''
def svg(w, h, body):
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n{DEFS}{body}</svg>\n'
