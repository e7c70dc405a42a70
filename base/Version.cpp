/*
 * Builds the version text from its numbers. A pre-release adds a four-digit build, so 2, 5, 37
 * gives "2.05.0037"; a release gives "2.05".
 */
#include "base/Version.h"

#include "PhonoraVersion.h"

#include <cstdio>

std::wstring FormatVersionText(unsigned major, unsigned minor, unsigned build, bool preRelease) {
    wchar_t buffer[64];
    if (preRelease)
        std::swprintf(buffer, 64, L"%u.%02u.%04u", major, minor, build);
    else
        std::swprintf(buffer, 64, L"%u.%02u", major, minor);
    return buffer;
}

std::wstring GetVersionText() {
    return FormatVersionText(kVersionMajor, kVersionMinor, kVersionBuild, kVersionPreRelease);
}
