// The configuration store as the windows use it: every key the program reads
// or writes, with its default, and thread-safe access to the store.
//
// The store is base/SettingsStore.h's, the one the command line reads too:
// vendor "VELNO", application "Phonora", per user in
// $XDG_CONFIG_HOME/VELNO/Phonora.conf (default ~/.config), with the
// machine-wide /etc/xdg/VELNO/Phonora.conf read as a fallback. Keys compare
// without regard to letter case. Worker threads write some keys, so every
// access goes through one lock, and every write goes to disk at once (the
// file is replaced atomically).
#pragma once

#include <cstdint>
#include <string>
#include <wx/string.h>

namespace Key {
inline constexpr const char *Language = "Settings/wxLanguage";
inline constexpr const char *ShowSplash = "Settings/ShowSplash";
inline constexpr const char *AllowMultipleSend = "Settings/AllowMultipleSend";
inline constexpr const char *AllowVCardsVCals = "Settings/AllowVCardsVCals";
inline constexpr const char *Path = "Settings/Path";
inline constexpr const char *DisableSounds = "Settings/DisableSounds";
inline constexpr const char *Adpcm2Pcm = "Settings/ADPCM2PCM";
inline constexpr const char *Amr2Pcm = "Settings/AMR2PCM";
inline constexpr const char *Vdrx = "Settings/VDRX";
// The object browser reads the tab with one spelling and writes it with the
// other; the store's case-blind keys make them the same.
inline constexpr const char *CategoryRead = "Settings/category";
inline constexpr const char *CategoryWrite = "Settings/Category";
inline constexpr const char *ImeiGroup = "IMEI/";
// The object browser's preview of the selected picture (on by default), the
// size limit of the cache of fetched objects in megabytes, and the window's
// size and column widths ("title,size,type" in pixels; 0 fits the content).
inline constexpr const char *Preview = "Settings/Preview";
inline constexpr const char *ObjectCacheMegabytes = "Settings/ObjectCacheMB";
inline constexpr const char *BrowserWidth = "Settings/BrowserWidth";
inline constexpr const char *BrowserHeight = "Settings/BrowserHeight";
inline constexpr const char *BrowserColumns = "Settings/BrowserColumns";
}  // namespace Key

// Where the per-user file lives (the folder is created when the store opens).
wxString UserConfigFile();
wxString GlobalConfigFile();

// Opens the store (creating the per user folder); a store already open is
// closed first.
void OpenConfiguration();
// Closes the store: reads give the defaults again.
void CloseConfiguration();

// One read or write of one key, under the store's lock. Without an open
// store reads give the default and writes do nothing.
long ReadConfigInt(const wxString &key, long defaultValue);
void WriteConfigInt(const wxString &key, long value);
bool ReadConfigBool(const wxString &key, bool defaultValue);
void WriteConfigBool(const wxString &key, bool value);
wxString ReadConfigText(const wxString &key, const wxString &defaultValue);
void WriteConfigText(const wxString &key, const wxString &value);

// The keys with their defaults.
long LanguageSetting();           // 0: the system's language
long ShowSplashSetting();         // 1
bool AllowMultipleSendSetting();  // true
bool AllowVCardsVCalsSetting();   // false
wxString PathSetting();           // the user's documents folder
long DisableSoundsSetting();      // 0
long CategorySetting();           // 1
void WriteCategorySetting(long index);
bool PreviewSetting();              // true
long ObjectCacheMegabytesSetting();  // 64, at least 1

// Per-phone option bits under "IMEI/" + the phone's IMEI, stored as lower-case
// hexadecimal. An IMEI that is not made of letters and digits only is not a
// key (it could name another group of the store): it reads 0 and is never
// written.
std::uint32_t ReadPerPhoneFlags(const std::string &imei);
void WritePerPhoneFlags(const std::string &imei, std::uint32_t flags);
// The value of the leading hexadecimal digits of a stored text, 0 when there
// are none; values beyond 32 bits saturate.
std::uint32_t ParseHexFlags(const wxString &text);
