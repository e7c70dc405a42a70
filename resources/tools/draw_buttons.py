# Draws the 96 x 48 pictures of the "Send..." and "Receive..." buttons.
# Run from anywhere: python3 draw_buttons.py (writes into ../art).
import math, os, sys
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
d = os.path.join(HERE, '..', 'art') + '/'
from parts import *
open(d + 'send.svg', 'w').write(svg(96, 48, folder(4, 10) + arrow(41, 15, 'green') + phone(68, 4)))
open(d + 'receive.svg', 'w').write(svg(96, 48, phone(6, 4) + arrow(34, 15, 'blue') + folder(58, 10)))
