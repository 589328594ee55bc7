/*
 * Checks four text helpers against literal inputs and exact expected strings or byte offsets. Two
 * of them rewrite text for display: one puts it in quotes and escapes what could break or reorder
 * a line, the other puts a marker where a secret key stood. The other two search bytes, for the
 * first malformed UTF-8 and for a needle without regard to ASCII case. Three tests loop over a
 * local table of rows and the last makes direct calls; the tests share no state and can run in any
 * order.
 */
#include "smashrequest/message_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using smashrequest::find_ignoring_case;
using smashrequest::first_bad_utf8;
using smashrequest::quoted_text;
using smashrequest::without_key;

// The rows of the three quoting helpers this one replaced (the fetch's
// service messages, the streams line's names, the decoder's member names)
// and the characters none of them escaped all of.
TEST(MessageText, QuotesOutsideTextOnOneLineThatCannotTurn) {
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string noisy = "line one\nline two\t\"quoted\" \\ \x1b[31mred\x1b[0m \x7f \xc2\x85";
    const std::vector<Row> rows = {
        {"empty", "", "\"\""},
        {"member_name", "data", "\"data\""},
        {"controls_quotes_and_backslash", noisy,
         "\"line one\\x0Aline two\\x09\\\"quoted\\\" \\\\ \\x1B[31mred\\x1B[0m \\x7F \\u0085\""},
        {"stream_name_with_quotes", "Back \"Room\"\n", "\"Back \\\"Room\\\"\\x0A\""},
        {"stream_name_with_isolates", "\u202eegatS\u2069 \u05e9\u05dc",
         "\"\\u202EegatS\\u2069 \u05e9\u05dc\""},
        {"service_message_with_override", "Invalid token \u202enekot",
         "\"Invalid token \\u202Enekot\""},
        {"c1_control_in_a_name",
         "Main\xc2\x9b"
         "2J",
         "\"Main\\u009B2J\""},
        {"marks_embeddings_and_separators", "a\u200eb\u200fc\u061cd\u202ae\u2028f\u2029g\u2066h",
         "\"a\\u200Eb\\u200Fc\\u061Cd\\u202Ae\\u2028f\\u2029g\\u2066h\""},
        {"letters_and_emoji_stay", "caf\u00e9 \u4e2d \U0001F600 \u00a0",
         "\"caf\u00e9 \u4e2d \U0001F600 \u00a0\""},
        {"bytes_that_are_not_utf8", "caf\xe9 \xc0\xaf \xed\xa0\x80",
         "\"caf\\xE9 \\xC0\\xAF \\xED\\xA0\\x80\""},
        {"truncated_character_at_the_end", "ab\xe2\x82", "\"ab\\xE2\\x82\""},
        {"cut_at_the_limit", std::string(300, 'a'),
         std::string("\"").append(200, 'a') + "\" (cut; 300 bytes in all)"},
        {"exactly_the_limit", std::string(200, 'a'), std::string("\"").append(200, 'a') + "\""},
        {"cut_between_characters", std::string(199, 'a') + "\u00e9",
         std::string("\"").append(199, 'a') + "\" (cut; 201 bytes in all)"},
        {"cut_before_an_escape", std::string(198, 'a') + "\n",
         std::string("\"").append(198, 'a') + "\" (cut; 199 bytes in all)"},
    };
    for (const auto& row : rows) {
        // EXPECT_EQ does not stop the loop, so several rows can fail in one run; the trace tells
        // which row each failure belongs to.
        SCOPED_TRACE(row.name);
        // No limit is passed, so the default of 200 bytes applies, and it counts the escaped
        // output between the quotes. 198 letters and a newline are only 199 bytes of input, but
        // the four characters of \x0A would reach 202, so the escape is dropped whole. The note
        // still gives the input's size, 199.
        EXPECT_EQ(quoted_text(row.text), row.expected);
    }
    // The second argument replaces the default limit: four of the six bytes are kept.
    EXPECT_EQ(quoted_text("abcdef", 4), "\"abcd\" (cut; 6 bytes in all)");
}

// The key is hidden at every length wherever it, its token or 8 bytes or
// more of its token stand; the scheme word alone and the board's own hint
// stay.
TEST(MessageText, HidesTheKeyInEveryForm) {
    struct Row {
        const char* name;
        std::string key;
        std::string text;
        std::string expected;
    };
    // Twenty distinct bytes, so a piece found in a text can come from one place only. The rows cut
    // pieces on both sides of the 8-byte threshold: 3456789AB has nine and is hidden, 3456789 has
    // seven and stays.
    const std::string long_token = "0123456789abcdefghij";
    const std::vector<Row> rows = {
        {"short_key_echoed_whole", "Bearer abc123", "401: unknown key Bearer abc123.",
         "401: unknown key <vuvad_key>."},
        {"short_token_alone", "Bearer abc123", "token ABC123 expired", "token <vuvad_key> expired"},
        {"short_token_as_a_key_name", "Bearer abc123",
         "the key \"abc123\" is not one the board knows",
         "the key \"<vuvad_key>\" is not one the board knows"},
        {"short_token_inside_words", "Bearer abc123", "abc1234 xabc123",
         "<vuvad_key>4 x<vuvad_key>"},
        {"two_byte_token_only_as_a_word", "Bearer ab", "about ab, Bearer ab",
         "about <vuvad_key>, <vuvad_key>"},
        {"scheme_and_hint_stay", "Bearer abc123",
         "it must read \"Bearer <token>\"; Bearer tokens only",
         "it must read \"Bearer <token>\"; Bearer tokens only"},
        {"seven_byte_token", "Bearer 1234567", "got 1234567", "got <vuvad_key>"},
        {"nine_of_twenty_bytes", "Bearer " + long_token, "seen 3456789AB here",
         "seen <vuvad_key> here"},
        {"eight_bytes_inside_a_word", "Bearer " + long_token, "x56789abcdx", "x<vuvad_key>x"},
        {"seven_bytes_of_a_long_token_stay", "Bearer " + long_token, "seen 3456789 here",
         "seen 3456789 here"},
        {"pieces_do_not_reach_past_the_scheme", "Bearer " + long_token, "or 0123", "or 0123"},
        {"cut_at_the_end_with_its_scheme", "Bearer " + long_token, "header bearer 0123456789a",
         "header <vuvad_key>"},
        {"token_twice", "Bearer " + long_token, long_token + "," + long_token,
         "<vuvad_key>,<vuvad_key>"},
        {"one_word_key", "k3y-v4lue-long", "key K3Y-V4LUE-LONG and v4lue-lo",
         "key <vuvad_key> and <vuvad_key>"},
        {"two_byte_key_only_as_a_word", "ab", "about 'ab' tables, ab.",
         "about '<vuvad_key>' tables, <vuvad_key>."},
        {"blanks_around_the_key", "  Bearer abc123\t", "got abc123", "got <vuvad_key>"},
        {"key_that_is_only_the_scheme", "Bearer",
         "401; it must read \"Bearer <token>\"; bearer tokens only",
         "401; it must read \"Bearer <token>\"; bearer tokens only"},
        {"scheme_with_a_blank_and_no_token", "Bearer ", "it must read \"Bearer <token>\"",
         "it must read \"Bearer <token>\""},
        {"scheme_where_the_token_should_be", "Bearer bearer",
         "key Bearer bearer; it must read \"Bearer <token>\"",
         "key <vuvad_key>; it must read \"Bearer <token>\""},
        {"blank_key", " \t ", "nothing to hide", "nothing to hide"},
        {"empty_key", "", "api.vuvad.gg: Couldn't connect to server",
         "api.vuvad.gg: Couldn't connect to server"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The text goes first and the key second, the reverse of their order in Row; both are
        // strings, so a swap would still compile. Blanks around the key are ignored, and an empty
        // or blank key leaves the text as it was.
        EXPECT_EQ(without_key(row.text, row.key), row.expected);
    }
}

TEST(MessageText, FindsTheFirstByteThatIsNotUtf8) {
    struct Row {
        const char* name;
        std::string text;
        // Empty when the whole text is valid, which keeps that case apart from offset 0, a bad
        // first byte.
        std::optional<std::size_t> bad;
    };
    const std::vector<Row> rows = {
        {"empty", "", std::nullopt},
        {"letters_of_every_length", "a\u00e9\u4e2d\U0001F600\U0010FFFF", std::nullopt},
        {"latin1_byte", "caf\xe9", 3},
        {"overlong_slash", "a\xc0\xaf", 1},
        {"overlong_three_bytes", "\xe0\x80\xaf", 0},
        {"surrogate", "ab\xed\xa0\x80", 2},
        {"past_u10ffff", "\xf4\x90\x80\x80", 0},
        {"truncated_at_the_end", "a\xe2\x82", 1},
        {"lone_continuation_byte", "ab\x80", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The offset is that of the byte where the malformed sequence starts, not where decoding
        // breaks down: in "ab" followed by ED A0 80 the answer is 2, though ED can begin a valid
        // character.
        EXPECT_EQ(first_bad_utf8(row.text), row.bad);
    }
}

TEST(MessageText, FindsIgnoringAsciiCase) {
    EXPECT_EQ(find_ignoring_case("application/JSON; charset=utf-8", "json"), 12u);
    // HTML starts at offset 5, so a search from 6 has already passed it.
    EXPECT_EQ(find_ignoring_case("Text/HTML", "html", 6), std::string_view::npos);
    EXPECT_EQ(find_ignoring_case("ab", "abc"), std::string_view::npos);
    // An empty needle matches at the start position, even when that is the end of the text.
    EXPECT_EQ(find_ignoring_case("ab", "", 2), 2u);
    // Only ASCII letters fold: T would match t, but the two accented letters differ in their
    // second UTF-8 byte, 89 against A9.
    EXPECT_EQ(find_ignoring_case("\u00c9T\u00c9", "\u00e9t"), std::string_view::npos);
}

}  // namespace
