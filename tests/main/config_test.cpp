#include "main/config.hpp"
#include "smashrequest/exchange.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
    // Texts the error message must not hold.
    std::vector<std::string> absent_parts = {};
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
         {"\"font_size_departure\"", "0 to 65535", "got an integer outside that range", "line 8"}},
        {"u32_max", config_text({{"w", "4294967295"}}), {},
         [](const Config& c) { EXPECT_EQ(c.w, 4294967295u); }},
        {"u32_max_plus_one", config_text({{"h", "4294967296"}}), {"\"h\"", "0 to 4294967295"}},
        {"negative_integer", config_text({{"update", "-1"}}), {"\"update\""}},
        // SDL's timer takes 2^31 ms or more as already due.
        {"update_longest_timer_wait", config_text({{"update", "2147483"}}), {},
         [](const Config& c) { EXPECT_EQ(c.update, 2147483u); }},
        {"update_past_timer_wait", config_text({{"update", "2147484"}}),
         {"\"update\" must be an integer from 0 to 2147483 (seconds; the refresh timer cannot wait "
          "longer), got an integer outside that range"}},
        {"update_whose_milliseconds_fit_32_bits", config_text({{"update", "4294967"}}),
         {"\"update\"", "0 to 2147483"}},

        // Wrong types.
        {"float_with_zero_fraction", config_text({{"w", "1920.0"}}),
         {"\"w\"", "floating-point", "line 2, column 5"}},
        {"boolean_as_string", config_text({{"fullscreen", "\"true\""}}), {"\"fullscreen\"", "true or false"}},
        {"string_as_number", config_text({{"margin", "\"10\""}}), {"\"margin\"", "integer"}},
        {"integer_for_string_key", config_text({{"font", "12"}}),
         {"key \"font\" must be a string, got an integer"}, nullptr, {"range"}},
        {"integer_for_boolean_key", config_text({{"fullscreen", "1"}}),
         {"key \"fullscreen\" must be true or false, got an integer"}, nullptr, {"range"}},
        {"date_time_value", config_text({{"h", "1979-05-27T07:32:00Z"}}), {"\"h\"", "date-time"}},
        {"array_value", config_text({{"font", "[\"a\", \"b\"]"}}), {"\"font\"", "array"}},
        {"inline_table_value", config_text({{"font_size", "{ pt = 3 }"}}), {"\"font_size\"", "table"}},
        {"tournament_image_typed", config_text({{"tournament_image", "3"}}), {"\"tournament_image\""}},
        {"api_host_typed", config_text({{"api_host", "443"}}), {"\"api_host\""}},
        {"ca_file_typed", config_text({{"ca_file", "true"}}), {"\"ca_file\""}},

        // What a failed refresh does, and a station's streams.
        {"on_refresh_failure_choices",
         config_text({{"on_refresh_failure", "\"keep\""}, {"streams", "[\"Main\", \"Side\", \"Main\"]"}}), {},
         [](const Config& c) {
             EXPECT_EQ(c.on_refresh_failure, OnRefreshFailure::keep);
             EXPECT_EQ(c.streams, (std::vector<std::string>{"Main", "Side"}));
         }},
        {"on_refresh_failure_exit", config_text({{"on_refresh_failure", "'exit'"}}), {},
         [](const Config& c) {
             EXPECT_EQ(c.on_refresh_failure, OnRefreshFailure::exit);
             EXPECT_FALSE(c.streams);
         }},
        {"on_refresh_failure_other_word", config_text({{"on_refresh_failure", "\"Keep\""}}),
         {"key \"on_refresh_failure\" must be \"exit\" or \"keep\", got another string", "line 10"},
         nullptr, {"Keep"}},
        {"on_refresh_failure_typed", config_text({{"on_refresh_failure", "true"}}),
         {"\"on_refresh_failure\"", "got a boolean"}},
        {"streams_not_an_array", config_text({{"streams", "\"Main Stage\""}}),
         {"key \"streams\" must be an array of 1 or more stream names", "got a string", "line 10"},
         nullptr, {"Main Stage"}},
        {"streams_element_not_a_string", config_text({{"streams", "[\"Main\", 2]"}}),
         {"\"streams\"", "got an integer as element 2"}, nullptr, {"Main"}},
        {"streams_empty_array", config_text({{"streams", "[]"}}), {"\"streams\"", "got an empty array"}},
        {"streams_empty_name", config_text({{"streams", "[\"Main\", \"\"]"}}),
         {"\"streams\"", "got an empty name as element 2"}},
        {"streams_longest_name", config_text({{"streams", "[\"" + std::string(1024, 'n') + "\"]"}}), {},
         [](const Config& c) { EXPECT_EQ(c.streams->at(0).size(), 1024u); }},
        {"streams_name_too_long", config_text({{"streams", "[\"" + std::string(1025, 'n') + "\"]"}}),
         {"\"streams\"", "each a string of 1 to 1024 bytes", "got a name of 1025 bytes as element 1"},
         nullptr, {"nnnn"}},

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
        {"duplicate_key_is_syntax", config_text({}, "margin = 11\n"),
         {"line 10, column 10: TOML syntax error: Error while parsing key-value pair: cannot redefine "
          "existing integer 'margin'"},
         nullptr, {"11"}},
        {"duplicate_key_quoted", config_text({}, " \"w\"  = 7\n"), {"cannot redefine existing integer 'w'"},
         nullptr, {"7"}},
        {"duplicate_key_as_table", config_text({}, "[ 'h' ]\n"),
         {"line 10, column 1", "cannot redefine existing integer 'h' as table"}},
        {"duplicate_unknown_key_unnamed", config_text({}, "colour = 1\ncolour = 2\n"),
         {"line 11", "cannot redefine existing integer"}, nullptr, {"colour", "'"}},
        {"dotted_key_is_not_a_key_name", config_text({}, "a.w = 1\na.w = 2\n"),
         {"line 11", "cannot redefine existing integer"}, nullptr, {"'"}},
        {"number_text_not_quoted", config_text({{"w", "99999999999999999999"}}),
         {"line 2", "the value is not representable in 64 bits"}, nullptr, {"9999"}},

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
    for (const auto& part : c.absent_parts) EXPECT_EQ(message.find(part), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadConfig, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The TOML reader quotes what it saw at a syntax error, a number's text and
// the key or table it could not define; a quoted key may hold quote marks of
// its own. Nothing of such a line may reach the message: each line below
// hides the marker "SECRET" (or digits, or Kx7) behind a different quoting.
TEST(LoadConfigSecrets, SyntaxErrorsQuoteNothingOfTheFile) {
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
        auto result = parse_config("tournament = \"t\"\n" + line);
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result)) << line;
        const std::string& message = std::get<ConfigError>(result).message;
        EXPECT_NE(message.find("syntax"), std::string::npos) << message;
        for (const char* fragment : {"SECRET", "Q", "\\q", "Kx7", "abc", "9999", "\""}) {
            EXPECT_EQ(message.find(fragment), std::string::npos) << fragment << " in: " << message;
        }
    }
}

// A folder of its own for files that are not what they claim to be.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "config-file-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

public:
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    }

protected:
    std::filesystem::path dir_;
};

// A valid configuration padded with a comment to exactly `size` bytes.
std::string valid_config_of_size(std::size_t size) {
    const std::string text = config_text();
    return text + "#" + std::string(size - text.size() - 2, 'x') + "\n";
}

TEST_F(ConfigFile, ReadsOnlyABoundedRegularFile) {
    struct Row {
        const char* name;
        std::function<void(const ConfigFile&, const std::string&)> make;
    };
    const std::vector<Row> refused = {
        {"missing", [](const ConfigFile&, const std::string&) {}},
        {"fifo", [](const ConfigFile&, const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"link_to_dev_zero",
         [](const ConfigFile&, const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
        {"directory", [](const ConfigFile&, const std::string& p) { std::filesystem::create_directory(p); }},
        {"one_byte_past_limit",
         [](const ConfigFile& f, const std::string&) {
             f.write("config.toml", valid_config_of_size(max_config_bytes + 1));
         }},
    };
    const std::string config = path("config.toml");
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(config);
        row.make(*this, config);
        EXPECT_FALSE(read_config_file(config.c_str()));
    }

    std::filesystem::remove_all(config);
    const auto at_limit = read_config_file(write("config.toml", valid_config_of_size(max_config_bytes)).c_str());
    ASSERT_TRUE(at_limit);
    EXPECT_EQ(at_limit->size(), max_config_bytes);
    EXPECT_TRUE(std::holds_alternative<Config>(parse_config(*at_limit)));

    std::filesystem::remove_all(config);
    std::filesystem::create_symlink(write("real.toml", config_text()), config);
    EXPECT_EQ(read_config_file(config.c_str()), config_text());
}

// load_config ends the process: a FIFO in the working folder gives the
// unreadable-file message at once instead of waiting for a writer.
TEST_F(ConfigFile, FifoEndsTheProgramAsUnreadable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(mkfifo(path("config.toml").c_str(), 0600), 0);
    const std::string dir = dir_.string();
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::_Exit(2);
            load_config();
        },
        ::testing::ExitedWithCode(101), "^Error No config file!\n$");
}

struct MaskCase {
    const char* name;
    std::function<void(Config&)> set;
    std::string text;
    std::string expected;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class WithoutConfigValues : public ::testing::TestWithParam<MaskCase> {};

TEST_P(WithoutConfigValues, NamesTheKeyInsteadOfItsValue) {
    Config config;
    config.vuvad_key = "k3y-v4lue";
    config.font = "fonts/Row.ttf";
    config.font_departure = "fonts/Row.ttf.bold";
    GetParam().set(config);
    EXPECT_EQ(without_config_values(GetParam().text, config), GetParam().expected);
}

const std::string long_font = "/srv/fonts/" + std::string(300, 'f') + ".ttf";

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutConfigValues,
    ::testing::Values(
        MaskCase{"font_path", [](Config&) {}, "Couldn't open fonts/Row.ttf.bold", "Couldn't open <font_departure>"},
        MaskCase{"every_occurrence", [](Config&) {}, "open fonts/Row.ttf; key k3y-v4lue K3Y-V4LUE",
                 "open <font>; key <vuvad_key> <vuvad_key>"},
        MaskCase{"url_host_and_ca_file",
                 [](Config& c) {
                     c.api_host = "board.example:8443";
                     c.ca_file = "/etc/proxy-ca.pem";
                 },
                 "https://board.example:8443/gql/alpha: Could not resolve host: board.example; CA file "
                 "/etc/proxy-ca.pem",
                 "https://<api_host>/gql/alpha: Could not resolve host: <api_host>; CA file <ca_file>"},
        MaskCase{"host_in_other_case_and_trailing_dot", [](Config& c) { c.api_host = "API.Example.ORG."; },
                 "Could not resolve host: API.Example.ORG.; target host name 'api.example.org'",
                 "Could not resolve host: <api_host>; target host name '<api_host>'"},
        MaskCase{"ipv6_literal_without_brackets", [](Config& c) { c.api_host = "[::1]:8443"; },
                 "https://[::1]:8443/gql/alpha failed: Failed to connect to ::1 port 8443; target host name '::1'",
                 "https://<api_host>/gql/alpha failed: Failed to connect to <api_host> port 8443; target host "
                 "name '<api_host>'"},
        MaskCase{"ipv6_as_libcurl_writes_it", [](Config& c) { c.api_host = "[0:0::0001]"; },
                 "Failed to connect to ::1 port 443", "Failed to connect to <api_host> port 443"},
        MaskCase{"ipv4_short_form", [](Config& c) { c.api_host = "127.1:8443"; },
                 "Failed to connect to 127.0.0.1 port 8443", "Failed to connect to <api_host> port 8443"},
        MaskCase{"user_and_path", [](Config& c) { c.api_host = "crew:pa55word@board.example:8443/base"; },
                 "https://crew:pa55word@board.example:8443/base/gql/alpha: Failed to connect to board.example "
                 "port 8443; user crew, pa55word",
                 "https://<api_host>/gql/alpha: Failed to connect to <api_host> port 8443; user <api_host>, "
                 "<api_host>"},
        MaskCase{"percent_escapes", [](Config& c) { c.api_host = "b%6Fard.example"; },
                 "Failed to connect to board.example port 443", "Failed to connect to <api_host> port 443"},
        MaskCase{"international_name", [](Config& c) { c.api_host = "T\xc3\x8bST.example."; },
                 "Could not resolve host: xn--tst-jma.example.; target host name 'T\xc3\x8bST.example'",
                 "Could not resolve host: <api_host>; target host name '<api_host>'"},
        MaskCase{"short_value_only_as_a_word", [](Config& c) { c.font = "ab"; },
                 "Couldn't open ab; about 'ab' tables, ab.",
                 "Couldn't open <font>; about '<font>' tables, <font>."},
        MaskCase{"value_cut_short_at_the_end", [](Config& c) { c.font = long_font; },
                 "Couldn't open " + long_font.substr(0, 200), "Couldn't open <font>"},
        MaskCase{"short_start_of_a_value_at_the_end_stays", [](Config& c) { c.api_host = "server-room.example"; },
                 "Couldn't connect to server", "Couldn't connect to server"},
        MaskCase{"overlapping_values_go_whole",
                 [](Config& c) {
                     c.vuvad_key = "abcd1";
                     c.font = "d1efg";
                 },
                 "x abcd1efg y", "x <vuvad_key> y"},
        MaskCase{"names_put_in_are_not_searched",
                 [](Config& c) {
                     c.vuvad_key = "api";
                     c.api_host = "board.example";
                 },
                 "board.example api", "<api_host> <vuvad_key>"},
        MaskCase{"default_host_and_empty_values_stay",
                 [](Config& c) {
                     c.vuvad_key = "";
                     c.font = "";
                 },
                 "api.vuvad.gg: Couldn't connect to server", "api.vuvad.gg: Couldn't connect to server"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string lower_case(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// libcurl writes a host its own way (normalised, without brackets, user or
// path, as IDNA). Its real texts come from refused or unresolvable requests.
TEST(WithoutConfigValuesCurl, HidesTheHostAsLibcurlWritesIt) {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    struct Row {
        const char* api_host;
        std::vector<std::string> forms;
    };
    const std::vector<Row> rows = {
        {"127.1:1", {"127.1", "127.0.0.1"}},
        {"0x7f.0.0.1:1", {"0x7f", "127.0.0.1"}},
        {"crew:pa55@127.0.0.1:1/base", {"crew", "pa55", "127.0.0.1", "base"}},
        {"LocalHost:1", {"localhost"}},
        {"[0:0::1]:1", {"::1"}},
        {"t\xc3\xabst.invalid.:1", {"\xc3\xab", "tst", "xn--"}},
    };
    // libcurl converts a name outside ASCII from the locale's encoding.
    const std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (const auto& row : rows) {
        Config config;
        config.api_host = row.api_host;
        smashrequest::FetchSettings settings;
        settings.api_host = config.api_host;
        const auto result = smashrequest::post_query("{}", "key", settings);
        ASSERT_TRUE(std::holds_alternative<smashrequest::FetchFailure>(result)) << row.api_host;
        const std::string raw = std::get<smashrequest::FetchFailure>(result).message;
        const std::string message = without_config_values(raw, config);
        EXPECT_NE(message.find("<api_host>"), std::string::npos) << raw;
        for (const auto& form : row.forms) {
            EXPECT_EQ(lower_case(message).find(lower_case(form)), std::string::npos)
                << form << " in: " << message << "\n(from " << raw << ")";
        }
    }
    std::setlocale(LC_CTYPE, old_locale.c_str());
}

}  // namespace
