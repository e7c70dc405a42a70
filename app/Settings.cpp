/*
 * Keeps a single SettingsStore behind a mutex. OpenConfiguration creates the user folder and opens
 * the user and global files; CloseConfiguration drops the store. While the store is closed, reads
 * return their defaults and writes are dropped. Integers are stored as decimal text and booleans
 * as 1 or 0. The named helpers fix each setting's key and default, and per-phone flags are hex
 * text under the IMEI group key.
 */
#include "app/Settings.h"

#include "base/SettingsStore.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

namespace {

// Function-local statics are initialized on first use, so early callers find them ready.
std::mutex &ConfigLock() {
    static std::mutex lock;
    return lock;
}

// The open store, under ConfigLock; null while closed.
std::unique_ptr<phonora::SettingsStore> &Store() {
    static std::unique_ptr<phonora::SettingsStore> store;
    return store;
}

std::string Utf8(const wxString &text) { return text.utf8_string(); }

}  // namespace

wxString UserConfigFile() { return wxString::FromUTF8(phonora::UserSettingsFile()); }

wxString GlobalConfigFile() { return wxString::FromUTF8(phonora::GlobalSettingsFile()); }

void OpenConfiguration() {
    const wxString local = UserConfigFile();
    // The store writes the file; its folder is made here, for the user only.
    wxFileName::Mkdir(wxFileName(local).GetPath(), 0700, wxPATH_MKDIR_FULL);
    // The store is opened outside the lock; only the swap is guarded, and it replaces any earlier
    // store.
    auto store = std::make_unique<phonora::SettingsStore>();
    store->Open(Utf8(local), Utf8(GlobalConfigFile()));
    std::lock_guard<std::mutex> guard(ConfigLock());
    Store() = std::move(store);
}

void CloseConfiguration() {
    std::lock_guard<std::mutex> guard(ConfigLock());
    Store().reset();
}

long ReadConfigInt(const wxString &key, long defaultValue) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    // An empty optional from Number gives the default.
    return Store() ? Store()->Number(Utf8(key)).value_or(defaultValue) : defaultValue;
}

void WriteConfigInt(const wxString &key, long value) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    if (Store())
        Store()->Write(Utf8(key), std::to_string(value));
}

bool ReadConfigBool(const wxString &key, bool defaultValue) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    if (!Store())
        return defaultValue;
    const auto number = Store()->Number(Utf8(key));
    // Any nonzero number is true, so a stored 2 reads as true.
    return number ? *number != 0 : defaultValue;
}

void WriteConfigBool(const wxString &key, bool value) { WriteConfigInt(key, value ? 1 : 0); }

wxString ReadConfigText(const wxString &key, const wxString &defaultValue) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    const auto text = Store() ? Store()->Text(Utf8(key)) : std::nullopt;
    return text ? wxString::FromUTF8(*text) : defaultValue;
}

void WriteConfigText(const wxString &key, const wxString &value) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    if (Store())
        Store()->Write(Utf8(key), Utf8(value));
}

// 0 is the system language in the 2.8 numbering.
long LanguageSetting() { return ReadConfigInt(Key::Language, 0); }
long ShowSplashSetting() { return ReadConfigInt(Key::ShowSplash, 1); }
bool AllowMultipleSendSetting() { return ReadConfigBool(Key::AllowMultipleSend, true); }
bool AllowVCardsVCalsSetting() { return ReadConfigBool(Key::AllowVCardsVCals, false); }
bool PreviewSetting() { return ReadConfigBool(Key::Preview, true); }
// Clamped to at least 1, so a stored 0 or a negative value reads as 1.
long ObjectCacheMegabytesSetting() { return std::max(1L, ReadConfigInt(Key::ObjectCacheMegabytes, 64)); }
wxString PathSetting() { return ReadConfigText(Key::Path, wxStandardPaths::Get().GetDocumentsDir()); }
long DisableSoundsSetting() { return ReadConfigInt(Key::DisableSounds, 0); }
long CategorySetting() { return ReadConfigInt(Key::CategoryRead, 1); }
void WriteCategorySetting(long index) { WriteConfigInt(Key::CategoryWrite, index); }

std::uint32_t ParseHexFlags(const wxString &text) { return phonora::ParseHexFlags(Utf8(text)); }

// A name that fails IsImeiKeyName reads 0 and is never written, so it never forms a key.
std::uint32_t ReadPerPhoneFlags(const std::string &imei) {
    if (!phonora::IsImeiKeyName(imei))
        return 0;
    // A missing entry falls back to the text "0", which parses to no flags.
    return ParseHexFlags(ReadConfigText(wxString(Key::ImeiGroup) + wxString::FromUTF8(imei), "0"));
}

void WritePerPhoneFlags(const std::string &imei, std::uint32_t flags) {
    if (!phonora::IsImeiKeyName(imei))
        return;
    // Written as lowercase hex with no prefix: 0x1A is stored as "1a".
    WriteConfigText(wxString(Key::ImeiGroup) + wxString::FromUTF8(imei), wxString::Format("%x", flags));
}
