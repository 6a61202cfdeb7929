// Outside text in a line for a person: control characters and bytes that are
// not UTF-8 escaped, every other character kept.
#include <gtest/gtest.h>

#include <string>

#include "px3700/service/ShownText.h"

namespace {

using px3700::service::ShownText;

TEST(ShownText, EscapesWhatWouldActOnATerminalOrCutALineAndKeepsTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "4711 front door", "4711 front door"},
        {"Latin-1 letters as UTF-8",
         "\xC3\x91"
         "and\xC3\xBA",
         "\xC3\x91"
         "and\xC3\xBA"},
        {"a screen wipe", "\x1B[2J4711", "\\x1B[2J4711"},
        {"NUL inside", std::string("li\0ne", 5), "li\\x00ne"},
        {"line ends", "a\r\nb", "a\\r\\nb"},
        {"tab and DEL", "a\tb\x7F", "a\\x09b\\x7F"},
        {"C1 control introducer (U+009B)",
         "\xC2\x9B"
         "31m",
         "\\x9B31m"},
        {"first character past the controls (U+00A0)", "\xC2\xA0", "\xC2\xA0"},
        {"a backslash", "C:\\x1B", "C:\\\\x1B"},
        {"a byte that is no UTF-8",
         "a\xFF"
         "b",
         "a\\xFFb"},
        {"a sequence cut at the end", "a\xC3", "a\\xC3"},
        {"an overlong form of ESC", "\xC0\x9B", "\\xC0\\x9B"},
        {"a four-byte character", "\xF0\x9F\x9A\xAA", "\xF0\x9F\x9A\xAA"},
        {"empty", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShownText(c.text), c.shown) << c.name;
}

} // namespace
