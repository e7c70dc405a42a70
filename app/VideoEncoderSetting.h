// Where the video encoder is installed, as the program finds it: the maker's
// encoder from its own settings (vendor "VELNO", application "Vidorix", value
// "EXEPath"; the user's file first, the machine-wide one when the user has
// none), else "VDRX.EXE" in the program's data folder, else ffmpeg on the PATH.
//
// Reads files only (a store of its own, not the program's): callable on any
// thread.
#pragma once

#include "media/VideoConverter.h"

#include <optional>
#include <wx/string.h>

// The user's and the machine-wide files of the encoder's own settings.
wxString VideoEncoderUserConfigFile();
wxString VideoEncoderGlobalConfigFile();

// "EXEPath" of the encoder's settings, "" when absent.
wxString VideoEncoderConfiguredPath();

// The encoder to use, or nothing when none is installed.
std::optional<phonora::VideoEncoder> FindInstalledVideoEncoder();
