// Console forms of the interfaces the connection and the transfers talk to:
// texts from the program's catalogs, messages on standard error, questions
// on the terminal (the safe answer without one), and progress on standard
// error while it is a terminal.
#pragma once

#include "base/TextFormat.h"
#include "cli/ConsoleSettings.h"
#include "base/DataFolder.h"
#include "base/MessageCatalog.h"
#include "connection/PhoneConnection.h"
#include "transfer/TransferJob.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace phonora::cli {

// UTF-32 (wchar_t) to UTF-8.
std::string Utf8FromWide(std::wstring_view text);

// Text from the phone made safe to print on a terminal: control characters
// (C0, DEL and the C1 range, which start escape sequences) shown as \xNN or
// \u00NN, a backslash as "\\".
std::string EscapeForTerminal(std::string_view text);

// The catalog name ("fr_FR") of a language identifier of the store (the
// numbering the windowed program saves); empty for 0 and unknown ones.
std::string CanonicalNameOfLanguage(long language);

class ConsoleTexts final : public ConnectionTexts, public TransferTexts {
public:
    explicit ConsoleTexts(MessageCatalog catalog) : catalog_(std::move(catalog)) {}
    ConsoleTexts() = default;
    // The user's language: the saved one, else the environment's
    // (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), else English.
    static ConsoleTexts ForUser(const ConsoleSettings &settings);

    std::string Text(const std::string &key) override;
    std::string Format(const std::string &key, const std::vector<TextArg> &args) override;
    // A status key's text with the port's speed, the model and the vendor name.
    std::string StatusText(const std::string &key, long speed, const std::string &model);
    std::string MessageText(const std::string &key, const std::string &portName,
                            const std::string &model) override;

    // Looks `key` up and fills it.
    std::string Fill(const std::string &key, std::initializer_list<FormatArg> args);

private:
    MessageCatalog catalog_;
};

// Where what the user reads goes: standard error, one writer at a time (the
// progress line is wiped first so that a message never lands inside it).
class Console {
public:
    static Console &Get();
    // Writes a whole message line (adds the line end).
    void Message(const std::string &text);
    // Replaces the transient line (progress, detection status) on a terminal.
    void Transient(const std::string &text);
    void ClearTransient();
    bool errorIsTerminal() const { return errorIsTerminal_; }
    bool inputIsTerminal() const { return inputIsTerminal_; }
    // One line of standard input without its line end; false at end of
    // input and once the questions were called off.
    bool ReadAnswer(std::string &line);
    // Calls off the question being asked and every later one (Ctrl-C).
    void CallOffQuestions();

private:
    Console();
    std::mutex lock_;
    bool errorIsTerminal_;
    bool inputIsTerminal_;
    size_t transientWidth_ = 0;
    int callOff_[2] = {-1, -1};  // a pipe made readable by CallOffQuestions
};

class ConsoleMessages final : public TransferMessages {
public:
    void ShowError(const std::string &text, const std::string &caption) override;
    ReportAnswer ReportUnexpectedError(const std::string &what, int error) override;
    void NotifyPhoneLost(const std::string &text) override;

};

// Questions: asked on the terminal when standard input and standard error
// are one; otherwise answered the safe way (keep the file, no copy, no speed
// change). --yes answers every overwrite question with yes.
class ConsoleQuestions final : public TransferQuestions {
public:
    ConsoleQuestions(bool interactive, bool yesToAll) : interactive_(interactive), yesToAll_(yesToAll) {}
    OverwriteReply AskOverwrite(const std::string &path) override;
    ConvertReply AskConvert(Conversion which, const std::string &text) override;
    bool OfferLowerSpeed(const std::string &text) override;

    // The files left as they were because nobody could say yes.
    const std::vector<std::string> &keptFiles() const { return kept_; }
    void SetTexts(TransferTexts *texts) { texts_ = texts; }

private:
    // One letter of `choices` read from the terminal; 0 at end of input.
    char Ask(const std::string &question, const std::string &choices);

    bool interactive_;
    bool yesToAll_;
    TransferTexts *texts_ = nullptr;
    std::vector<std::string> kept_;
};

// A progress line on standard error: the counter, the object's name, a bar,
// the amount, the rate and the time left. Silent when standard error is not
// a terminal or --quiet was given.
class ConsoleProgress final : public TransferProgress {
public:
    ConsoleProgress(bool enabled, bool bytes) : enabled_(enabled), bytes_(bytes) {}
    ~ConsoleProgress() override { Finish(); }
    // The amounts are those of a whole run: the rate and the time left go
    // on from one item to the next.
    void CountWholeRun() { wholeRun_ = true; }
    void OnProgress(const TransferStatus &status) override;
    // Ends the line.
    void Finish();

private:
    void Render(bool force);

    bool enabled_;
    bool bytes_;
    bool wholeRun_ = false;
    std::mutex lock_;
    int64_t range_ = 0;
    int64_t position_ = 0;
    int32_t item_ = -1;
    std::string top_, counter_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace phonora::cli
