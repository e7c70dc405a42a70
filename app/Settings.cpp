#include "app/Settings.h"

#include <mutex>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace {

std::mutex &ConfigLock() {
    static std::mutex lock;
    return lock;
}

bool IsKeySafeImei(const std::string &imei) {
    if (imei.empty() || imei.size() > 32)
        return false;
    for (const char c : imei) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace

wxString UserConfigFile() {
    wxString base;
    if (!wxGetEnv("XDG_CONFIG_HOME", &base) || !wxFileName(base).IsAbsolute())
        base = wxGetHomeDir() + "/.config";
    return base + "/VELNO/Phonora.conf";
}

wxString GlobalConfigFile() { return "/etc/xdg/VELNO/Phonora.conf"; }

void OpenConfiguration() {
    const wxString local = UserConfigFile();
    // wxFileConfig writes the file but does not create its folder.
    wxFileName::Mkdir(wxFileName(local).GetPath(), 0700, wxPATH_MKDIR_FULL);
    auto *config = new wxFileConfig("Phonora", "VELNO", local, GlobalConfigFile(),
                                    wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE);
    std::lock_guard<std::mutex> guard(ConfigLock());
    delete wxConfigBase::Set(config);
}

void CloseConfiguration() {
    std::lock_guard<std::mutex> guard(ConfigLock());
    wxConfigBase *old = wxConfigBase::Set(nullptr);
    if (old)
        old->Flush();
    delete old;
}

long ReadConfigInt(const wxString &key, long defaultValue) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    wxConfigBase *config = wxConfigBase::Get(false);
    return config ? config->ReadLong(key, defaultValue) : defaultValue;
}

void WriteConfigInt(const wxString &key, long value) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    if (wxConfigBase *config = wxConfigBase::Get(false)) {
        config->Write(key, value);
        config->Flush();
    }
}

bool ReadConfigBool(const wxString &key, bool defaultValue) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    wxConfigBase *config = wxConfigBase::Get(false);
    return config ? config->ReadBool(key, defaultValue) : defaultValue;
}

void WriteConfigBool(const wxString &key, bool value) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    if (wxConfigBase *config = wxConfigBase::Get(false)) {
        config->Write(key, value);
        config->Flush();
    }
}

wxString ReadConfigText(const wxString &key, const wxString &defaultValue) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    wxConfigBase *config = wxConfigBase::Get(false);
    return config ? config->Read(key, defaultValue) : defaultValue;
}

void WriteConfigText(const wxString &key, const wxString &value) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    if (wxConfigBase *config = wxConfigBase::Get(false)) {
        config->Write(key, value);
        config->Flush();
    }
}

long LanguageSetting() { return ReadConfigInt(Key::Language, 0); }
long ShowSplashSetting() { return ReadConfigInt(Key::ShowSplash, 1); }
bool AllowMultipleSendSetting() { return ReadConfigBool(Key::AllowMultipleSend, true); }
bool AllowVCardsVCalsSetting() { return ReadConfigBool(Key::AllowVCardsVCals, false); }
wxString PathSetting() { return ReadConfigText(Key::Path, wxStandardPaths::Get().GetDocumentsDir()); }
long DisableSoundsSetting() { return ReadConfigInt(Key::DisableSounds, 0); }
long CategorySetting() { return ReadConfigInt(Key::CategoryRead, 1); }
void WriteCategorySetting(long index) { WriteConfigInt(Key::CategoryWrite, index); }

std::uint32_t ParseHexFlags(const wxString &text) {
    std::uint64_t value = 0;
    for (const wxUniChar c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<int>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<int>(c - 'a') + 10;
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<int>(c - 'A') + 10;
        else
            break;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t ReadPerPhoneFlags(const std::string &imei) {
    if (!IsKeySafeImei(imei))
        return 0;
    return ParseHexFlags(ReadConfigText(wxString(Key::ImeiGroup) + wxString::FromUTF8(imei), "0"));
}

void WritePerPhoneFlags(const std::string &imei, std::uint32_t flags) {
    if (!IsKeySafeImei(imei))
        return;
    WriteConfigText(wxString(Key::ImeiGroup) + wxString::FromUTF8(imei), wxString::Format("%x", flags));
}
