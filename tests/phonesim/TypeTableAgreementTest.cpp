// The simulated phone keeps its own copy of the type vocabulary, so that a
// fault in the program's table is not mirrored in the phone. The two must
// still agree: a correction made to one and not the other fails here.

#include "types/ObjectTypes.h"
#include "tools/phonesim/TypeTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const wchar_t *text) {
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

TEST(TypeTableAgreement, EveryRowMatches) {
    const auto program = phonora::GetObjectTypes();
    const auto phone = phonesim::AllTypes();
    ASSERT_EQ(program.size(), phone.size());
    for (size_t i = 0; i < program.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(program[i].id, phone[i].id);
        EXPECT_EQ(Narrow(program[i].extension), phone[i].extension);
        EXPECT_EQ(Narrow(program[i].typeName), phone[i].typeName);
        EXPECT_EQ(program[i].categories, phone[i].categories);
    }
}

TEST(TypeTableAgreement, CategoryNamesMatch) {
    for (int number = phonora::kFirstCategory; number <= phonora::kLastCategory; ++number) {
        SCOPED_TRACE("category " + std::to_string(number));
        std::vector<std::string> program;
        const phonora::ObjectCategory *category = phonora::GetObjectCategory(number);
        for (const wchar_t *const *n = category->phoneNames; *n && **n; ++n)
            program.push_back(Narrow(*n));
        EXPECT_EQ(program, phonesim::CategoryPhoneNames(number));
        for (const std::string &name : program)
            EXPECT_EQ(phonesim::IsFormatCategory(name), category->isFormat) << name;
    }
}

}  // namespace
