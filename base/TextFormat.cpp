/*
 * Fills %-conversions in wide format texts from a span of typed arguments. FormatText scans for
 * '%' and ParseSpec turns each conversion into a Spec. Render then picks the argument by its
 * 1-based number and dispatches on the conversion letter and the argument's kind. Texts are cut
 * and padded here, while numbers go through snprintf with a narrow format rebuilt from the Spec
 * and are widened byte by byte. ParseFormatSpecs runs the same scan and numbering without
 * rendering.
 */
#include "base/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Widths and precisions above this come from a broken or hostile catalog.
constexpr int kMaxWidth = 512;
// Argument numbers above this cannot be meant.
constexpr int kMaxArgument = 99;

// Decodes UTF-8; a byte that does not start a valid sequence is taken as
// Latin-1, which is how the phone's 8-bit texts usually look.
std::wstring DecodeUtf8(std::string_view in) {
    std::wstring out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1;
            cp = b0 & 0x1F;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2;
            cp = b0 & 0x0F;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3;
            cp = b0 & 0x07;
            minimum = 0x10000;
        } else {
            extra = -1;
        }
        // Every continuation byte must lie before the end, so a two-byte lead at the last index
        // fails here and is kept as Latin-1.
        bool valid = extra > 0 && i + static_cast<size_t>(extra) < in.size();
        if (valid) {
            for (int k = 1; k <= extra; ++k) {
                const auto b = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
                if ((b & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                cp = (cp << 6) | (b & 0x3F);
            }
        }
        // Refuses overlong forms, values past 0x10FFFF and UTF-16 surrogate halves.
        if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.push_back(static_cast<wchar_t>(cp));
            i += static_cast<size_t>(extra) + 1;
        } else {
            // Only the lead byte is taken as Latin-1 and scanning restarts at the next byte, so
            // each stray continuation byte becomes a character of its own.
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
        }
    }
    return out;
}

// A width or precision of -1 means none was written; lengthBits stays 32, as for a plain int.
struct Spec {
    size_t begin = 0;  // index of '%'
    size_t end = 0;    // one past the conversion letter
    int argument = 0;  // 1-based; 0 until resolved
    bool positional = false;
    std::string flags;  // subset of "-+ #0"
    int width = -1;
    int precision = -1;
    int lengthBits = 32;  // size of the integer the length modifier names
    wchar_t conversion = 0;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads a run of digits with a cap; returns false on overflow of the cap.
bool ReadNumber(std::wstring_view f, size_t &i, int cap, int &value) {
    // Once the value passes the cap it is held at cap + 1, so a long run cannot overflow. With cap
    // 512, "600" ends at 513 and fails; a run of no digits fails as well.
    long v = 0;
    bool any = false;
    while (i < f.size() && IsDigit(f[i])) {
        v = v * 10 + (f[i] - L'0');
        if (v > cap)
            v = cap + 1L;
        ++i;
        any = true;
    }
    value = static_cast<int>(v);
    return any && v <= cap;
}

bool KnownConversion(wchar_t c) {
    return std::wstring_view(L"diuoxXcCsSeEfFgG").find(c) != std::wstring_view::npos;
}

// Parses the conversion that starts at f[start] == '%'. Returns false when the
// text there is not a conversion this formatter fills (it is then copied).
bool ParseSpec(std::wstring_view f, size_t start, Spec &spec) {
    spec = Spec{};
    spec.begin = start;
    size_t i = start + 1;

    // Optional "n$".
    if (i < f.size() && IsDigit(f[i]) && f[i] != L'0') {
        // Digits that are not followed by '$' are left for the width: in "%12d", i stays put and
        // 12 is read again as the width. A leading 0 is a flag, so "%05d" is never positional.
        size_t j = i;
        int n = 0;
        const bool ok = ReadNumber(f, j, kMaxArgument, n);
        if (j < f.size() && f[j] == L'$') {
            // A number above 99, as in "%100$s", makes the whole text literal.
            if (!ok || n < 1)
                return false;
            spec.argument = n;
            spec.positional = true;
            i = j + 1;
        }
    }
    // Each flag is kept once, in order of first sight. The apostrophe is accepted and dropped, so
    // "%'-d" yields the flags "-".
    while (i < f.size() && std::wstring_view(L"-+ #0'").find(f[i]) != std::wstring_view::npos) {
        if (f[i] != L'\'' && spec.flags.find(static_cast<char>(f[i])) == std::string::npos)
            spec.flags.push_back(static_cast<char>(f[i]));
        ++i;
    }
    // A '*' width would take a number from the arguments, so such a conversion is copied as
    // written.
    if (i < f.size() && f[i] == L'*')
        return false;
    if (i < f.size() && IsDigit(f[i])) {
        if (!ReadNumber(f, i, kMaxWidth, spec.width))
            return false;
    }
    if (i < f.size() && f[i] == L'.') {
        ++i;
        if (i < f.size() && f[i] == L'*')
            return false;
        // A lone '.' means precision 0, as in printf, so "%.s" prints no text.
        spec.precision = 0;
        if (i < f.size() && IsDigit(f[i]) && !ReadNumber(f, i, kMaxWidth, spec.precision))
            return false;
    }
    // Length modifiers, including the Windows "I64"/"I32" spellings.
    while (i < f.size()) {
        const wchar_t c = f[i];
        // Several modifiers may follow one another and the last one wins. "hh" gives 8 bits and
        // consumes both letters, while "ll" passes the l branch twice.
        if (c == L'h') {
            spec.lengthBits = (i + 1 < f.size() && f[i + 1] == L'h') ? 8 : 16;
            i += spec.lengthBits == 8 ? 2 : 1;
        } else if (c == L'l' || c == L'L' || c == L'q' || c == L'j' || c == L'z' || c == L't') {
            spec.lengthBits = 64;
            ++i;
        } else if (c == L'I' && f.substr(i, 3) == L"I64") {
            spec.lengthBits = 64;
            i += 3;
        } else if (c == L'I' && f.substr(i, 3) == L"I32") {
            spec.lengthBits = 32;
            i += 3;
        } else {
            break;
        }
    }
    // Letters outside the list, such as n or p, end here, and the conversion is copied.
    if (i >= f.size() || !KnownConversion(f[i]))
        return false;
    spec.conversion = f[i];
    spec.end = i + 1;
    return true;
}

std::wstring Widen(const char *s) {
    std::wstring out;
    for (; *s; ++s)
        out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*s)));
    return out;
}

// Pads with spaces only: on the right with the '-' flag, otherwise on the left. The width is
// already capped at 512.
std::wstring Pad(std::wstring text, const Spec &spec) {
    if (spec.width > 0 && text.size() < static_cast<size_t>(spec.width)) {
        const size_t fill = static_cast<size_t>(spec.width) - text.size();
        if (spec.flags.find('-') != std::string::npos)
            text.append(fill, L' ');
        else
            text.insert(0, fill, L' ');
    }
    return text;
}

std::wstring RenderText(const std::wstring &text, const Spec &spec) {
    std::wstring t = text;
    // Precision cuts text: "%.3s" of "Phonora" gives "Pho".
    if (spec.precision >= 0 && t.size() > static_cast<size_t>(spec.precision))
        t.resize(static_cast<size_t>(spec.precision));
    return Pad(std::move(t), spec);
}

// Rebuilds a narrow printf format from the parsed parts. Flags "-", width 5, precision 2, length
// "ll" and 'x' give "%-5.2llx".
std::string NarrowSpec(const Spec &spec, const char *length, char conversion) {
    std::string fmt = "%" + spec.flags;
    if (spec.width >= 0)
        fmt += std::to_string(spec.width);
    if (spec.precision >= 0)
        fmt += "." + std::to_string(spec.precision);
    fmt += length;
    fmt.push_back(conversion);
    return fmt;
}

std::wstring RenderInteger(long long value, const Spec &spec) {
    const char conv = static_cast<char>(spec.conversion == L'i' ? L'd' : spec.conversion);
    // Width and precision are capped at 512, so the buffer size is bounded. The 72 extra bytes
    // cover the 22 octal digits of any 64-bit value, with sign and prefix.
    std::vector<char> buffer(static_cast<size_t>(std::max(spec.width, 0) + std::max(spec.precision, 0) + 72));
    if (conv == 'd') {
        long long v = value;
        // The value is first narrowed to the size the modifier names: 300 with "%hhd" becomes 44,
        // while with "%d" it stays 300.
        if (spec.lengthBits == 8)
            v = static_cast<signed char>(v);
        else if (spec.lengthBits == 16)
            v = static_cast<short>(v);
        else if (spec.lengthBits == 32)
            v = static_cast<int>(v);
        const std::string fmt = NarrowSpec(spec, "ll", 'd');
        std::snprintf(buffer.data(), buffer.size(), fmt.c_str(), v);
    } else {
        // Unsigned conversions see the argument as an unsigned number of the
        // width the length modifier names, as printf does with an int.
        auto u = static_cast<unsigned long long>(value);
        // -1 prints ffffffff with "%x", ffff with "%hx" and sixteen f's with "%llx".
        if (spec.lengthBits == 8)
            u &= 0xFFu;
        else if (spec.lengthBits == 16)
            u &= 0xFFFFu;
        else if (spec.lengthBits == 32)
            u &= 0xFFFFFFFFu;
        const std::string fmt = NarrowSpec(spec, "ll", conv);
        std::snprintf(buffer.data(), buffer.size(), fmt.c_str(), u);
    }
    return Widen(buffer.data());
}

std::wstring RenderReal(double value, const Spec &spec) {
    // The 400 spare bytes hold "%f" of the largest doubles, which prints over 300 digits.
    std::vector<char> buffer(
        static_cast<size_t>(std::max(spec.width, 0) + std::max(spec.precision, 0) + 400));
    const std::string fmt = NarrowSpec(spec, "", static_cast<char>(spec.conversion));
    std::snprintf(buffer.data(), buffer.size(), fmt.c_str(), value);
    return Widen(buffer.data());
}

long long RealToInteger(double v) {
    if (std::isnan(v))
        return 0;
    // Values past the long long range are clamped before the cast, whose result would otherwise be
    // undefined; 9.2e18 sits just under 2^63 (about 9.22e18). Other values truncate toward zero,
    // so -2.7 gives -2.
    if (v >= 9.2e18)
        return std::numeric_limits<long long>::max();
    if (v <= -9.2e18)
        return std::numeric_limits<long long>::min();
    return static_cast<long long>(v);
}

std::wstring Render(const FormatArg &arg, const Spec &spec) {
    const wchar_t c = spec.conversion;
    if (c == L's' || c == L'S') {
        switch (arg.kind()) {
        case FormatArg::Kind::Text:
            return RenderText(arg.text(), spec);
        case FormatArg::Kind::Integer:
            return RenderText(std::to_wstring(arg.integer()), spec);
        case FormatArg::Kind::Real: {
            // A real shown as text is printed with a plain "%g" first, then cut and padded as
            // text: 3.14159265 with "%.3s" gives "3.14159" and then "3.1".
            Spec g = spec;
            g.conversion = L'g';
            g.precision = -1;
            g.width = -1;
            return RenderText(RenderReal(arg.real(), g), spec);
        }
        }
    }
    if (c == L'c' || c == L'C') {
        std::wstring one;
        if (arg.kind() == FormatArg::Kind::Text) {
            if (!arg.text().empty())
                one.push_back(arg.text().front());
        } else {
            const long long v =
                arg.kind() == FormatArg::Kind::Integer ? arg.integer() : RealToInteger(arg.real());
            // Only a positive value that is a Unicode code point and not a surrogate gives a
            // character. Otherwise the result is the empty text padded to the width.
            if (v > 0 && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
                one.push_back(static_cast<wchar_t>(v));
        }
        Spec s = spec;
        // Precision is dropped so that "%.0c" still shows the character.
        s.precision = -1;
        return RenderText(one, s);
    }
    if (IsIntegerConversion(c)) {
        switch (arg.kind()) {
        case FormatArg::Kind::Integer:
            return RenderInteger(arg.integer(), spec);
        case FormatArg::Kind::Real:
            return RenderInteger(RealToInteger(arg.real()), spec);
        case FormatArg::Kind::Text: {
            // Text under a number conversion is shown unchanged. Precision is dropped because for
            // numbers it sets a minimum digit count, not a cut.
            Spec s = spec;
            s.precision = -1;
            return RenderText(arg.text(), s);
        }
        }
    }
    // Floating conversions.
    switch (arg.kind()) {
    case FormatArg::Kind::Real:
        return RenderReal(arg.real(), spec);
    case FormatArg::Kind::Integer:
        return RenderReal(static_cast<double>(arg.integer()), spec);
    case FormatArg::Kind::Text: {
        Spec s = spec;
        s.precision = -1;
        return RenderText(arg.text(), s);
    }
    }
    return {};
}

}  // namespace

FormatArg::FormatArg(std::string_view v) : kind_(Kind::Text), text_(DecodeUtf8(v)) {}

bool IsIntegerConversion(wchar_t c) {
    return std::wstring_view(L"diuoxX").find(c) != std::wstring_view::npos;
}

bool IsTextConversion(wchar_t c) { return c == L's' || c == L'S'; }

std::wstring FormatText(std::wstring_view format, std::span<const FormatArg> args) {
    std::wstring out;
    out.reserve(format.size() + 16);
    // Only conversions without "n$" take the next sequential number, and a text that ParseSpec
    // refuses takes none. In "%2$s %s %s", the two "%s" read arguments 1 and 2.
    int nextSequential = 1;
    size_t i = 0;
    while (i < format.size()) {
        const size_t percent = format.find(L'%', i);
        if (percent == std::wstring_view::npos) {
            out.append(format.substr(i));
            break;
        }
        out.append(format.substr(i, percent - i));
        if (percent + 1 < format.size() && format[percent + 1] == L'%') {
            out.push_back(L'%');
            i = percent + 2;
            continue;
        }
        Spec spec;
        // Only the '%' is copied and scanning resumes after it, so the rest of a refused
        // conversion, such as "*d" in "%*d", appears as ordinary text.
        if (!ParseSpec(format, percent, spec)) {
            out.push_back(L'%');
            i = percent + 1;
            continue;
        }
        if (!spec.positional)
            spec.argument = nextSequential++;
        // A number beyond the supplied arguments copies the conversion as written: "%3$d" with two
        // arguments stays "%3$d".
        if (spec.argument < 1 || static_cast<size_t>(spec.argument) > args.size())
            out.append(format.substr(spec.begin, spec.end - spec.begin));
        else
            out.append(Render(args[static_cast<size_t>(spec.argument) - 1], spec));
        i = spec.end;
    }
    return out;
}

// Uses the same scan and numbering as FormatText, so each FormatSpec names the argument FormatText
// would read for it.
std::vector<FormatSpec> ParseFormatSpecs(std::wstring_view format) {
    std::vector<FormatSpec> specs;
    int nextSequential = 1;
    size_t i = 0;
    while (i < format.size()) {
        const size_t percent = format.find(L'%', i);
        if (percent == std::wstring_view::npos)
            break;
        if (percent + 1 < format.size() && format[percent + 1] == L'%') {
            i = percent + 2;
            continue;
        }
        Spec spec;
        if (!ParseSpec(format, percent, spec)) {
            i = percent + 1;
            continue;
        }
        if (!spec.positional)
            spec.argument = nextSequential++;
        specs.push_back({spec.argument, spec.conversion, spec.positional});
        i = spec.end;
    }
    return specs;
}
