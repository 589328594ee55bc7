/*
 * Tests that a configuration text becomes either a filled record or one error message, and that
 * neither error messages nor warnings give away the access key. Tables of named cases feed
 * parse_config directly; each row holds the text and the pieces its result must or must not
 * contain. Further tests put files, links and a FIFO in a temporary folder to exercise
 * read_config_file, and load_config in a child process, since it ends the program on failure. The
 * last group runs without_config_values over invented messages and over real libcurl failures,
 * checking that the key is masked while hosts and paths stay readable.
 */
#include "main/config/config.hpp"
#include "smashrequest/exchange.hpp"
#include "support/config_text.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::config_text;

// The key that config_text writes when a case does not replace it, as only_required_keys confirms.
// Failing cases search their message for it, and one warning row uses it as the name of a key, so
// it has to stay usable as a TOML key.
constexpr const char* secret = testsupport::test_vuvad_key;

// A value of `parts` dotted parts: a.a.a…
std::string dotted(std::size_t parts) {
    // Starts with one part and adds two characters for each further one, so the result has 2 *
    // parts - 1 characters: dotted(3) is "a.a.a", 5 long, and dotted(10000) is 19999 long, the
    // figure the bracket-and-dot case adds to its 10000 brackets.
    std::string text = "a";
    for (std::size_t i = 1; i < parts; ++i) text += ".a";
    return text;
}

// One text for parse_config and what must come of it. Whether error_parts is empty decides which
// half of the test runs: check is used only for a valid file, absent_parts only for a refused one,
// so filling in the other half's field has no effect.
struct Case {
    std::string name;
    std::string text;
    // Texts the error message must hold; empty when the file is valid.
    std::vector<std::string> error_parts;
    // Left at nullptr by cases that expect an error; those that also need absent_parts write the
    // nullptr out, because the fields are filled by position.
    std::function<void(const Config&)> check = nullptr;
    // Texts the error message must not hold.
    std::vector<std::string> absent_parts = {};
};

// Where a text has several faults, the table pins which one is reported. Bad UTF-8 comes before a
// syntax error, a syntax error before a bad value, and a bad value before a missing key. Among bad
// values the first in the file wins, even when the keys stand in an unusual order, and w is
// reported missing before font.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"only_required_keys",
         config_text(),
         {},
         [](const Config& c) {
             EXPECT_EQ(c.tournament, "spring-open");
             // Width and height are also limited together, to 67108864 pixels, which is 8192 *
             // 8192 and at 4 bytes each 256 MiB. 1920 * 1080 is 2073600, far below. The case with
             // w at 4294967295 turns fullscreen on because its product with h would otherwise pass
             // that limit and hide the range edge under test.
             EXPECT_EQ(c.w, 1920u);
             EXPECT_EQ(c.h, 1080u);
             EXPECT_EQ(c.vuvad_key, secret);
             EXPECT_EQ(c.font, "DejaVuSans.ttf");
             EXPECT_EQ(c.font_departure, "DejaVuSans-Bold.ttf");
             EXPECT_EQ(c.font_size, 30);
             EXPECT_EQ(c.font_size_departure, 40);
             EXPECT_EQ(c.margin, 10u);
             // Keys that may be left out test as false when absent. The file still loads, with no
             // error and no need for a placeholder value.
             EXPECT_FALSE(c.update);
             EXPECT_FALSE(c.fullscreen);
             EXPECT_FALSE(c.tournament_image);
             // An absent api_host is filled with a default host, unlike ca_file below, which stays
             // unset; hence the comparison with a text here and a test for absence there.
             EXPECT_EQ(c.api_host, "api.vuvad.gg");
             EXPECT_FALSE(c.ca_file);
         }},
        {"optional_keys_present",
         config_text({{"update", "5"},
                      {"fullscreen", "true"},
                      {"tournament_image", "\"logo.png\""},
                      {"api_host", "\"127.0.0.1:8443\""},
                      {"ca_file", "\"ca.pem\""}}),
         {},
         [](const Config& c) {
             EXPECT_EQ(c.update, 5u);
             EXPECT_EQ(c.fullscreen, true);
             EXPECT_EQ(c.tournament_image, "logo.png");
             // The port stays part of the stored host. The value is kept as written and is not
             // split into host and number.
             EXPECT_EQ(c.api_host, "127.0.0.1:8443");
             EXPECT_EQ(c.ca_file, "ca.pem");
         }},
        {"empty_tournament_loads",
         config_text({{"tournament", "\"\""}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.tournament, ""); }},

        // The four string forms.
        {"literal_string",
         config_text({{"tournament", "'a\\b'"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "a\\b"); }},
        {"multi_line_basic_string",
         config_text({{"tournament", "\"\"\"\nx\\ty\"\"\""}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "x\ty"); }},
        {"multi_line_literal_string",
         config_text({{"tournament", "'''\nx\\ty'''"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "x\\ty"); }},
        {"basic_string_escapes",
         config_text({{"tournament", "\"caf\\u00e9\""}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "caf\xc3\xa9"); }},

        // Integer forms.
        {"hex_octal_binary_underscores",
         config_text({{"w", "0x780"}, {"h", "0o2070"}, {"margin", "0b1010"}, {"font_size", "1_0"}}),
         {},
         [](const Config& c) {
             // The same numbers as in the default text, in other notations: 0x780 is 7 * 256 + 8 *
             // 16 = 1920, 0o2070 is 2 * 512 + 7 * 8 = 1080, and 0b1010 is 10. The underscore in
             // 1_0 only separates digits, so font_size is 10.
             EXPECT_EQ(c.w, 1920u);
             EXPECT_EQ(c.h, 1080u);
             EXPECT_EQ(c.margin, 10u);
             EXPECT_EQ(c.font_size, 10);
         }},

        // Range edges.
        {"zero_and_u16_max",
         config_text({{"margin", "0"}, {"font_size", "65535"}, {"update", "0"}}),
         {},
         [](const Config& c) {
             // Zero is a legal margin, while the two font sizes start at 1 and have their own
             // cases for a refused 0.
             EXPECT_EQ(c.margin, 0u);
             // 65535 is 2^16 - 1, the last font size accepted; the next case adds one and must be
             // refused with the range in the message.
             EXPECT_EQ(c.font_size, 65535);
             // The upper edge of update comes from milliseconds. 2147483 seconds are 2147483000
             // ms, just under 2^31 = 2147483648, while 2147484 seconds are 2147484000 ms and past
             // it. 4294967 seconds would still fit an unsigned 32-bit count of milliseconds, yet
             // are refused too, which shows that the signed limit is the one in force.
             EXPECT_EQ(c.update, 0u);
         }},
        {"u16_max_plus_one",
         config_text({{"font_size_departure", "65536"}}),
         {"\"font_size_departure\"", "1 to 65535", "got an integer outside that range", "line 8"}},
        {"u32_max",
         config_text({{"w", "4294967295"}, {"fullscreen", "true"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.w, 4294967295u); }},
        {"u32_max_plus_one", config_text({{"h", "4294967296"}}), {"\"h\"", "0 to 4294967295"}},
        {"negative_integer", config_text({{"update", "-1"}}), {"\"update\""}},
        // SDL's timer takes 2^31 ms or more as already due.
        {"update_longest_timer_wait",
         config_text({{"update", "2147483"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.update, 2147483u); }},
        {"update_past_timer_wait",
         config_text({{"update", "2147484"}}),
         {"\"update\" must be an integer from 0 to 2147483 (seconds; the refresh timer cannot wait "
          "longer), got an integer outside that range"}},
        {"update_whose_milliseconds_fit_32_bits",
         config_text({{"update", "4294967"}}),
         {"\"update\"", "0 to 2147483"}},

        // Wrong types.
        {"float_with_zero_fraction",
         config_text({{"w", "1920.0"}}),
         {"\"w\"", "floating-point", "line 2, column 5"}},
        {"boolean_as_string",
         config_text({{"fullscreen", "\"true\""}}),
         {"\"fullscreen\"", "true or false"}},
        {"string_as_number", config_text({{"margin", "\"10\""}}), {"\"margin\"", "integer"}},
        {"integer_for_string_key",
         config_text({{"font", "12"}}),
         {"key \"font\" must be a string, got an integer"},
         nullptr,
         {"range"}},
        {"integer_for_boolean_key",
         config_text({{"fullscreen", "1"}}),
         {"key \"fullscreen\" must be true or false, got an integer"},
         nullptr,
         {"range"}},
        {"date_time_value", config_text({{"h", "1979-05-27T07:32:00Z"}}), {"\"h\"", "date-time"}},
        {"array_value", config_text({{"font", "[\"a\", \"b\"]"}}), {"\"font\"", "array"}},
        {"inline_table_value",
         config_text({{"font_size", "{ pt = 3 }"}}),
         {"\"font_size\"", "table"}},
        {"tournament_image_typed",
         config_text({{"tournament_image", "3"}}),
         {"\"tournament_image\""}},
        {"api_host_typed", config_text({{"api_host", "443"}}), {"\"api_host\""}},
        {"ca_file_typed", config_text({{"ca_file", "true"}}), {"\"ca_file\""}},

        // Values a crew gets wrong, refused when the file is read. The
        // message names the key and its form, and quotes nothing of the value.
        {"api_host_as_url",
         config_text({{"api_host", "\"https://board.venue.test/gql\""}}),
         {"key \"api_host\" must be a host name or address with an optional port", "got a URL",
          "line 10"},
         nullptr,
         {"venue"}},
        {"api_host_leading_space",
         config_text({{"api_host", "\" board.venue.test\""}}),
         {"\"api_host\"", "got a string with a blank"},
         nullptr,
         {"venue"}},
        {"api_host_empty",
         config_text({{"api_host", "\"\""}}),
         {"\"api_host\"", "got an empty string"}},
        {"api_host_with_path",
         config_text({{"api_host", "\"board.venue.test/gql\""}}),
         {"\"api_host\"", "got a path after the host"},
         nullptr,
         {"venue"}},
        {"api_host_with_user",
         config_text({{"api_host", "\"crew@board.venue.test\""}}),
         {"\"api_host\"", "got a user name"},
         nullptr,
         {"crew"}},
        {"api_host_bare_ipv6",
         config_text({{"api_host", "\"2001:db8::7\""}}),
         {"\"api_host\"", "without brackets"}},
        {"api_host_port_zero",
         config_text({{"api_host", "\"api.example.org:0\""}}),
         {"\"api_host\"", "port that is not a number from 1 to 65535"}},
        {"api_host_port_too_large",
         config_text({{"api_host", "\"[::1]:65536\""}}),
         {"\"api_host\"", "port that is not a number from 1 to 65535"}},
        {"api_host_port_not_a_number",
         config_text({{"api_host", "\"api.example.org:https\""}}),
         {"\"api_host\"", "port that is not a number"}},
        {"api_host_colon_without_port",
         config_text({{"api_host", "\"api.example.org:\""}}),
         {"\"api_host\"", "without a port"}},
        {"api_host_odd_character",
         config_text({{"api_host", "\"api,example.org\""}}),
         {"\"api_host\"", "character that no host name holds"}},
        {"api_host_forms_accepted",
         config_text({{"api_host", "\"[2001:db8::7]:8443\""}}, "[extra]\napi_host = 'x y'\n"),
         {},
         [](const Config& c) { EXPECT_EQ(c.api_host, "[2001:db8::7]:8443"); }},
        {"api_host_international_name",
         config_text({{"api_host", "\"t\u00ebst.example:8443\""}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.api_host, "t\xc3\xabst.example:8443"); }},
        {"ca_file_empty",
         config_text({{"ca_file", "''"}}),
         {"key \"ca_file\" must be the path of a file, not empty, got an empty string"}},
        {"font_size_zero",
         config_text({{"font_size", "0"}}),
         {"key \"font_size\" must be an integer from 1 to 65535", "line 7"}},
        {"font_size_departure_zero",
         config_text({{"font_size_departure", "0x0"}}),
         {"key \"font_size_departure\" must be an integer from 1 to 65535", "line 8"}},
        {"font_sizes_of_one",
         config_text({{"font_size", "1"}, {"font_size_departure", "1"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.font_size + c.font_size_departure, 2); }},

        // What a failed refresh does, and a station's streams.
        {"on_refresh_failure_choices",
         config_text(
             {{"on_refresh_failure", "\"keep\""}, {"streams", "[\"Main\", \"Side\", \"Main\"]"}}),
         {},
         [](const Config& c) {
             // The two words are matched exactly, in lower case: "Keep" is refused further down.
             // Either kind of TOML string will do, as the 'exit' case shows.
             EXPECT_EQ(c.on_refresh_failure, OnRefreshFailure::keep);
             // The array held Main, Side, Main: a repeated stream is dropped without an error and
             // the first occurrence keeps its place. The extra parentheses keep the comma inside
             // the braces from splitting the macro's arguments.
             EXPECT_EQ(c.streams, (std::vector<std::string>{"Main", "Side"}));
         }},
        {"on_refresh_failure_exit",
         config_text({{"on_refresh_failure", "'exit'"}}),
         {},
         [](const Config& c) {
             EXPECT_EQ(c.on_refresh_failure, OnRefreshFailure::exit);
             // A missing streams key leaves the list unset rather than empty. An empty array in
             // the file is a different matter and is refused.
             EXPECT_FALSE(c.streams);
         }},
        {"on_refresh_failure_other_word",
         config_text({{"on_refresh_failure", "\"Keep\""}}),
         {"key \"on_refresh_failure\" must be \"exit\" or \"keep\", got another string", "line 10"},
         nullptr,
         {"Keep"}},
        {"on_refresh_failure_typed",
         config_text({{"on_refresh_failure", "true"}}),
         {"\"on_refresh_failure\"", "got a boolean"}},
        {"streams_not_an_array",
         config_text({{"streams", "\"Main Stage\""}}),
         {"key \"streams\" must be an array of 1 or more stream names", "got a string", "line 10"},
         nullptr,
         {"Main Stage"}},
        {"streams_element_not_a_string",
         config_text({{"streams", "[\"Main\", 2]"}}),
         {"\"streams\"", "got an integer as element 2"},
         nullptr,
         {"Main"}},
        {"streams_empty_array",
         config_text({{"streams", "[]"}}),
         {"\"streams\"", "got an empty array"}},
        {"streams_empty_name",
         config_text({{"streams", "[\"Main\", \"\"]"}}),
         {"\"streams\"", "got an empty name as element 2"}},
        {"streams_longest_name",
         config_text({{"streams", "[\"" + std::string(1024, 'n') + "\"]"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.streams->at(0).size(), 1024u); }},
        {"streams_name_too_long",
         config_text({{"streams", "[\"" + std::string(1025, 'n') + "\"]"}}),
         {"\"streams\"", "each a string of 1 to 1024 bytes",
          "got a name of 1025 bytes as element 1"},
         nullptr,
         {"nnnn"}},

        // The page time and the screen.
        {"page_seconds_and_display",
         config_text({{"page_seconds", "1"}, {"display", "0"}}),
         {},
         [](const Config& c) {
             // Both lower edges in one file. page_seconds starts at 1, so 0 is an error, whereas
             // display counts from 0 and refuses only negative numbers at this end.
             EXPECT_EQ(c.page_seconds, 1u);
             EXPECT_EQ(c.display, 0u);
         }},
        {"page_seconds_longest_and_second_display",
         config_text({{"page_seconds", "3600"}, {"display", "2"}}),
         {},
         [](const Config& c) {
             // 3600 is the last value accepted; 3601 has its own case and must name the range from
             // 1 to 3600.
             EXPECT_EQ(c.page_seconds, 3600u);
             EXPECT_EQ(c.display, 2u);
         }},
        {"page_seconds_and_display_absent",
         config_text(),
         {},
         [](const Config& c) {
             // The parser supplies no page time of its own when the key is missing. Code that uses
             // the record has to handle the unset value.
             EXPECT_FALSE(c.page_seconds);
             EXPECT_FALSE(c.display);
         }},
        {"page_seconds_zero",
         config_text({{"page_seconds", "0"}}),
         {"line 10, column 16: key \"page_seconds\" must be an integer from 1 to 3600 (seconds), "
          "got an "
          "integer outside that range"}},
        {"page_seconds_past_an_hour",
         config_text({{"page_seconds", "3601"}}),
         {"key \"page_seconds\" must be an integer from 1 to 3600", "outside that range"}},
        {"page_seconds_string",
         config_text({{"page_seconds", "\"30\""}}),
         {"key \"page_seconds\" must be an integer from 1 to 3600 (seconds), got a string"}},
        {"page_seconds_float",
         config_text({{"page_seconds", "30.0"}}),
         {"\"page_seconds\"", "got a floating-point number"}},
        {"display_negative",
         config_text({{"display", "-1"}}),
         {"key \"display\" must be an integer from 0 to 2147483647, got an integer outside that "
          "range"}},
        {"display_string",
         config_text({{"display", "\"1\""}}),
         {"key \"display\"", "got a string"}},

        // The round beside the names.
        {"show_round_true",
         config_text({{"show_round", "true"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.show_round, true); }},
        {"show_round_false",
         config_text({{"show_round", "false"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.show_round, false); }},
        {"show_round_absent",
         config_text(),
         {},
         [](const Config& c) { EXPECT_FALSE(c.show_round); }},
        {"show_round_string",
         config_text({{"show_round", "\"yes\""}}),
         {"line 10, column 14: key \"show_round\" must be true or false, got a string"},
         nullptr,
         {"yes"}},
        {"show_round_integer",
         config_text({{"show_round", "1"}}),
         {"key \"show_round\" must be true or false, got an integer"}},

        // The example's key, not filled in: refused, and never quoted.
        {"key_placeholder",
         config_text({{"vuvad_key", "\"Bearer <your token>\""}}),
         {"line 4, column 13: key \"vuvad_key\" must be a string without < or >, got the example's "
          "placeholder: the example's key was not filled in"},
         nullptr,
         {"your", "token>", "<y"}},
        {"key_with_closing_bracket",
         config_text({{"vuvad_key", "\"Bearer k3y>\""}}),
         {"the example's key was not filled in"},
         nullptr,
         {"k3y"}},

        // A window whose pixels would take more than 256 MiB, unless full
        // screen takes the display's own mode.
        {"window_of_256_mib",
         config_text({{"w", "8192"}, {"h", "8192"}}),
         {},
         [](const Config& c) { EXPECT_EQ(std::uint64_t{c.w} * c.h, 8192u * 8192u); }},
        {"window_past_256_mib",
         config_text({{"w", "16384"}, {"h", "16384"}}),
         {"Error in config.toml: the keys \"w\" and \"h\" ask for a window of more than 67108864 "
          "pixels",
          "256 MiB", "fullscreen = true"},
         nullptr,
         {"16384"}},
        {"window_one_row_past", config_text({{"w", "8192"}, {"h", "8193"}}), {"\"w\" and \"h\""}},
        {"window_past_256_mib_full_screen",
         config_text({{"w", "16384"}, {"h", "16384"}, {"fullscreen", "true"}}),
         {},
         [](const Config& c) { EXPECT_EQ(c.w, 16384u); }},
        {"window_past_256_mib_not_full_screen",
         config_text({{"w", "16384"}, {"h", "16384"}, {"fullscreen", "false"}}),
         {"\"w\" and \"h\""}},

        // Nesting that would overflow the TOML reader's stack is refused
        // before the reader sees it, naming the line.
        {"header_of_50000_parts",
         config_text({}, "[" + dotted(50000) + "]\n"),
         {"Error in config.toml at line 10: tables, dotted keys, arrays or inline tables nest more "
          "than 64 "
          "levels deep"}},
        {"array_of_tables_of_50000_parts",
         config_text({}, "\n[[" + dotted(50000) + "]]\n"),
         {"at line 11:"}},
        {"dotted_key_of_50000_parts",
         config_text({}, dotted(50000) + " = 1\n"),
         {"at line 10:", "64 levels"}},
        {"dotted_key_in_inline_table",
         config_text({}, "x = { " + dotted(50000) + " = 1 }\n"),
         {"at line 10:"}},
        {"arrays_50000_deep",
         config_text({}, "x = " + std::string(50000, '[') + std::string(50000, ']') + "\n"),
         {"at line 10:", "64 levels"}},
        {"inline_tables_50000_deep",
         config_text({},
                     [] {
                         // Builds the text in a lambda that is called on the spot, because the
                         // repeated piece is three characters long and the string constructor
                         // repeats only one. With 2 levels instead of 50000 the result would be "x
                         // = {a={a=1}}".
                         std::string text = "x = ";
                         // Each pass opens one more inline table as the value of the key a, so the
                         // depth equals the number of passes.
                         for (int i = 0; i < 50000; ++i) text += "{a=";
                         // Closes as many braces as were opened, which keeps the text well formed:
                         // the depth is its only fault, and the message has to speak of levels and
                         // not of syntax. The later case with brackets and dots inside strings and
                         // comments is the counterpart, where the same characters must not count
                         // as nesting.
                         return text + "1" + std::string(50000, '}') + "\n";
                     }()),
         {"at line 10:", "64 levels"}},
        {"nesting_after_multi_line_strings",
         "note = '''\n\n'''\nmore = \"\"\"\n\\\n\"\"\"\n" +
             config_text({}, "[" + dotted(100) + "]\n"),
         {"at line 16:"}},
        {"header_of_64_levels",
         config_text({}, "[" + dotted(63) + "]\n"),
         {},
         [](const Config& c) { EXPECT_EQ(c.w, 1920u); }},
        {"brackets_and_dots_in_strings_and_comments",
         config_text({{"tournament", "\"" + std::string(10000, '[') + dotted(10000) + "\""},
                      {"tournament_image", "'''" + std::string(10000, '{') + "'''"}},
                     "# " + dotted(10000) + "\n"),
         {},
         [](const Config& c) { EXPECT_EQ(c.tournament.size(), 10000u + 19999u); }},

        // Skipped keys.
        {"unknown_keys_skipped",
         config_text({{"colour", "\"red\""}, {"list", "[1, 2.5, \"x\"]"}, {"W", "\"case\""}},
                     "[extra]\nw = \"not the root w\"\n"),
         {},
         [](const Config& c) { EXPECT_EQ(c.w, 1920u); }},

        // Missing keys.
        {"margin_missing", config_text({{"margin", ""}}), {"\"margin\"", "missing"}},
        {"extra_table_and_no_margin",
         config_text({{"margin", ""}}, "[layout]\ncolumns = 2\n"),
         {"\"margin\""}},
        {"key_under_table_header_counts_missing",
         config_text({{"margin", ""}}, "[board]\nmargin = 10\n"),
         {"\"margin\""}},
        {"w_reported_before_font", config_text({{"w", ""}, {"font", ""}}), {"\"w\""}},
        {"missing_key_points_at_its_misspelling",
         config_text({{"font_size", ""}}, "fontSize = 30\n"),
         {"the required key \"font_size\" is missing",
          "the unknown key at line 9 may be meant as it"},
         nullptr,
         {"fontSize"}},

        // Order of reporting when several faults are present.
        {"syntax_before_value", config_text({{"w", "1.5"}}, "oops = \n"), {"syntax", "line 10"}},
        {"value_before_missing", config_text({{"margin", ""}, {"h", "-3"}}), {"\"h\""}},
        {"first_bad_value_in_file_order",
         "w = 1.5\nfont = 12\n" + config_text({{"w", ""}, {"font", ""}}),
         {"\"w\"", "line 1"}},
        {"duplicate_key_is_syntax",
         config_text({}, "margin = 11\n"),
         {"line 10, column 10: TOML syntax error: Error while parsing key-value pair: cannot "
          "redefine "
          "existing integer 'margin'"},
         nullptr,
         {"11"}},
        {"duplicate_key_quoted",
         config_text({}, " \"w\"  = 7\n"),
         {"cannot redefine existing integer 'w'"},
         nullptr,
         {"7"}},
        {"duplicate_key_as_table",
         config_text({}, "[ 'h' ]\n"),
         {"line 10, column 1", "cannot redefine existing integer 'h' as table"}},
        {"duplicate_unknown_key_unnamed",
         config_text({}, "colour = 1\ncolour = 2\n"),
         {"line 11", "cannot redefine existing integer"},
         nullptr,
         {"colour", "'"}},
        {"dotted_key_is_not_a_key_name",
         config_text({}, "a.w = 1\na.w = 2\n"),
         {"line 11", "cannot redefine existing integer"},
         nullptr,
         {"'"}},
        {"number_text_not_quoted",
         config_text({{"w", "99999999999999999999"}}),
         {"line 2", "the value is not representable in 64 bits"},
         nullptr,
         {"9999"}},

        // Non-ASCII letters where the TOML reader looks for whitespace.
        {"letter_after_number", config_text({{"w", "5\xc3\xa9"}}), {"syntax", "line 2"}},
        {"ideographic_comma_after_number",
         config_text({{"h", "5\xe3\x80\x81"}}),
         {"syntax", "line 3"}},
        {"presentation_form_after_value",
         config_text({{"margin", "1 \xef\xba\x8d"}}),
         {"syntax", "line 9"}},
        {"presentation_form_at_start",
         "\xef\xbb\xb8" + config_text(),
         {"syntax", "line 1, column 1"}},

        // Unreadable as text.
        {"not_utf8",
         config_text({{"tournament", "\"caf\xe9\""}}),
         {"Error No config file! config.toml is not UTF-8 text: line 1 (byte 18 of the file)"}},
        {"overlong_utf8", config_text({{"tournament", "\"\xc0\xaf\""}}), {"Error No config file!"}},
        {"bad_utf8_before_syntax", "= \xff\n", {"Error No config file!", "not UTF-8", "byte 3"}},
    };
    // The reference stays valid for the whole run, since the table is a static that is built once,
    // on the first call.
    return all;
}

// GoogleTest finds this overload through the namespace of Case and uses it when it prints a
// parameter. Without it a failing case would be shown as a dump of the object's bytes rather than
// by its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Needs no state of its own; it only ties the suite's name to the parameter type.
class LoadConfig : public ::testing::TestWithParam<Case> {};

// Runs once for each entry of cases(). A valid text must give a Config that passes the case's
// check; any other must give a ConfigError whose message is then searched for required and
// forbidden pieces.
TEST_P(LoadConfig, GivesRecordOrOneFault) {
    const Case& c = GetParam();
    // No list for warnings is passed here, so the case with unknown keys proves only that the file
    // loads. What is said about such keys is tested in LoadConfigWarnings.
    auto result = parse_config(c.text);
    if (c.error_parts.empty()) {
        // GoogleTest evaluates the streamed message only if the assertion fails. On success
        // std::get is therefore not asked for an error that the variant does not hold, which would
        // throw.
        ASSERT_TRUE(std::holds_alternative<Config>(result))
            << std::get<ConfigError>(result).message;
        if (c.check) c.check(std::get<Config>(result));
        // Leaves before the error checks, which would otherwise fail for a text that loaded.
        return;
    }
    // Has to be an ASSERT: the next line reads the error out of the variant and would throw if it
    // held a Config.
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result));
    const std::string& message = std::get<ConfigError>(result).message;
    // The pieces may stand anywhere in the message and in any order. Short key names are written
    // with their quotes, such as "\"h\"", because a bare h would be found in almost any sentence.
    for (const auto& part : c.error_parts)
        EXPECT_NE(message.find(part), std::string::npos) << message;
    // Guards against echoing the file's own text. The 20-digit number, for instance, must not
    // leave even "9999" behind, and a repeated unknown key is reported without its name, while a
    // repeated known root key such as margin may be named.
    for (const auto& part : c.absent_parts)
        EXPECT_EQ(message.find(part), std::string::npos) << message;
    // Checked for every refused text, whatever its fault, because the key stands in most of these
    // files and an error elsewhere must not carry it along.
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

// The case's name becomes part of the test's name. GoogleTest accepts only letters, digits and
// underscores there and wants each name once, so a new entry needs a fresh name of that form.
INSTANTIATE_TEST_SUITE_P(Cases, LoadConfig, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// A key the board does not know is skipped, with one line for it that
// names it and the known key it is probably a misspelling of.
TEST(LoadConfigWarnings, OneLinePerUnknownKeyWithTheKeyMeant) {
    struct Row {
        const char* name;
        std::string tail;
        // Pieces of the one warning expected, not a list of several. A row whose warning suggests
        // a known key must include that suggestion, because its absence here is read as a demand
        // that none be made.
        std::vector<std::string> warnings;
    };
    // Suggestions cover a different letter case, one letter too many, dashes for underscores and
    // two swapped letters. The table row shows that an unknown table counts once, with no second
    // warning for the w inside it, and that its column is that of the name after the bracket. A
    // quoted name with a space in it is reported by position alone.
    const std::vector<Row> rows = {
        {"other_case",
         "fullScreen = true\n",
         {"Warning in config.toml at line 10, column 1: the key \"fullScreen\" is not one the "
          "board "
          "knows, and is skipped",
          "; did you mean \"fullscreen\"?"}},
        {"one_letter_more", "updates = 5\n", {"\"updates\"", "did you mean \"update\"?"}},
        {"dash_for_underscore",
         "font-size-departure = 5\n",
         {"did you mean \"font_size_departure\"?"}},
        {"two_letters_swapped", "mragin = 5\n", {"did you mean \"margin\"?"}},
        {"nothing_close",
         "colour = \"red\"\n",
         {"the key \"colour\" is not one the board knows, and is skipped"}},
        {"table_header", "[layout]\nw = 1\n", {"line 10, column 2: the key \"layout\""}},
        {"quoted_name_not_shown", "\"SECRET x\" = 1\n", {"line 10, column 1: the key is not one"}},
        {"key_value_masked", std::string(secret) + " = 1\n", {"the key \"<vuvad_key>\""}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh list for each row, so the count of exactly one cannot include a warning from the
        // row before.
        std::vector<std::string> warnings;
        const auto result = parse_config(config_text({}, row.tail), &warnings);
        // An unknown key is not an error: the record has to be there as well as the warning.
        ASSERT_TRUE(std::holds_alternative<Config>(result))
            << std::get<ConfigError>(result).message;
        // Stops here on a wrong count, since the lines below index the first element and an empty
        // list has none.
        ASSERT_EQ(warnings.size(), 1u);
        for (const auto& part : row.warnings)
            EXPECT_NE(warnings[0].find(part), std::string::npos) << warnings[0];
        // Derives from the row itself whether a suggestion is due. The mragin row lists "did you
        // mean \"margin\"?", giving true; the colour row lists nothing of the kind, giving false.
        const bool suggests = std::any_of(
            row.warnings.begin(), row.warnings.end(),
            [](const std::string& part) { return part.find("did you") != std::string::npos; });
        // Compares both ways: a suggestion that is due must appear, and one that is not due must
        // be absent, so a guess that is too generous fails as well.
        EXPECT_EQ(warnings[0].find("did you mean") != std::string::npos, suggests) << warnings[0];
        EXPECT_EQ(warnings[0].find("SECRET"), std::string::npos) << warnings[0];
        // Each warning has to remain a single line of output, whatever the file contains.
        EXPECT_EQ(warnings[0].find('\n'), std::string::npos) << warnings[0];
    }
    std::vector<std::string> warnings;
    // The baseline: with known keys alone the list stays empty. The two checks after it go on
    // using the same list.
    ASSERT_TRUE(std::holds_alternative<Config>(parse_config(config_text(), &warnings)));
    EXPECT_TRUE(warnings.empty());

    // A short token, as a key's name, is hidden too.
    ASSERT_TRUE(std::holds_alternative<Config>(parse_config(
        config_text({{"vuvad_key", "\"Bearer abc123\""}}, "abc123 = 1\n"), &warnings)));
    // The stored value is "Bearer abc123" while the unknown key is only abc123, so the name has to
    // be compared with the token after the first word as well as with the whole value.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("the key \"<vuvad_key>\""), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("abc123"), std::string::npos) << warnings[0];
    // Emptied by hand, so the count of 21 below does not depend on whether parse_config clears the
    // list it is given.
    warnings.clear();

    // Twenty lines at most, then one that counts the rest.
    std::string many;
    // Makes the keys extra0 to extra24. With 25 of them, 20 get a line each and 5 are left for the
    // closing count.
    for (int i = 0; i < 25; ++i) many += "extra" + std::to_string(i) + " = 1\n";
    ASSERT_TRUE(std::holds_alternative<Config>(parse_config(config_text({}, many), &warnings)));
    ASSERT_EQ(warnings.size(), 21u);
    // Index 19 is the twentieth warning and names the twentieth key, so warnings come in file
    // order and it is the later keys that are summed up.
    EXPECT_NE(warnings[19].find("\"extra19\""), std::string::npos) << warnings[19];
    EXPECT_EQ(warnings[20],
              "Warning in config.toml: 5 more keys that the board does not know are skipped");
}

// The TOML reader quotes what it saw at a syntax error, a number's text and
// the key or table it could not define; a quoted key may hold quote marks of
// its own. Nothing of such a line may reach the message: each line below
// hides the marker "SECRET" (or digits, or Kx7) behind a different quoting.
TEST(LoadConfigSecrets, SyntaxErrorsQuoteNothingOfTheFile) {
    // An entry may hold several lines: clashes between keys or tables need a legal first
    // definition before the second one fails. Several names contain quote marks, and one contains
    // the reader's own words "' as table", so a filter that looked for the closing quote or for
    // that phrase would stop at the wrong place and let the rest through.
    const std::vector<std::string> faulty_lines = {
        "vuvad_key = \"abc\"Q SECRET\n",
        "vuvad_key = \"ab\\qSECRET\"\n",
        "vuvad_key = \"\\'SECRET\"\n",
        "vuvad_key = Kx7SECRET\n",
        "vuvad_key = 12Kx7\n",
        "vuvad_key = 99999999999999999999\n",
        "vuvad_key = 0x'SECRET'\n",
        "vuvad_key = 'SECRET'''\n",
        "vuvad_key = \"a'SECRET'b\" junk\n",
        "vuvad_key = \"SECRET\n",
        "vuvad_key = '''SECRET\n",
        "vuvad_key = tSECRET\n",
        "\"SECRET = 1\n",
        "'SECRET = 1\n",
        "\"\"\"SECRET\"\"\" = 1\n",
        "[Kx7table]\n[Kx7table]\n",
        "\"AB'SECRETKEY\" = 1\n\"AB'SECRETKEY\" = 2\n",
        "\"'SECRETKEY\" = 1\n\"'SECRETKEY\" = 2\n",
        "\"=' SECRET\" = 1\n\"=' SECRET\" = 2\n",
        "\"a'b'SECRET'c\" = 1\n\"a'b'SECRET'c\" = 2\n",
        "'AB\"SECRET' = 1\n'AB\"SECRET' = 2\n",
        "x.'SECRET' = 1\nx.'SECRET' = 2\n",
        "\"x' as table\" = 1\n\"x' as table\" = 2\nSECRET\n",
        "[ \"AB'SECRET\" ]\n[ \"AB'SECRET\" ]\n",
        "\"x'SECRET\" = 1\n[\"x'SECRET\"]\n",
        "inl = { a = 1 }\n[inl.\"b'SECRET\"]\n",
        "[[\"x'SECRET\"]]\n[\"x'SECRET\"]\n",
        "w = 1\n[w.\"'SECRET\"]\n",
    };
    for (const auto& line : faulty_lines) {
        // Only one required key comes first, and the others stay missing. The syntax error must
        // still be the fault reported, since it is found before missing keys are looked for.
        auto result = parse_config("tournament = \"t\"\n" + line);
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << line;
        const std::string& message = std::get<ConfigError>(result).message;
        // Shows that the message still says what kind of fault it is; an empty message would pass
        // all the searches below.
        EXPECT_NE(message.find("syntax"), std::string::npos) << message;
        // Every fragment is searched for after every entry, so a new entry has to use one of these
        // markers or add its own. The last fragment bans double quotes altogether, which means a
        // name shown in these messages can stand only in single quotes.
        for (const char* fragment : {"SECRET", "Q", "\\q", "Kx7", "abc", "9999", "\""}) {
            EXPECT_EQ(message.find(fragment), std::string::npos) << fragment << " in: " << message;
        }
    }
}

// A folder of its own for files that are not what they claim to be.
class ConfigFile : public ::testing::Test {
protected:
    // mkdtemp replaces the six X in place and creates the folder, so the path is copied into dir_
    // only afterwards. Tests that run side by side get different folders.
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "config-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    // remove_all does not follow symbolic links: it deletes the link to /dev/zero, not the device.
    void TearDown() override { std::filesystem::remove_all(dir_); }

public:
    // Public because the rows' lambdas call the helpers through a reference to ConfigFile. The
    // test is a derived class, and C++ does not grant it protected access through a reference to
    // its base.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the caller receives its path. Binary mode keeps the byte count
        // exact, which the size limit tests depend on.
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

protected:
    // Set in SetUp and removed with all its contents in TearDown; path and write work relative to
    // it.
    std::filesystem::path dir_;
};

// A valid configuration padded with a comment to exactly `size` bytes.
std::string valid_config_of_size(std::size_t size) {
    const std::string text = config_text();
    // The 2 stands for the "#" and the final newline. With a text of 200 bytes and a size of
    // 1048576, 1048374 letters are added: 200 + 1 + 1048374 + 1 = 1048576. The size must be at
    // least the text's length plus 2, or the unsigned subtraction wraps to a huge count.
    return text + "#" + std::string(size - text.size() - 2, 'x') + "\n";
}

TEST_F(ConfigFile, ReadsOnlyABoundedRegularFile) {
    struct Row {
        const char* name;
        // Puts the object under test at the given path. An ASSERT inside one of these lambdas
        // leaves only the lambda, so the checks in the loop still run after it.
        std::function<void(const ConfigFile&, const std::string&)> make;
        std::string reason;  // what follows "Error No config file! "
    };
    // Apart from the missing file and the one that is a byte too long, these are things that can
    // be opened but not sensibly read: a FIFO without a writer would block and /dev/zero has no
    // end. The link row also shows that the type of the link's target is what counts.
    const std::vector<Row> refused = {
        {"missing", [](const ConfigFile&, const std::string&) {},
         "there is no config.toml in the working directory"},
        {"fifo",
         [](const ConfigFile&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
         "config.toml is a FIFO, not a regular file"},
        {"link_to_dev_zero",
         [](const ConfigFile&, const std::string& p) {
             std::filesystem::create_symlink("/dev/zero", p);
         },
         "config.toml is a device, not a regular file"},
        {"directory",
         [](const ConfigFile&, const std::string& p) { std::filesystem::create_directory(p); },
         "config.toml is a directory, not a regular file"},
        {"one_byte_past_limit",
         [](const ConfigFile& f, const std::string&) {
             // One byte over the limit, 1048576 + 1 = 1048577, which is the size the expected
             // message gives.
             f.write("config.toml", valid_config_of_size(max_config_bytes + 1));
         },
         "config.toml has 1048577 bytes, more than the 1048576 (1 MiB) that are read"},
    };
    const std::string config = path("config.toml");
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left behind. mkfifo, create_symlink and create_directory do
        // not replace an existing file, and the row for a missing file needs the place empty.
        std::filesystem::remove_all(config);
        row.make(*this, config);
        const auto read = read_config_file(config.c_str());
        ASSERT_TRUE(std::holds_alternative<ConfigError>(read));
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the text without searching the rest of it.
        EXPECT_EQ(
            std::get<ConfigError>(read).message.rfind("Error No config file! " + row.reason, 0), 0u)
            << std::get<ConfigError>(read).message;
    }

    // The last row left a file that is too long. Removing it first means the next write creates a
    // new file.
    std::filesystem::remove_all(config);
    // The limit is inclusive: exactly max_config_bytes are read, and the size check below makes
    // sure nothing was cut off.
    const auto at_limit =
        read_config_file(write("config.toml", valid_config_of_size(max_config_bytes)).c_str());
    ASSERT_TRUE(std::holds_alternative<std::string>(at_limit));
    EXPECT_EQ(std::get<std::string>(at_limit).size(), max_config_bytes);
    // The long padding comment must not trouble the parser either, so a file of the largest size
    // is usable from end to end.
    EXPECT_TRUE(std::holds_alternative<Config>(parse_config(std::get<std::string>(at_limit))));

    std::filesystem::remove_all(config);
    // A link as such is no reason to refuse. This one leads to a regular file and is read, unlike
    // the one to /dev/zero above.
    std::filesystem::create_symlink(write("real.toml", config_text()), config);
    const auto linked = read_config_file(config.c_str());
    ASSERT_TRUE(std::holds_alternative<std::string>(linked));
    // The reader hands over the bytes unchanged; judging them is left to parse_config.
    EXPECT_EQ(std::get<std::string>(linked), config_text());
}

// load_config ends the process: a FIFO in the working folder gives the
// unreadable-file message with its reason at once instead of waiting for a
// writer.
TEST_F(ConfigFile, FifoEndsTheProgramAsUnreadable) {
    // A fork of this process: the folder the child exits in is the one
    // TearDown removes.
    GTEST_FLAG_SET(death_test_style, "fast");
    // Created in the parent, before the fork, so a failure here stops the test and is not mistaken
    // for the child's exit.
    ASSERT_EQ(mkfifo(path("config.toml").c_str(), 0600), 0);
    const std::string dir = dir_.string();
    // load_config takes no path and looks in the working directory, hence the chdir, which affects
    // only the child. If that fails the child leaves with code 2, which cannot pass for the
    // expected 101. The pattern is anchored at both ends, so the child's error output must be this
    // one line and nothing else.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(2);
            load_config();
        },
        ::testing::ExitedWithCode(101),
        "^Error No config file! config.toml is a FIFO, not a regular file\n$");
}

// A key, a message that may contain it, and the message as it must read afterwards. Where text and
// expected are equal, the case guards against masking too much.
struct MaskCase {
    const char* name;
    std::string key;
    std::string text;
    std::string expected;
};

// Does for MaskCase what the overload above does for Case: a failing parameter is shown by name.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class WithoutConfigValues : public ::testing::TestWithParam<MaskCase> {};

// The key is hidden in every form; the values a crew must check stay.
TEST_P(WithoutConfigValues, HidesOnlyTheKey) {
    // The other values are filled in because some of the messages contain them. If masking were
    // extended to the tournament, fonts, host or CA file, the first case would come out changed.
    Config config;
    config.vuvad_key = GetParam().key;
    config.tournament = "spring-open";
    config.font = "fonts/Row.ttf";
    config.font_departure = "fonts/Row-Bold.ttf";
    config.api_host = "board.example:8443";
    config.ca_file = "/etc/proxy-ca.pem";
    EXPECT_EQ(without_config_values(GetParam().text, config), GetParam().expected);
}

// 7 + 300 = 307 characters. The case that uses it keeps the first 200, as if the message had been
// cut off in the middle of the key, and expects that remainder to be masked.
const std::string long_key = "Bearer " + std::string(300, 'k');

// The pairs mark where masking stops. The token counts without the word Bearer and in any letter
// case, but Bearer alone stays. A two-letter key is hidden only as a separate word, so "about" and
// "tables" survive. A long piece of the key at the end is hidden, but "server", six letters that
// also begin server-room-key-0001, is left. An empty key must not match anywhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutConfigValues,
    ::testing::Values(
        MaskCase{
            "other_values_shown", "k3y-v4lue",
            "https://board.example:8443/gql/alpha: Could not resolve host: board.example; CA file "
            "/etc/proxy-ca.pem; Couldn't open fonts/Row-Bold.ttf for spring-open",
            "https://board.example:8443/gql/alpha: Could not resolve host: board.example; CA file "
            "/etc/proxy-ca.pem; Couldn't open fonts/Row-Bold.ttf for spring-open"},
        MaskCase{"every_occurrence_in_any_case", "k3y-v4lue", "key k3y-v4lue K3Y-V4LUE.",
                 "key <vuvad_key> <vuvad_key>."},
        MaskCase{"echoed_by_a_service", "Bearer 0123abcdef",
                 "401: \"Bearer 0123abcdef\" is not valid", "401: \"<vuvad_key>\" is not valid"},
        MaskCase{"bare_token", "Bearer 0123abcdef", "token 0123ABCDEF expired",
                 "token <vuvad_key> expired"},
        MaskCase{"short_words_of_the_key_stay", "Bearer 0123abcdef", "Bearer tokens only",
                 "Bearer tokens only"},
        MaskCase{"short_key_only_as_a_word", "ab", "about 'ab' tables, ab.",
                 "about '<vuvad_key>' tables, <vuvad_key>."},
        MaskCase{"key_cut_short_at_the_end", long_key, "header " + long_key.substr(0, 200),
                 "header <vuvad_key>"},
        MaskCase{"short_start_of_the_key_at_the_end_stays", "server-room-key-0001",
                 "Couldn't connect to server", "Couldn't connect to server"},
        MaskCase{"empty_key_changes_nothing", "", "api.vuvad.gg: Couldn't connect to server",
                 "api.vuvad.gg: Couldn't connect to server"}),
    [](const auto& info) { return std::string(info.param.name); });

// libcurl's own texts of failed requests show the host as a crew wrote it,
// or as libcurl normalised it.
TEST(WithoutConfigValuesCurl, ShowsTheHost) {
    // libcurl reads these variables, and with a proxy set its errors would speak of the proxy
    // rather than the host in the row. They stay unset for the rest of this process.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    struct Row {
        const char* api_host;
        const char* shown;
    };
    // Each request is meant to fail locally: the first two go to port 1 of this machine, and names
    // under .invalid are reserved and do not resolve. The shown text lacks the port and the
    // brackets because that is how libcurl writes the host.
    const std::vector<Row> rows = {
        {"127.0.0.1:1", "127.0.0.1"},
        {"[::1]:1", "::1"},
        {"no-such-host.invalid:1", "no-such-host.invalid"},
    };
    for (const auto& row : rows) {
        Config config;
        config.api_host = row.api_host;
        config.vuvad_key = "key-that-is-long";
        smashrequest::FetchSettings settings;
        // The request and the masking get the same host, so the final search would notice if the
        // host were treated as something to hide.
        settings.api_host = config.api_host;
        const auto result = smashrequest::post_query("{}", config.vuvad_key, settings);
        // Stops if the request unexpectedly succeeds, since there would be no failure message to
        // read.
        ASSERT_TRUE(std::holds_alternative<smashrequest::FetchFailure>(result)) << row.api_host;
        const std::string message =
            without_config_values(std::get<smashrequest::FetchFailure>(result).message, config);
        EXPECT_NE(message.find(row.shown), std::string::npos) << message;
        // Finding the host is not enough, as it could appear once in clear and once masked; this
        // rules out a placeholder for it anywhere in the message.
        EXPECT_EQ(message.find("<api_host>"), std::string::npos) << message;
    }
}

}  // namespace
