/*
 * Tests the console helpers that map a codeset name to a ConsoleCodeset, re-encode UTF-8 text for
 * that codeset, and print formatted text to a stream set with consoleSetStream. Only the listed
 * CP932 spellings choose CP932; other names and null give UTF-8.
 */
#include "morun/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(Console, CodesetNames) {
    struct Case {
        const char* name;
        ConsoleCodeset codeset;
    };
    const Case cases[] = {
        {"UTF-8", ConsoleCodeset::kUtf8},        {"ANSI_X3.4-1968", ConsoleCodeset::kUtf8},
        {"SHIFT_JIS", ConsoleCodeset::kCp932},   {"Shift-JIS", ConsoleCodeset::kCp932},
        {"CP932", ConsoleCodeset::kCp932},       {"sjis", ConsoleCodeset::kCp932},
        {"WINDOWS-31J", ConsoleCodeset::kCp932}, {"EUC-JP", ConsoleCodeset::kUtf8},
        {nullptr, ConsoleCodeset::kUtf8},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE needs a string, so the null-name case is labelled "(null)".
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(consoleCodesetFromName(c.name), c.codeset);
    }
}

TEST(Console, EncodesJapaneseForBothCodesets) {
    const std::string message = "カメラが見つかりません\n";
    EXPECT_EQ(consoleEncode(message, ConsoleCodeset::kUtf8), message);
    // カ = 83 4A, メ = 83 81, ラ = 83 89, が = 82 AA, 見 = 8C A9 in CP932.
    const std::string cp932 = consoleEncode(message, ConsoleCodeset::kCp932);
    EXPECT_EQ(cp932.substr(0, 10), "\x83\x4a\x83\x81\x83\x89\x82\xaa\x8c\xa9");
    EXPECT_EQ(cp932.size(), 11u * 2 + 1);  // eleven double-byte characters and the line end
    EXPECT_EQ(consoleEncode("ESC : 終了", ConsoleCodeset::kCp932), "ESC : \x8f\x49\x97\xb9");
}

TEST(Console, UnconvertibleAndMalformedBecomeQuestionMarks) {
    // An emoji has no CP932 form; a lone continuation byte and a cut sequence are malformed.
    EXPECT_EQ(consoleEncode("a\xf0\x9f\x98\x80"
                            "b",
                            ConsoleCodeset::kCp932),
              "a?b");
    EXPECT_EQ(consoleEncode("a\x80"
                            "b",
                            ConsoleCodeset::kCp932),
              "a?b");
    // The cut sequence at the end of the input yields a single '?' for both bytes, not one per
    // byte.
    EXPECT_EQ(consoleEncode("ab\xe3\x82", ConsoleCodeset::kCp932), "ab?");
}

TEST(Console, PrintfFormatsLongMessagesIntoTheStream) {
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    consoleSetStream(sink);
    const std::string longText(2000, 'x');
    consolePrintf("   %c     : %s\n", 'z', longText.c_str());
    // Detaches the temporary file before it is closed, so later console output does not go to it.
    consoleSetStream(nullptr);
    std::rewind(sink);
    // 4096 bytes hold the expected 2012-byte line (11 + 2000 + 1), and reading at most 4095 leaves
    // a zero at the end.
    char buffer[4096] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, sink);
    std::fclose(sink);
    EXPECT_EQ(std::string(buffer, n), "   z     : " + longText + "\n");
}
