// The main dialog's tint: a pale yellow derived from the user's button-face
// colour, so that it follows the colour scheme.
#pragma once

#include <algorithm>

struct Rgb {
    int r, g, b;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// d = min(255 - max(R, G), B); the tint is (R + d, G + d, B - d).
constexpr Rgb TintFromButtonFace(Rgb face) {
    const int d = std::min(255 - std::max(face.r, face.g), face.b);
    return {face.r + d, face.g + d, face.b - d};
}
