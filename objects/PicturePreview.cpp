/*
 * Decodes a phone object's bytes into a picture fitted to the preview area and into a square list
 * icon, and turns images into plain byte vectors and back so they can be built on one thread and
 * used on another. DecodePicture loads the bytes, turns a mask into alpha, runs Fit twice and
 * packs both results through ToBytes; ToImage rebuilds an image from them on the receiving side.
 */
#include "objects/PicturePreview.h"

#include <algorithm>
#include <wx/log.h>
#include <wx/mstream.h>

namespace {

// `image` scaled to fit `box`, keeping its proportions, at most `most` times
// its size.
wxImage Fit(const wxImage &image, wxSize box, double most) {
    // The smallest of the two box ratios and the cap wins: 800x600 into a 400x400 area with a cap
    // of 4 gives min(0.5, 0.667, 4) = 0.5, so 400x300.
    const double scale = std::min({static_cast<double>(box.x) / image.GetWidth(),
                                   static_cast<double>(box.y) / image.GetHeight(), most});
    // Rounded to the nearest pixel and kept at least 1, so a very thin picture never scales to
    // zero width or height.
    const int width = std::max(1, static_cast<int>(image.GetWidth() * scale + 0.5));
    const int height = std::max(1, static_cast<int>(image.GetHeight() * scale + 0.5));
    if (width == image.GetWidth() && height == image.GetHeight())
        return image.Copy();
    // Enlarged pixels stay sharp; reduced ones are averaged.
    return image.Scale(width, height, scale > 1 ? wxIMAGE_QUALITY_NEAREST : wxIMAGE_QUALITY_HIGH);
}

}  // namespace

PictureBytes ToBytes(const wxImage &image) {
    PictureBytes bytes;
    if (!image.IsOk())
        return bytes;
    bytes.width = image.GetWidth();
    bytes.height = image.GetHeight();
    // Width times height is formed in size_t, not int; RGB takes three bytes per pixel and alpha
    // one.
    const size_t pixels = static_cast<size_t>(bytes.width) * static_cast<size_t>(bytes.height);
    bytes.rgb.assign(image.GetData(), image.GetData() + pixels * 3);
    if (image.HasAlpha())
        bytes.alpha.assign(image.GetAlpha(), image.GetAlpha() + pixels);
    return bytes;
}

wxImage ToImage(const PictureBytes &bytes) {
    if (bytes.empty())
        return wxImage();
    // The image is left uncleared because the copy below writes over its RGB data.
    wxImage image(bytes.width, bytes.height, false);
    std::copy(bytes.rgb.begin(), bytes.rgb.end(), image.GetData());
    if (!bytes.alpha.empty()) {
        image.InitAlpha();
        std::copy(bytes.alpha.begin(), bytes.alpha.end(), image.GetAlpha());
    }
    return image;
}

DecodedPicture DecodePicture(const std::vector<uint8_t> &content, wxSize area, int iconSize) {
    DecodedPicture decoded;
    if (content.empty())
        return decoded;
    wxLogNull quiet;  // a damaged picture is simply not shown
    wxMemoryInputStream in(content.data(), content.size());
    wxImage image;
    // On failure the result keeps width 0, which callers read as not decoded.
    if (!image.LoadFile(in, wxBITMAP_TYPE_ANY) || !image.IsOk() || image.GetWidth() <= 0)
        return decoded;
    if (image.HasMask() && !image.HasAlpha())
        image.InitAlpha();  // a GIF's transparent colour becomes clear pixels
    decoded.width = image.GetWidth();
    decoded.height = image.GetHeight();
    decoded.shown = ToBytes(Fit(image, area, 4.0));
    wxImage icon = Fit(image, wxSize(iconSize, iconSize), 8.0);
    if (!icon.HasAlpha())
        icon.InitAlpha();
    // The fitted icon is padded to a square and centred: with iconSize 32 an 800x600 picture fits
    // at 32x24 and lands at offset (0, 4).
    icon.Resize(wxSize(iconSize, iconSize),
                wxPoint((iconSize - icon.GetWidth()) / 2, (iconSize - icon.GetHeight()) / 2));
    decoded.icon = ToBytes(icon);
    return decoded;
}
