// Formatting of catalog texts with %-conversions and positional arguments.
//
// Every text the user sees comes from a message catalog and is then filled
// with arguments ("%d", "%s", "%ls", "%1$s", "%2$d"...). A catalog is a file
// that translators edit, so the format string is outside input: this
// formatter never reads an argument that was not supplied, never writes
// through "%n", converts between kinds instead of misreading memory, and caps
// widths. A conversion that cannot be filled is copied into the result as
// written, so a faulty translation shows its mistake instead of crashing.
//
// Plain standard C++ (no toolkit): the GUI-free core uses it as well.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class FormatArg {
public:
    enum class Kind { Integer, Real, Text };

    FormatArg(int v) : kind_(Kind::Integer), integer_(v) {}
    FormatArg(long v) : kind_(Kind::Integer), integer_(v) {}
    FormatArg(long long v) : kind_(Kind::Integer), integer_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Integer), integer_(static_cast<long long>(v)) {}
    FormatArg(unsigned long v) : kind_(Kind::Integer), integer_(static_cast<long long>(v)) {}
    FormatArg(unsigned long long v) : kind_(Kind::Integer), integer_(static_cast<long long>(v)) {}
    FormatArg(double v) : kind_(Kind::Real), real_(v) {}
    FormatArg(std::wstring v) : kind_(Kind::Text), text_(std::move(v)) {}
    FormatArg(const wchar_t *v) : kind_(Kind::Text), text_(v ? v : L"") {}
    // 8-bit texts (phone answers, file names) are taken as UTF-8.
    FormatArg(std::string_view v);
    FormatArg(const char *v) : FormatArg(std::string_view(v ? v : "")) {}

    Kind kind() const { return kind_; }
    long long integer() const { return integer_; }
    double real() const { return real_; }
    const std::wstring &text() const { return text_; }

private:
    Kind kind_;
    long long integer_ = 0;
    double real_ = 0;
    std::wstring text_;
};

// One conversion found in a format text, for checking catalogs.
struct FormatSpec {
    int argument = 0;        // 1-based argument it reads
    wchar_t conversion = 0;  // d, i, u, x, X, o, c, s, S, e, E, f, F, g, G
    bool positional = false;
};

// Fills `format` with `args` (see the header comment for the rules).
std::wstring FormatText(std::wstring_view format, std::span<const FormatArg> args);

inline std::wstring FormatText(std::wstring_view format, std::initializer_list<FormatArg> args) {
    return FormatText(format, std::span<const FormatArg>(args.begin(), args.size()));
}

// The conversions of a format text in order of appearance; "%%" and texts
// that are not conversions are left out.
std::vector<FormatSpec> ParseFormatSpecs(std::wstring_view format);

// True when a conversion letter reads an integer argument.
bool IsIntegerConversion(wchar_t conversion);
// True when a conversion letter reads a text argument.
bool IsTextConversion(wchar_t conversion);
