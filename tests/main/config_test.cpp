#include "main/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* secret = "SECRET-KEY-93a1";

// The nine required keys, in a usual order.
const std::vector<std::pair<std::string, std::string>> required = {
    {"tournament", "\"spring-open\""},
    {"w", "1920"},
    {"h", "1080"},
    {"vuvad_key", std::string("\"") + secret + "\""},
    {"font", "\"DejaVuSans.ttf\""},
    {"font_departure", "\"DejaVuSans-Bold.ttf\""},
    {"font_size", "30"},
    {"font_size_departure", "40"},
    {"margin", "10"},
};

// A config.toml with the required keys; `changes` replaces a key's value
// text (an empty text drops the key) or appends a new key; `tail` follows.
std::string config_text(const std::vector<std::pair<std::string, std::string>>& changes = {},
                        const std::string& tail = "") {
    std::vector<std::pair<std::string, std::string>> keys = required;
    for (const auto& [key, value] : changes) {
        bool replaced = false;
        for (auto& entry : keys) {
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
            }
        }
        if (!replaced) keys.emplace_back(key, value);
    }
    std::string text;
    for (const auto& [key, value] : keys) {
        if (!value.empty()) text += key + " = " + value + "\n";
    }
    return text + tail;
}

struct Case {
    std::string name;
    std::string text;
    // Texts the error message must hold; empty when the file is valid.
    std::vector<std::string> error_parts;
    std::function<void(const Config&)> check = nullptr;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"only_required_keys", config_text(), {},
         [](const Config& c) {
             EXPECT_EQ(c.tournament, "spring-open");
             EXPECT_EQ(c.w, 1920u);
             EXPECT_EQ(c.h, 1080u);
             EXPECT_EQ(c.vuvad_key, secret);
             EXPECT_EQ(c.font, "DejaVuSans.ttf");
             EXPECT_EQ(c.font_departure, "DejaVuSans-Bold.ttf");
             EXPECT_EQ(c.font_size, 30);
             EXPECT_EQ(c.font_size_departure, 40);
             EXPECT_EQ(c.margin, 10u);
             EXPECT_FALSE(c.update);
             EXPECT_FALSE(c.fullscreen);
             EXPECT_FALSE(c.tournament_image);
             EXPECT_EQ(c.api_host, "api.vuvad.gg");
             EXPECT_FALSE(c.ca_file);
         }},
        {"optional_keys_present",
         config_text({{"update", "5"}, {"fullscreen", "true"}, {"tournament_image", "\"logo.png\""},
                      {"api_host", "\"127.0.0.1:8443\""}, {"ca_file", "\"ca.pem\""}}),
         {},
         [](const Config& c) {
             EXPECT_EQ(c.update, 5u);
             EXPECT_EQ(c.fullscreen, true);
             EXPECT_EQ(c.tournament_image, "logo.png");
             EXPECT_EQ(c.api_host, "127.0.0.1:8443");
             EXPECT_EQ(c.ca_file, "ca.pem");
         }},
        {"empty_tournament_loads", config_text({{"tournament", "\"\""}}), {},
         [](const Config& c) { EXPECT_EQ(c.tournament, ""); }},

        // The four string forms.
        {"literal_string", config_text({{"tournament", "'a\\b'"}}), {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "a\\b"); }},
        {"multi_line_basic_string", config_text({{"tournament", "\"\"\"\nx\\ty\"\"\""}}), {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "x\ty"); }},
        {"multi_line_literal_string", config_text({{"tournament", "'''\nx\\ty'''"}}), {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "x\\ty"); }},
        {"basic_string_escapes", config_text({{"tournament", "\"caf\\u00e9\""}}), {},
         [](const Config& c) { EXPECT_EQ(c.tournament, "caf\xc3\xa9"); }},

        // Integer forms.
        {"hex_octal_binary_underscores",
         config_text({{"w", "0x780"}, {"h", "0o2070"}, {"margin", "0b1010"}, {"font_size", "1_0"}}),
         {},
         [](const Config& c) {
             EXPECT_EQ(c.w, 1920u);
             EXPECT_EQ(c.h, 1080u);
             EXPECT_EQ(c.margin, 10u);
             EXPECT_EQ(c.font_size, 10);
         }},

        // Range edges.
        {"zero_and_u16_max", config_text({{"margin", "0"}, {"font_size", "65535"}, {"update", "0"}}),
         {},
         [](const Config& c) {
             EXPECT_EQ(c.margin, 0u);
             EXPECT_EQ(c.font_size, 65535);
             EXPECT_EQ(c.update, 0u);
         }},
        {"u16_max_plus_one", config_text({{"font_size_departure", "65536"}}),
         {"\"font_size_departure\"", "0 to 65535", "line 8"}},
        {"u32_max", config_text({{"w", "4294967295"}}), {},
         [](const Config& c) { EXPECT_EQ(c.w, 4294967295u); }},
        {"u32_max_plus_one", config_text({{"h", "4294967296"}}), {"\"h\"", "0 to 4294967295"}},
        {"negative_integer", config_text({{"update", "-1"}}), {"\"update\""}},
        {"update_largest_interval", config_text({{"update", "4294967"}}), {},
         [](const Config& c) { EXPECT_EQ(c.update, 4294967u); }},
        {"update_overflows_interval", config_text({{"update", "4294968"}}), {"\"update\"", "4294967"}},

        // Wrong types.
        {"float_with_zero_fraction", config_text({{"w", "1920.0"}}),
         {"\"w\"", "floating-point", "line 2, column 5"}},
        {"boolean_as_string", config_text({{"fullscreen", "\"true\""}}), {"\"fullscreen\"", "true or false"}},
        {"string_as_number", config_text({{"margin", "\"10\""}}), {"\"margin\"", "integer"}},
        {"number_as_string", config_text({{"font", "12"}}), {"\"font\"", "a string"}},
        {"date_time_value", config_text({{"h", "1979-05-27T07:32:00Z"}}), {"\"h\"", "date-time"}},
        {"array_value", config_text({{"font", "[\"a\", \"b\"]"}}), {"\"font\"", "array"}},
        {"inline_table_value", config_text({{"font_size", "{ pt = 3 }"}}), {"\"font_size\"", "table"}},
        {"tournament_image_typed", config_text({{"tournament_image", "3"}}), {"\"tournament_image\""}},
        {"api_host_typed", config_text({{"api_host", "443"}}), {"\"api_host\""}},
        {"ca_file_typed", config_text({{"ca_file", "true"}}), {"\"ca_file\""}},

        // Skipped keys.
        {"unknown_keys_skipped",
         config_text({{"colour", "\"red\""}, {"list", "[1, 2.5, \"x\"]"}, {"W", "\"case\""}},
                     "[extra]\nw = \"not the root w\"\n"),
         {}, [](const Config& c) { EXPECT_EQ(c.w, 1920u); }},

        // Missing keys.
        {"margin_missing", config_text({{"margin", ""}}), {"\"margin\"", "missing"}},
        {"extra_table_and_no_margin", config_text({{"margin", ""}}, "[layout]\ncolumns = 2\n"),
         {"\"margin\""}},
        {"key_under_table_header_counts_missing", config_text({{"margin", ""}}, "[board]\nmargin = 10\n"),
         {"\"margin\""}},
        {"w_reported_before_font", config_text({{"w", ""}, {"font", ""}}), {"\"w\""}},

        // Order of reporting when several faults are present.
        {"syntax_before_value", config_text({{"w", "1.5"}}, "oops = \n"), {"syntax", "line 10"}},
        {"value_before_missing", config_text({{"margin", ""}, {"h", "-3"}}), {"\"h\""}},
        {"first_bad_value_in_file_order",
         "w = 1.5\nfont = 12\n" + config_text({{"w", ""}, {"font", ""}}), {"\"w\"", "line 1"}},
        {"duplicate_key_is_syntax", config_text({}, "margin = 11\n"), {"syntax", "line 10"}},

        // Non-ASCII letters where the TOML reader looks for whitespace.
        {"letter_after_number", config_text({{"w", "5\xc3\xa9"}}), {"syntax", "line 2"}},
        {"ideographic_comma_after_number", config_text({{"h", "5\xe3\x80\x81"}}), {"syntax", "line 3"}},
        {"presentation_form_after_value", config_text({{"margin", "1 \xef\xba\x8d"}}), {"syntax", "line 9"}},
        {"presentation_form_at_start", "\xef\xbb\xb8" + config_text(), {"syntax", "line 1, column 1"}},

        // Unreadable as text.
        {"not_utf8", config_text({{"tournament", "\"caf\xe9\""}}), {"Error No config file!"}},
        {"overlong_utf8", config_text({{"tournament", "\"\xc0\xaf\""}}), {"Error No config file!"}},
        {"bad_utf8_before_syntax", "= \xff\n", {"Error No config file!"}},
    };
    return all;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class LoadConfig : public ::testing::TestWithParam<Case> {};

TEST_P(LoadConfig, GivesRecordOrOneFault) {
    const Case& c = GetParam();
    auto result = parse_config(c.text);
    if (c.error_parts.empty()) {
        ASSERT_TRUE(std::holds_alternative<Config>(result))
            << std::get<ConfigError>(result).message;
        if (c.check) c.check(std::get<Config>(result));
        return;
    }
    ASSERT_TRUE(std::holds_alternative<ConfigError>(result));
    const std::string& message = std::get<ConfigError>(result).message;
    for (const auto& part : c.error_parts) EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadConfig, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The TOML reader quotes what it saw at a syntax error; none of that may
// reach the message, because the faulty line may hold the API key.
TEST(LoadConfigSecrets, SyntaxErrorsQuoteNothingOfTheFile) {
    const std::vector<std::string> faulty_key_lines = {
        "vuvad_key = \"abc\"Qz9\n",
        "vuvad_key = \"ab\\qcd\"\n",
        "vuvad_key = Kx7secret\n",
        "vuvad_key = 12Kx7\n",
        "[Kx7table]\n[Kx7table]\n",
    };
    for (const auto& line : faulty_key_lines) {
        auto result = parse_config("tournament = \"t\"\n" + line);
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << line;
        const std::string& message = std::get<ConfigError>(result).message;
        EXPECT_NE(message.find("syntax"), std::string::npos) << message;
        for (const char* fragment : {"Q", "\\q", "Kx7", "abc", "'"}) {
            EXPECT_EQ(message.find(fragment), std::string::npos) << fragment << " in: " << message;
        }
    }
}

TEST(WithoutConfigValues, NamesTheKeyInsteadOfItsValue) {
    Config config;
    config.vuvad_key = "k3y-v4lue";
    config.font = "fonts/Row.ttf";
    config.font_departure = "fonts/Row.ttf.bold";
    config.ca_file = "/etc/proxy-ca.pem";
    config.api_host = "board.example:8443";
    EXPECT_EQ(without_config_values("Couldn't open fonts/Row.ttf.bold", config),
              "Couldn't open <font_departure>");
    EXPECT_EQ(without_config_values("open fonts/Row.ttf; key k3y-v4lue k3y-v4lue", config),
              "open <font>; key <vuvad_key> <vuvad_key>");
    EXPECT_EQ(without_config_values("https://board.example:8443/gql/alpha: Could not resolve host: "
                                    "board.example; CA file /etc/proxy-ca.pem",
                                    config),
              "https://<api_host>/gql/alpha: Could not resolve host: <api_host>; CA file <ca_file>");

    Config defaults;
    defaults.font = "ab";  // too short to hide without garbling the message
    EXPECT_EQ(without_config_values("api.vuvad.gg: ab", defaults), "api.vuvad.gg: ab");
}

}  // namespace
