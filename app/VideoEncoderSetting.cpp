#include "app/VideoEncoderSetting.h"

#include "app/DataFolder.h"
#include "app/Settings.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

wxString VideoEncoderUserConfigFile() { return wxFileName(UserConfigFile()).GetPath() + "/Vidorix.conf"; }

wxString VideoEncoderGlobalConfigFile() { return wxFileName(GlobalConfigFile()).GetPath() + "/Vidorix.conf"; }

wxString VideoEncoderConfiguredPath() {
    // Missing files are no error here: the encoder is simply not configured.
    if (!wxFileName::FileExists(VideoEncoderUserConfigFile()) &&
        !wxFileName::FileExists(VideoEncoderGlobalConfigFile()))
        return wxString();
    wxFileConfig config("Vidorix", "VELNO", VideoEncoderUserConfigFile(), VideoEncoderGlobalConfigFile(),
                        wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    return config.Read("EXEPath", wxString());
}

std::optional<phonora::VideoEncoder> FindInstalledVideoEncoder() {
    wxString path;
    wxGetEnv("PATH", &path);
    return phonora::FindVideoEncoder(VideoEncoderConfiguredPath().utf8_string(),
                                     FindDataFolder().utf8_string(), path.utf8_string());
}
