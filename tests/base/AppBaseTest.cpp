// The small pieces of the application shell that need no toolkit: string
// operations, version text, start-up decisions, the error report's texts.
#include "base/ErrorReportText.h"
#include "base/ModalResults.h"
#include "PhonoraVersion.h"
#include "base/Startup.h"
#include "base/StringOps.h"
#include "base/Version.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Both functions return the longest leading run of characters that are in the set (or, for the
// second, not in it). An empty input, or a first character that fails the test, gives an empty
// result.
TEST(StringOps, LeadingCharacters) {
    const std::wstring digits = L"0123456789";
    const std::wstring letters = L"abcdefghijklmnopqrstuvwxyz";
    EXPECT_EQ(LeadingCharsInSet(L"123abc", digits), L"123");
    EXPECT_EQ(LeadingCharsNotInSet(L"123abc", letters), L"123");
    EXPECT_EQ(LeadingCharsInSet(L"abc123", digits), L"");
    EXPECT_EQ(LeadingCharsNotInSet(L"abc123", letters), L"");
    EXPECT_EQ(LeadingCharsInSet(L"", digits), L"");
    EXPECT_EQ(LeadingCharsNotInSet(L"", letters), L"");
    EXPECT_EQ(LeadingCharsInSet(L"8000M", digits), L"8000");
    EXPECT_EQ(LeadingCharsNotInSet(L"123", letters), L"123");
}

// The minor number gets two digits and the build four, padded with zeros. The build is left out
// when the last argument is false, so 1, 2, 37 gives "1.02.0037" or "1.02".
TEST(Version, PreReleaseShowsTheBuildNumber) {
    EXPECT_EQ(FormatVersionText(1, 2, 37, true), L"1.02.0037");
    EXPECT_EQ(FormatVersionText(1, 2, 37, false), L"1.02");
    EXPECT_EQ(FormatVersionText(0, 1, 0, true), L"0.01.0000");
    EXPECT_EQ(GetVersionText(),
              FormatVersionText(kVersionMajor, kVersionMinor, kVersionBuild, kVersionPreRelease));
}

// The dialog is wanted only with argc 1 and a non-zero ShowSplash. Any file argument (argc 2 or
// more) skips it, whatever the setting.
TEST(Startup, TermsDialogDecision) {
    struct Case {
        int argc;
        long showSplash;
        bool wanted;
    } const cases[] = {
        {1, 1, true},   // first start: the setting is absent and reads 1
        {1, 0, false},  // switched off
        {1, 7, true},   // any non-zero value means shown
        {2, 1, false},  // a file to send skips the dialog
        {3, 0, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TermsDialogWanted(c.argc, c.showSplash), c.wanted) << c.argc << " " << c.showSplash;
}

TEST(Startup, TermsLoopRepeatsWhileTheLanguageChanges) {
    // The loop calls the callback until it returns something other than kResultShowTermsAgain.
    // Here that is two repeats and then Ok, so three calls, and the Cancel is never read; at()
    // would throw if the loop went past the list.
    const std::vector<int> answers = {kResultShowTermsAgain, kResultShowTermsAgain, kResultOk, kResultCancel};
    size_t shown = 0;
    EXPECT_EQ(RunTermsLoop([&] { return answers.at(shown++); }), kResultOk);
    EXPECT_EQ(shown, 3u);

    shown = 0;
    // The comma expression counts the call and then returns kResultCancel, so a first answer other
    // than "again" ends the loop after one showing.
    EXPECT_EQ(RunTermsLoop([&] { return ++shown, kResultCancel; }), kResultCancel);
    EXPECT_EQ(shown, 1u);
}

// Only 78 selects the second book. The neighbouring values 79 and 80 get the default book like the
// rest.
TEST(Startup, FrenchHelpBookOnlyForFrench) {
    EXPECT_EQ(HelpBookName(78), L"Phonora FR.htb");
    for (int other : {0, 58, 79, 80, 83, 87})
        EXPECT_EQ(HelpBookName(other), L"Phonora.htb") << other;
}

// Only the base name of the source path appears. The value is printed in decimal and in
// hexadecimal: 13 gives "13 (0xD)".
TEST(ErrorReportText, NamesTheFileLineMessageAndValue) {
    const auto t = BuildUnexpectedErrorText("/home/dev/phonora/protocol/Retrieve.cpp", 1312,
                                            L"Permission denied", 13, L"VOXA");
    EXPECT_EQ(t.caption, L"VOXA - Unexpected error");
    EXPECT_EQ(t.text,
              L"Permission denied\nIn: Retrieve.cpp line 1312\n\nValue: 13 (0xD)\n\n"
              L"Please contact the author with this information\n(Press Ctrl-C to copy this text)");
}

// A null file becomes "source" and a null message becomes a stock sentence. -1 is shown as its
// 32-bit pattern, 0xFFFFFFFF.
TEST(ErrorReportText, FallbacksForMissingPieces) {
    const auto t = BuildUnexpectedErrorText(nullptr, 7, nullptr, -1, L"<unknown application>");
    EXPECT_EQ(t.caption, L"<unknown application> - Unexpected error");
    EXPECT_NE(t.text.find(L"An unexpected error has occured !\nIn: source line 7\n"), std::wstring::npos)
        << t.text;
    EXPECT_NE(t.text.find(L"Value: -1 (0xFFFFFFFF)"), std::wstring::npos) << t.text;
}

// In this text format, argument %1 is the file's base name, %2 the line, %4 the message and %5 the
// value, so "b.cpp", 3, "Oops" and 10 can come in any order.
TEST(ErrorReportText, TranslatedFormatsMayReorder) {
    const auto t = BuildUnexpectedErrorText("a/b.cpp", 3, L"Oops", 10, L"VOXA", L"Erreur - %1$ls",
                                            L"%5$d/%1$s:%2$d %4$ls");
    EXPECT_EQ(t.caption, L"Erreur - VOXA");
    EXPECT_EQ(t.text, L"10/b.cpp:3 Oops");
}

TEST(ErrorReportText, AnswersRetryIgnoreAndAbort) {
    EXPECT_TRUE(ApplyReportAnswer(ReportAnswer::Retry));
    EXPECT_FALSE(ApplyReportAnswer(ReportAnswer::Ignore));
    // Abort ends the program at once with exit code -1, running nothing more.
    EXPECT_EXIT(
        {
            std::atexit([] { std::fputs("clean-up ran", stderr); });
            ApplyReportAnswer(ReportAnswer::Abort);
        },
        testing::ExitedWithCode(255), "^$");
}

// A known errno gets the system's text. An unknown one gets 0x and eight hex digits: 123456 is
// 0x1E240, shown as 0x0001E240.
TEST(ErrorReportText, SystemTextOrHexadecimalNumber) {
    EXPECT_EQ(SystemErrorText(ENOENT), L"No such file or directory");
    EXPECT_EQ(SystemErrorText(123456), L"0x0001E240");
    EXPECT_EQ(RunningProgramName(), L"base_test");
}

}  // namespace
