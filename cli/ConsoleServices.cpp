/*
 * Supplies the console forms of the texts, messages, questions and progress that the connection
 * and transfers call. ConsoleTexts picks a message catalog from the saved language or the
 * environment and fills its strings. Every line for the user passes through the one Console
 * object, whose mutex keeps writers apart and whose transient line is wiped before a message is
 * printed. Questions read standard input a byte at a time and can be called off through a pipe.
 * ConsoleProgress keeps the latest status under its own lock and redraws the transient line at
 * most every 100 ms unless forced.
 */
#include "cli/ConsoleServices.h"

#include "base/PathParts.h"
#include "base/Wx28Languages.h"

#include "protocol/PhoneCharset.h"
#include "base/LocalFiles.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace phonora::cli {
namespace {

// Takes the first variable of the four that is set and not empty, and keeps only the text before
// its first ':', so "fr_FR:en" gives "fr_FR" and "de_DE.UTF-8" stays whole; "C" when none is set.
std::string EnvironmentLocale() {
    // LANGUAGE is a list; its first entry is the user's first choice.
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            std::string text = value;
            return text.substr(0, text.find(':'));
        }
    }
    return "C";
}

// 1536 gives "1.5 KiB" and 3145728 gives "3.0 MiB"; below 1024 the count is rounded to whole
// bytes.
std::string HumanBytes(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0)
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    else if (bytes >= 1024.0)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

// The last `columns` characters' worth of a UTF-8 text is more than a line
// needs: names are cut by characters, never inside one.
std::string CutUtf8(const std::string &text, size_t characters) {
    // Only lead bytes (not 10xxxxxx) reach count++, thanks to the short-circuit. With characters =
    // 2 and "héllo", 'h' and 0xC3 raise the count to 2, 0xA9 is skipped, and 'l' at byte 3 cuts,
    // giving "hé".
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == characters)
            return text.substr(0, i);
    }
    return text;
}

// Counts every byte that is not a continuation byte, so a stray invalid byte counts as one
// character.
size_t Utf8Length(const std::string &text) {
    size_t count = 0;
    for (const char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

}  // namespace

// Values past U+10FFFF and UTF-16 surrogates cannot be encoded as UTF-8, so they become U+FFFD;
// reserve is only a lower bound, since most characters need several bytes.
std::string Utf8FromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        const auto c = static_cast<char32_t>(wc);
        phonora::AppendUtf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? char32_t{0xFFFD} : c);
    }
    return out;
}

// 0 skips the table lookup entirely; each wide character is narrowed to one char.
std::string CanonicalNameOfLanguage(long language) {
    const Wx28Language *row = language != 0 ? FindWx28Language(static_cast<int>(language)) : nullptr;
    if (row == nullptr)
        return {};
    std::string name;
    for (const wchar_t *c = row->canonical; *c != L'\0'; ++c)
        name += static_cast<char>(*c);  // canonical names are ASCII
    return name;
}

// Saved language first, environment second; if the chosen catalog file fails to load, the texts
// are built without any catalog.
ConsoleTexts ConsoleTexts::ForUser(const ConsoleSettings &settings) {
    const std::string langFolder = DataFolder() + "/lang";
    std::string locale = CanonicalNameOfLanguage(settings.Language());
    if (locale.empty())
        locale = EnvironmentLocale();
    const std::string language = CatalogLanguageFor(langFolder, locale);
    auto catalog = MessageCatalog::Load(langFolder + "/" + language + "/wxvoxa.mo");
    return catalog ? ConsoleTexts(std::move(*catalog)) : ConsoleTexts();
}

std::string ConsoleTexts::Text(const std::string &key) { return catalog_.Lookup(key); }

// Numbers are widened to long long and strings are passed as views into `args`, which outlive the
// FormatText call.
std::string ConsoleTexts::Format(const std::string &key, const std::vector<TextArg> &args) {
    std::vector<FormatArg> list;
    list.reserve(args.size());
    for (const TextArg &arg : args) {
        if (const auto *number = std::get_if<int64_t>(&arg))
            list.emplace_back(static_cast<long long>(*number));
        else
            list.emplace_back(std::string_view(std::get<std::string>(arg)));
    }
    const std::wstring format = FormatArg(std::string_view(Text(key))).text();
    return Utf8FromWide(FormatText(format, std::span<const FormatArg>(list)));
}

std::string ConsoleTexts::Fill(const std::string &key, std::initializer_list<FormatArg> args) {
    const std::wstring format = FormatArg(std::string_view(Text(key))).text();
    return Utf8FromWide(FormatText(format, args));
}

// The third argument is always the fixed name "VELNO".
std::string ConsoleTexts::StatusText(const std::string &key, long speed, const std::string &model) {
    return Fill(key, {speed, std::string_view(model), "VELNO"});
}

std::string ConsoleTexts::MessageText(const std::string &key, const std::string &portName,
                                      const std::string &model) {
    return Fill(key, {std::string_view(portName), std::string_view(model)});
}

Console &Console::Get() {
    static Console console;
    return console;
}

// If the pipe cannot be made, both ends are -1: CallOffQuestions then writes nothing, and poll
// ignores the negative descriptor.
Console::Console() : errorIsTerminal_(::isatty(2) == 1), inputIsTerminal_(::isatty(0) == 1) {
    if (::pipe2(callOff_, O_CLOEXEC) != 0)
        callOff_[0] = callOff_[1] = -1;
}

bool Console::ReadAnswer(std::string &line) {
    // Byte by byte, so that nothing typed after the line is taken from the
    // next question; the pipe wakes a question waiting for its answer.
    line.clear();
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {callOff_[0], POLLIN, 0}};
        // A timeout of -1 waits for as long as it takes; a signal only restarts the wait.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Nothing ever reads the byte from the pipe, so it stays readable and every later question
        // also returns false at once.
        if (fds[1].revents != 0)
            return false;
        char c;
        // EAGAIN is retried as well, in case standard input is non-blocking.
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of input, including a last line with no line end, gives false and drops what was
        // read.
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

void Console::CallOffQuestions() {
    if (callOff_[1] >= 0)
        while (::write(callOff_[1], "x", 1) < 0 && errno == EINTR) {
        }
}

// The transient line is overwritten with spaces of its own width and the cursor is returned to the
// line start, so the message starts on a clean line.
void Console::Message(const std::string &text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (transientWidth_ > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(transientWidth_), "");
        transientWidth_ = 0;
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// The line is cut to 79 characters; when it is shorter than the last one (say 20 after 30), 10
// spaces cover the rest and the text is written again so the cursor ends just after it.
void Console::Transient(const std::string &text) {
    if (!errorIsTerminal_)
        return;
    std::lock_guard<std::mutex> guard(lock_);
    const std::string line = CutUtf8(text, 79);
    const size_t width = Utf8Length(line);
    std::fprintf(stderr, "\r%s", line.c_str());
    if (width < transientWidth_)
        std::fprintf(stderr, "%*s\r%s", static_cast<int>(transientWidth_ - width), "", line.c_str());
    transientWidth_ = width;
    std::fflush(stderr);
}

void Console::ClearTransient() {
    std::lock_guard<std::mutex> guard(lock_);
    if (transientWidth_ > 0) {
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(transientWidth_), "");
        std::fflush(stderr);
        transientWidth_ = 0;
    }
}

// The caption has no place on a console line and is dropped.
void ConsoleMessages::ShowError(const std::string &text, const std::string & /*caption*/) {
    Console::Get().Message(text);
}

ReportAnswer ConsoleMessages::ReportUnexpectedError(const std::string &what, int error) {
    // Nobody can choose to retry or ignore on a console run: the operation
    // gives up, the file stays as it was, and the failure's message says why.
    (void)what;
    (void)error;
    return ReportAnswer::Fail;
}

void ConsoleMessages::NotifyPhoneLost(const std::string &text) {
    Console::Get().Message(text);
}

// Any half-drawn progress line is wiped before the prompt. Only the first letter counts,
// lower-cased; an empty line or a letter outside `choices` asks again, and 0 comes back when input
// ends or questions are called off.
char ConsoleQuestions::Ask(const std::string &question, const std::string &choices) {
    for (;;) {
        Console::Get().ClearTransient();
        std::fprintf(stderr, "%s [%s] ", question.c_str(), choices.c_str());
        std::fflush(stderr);
        std::string line;
        if (!Console::Get().ReadAnswer(line))
            return 0;
        if (!line.empty()) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
            if (choices.find(c) != std::string::npos)
                return c;
        }
    }
}

// yesToAll_ comes from --yes or an earlier 'a' and answers without asking. 'n', end of input and a
// non-interactive run all fall through to No and record the path in kept_; 'q' cancels without
// recording it.
OverwriteReply ConsoleQuestions::AskOverwrite(const std::string &path) {
    if (yesToAll_)
        return {OverwriteAnswer::YesToAll, {}};
    if (interactive_) {
        const std::string name = FileNameOf(path);
        // The catalog's wording names only the file; without texts the plain question shows the
        // whole path.
        std::string question = texts_ != nullptr
                                   ? texts_->Format(
                                         "This directory already contains a file named '%s'.\nDo you "
                                         "want to replace the existing file with the file from the "
                                         "mobile ?",
                                         {name})
                                   : "Replace " + path + "?";
        switch (Ask(question + "\n(y)es, (n)o, (a)ll, (q)uit", "ynaq")) {
        case 'y':
            return {OverwriteAnswer::Yes, {}};
        case 'a':
            yesToAll_ = true;
            return {OverwriteAnswer::YesToAll, {}};
        case 'q':
            return {OverwriteAnswer::Cancel, {}};
        default:
            break;
        }
    }
    kept_.push_back(path);
    return {OverwriteAnswer::No, {}};
}

// 'a' and 'v' also set the reply's second member; 'n', end of input and a non-interactive run give
// false for both.
ConvertReply ConsoleQuestions::AskConvert(Conversion /*which*/, const std::string &text) {
    if (!interactive_)
        return {false, false};
    switch (Ask(text + "\n(y)es, (n)o, (a)lways, ne(v)er", "ynav")) {
    case 'y':
        return {true, false};
    case 'a':
        return {true, true};
    case 'v':
        return {false, true};
    default:
        return {false, false};
    }
}

// Only an explicit 'y' lowers the speed; end of input counts as no.
bool ConsoleQuestions::OfferLowerSpeed(const std::string &text) {
    return interactive_ && Ask(text, "yn") == 'y';
}

std::string EscapeForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char escaped[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
            out += escaped;
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned char>(text[++i]));
            out += escaped;
        } else if (b == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

// The timer restarts and a redraw is forced when the total changes or, unless the whole run is
// counted, when the item changes; a new name also forces a redraw. The counter appears only for
// more than one item. Render is called after the guard is released because it takes the same
// non-recursive mutex.
void ConsoleProgress::OnProgress(const TransferStatus &status) {
    bool force = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (status.total != range_ || (!wholeRun_ && status.item != item_)) {
            start_ = std::chrono::steady_clock::now();
            force = true;
        }
        item_ = status.item;
        range_ = status.total;
        position_ = status.done;
        force = force || top_ != status.name;
        top_ = status.name;
        counter_ = status.items > 1 ? "(" + std::to_string(status.item) + "/" + std::to_string(status.items) + ")"
                                    : std::string();
    }
    Render(force);
}

void ConsoleProgress::Render(bool force) {
    if (!enabled_)
        return;
    std::string line;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto now = std::chrono::steady_clock::now();
        // Draws at most every 100 ms, except when forced or when the position has reached the
        // total, so the final state is always shown.
        if (!force && now - lastDraw_ < std::chrono::milliseconds(100) && position_ < range_)
            return;
        lastDraw_ = now;
        constexpr int kBar = 20;
        // 512 of 2048 gives 0.25, drawn as 5 '#' and 15 '-'; a zero total draws an empty bar.
        const double fraction = range_ > 0 ? std::min(1.0, double(position_) / double(range_)) : 0.0;
        const int filled = static_cast<int>(fraction * kBar);
        const double seconds = std::chrono::duration<double>(now - start_).count();
        // No rate in the first 0.2 s, so the first estimate is not wildly off.
        const double rate = seconds > 0.2 ? double(position_) / seconds : 0.0;
        std::string name = CutUtf8(EscapeForTerminal(top_), 24);
        line = counter_.empty() ? name : counter_ + " " + name;
        line += " [" + std::string(filled, '#') + std::string(kBar - filled, '-') + "] ";
        char tail[96];
        if (bytes_) {
            std::snprintf(tail, sizeof tail, "%3d%% %s", static_cast<int>(fraction * 100),
                          HumanBytes(double(position_)).c_str());
            line += tail;
            if (rate > 0) {
                // 1 MiB left at 256 KiB/s gives 4 seconds, shown as "0:04 left".
                const double left = double(range_ - position_) / rate;
                std::snprintf(tail, sizeof tail, " %s/s %d:%02d left", HumanBytes(rate).c_str(),
                              static_cast<int>(left) / 60, static_cast<int>(left) % 60);
                line += tail;
            }
        } else {
            std::snprintf(tail, sizeof tail, "%lld/%lld", static_cast<long long>(position_),
                          static_cast<long long>(range_));
            line += tail;
        }
    }
    // The line is built under this object's lock and written after it is released; Console takes
    // its own lock.
    Console::Get().Transient(line);
}

// Also run by the destructor, so the line is wiped even when Finish is not called.
void ConsoleProgress::Finish() {
    if (enabled_)
        Console::Get().ClearTransient();
}

}  // namespace phonora::cli
