// The configuration store as the windows use it: the keys with their
// defaults, and thread-safe access to the store.
//
// The store is base/SettingsStore.h's, the one the command line reads too:
// vendor "VELNO", application "Phonora", per user in
// $XDG_CONFIG_HOME/VELNO/Phonora.conf (default ~/.config), with the
// machine-wide /etc/xdg/VELNO/Phonora.conf read as a fallback. Keys compare
// without regard to letter case. Worker threads write some keys, so every
// access goes through one lock, and every write goes to disk at once (the
// file is replaced atomically).
#pragma once

#include "base/SettingsKeys.h"

#include <cstdint>
#include <string>
#include <wx/string.h>

// The keys, shared with the command line (base/SettingsKeys.h).
namespace Key = phonora::SettingsKey;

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
