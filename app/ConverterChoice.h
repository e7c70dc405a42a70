// The never / ask / always record of one conversion (PCM copies of ADPCM and
// AMR sounds, MP4 re-encoding of videos). The main dialog owns the three
// records; the question itself is asked by the transfer side.
#pragma once

#include <wx/string.h>

struct ConverterChoice {
    enum Mode { Never = 0, Ask = 1, Always = 2 };

    int mode = Ask;
    wxString group = "Settings";
    wxString keyName;

    // "Settings/" + keyName.
    wxString Key() const { return group + "/" + keyName; }
    // Writes the mode under the record's key.
    void Save() const;
};
