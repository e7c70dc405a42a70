/*
 * Turns embedded file blobs into the phone's built-in sample store and fixes the order of its
 * built-in categories. Each sample entry is paired by file name with the embedded files, and its
 * type id comes from the type table.
 */
#include "tools/phonesim/Samples.h"

#include <cstring>

#include "tools/phonesim/TypeTable.h"

namespace phonesim {

const std::vector<std::string> &BuiltInCategories() {
    // Built once on first call; the returned reference stays valid for the program's life.
    static const std::vector<std::string> kCategories = {"PICTURES",     "ANIMATIONS", "SOUNDS", "VIDEOMUSIC",
                                                         "USRRINGTONES", "VCARDS",     "VEVENT", "VTODO"};
    return kCategories;
}

std::vector<StoredObject> BuiltInSamples() {
    struct Entry {
        const char *file;
        const char *category;
        const char *name;
        const char *typeName;
        bool hidden;
    };
    // One file may back several objects: the MIDI melody is both a hidden sound and a visible
    // ringtone.
    static const Entry kEntries[] = {
        {"cafe.jpg", "PICTURES", "Caf\xC3\xA9", "JPEG", false},
        {"logo.png", "PICTURES", "Logo", "PNG", false},
        {"icon.gif", "PICTURES", "Icon", "FGIF", false},
        {"spinner.gif", "ANIMATIONS", "Spinner", "AGIF", false},
        {"memo.amr", "SOUNDS", "Voice memo", "AMR", false},
        {"recording.wav", "SOUNDS", "Recording", "WAV", false},
        {"beep.wav", "SOUNDS", "Beep", "WAV", false},
        {"melody.mid", "SOUNDS", "System tone", "MIDI", true},
        {"melody.mid", "USRRINGTONES", "Melody", "MIDI", false},
        {"anna.vcf", "VCARDS", "Smith, Anna", "VCRD", false},
        {"dentist.vcs", "VEVENT", "Dentist", "VCAL", false},
    };
    std::vector<StoredObject> out;
    for (const Entry &e : kEntries) {
        // An entry whose file is not embedded adds no object, so the result can be shorter than
        // this table.
        for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
            if (std::strcmp(kEmbeddedFiles[i].name, e.file) != 0)
                continue;
            StoredObject o;
            o.category = e.category;
            o.name = e.name;
            o.typeName = e.typeName;
            const TypeRow *row = FindTypeByName(e.typeName);
            o.typeId = row ? row->id : -1;
            // Copies by explicit size, so binary data with zero bytes is kept whole.
            o.data.assign(reinterpret_cast<const char *>(kEmbeddedFiles[i].data), kEmbeddedFiles[i].size);
            o.hidden = e.hidden;
            out.push_back(std::move(o));
        }
    }
    return out;
}

}  // namespace phonesim
