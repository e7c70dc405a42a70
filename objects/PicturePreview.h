// Pictures of phone objects made ready for the object browser off the main
// thread: decoded from the object's bytes and scaled to the preview area and
// to a list icon. They cross to the main thread as plain bytes (an image's
// shared data must not be shared between threads) and become images there.
//
// Any thread; the toolkit's image handlers must have been added before.
#pragma once

#include <cstdint>
#include <vector>
#include <wx/gdicmn.h>
#include <wx/image.h>

// A picture as plain bytes: RGB, and alpha when it has one.
struct PictureBytes {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    std::vector<unsigned char> alpha;

    bool empty() const { return width <= 0 || height <= 0; }
};

struct DecodedPicture {
    int width = 0;  // the picture's own size; 0 when it could not be decoded
    int height = 0;
    PictureBytes shown;  // fitted into the preview area
    PictureBytes icon;   // fitted into a list icon, centred on a clear square
};

// Decodes `content` (any format the handlers know, told by its bytes) and
// fits it, never enlarged beyond four times its size, into `area`; the icon is
// `iconSize` square. Logs nothing.
DecodedPicture DecodePicture(const std::vector<uint8_t> &content, wxSize area, int iconSize);

PictureBytes ToBytes(const wxImage &image);
wxImage ToImage(const PictureBytes &bytes);
