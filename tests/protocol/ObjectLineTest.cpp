// Object lines of a listing reply: the fields read from good lines, and the
// syntax error for every malformed one.

#include "protocol/ObjectLine.h"
#include "protocol/ProtocolError.h"

#include <gtest/gtest.h>

using namespace phonora;

namespace {

TEST(ObjectLine, FieldsOfGoodLines) {
    struct Case {
        const char *line;
        ObjectLine expected;
    } cases[] = {
        {R"(+KPSL: "Sunset",0,2048,"x","JPEG","y","z","00530075006E")",
         {"Sunset", false, 2048, "JPEG", "00530075006E"}},
        // Empty texts, blanks and a sign before numbers, the largest size.
        {R"(+KPSL: "",0, +2147483647,"","","","","")", {"", false, 2147483647, "", ""}},
        {"+KPSL: \"a\",\t-0,0,\"\",\"WAV\",\"\",\"\",\"0061\"", {"a", false, 0, "WAV", "0061"}},
        // No escapes: a text ends at the next quote; commas inside are text.
        {R"(+KPSL: "a,b\",0,7,"",",","","","")", {"a,b\\", false, 7, ",", ""}},
        // Bytes that are not ASCII are kept as they came.
        {"+KPSL: \"Caf\xE9\",0,5,\"\",\"JPEG\",\"\",\"\",\"00E9\"", {"Caf\xE9", false, 5, "JPEG", "00E9"}},
        // Hidden: the rest of the line is not read.
        {R"(+KPSL: "tone",1)", {"tone", true, 0, "", ""}},
        {R"(+KPSL: "tone",-3,not a number)", {"tone", true, 0, "", ""}},
        {R"(+KPSL: "tone",99999999999999,0,"","MIDI","","","")", {"tone", true, 0, "", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const ObjectLine parsed = ParseObjectLine(c.line);
        EXPECT_EQ(parsed.name, c.expected.name);
        EXPECT_EQ(parsed.hidden, c.expected.hidden);
        EXPECT_EQ(parsed.size, c.expected.size);
        EXPECT_EQ(parsed.typeName, c.expected.typeName);
        EXPECT_EQ(parsed.displayName, c.expected.displayName);
    }
}

TEST(ObjectLine, MalformedLinesAreSyntaxErrors) {
    const char *cases[] = {
        R"(+KPSL: "a",0,1,"","JPEG","","","0061","ninth")",
        R"(+KPSL: "a",0,1,"","JPEG","","")",                    // seven fields
        R"(+KPSL: "a",0,1,"","JPEG","","","0061",)",            // a comma at the end
        R"(+KPSL: "a",0,x1,"","JPEG","","","0061")",            // field 3 not a number
        R"(+KPSL: "a",0,,"","JPEG","","","0061")",              // field 3 empty
        R"(+KPSL: "a",0,1x,"","JPEG","","","0061")",            // a number running into text
        R"(+KPSL: "a",,1,"","JPEG","","","0061")",              // field 2 empty
        R"(+KPSL: "a",0 ,1,"","JPEG","","","0061")",            // a blank after a number
        R"(+KPSL: "a",0,1,"",JPEG,"","","0061")",               // field 5 without quotes
        R"(+KPSL: "a",0,1,"","JPEG","","","0061)",              // field 8 not closed
        R"(+KPSL: "a)",                                         // field 1 not closed
        R"(+KPSL: "a",0,1,"","JPEG","","","0061" )",            // something after field 8
        R"(+KPSL: "a" ,0,1,"","JPEG","","","0061")",            // a blank after a quote
        R"(+KPSL: "a")",                                        // one field
        R"(+KPSL: "a",)",                                       // a comma and nothing after it
        R"(+KPSL: "a",0)",                                      // a shown object without its size
        R"(+KPSL: "a",0,-1,"","JPEG","","","0061")",            // a negative size
        R"(+KPSL: "a",0,2147483648,"","JPEG","","","0061")",    // a size beyond 32 bits
        R"(+KPSL: "a",99999999999999999999,1,"","","","","")",  // a mark beyond 64 bits
        R"(+KPSL: "a",0,1,"","JPEG","","",")",
        R"(+KPSL:"a",0,1,"","JPEG","","","0061")",
        "",
    };
    for (const char *line : cases) {
        SCOPED_TRACE(line);
        try {
            ParseObjectLine(line);
            ADD_FAILURE() << "parsed";
        } catch (const ProtocolError &error) {
            EXPECT_EQ(error.code(), ProtocolError::BadReplySyntax);
        }
    }
}

TEST(ObjectLine, WhichLinesAreObjectLines) {
    EXPECT_TRUE(IsObjectLine(R"(+KPSL: "a",0,1,"","","","","")"));
    EXPECT_TRUE(IsObjectLine(R"(+KPSL: ")"));
    EXPECT_FALSE(IsObjectLine(R"(+KPSL: ("PICTURES"))"));
    EXPECT_FALSE(IsObjectLine(R"(+KPSL:"a")"));
    EXPECT_FALSE(IsObjectLine("OK"));
}

}  // namespace
