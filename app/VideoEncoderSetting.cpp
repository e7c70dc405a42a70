/*
 * Finds the video encoder: the path from the encoder's own settings files, read through a
 * SettingsStore made just for this call, goes with the data folder and the PATH to
 * FindVideoEncoder, which makes the choice.
 */
#include "app/VideoEncoderSetting.h"

#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"

#include <wx/utils.h>

wxString VideoEncoderUserConfigFile() { return wxString::FromUTF8(phonora::UserSettingsFile("Vidorix")); }

wxString VideoEncoderGlobalConfigFile() { return wxString::FromUTF8(phonora::GlobalSettingsFile("Vidorix")); }

wxString VideoEncoderConfiguredPath() {
    // Missing files are no error here: the encoder is simply not configured.
    phonora::SettingsStore store;
    // The machine-wide file is opened first and the user's file is read over it, so a value in the
    // user's file takes precedence.
    store.Open("", phonora::GlobalSettingsFile("Vidorix"));
    store.ReadOver(phonora::UserSettingsFile("Vidorix"));
    return wxString::FromUTF8(store.Text(phonora::SettingsKey::EncoderPath).value_or(std::string()));
}

std::optional<phonora::VideoEncoder> FindInstalledVideoEncoder() {
    wxString path;
    // An unset PATH leaves `path` empty.
    wxGetEnv("PATH", &path);
    return phonora::FindVideoEncoder(VideoEncoderConfiguredPath().utf8_string(), phonora::DataFolder(),
                                     path.utf8_string());
}
