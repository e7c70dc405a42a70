// Every key of the settings store (base/SettingsStore.h) that the program
// reads or writes, for the windows and the command line alike. Keys compare
// without regard to letter case.
#pragma once

namespace phonora::SettingsKey {

inline constexpr const char *Language = "Settings/wxLanguage";
inline constexpr const char *ShowSplash = "Settings/ShowSplash";
inline constexpr const char *AllowMultipleSend = "Settings/AllowMultipleSend";
inline constexpr const char *AllowVCardsVCals = "Settings/AllowVCardsVCals";
inline constexpr const char *Path = "Settings/Path";
inline constexpr const char *DisableSounds = "Settings/DisableSounds";
// The three conversions: 0 never, 1 ask, 2 always.
inline constexpr const char *Adpcm2Pcm = "Settings/ADPCM2PCM";
inline constexpr const char *Amr2Pcm = "Settings/AMR2PCM";
inline constexpr const char *Vdrx = "Settings/VDRX";
// The object browser reads the tab with one spelling and writes it with the
// other; the store's case-blind keys make them the same.
inline constexpr const char *CategoryRead = "Settings/category";
inline constexpr const char *CategoryWrite = "Settings/Category";
// Per-phone option bits: this group + the phone's IMEI.
inline constexpr const char *ImeiGroup = "IMEI/";
// The object browser's preview of the selected picture (on by default), the
// size limit of the cache of fetched objects in megabytes, and the window's
// size and column widths ("title,size,type" in pixels; 0 fits the content).
inline constexpr const char *Preview = "Settings/Preview";
inline constexpr const char *ObjectCacheMegabytes = "Settings/ObjectCacheMB";
inline constexpr const char *BrowserWidth = "Settings/BrowserWidth";
inline constexpr const char *BrowserHeight = "Settings/BrowserHeight";
inline constexpr const char *BrowserColumns = "Settings/BrowserColumns";

// The video encoder's own store (application "Vidorix"): the encoder's path,
// before any group.
inline constexpr const char *EncoderPath = "EXEPath";

}  // namespace phonora::SettingsKey
