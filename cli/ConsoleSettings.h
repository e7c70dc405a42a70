// The settings the command-line program shares with the windowed program:
// the same store ($XDG_CONFIG_HOME/VELNO/Phonora.conf, default ~/.config,
// with /etc/xdg/VELNO/Phonora.conf as the machine-wide fallback), read by the
// same reader (base/SettingsStore.h). Keys compare without regard to letter
// case, as in the store.
//
// The command line only reads the store. What a run learns (per-phone option
// bits, a "do not ask again" answer) is kept for that run: two programs
// rewriting one file would lose each other's changes.
#pragma once

#include "base/SettingsStore.h"
#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace phonora::cli {

class ConsoleSettings final : public ConnectionSettings, public TransferSettings {
public:
    // Reads the machine-wide file, then the user's over it. Missing files
    // give the defaults.
    static ConsoleSettings FromStore();
    // Reads one file (tests, and the steps of FromStore).
    void ReadFile(const std::string &path);

    ConsoleSettings() = default;
    ConsoleSettings(const ConsoleSettings &other);

    // "Settings/wxLanguage": 0 is the system's language.
    long Language() const;

    // The mode of both PCM copies (ADPCM and AMR sounds) from "--convert":
    // it wins over the store for this run (an "always" or "never" answer to
    // its "ask" then holds for that conversion).
    void OverrideConverterModes(ConverterMode mode);

    bool AllowVCardsVCals() override;
    uint32_t ReadPerPhoneFlags(const std::string &imei) override;
    void WritePerPhoneFlags(const std::string &imei, uint32_t flags) override;
    ConverterMode GetConverterMode(Conversion which) override;
    void SetConverterMode(Conversion which, ConverterMode mode) override;

    // A value by its key ("Settings/wxLanguage"), letter case ignored.
    std::optional<std::string> Value(const std::string &key) const;

    // The user's file of the store.
    static std::string UserFile();

private:
    std::optional<long> Integer(const std::string &key) const;

    mutable std::mutex lock_;
    SettingsStore store_;                         // read only
    std::map<std::string, std::string> learned_;  // this run's values, keys in lower case
    std::map<Conversion, ConverterMode> overrides_;
};

}  // namespace phonora::cli
