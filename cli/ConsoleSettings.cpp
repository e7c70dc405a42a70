#include "cli/ConsoleSettings.h"

#include <ini.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace phonora::cli {
namespace {

std::string Lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char *ConverterKey(Conversion which) {
    switch (which) {
    case Conversion::AdpcmToPcm:
        return "Settings/ADPCM2PCM";
    case Conversion::AmrToPcm:
        return "Settings/AMR2PCM";
    case Conversion::Video:
        return "Settings/VDRX";
    }
    return "";
}

// An IMEI names a key only when it is letters and digits: anything else could
// reach another group of the store.
bool IsKeyName(const std::string &imei) {
    if (imei.empty())
        return false;
    for (const char c : imei) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

}  // namespace

ConsoleSettings::ConsoleSettings(const ConsoleSettings &other) {
    std::lock_guard<std::mutex> guard(other.lock_);
    values_ = other.values_;
    overrides_ = other.overrides_;
}

std::string ConsoleSettings::UserFile() {
    const char *base = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (base != nullptr && base[0] == '/') {
        folder = base;
    } else {
        const char *home = std::getenv("HOME");
        folder = std::string(home != nullptr ? home : "") + "/.config";
    }
    return folder + "/VELNO/Phonora.conf";
}

ConsoleSettings ConsoleSettings::FromStore() {
    ConsoleSettings settings;
    settings.ReadFile("/etc/xdg/VELNO/Phonora.conf");
    settings.ReadFile(UserFile());
    return settings;
}

void ConsoleSettings::ReadFile(const std::string &path) {
    std::lock_guard<std::mutex> guard(lock_);
    // A file that cannot be read is a store without values; a line the
    // parser cannot read is skipped and the rest still counts.
    ini_parse(
        path.c_str(),
        [](void *user, const char *section, const char *name, const char *value) -> int {
            auto &values = *static_cast<std::map<std::string, std::string> *>(user);
            values[Lower(std::string(section) + "/" + name)] = value;
            return 1;
        },
        &values_);
}

std::optional<std::string> ConsoleSettings::Value(const std::string &key) const {
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = values_.find(Lower(key));
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

std::optional<long> ConsoleSettings::Integer(const std::string &key) const {
    const auto text = Value(key);
    if (!text)
        return std::nullopt;
    char *end = nullptr;
    const long value = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str())
        return std::nullopt;  // an unreadable number gives the default
    return value;
}

long ConsoleSettings::Language() const { return Integer("Settings/wxLanguage").value_or(0); }

void ConsoleSettings::OverrideConverterModes(ConverterMode mode) {
    std::lock_guard<std::mutex> guard(lock_);
    overrides_[Conversion::AdpcmToPcm] = mode;
    overrides_[Conversion::AmrToPcm] = mode;
}

bool ConsoleSettings::AllowVCardsVCals() { return Integer("Settings/AllowVCardsVCals").value_or(0) != 0; }

uint32_t ConsoleSettings::ReadPerPhoneFlags(const std::string &imei) {
    if (!IsKeyName(imei))
        return 0;
    return ParseHexFlags(Value("IMEI/" + imei).value_or("0"));
}

void ConsoleSettings::WritePerPhoneFlags(const std::string &imei, uint32_t flags) {
    if (!IsKeyName(imei))
        return;
    char text[16];
    std::snprintf(text, sizeof text, "%x", flags);
    std::lock_guard<std::mutex> guard(lock_);
    values_[Lower("IMEI/" + imei)] = text;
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
        values_[Lower(ConverterKey(which))] = std::to_string(static_cast<int>(mode));
}

uint32_t ParseHexFlags(const std::string &text) {
    uint64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace phonora::cli
