#include "cli/ConsoleSettings.h"

#include "base/SettingsKeys.h"
#include "transfer/PhoneNames.h"

#include <cstdio>

namespace phonora::cli {
namespace {

const char *ConverterKey(Conversion which) {
    switch (which) {
    case Conversion::AdpcmToPcm:
        return SettingsKey::Adpcm2Pcm;
    case Conversion::AmrToPcm:
        return SettingsKey::Amr2Pcm;
    case Conversion::Video:
        return SettingsKey::Vdrx;
    }
    return "";
}

}  // namespace

ConsoleSettings::ConsoleSettings(const ConsoleSettings &other) {
    std::lock_guard<std::mutex> guard(other.lock_);
    store_ = other.store_;
    learned_ = other.learned_;
    overrides_ = other.overrides_;
}

std::string ConsoleSettings::UserFile() { return UserSettingsFile(); }

ConsoleSettings ConsoleSettings::FromStore() {
    ConsoleSettings settings;
    settings.ReadFile(GlobalSettingsFile());
    settings.ReadFile(UserFile());
    return settings;
}

void ConsoleSettings::ReadFile(const std::string &path) {
    std::lock_guard<std::mutex> guard(lock_);
    // A file that cannot be read is a store without values.
    store_.ReadOver(path);
}

std::optional<std::string> ConsoleSettings::Value(const std::string &key) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (const auto it = learned_.find(AsciiLower(key)); it != learned_.end())
        return it->second;
    return store_.Text(key);
}

std::optional<long> ConsoleSettings::Integer(const std::string &key) const {
    // An unreadable number gives the default, as in the windows.
    const auto text = Value(key);
    return text ? ParseSettingsNumber(*text) : std::nullopt;
}

long ConsoleSettings::Language() const { return Integer(SettingsKey::Language).value_or(0); }

void ConsoleSettings::OverrideConverterModes(ConverterMode mode) {
    std::lock_guard<std::mutex> guard(lock_);
    overrides_[Conversion::AdpcmToPcm] = mode;
    overrides_[Conversion::AmrToPcm] = mode;
}

bool ConsoleSettings::AllowVCardsVCals() { return Integer(SettingsKey::AllowVCardsVCals).value_or(0) != 0; }

uint32_t ConsoleSettings::ReadPerPhoneFlags(const std::string &imei) {
    if (!IsImeiKeyName(imei))
        return 0;
    return ParseHexFlags(Value(SettingsKey::ImeiGroup + imei).value_or("0"));
}

void ConsoleSettings::WritePerPhoneFlags(const std::string &imei, uint32_t flags) {
    if (!IsImeiKeyName(imei))
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%x", flags);
    std::lock_guard<std::mutex> guard(lock_);
    learned_[AsciiLower(SettingsKey::ImeiGroup + imei)] = text;
}

ConverterMode ConsoleSettings::GetConverterMode(Conversion which) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (const auto given = overrides_.find(which); given != overrides_.end())
            return given->second;
    }
    // Every run of the windowed program starts at "ask"; a saved mode is the
    // user's "do not ask again" answer, which holds here too.
    const long mode = Integer(ConverterKey(which)).value_or(1);
    return mode == 0 ? ConverterMode::Never : mode == 2 ? ConverterMode::Always : ConverterMode::Ask;
}

void ConsoleSettings::SetConverterMode(Conversion which, ConverterMode mode) {
    std::lock_guard<std::mutex> guard(lock_);
    // A "do not ask again" answer holds for the rest of the run; under
    // --convert it takes the place of the command line's "ask" for that
    // conversion.
    if (const auto given = overrides_.find(which); given != overrides_.end())
        given->second = mode;
    else
        learned_[AsciiLower(ConverterKey(which))] = std::to_string(static_cast<int>(mode));
}

}  // namespace phonora::cli
