#include "protocol/ObjectLine.h"

#include "protocol/Digits.h"
#include "protocol/ProtocolError.h"

#include <limits>

namespace phonora {
namespace {

constexpr std::string_view kPrefix = "+KPSL: ";

[[noreturn]] void BadSyntax() { throw ProtocolError(ProtocolError::BadReplySyntax); }

// Reads the fields of one line from left to right.
class FieldReader {
public:
    FieldReader(std::string_view line, size_t at) : line_(line), at_(at) {}

    std::string_view Quoted() {
        if (at_ >= line_.size() || line_[at_] != '"')
            BadSyntax();
        const size_t close = line_.find('"', at_ + 1);
        if (close == std::string_view::npos)
            BadSyntax();
        const std::string_view text = line_.substr(at_ + 1, close - at_ - 1);
        at_ = close + 1;
        AfterField();
        return text;
    }

    // Optional blanks, an optional sign, at least one digit; the number ends
    // at the first character that is not a digit. A value beyond 64 bits is
    // no number the phone can mean.
    int64_t Integer() {
        while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t'))
            ++at_;
        bool negative = false;
        if (at_ < line_.size() && (line_[at_] == '+' || line_[at_] == '-'))
            negative = line_[at_++] == '-';
        if (at_ >= line_.size() || !IsDigit(line_[at_]))
            BadSyntax();
        // Accumulated as a negative number so that INT64_MIN fits too.
        constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
        int64_t value = 0;
        for (; at_ < line_.size() && IsDigit(line_[at_]); ++at_) {
            const int digit = line_[at_] - '0';
            if (value < (kMin + digit) / 10)
                BadSyntax();
            value = value * 10 - digit;
        }
        if (!negative) {
            if (value == kMin)
                BadSyntax();
            value = -value;
        }
        AfterField();
        return value;
    }

    bool AtEnd() const { return at_ == line_.size(); }

private:
    // A field is followed by the end of the line, or by a comma and at least
    // one more character.
    void AfterField() {
        if (at_ == line_.size())
            return;
        if (line_[at_] != ',' || at_ + 1 == line_.size())
            BadSyntax();
        ++at_;
    }

    std::string_view line_;
    size_t at_;
};

}  // namespace

bool IsObjectLine(std::string_view line) { return line.starts_with("+KPSL: \""); }

ObjectLine ParseObjectLine(std::string_view line) {
    if (!line.starts_with(kPrefix))
        BadSyntax();
    FieldReader fields(line, kPrefix.size());
    ObjectLine object;
    object.name = fields.Quoted();
    if (fields.Integer() != 0) {
        object.hidden = true;
        return object;
    }
    const int64_t size = fields.Integer();
    if (size < 0 || size > std::numeric_limits<int32_t>::max())
        BadSyntax();
    object.size = static_cast<int32_t>(size);
    fields.Quoted();
    object.typeName = fields.Quoted();
    fields.Quoted();
    fields.Quoted();
    object.displayName = fields.Quoted();
    if (!fields.AtEnd())
        BadSyntax();
    return object;
}

}  // namespace phonora
