// In-memory forms of the transfer interfaces, for running operations
// in-process: they record what the operation reported and answer questions
// from scripts given by the test. Thread-safe: the operation runs on a worker
// while the test reads.
#pragma once

#include "objects/ProgressWords.h"
#include "transfer/TransferJob.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace phonora::testing {

// Texts are their keys; formatted texts are the key followed by "|" and each
// argument, so tests see which key and arguments an operation used.
class KeyTexts : public TransferTexts {
public:
    std::string Text(const std::string &key) override { return key; }
    std::string Format(const std::string &key, const std::vector<TextArg> &args) override {
        std::string out = key;
        for (const TextArg &arg : args) {
            out += "|";
            if (const auto *n = std::get_if<int64_t>(&arg))
                out += std::to_string(*n);
            else
                out += std::get<std::string>(arg);
        }
        return out;
    }
};

class RecordingProgress : public TransferProgress {
    template <typename F>
    void Set(F f) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            f();
        }
        changed_.notify_all();
    }
    template <typename F>
    auto Get(F f) const -> decltype(f()) {
        std::lock_guard<std::mutex> guard(lock_);
        return f();
    }

public:
    // The status as the transfer dialog words it, with the texts as keys:
    // each line recorded when it changes, the gauge's range and positions.
    void OnProgress(const TransferStatus &status) override {
        KeyTexts texts;
        const StatusLines lines = WordStatus(status, texts);
        Set([&] {
            statuses_.push_back(status);
            if (status.total != range_ || status.item != item_)
                range_ = status.total, position_ = 0, ranges_.push_back(status.total);
            item_ = status.item;
            if (status.done != position_)
                position_ = status.done, positions_.push_back(status.done);
        });
        for (const auto &[which, text] : {std::pair<const char *, const std::string &>{"top", lines.top},
                                          {"status", lines.step},
                                          {"info", lines.info},
                                          {"counter", lines.counter}}) {
            if (last(which) != text && !(text.empty() && std::string(which) == "counter"))
                Line(which, text);
        }
    }
    std::vector<TransferStatus> statuses() const {
        return Get([&] { return statuses_; });
    }

    int64_t range() const {
        return Get([&] { return range_; });
    }
    int64_t position() const {
        return Get([&] { return position_; });
    }
    std::vector<int64_t> positions() const {
        return Get([&] { return positions_; });
    }
    std::vector<int64_t> ranges() const {
        return Get([&] { return ranges_; });
    }
    // Every line set, as "status: text", in order.
    std::vector<std::string> lines() const {
        return Get([&] { return lines_; });
    }
    std::string last(const std::string &line) const {
        return Get([&] {
            const auto found = last_.find(line);
            return found == last_.end() ? std::string() : found->second;
        });
    }
    // Waits until the position reaches `at` (a test's hook into a running transfer).
    bool WaitForPosition(int64_t at, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return position_ >= at; });
    }

private:
    void Line(const std::string &which, const std::string &text) {
        Set([&] { lines_.push_back(which + ": " + text), last_[which] = text; });
    }

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int64_t range_ = -1, position_ = 0;
    int32_t item_ = -1;
    std::vector<TransferStatus> statuses_;
    std::vector<int64_t> positions_, ranges_;
    std::vector<std::string> lines_;
    std::map<std::string, std::string> last_;
};

// Answers from scripts; a question with no scripted answer is recorded and
// answered with the safe answer (cancel, no, no).
class ScriptedQuestions : public TransferQuestions {
public:
    std::deque<OverwriteReply> overwrite;
    std::deque<ConvertReply> convert;
    std::deque<bool> lowerSpeed;

    OverwriteReply AskOverwrite(const std::string &path) override {
        std::lock_guard<std::mutex> guard(lock_);
        asked_.push_back("overwrite " + path);
        return Next(overwrite, OverwriteReply{});
    }
    ConvertReply AskConvert(Conversion which, const std::string &text) override {
        std::lock_guard<std::mutex> guard(lock_);
        asked_.push_back("convert " + std::to_string(static_cast<int>(which)) + " " + text);
        return Next(convert, ConvertReply{});
    }
    bool OfferLowerSpeed(const std::string &text) override {
        std::lock_guard<std::mutex> guard(lock_);
        asked_.push_back("lower speed " + text);
        return Next(lowerSpeed, false);
    }
    std::vector<std::string> asked() const {
        std::lock_guard<std::mutex> guard(lock_);
        return asked_;
    }

private:
    template <typename T>
    static T Next(std::deque<T> &script, T safe) {
        if (script.empty())
            return safe;
        T answer = script.front();
        script.pop_front();
        return answer;
    }
    mutable std::mutex lock_;
    std::vector<std::string> asked_;
};

class RecordingMessages : public TransferMessages {
public:
    // Answers of the unexpected-error reporter, in order; then Abort.
    std::deque<ReportAnswer> reportAnswers;

    void ShowError(const std::string &text, const std::string &caption) override {
        std::lock_guard<std::mutex> guard(lock_);
        errors_.push_back(text);
        captions_.push_back(caption);
    }
    ReportAnswer ReportUnexpectedError(const std::string &what, int error) override {
        std::lock_guard<std::mutex> guard(lock_);
        reports_.push_back(what + " " + std::to_string(error));
        if (reportAnswers.empty())
            return ReportAnswer::Abort;
        const ReportAnswer answer = reportAnswers.front();
        reportAnswers.pop_front();
        return answer;
    }
    void NotifyPhoneLost(const std::string &text) override {
        std::lock_guard<std::mutex> guard(lock_);
        lost_.push_back(text);
    }
    std::vector<std::string> errors() const { return Copy(errors_); }
    std::vector<std::string> captions() const { return Copy(captions_); }
    std::vector<std::string> reports() const { return Copy(reports_); }
    std::vector<std::string> lostNotices() const { return Copy(lost_); }

private:
    std::vector<std::string> Copy(const std::vector<std::string> &v) const {
        std::lock_guard<std::mutex> guard(lock_);
        return v;
    }
    mutable std::mutex lock_;
    std::vector<std::string> errors_, captions_, reports_, lost_;
};

class MemorySettings : public TransferSettings {
public:
    ConverterMode GetConverterMode(Conversion which) override {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = modes_.find(which);
        return found == modes_.end() ? ConverterMode::Ask : found->second;
    }
    void SetConverterMode(Conversion which, ConverterMode mode) override {
        std::lock_guard<std::mutex> guard(lock_);
        modes_[which] = mode;
    }

private:
    std::mutex lock_;
    std::map<Conversion, ConverterMode> modes_;
};

// All of them, for a job.
struct TransferFakes {
    RecordingProgress progress;
    ScriptedQuestions questions;
    RecordingMessages messages;
    KeyTexts texts;
    MemorySettings settings;

    TransferServices services() {
        return TransferServices{&progress, &questions, &messages, &texts, &settings};
    }
};

}  // namespace phonora::testing
