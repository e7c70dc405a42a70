// The pictures built into the program: each SVG of resources/art, by its file
// name without extension ("LOGO_VOXA", "send"...). The bytes are followed by a
// terminating zero that `size` does not count.
#pragma once

struct EmbeddedFile {
    const unsigned char* data;
    unsigned long size;
};

// {nullptr, 0} when there is no picture of that name.
EmbeddedFile FindEmbeddedArtwork(const char* name);
