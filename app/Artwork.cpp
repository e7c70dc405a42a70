/*
 * Renders pictures built into the program as SVG bundles at a requested size, and builds the
 * program's icon set from one of them.
 */
#include "app/Artwork.h"

#include "resources/EmbeddedArtwork.h"

#include <wx/log.h>

wxBitmapBundle ArtworkBundle(const char *name, const wxSize &size) {
    const EmbeddedFile file = FindEmbeddedArtwork(name);
    if (!file.data) {
        wxLogError("The picture \"%s\" is not built into the program", name);
        return {};
    }
    return wxBitmapBundle::FromSVG(file.data, file.size, size);
}

wxIconBundle ProgramIcons() {
    const wxBitmapBundle bundle = ArtworkBundle("ICO_VOXA", wxSize(64, 64));
    wxIconBundle icons;
    if (!bundle.IsOk())
        return icons;
    // Each icon size is rendered from the same SVG, not scaled from a 64-pixel bitmap.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icons.AddIcon(bundle.GetIcon(wxSize(size, size)));
    return icons;
}
