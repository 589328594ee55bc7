/*
 * Runs decode_response over JSON answers and checks that each gives either the right
 * MyQueryResponse or a DecodeError with the right message and position. Small bodies, many of them
 * one set or one errors array wrapped in a full envelope, sit in a table that a single
 * parameterised test works through. Separate tests cover positions in a multi-line body, very deep
 * nesting, member order, random UTF-8 names and a whole answer from a fixture file. Null, missing
 * and repeated members are kept apart: a null can decode to an empty optional, while a missing
 * required member or a repeated known one fails.
 */
#include "smashquery/response.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace smashquery {
namespace {

// Reads a fixture byte for byte; binary mode keeps line ends as they are in the file. A file that
// can't be opened is reported by name but doesn't stop the test, and the result is then an empty
// string, which decode_response refuses as an empty body.
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(SMASHQUERY_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A whole answer around one set object.
std::string with_set(std::string_view set) {
    // The set lands at streamQueue[0].sets[0], where only_set looks for it. The text in front of
    // it is 65 bytes long, so the set's opening brace is at column 66. Table entries that give a
    // column rely on this: in id_past_double_range the value follows the 6 bytes of {"id": and is
    // therefore expected at column 72. A change to this prefix moves those columns.
    return R"({"data":{"tournament":{"id":1,"name":"T","streamQueue":[{"sets":[)" +
           std::string(set) + R"(],"id":"q","stream":null}]}}})";
}

// A whole answer around one errors array.
std::string with_errors(std::string_view errors) {
    // There is no data member here, so the errors array alone has to make the envelope acceptable.
    // The array starts at column 11.
    return R"({"errors":)" + std::string(errors) + "}";
}

// Follows the path that with_set builds, without checking the optionals on the way, so it fits
// only an answer that decoded with its data, tournament, queue and set present. The reference
// points into the response and is valid no longer than that response.
const Set& only_set(const MyQueryResponse& r) {
    return *r.data->tournament->streamQueue->at(0)->sets->at(0);
}

// Where a failure must be reported.
enum class Where { Somewhere, Nowhere, At };

// Entries are filled in by position. That is why a success with a check spells out {}, {}, 0, 0
// first: these are an empty says, the first value of Where, and an unused line and column.
struct Case {
    const char* name;
    // A std::string because a body may contain a NUL byte. In nul_byte_after_value the length 16
    // is given explicitly: 13 bytes of JSON, the NUL and two more, with the failure expected at
    // the NUL in column 14.
    std::string body;
    // Decides which of the other members count: when true the test looks at check, when false at
    // says, where, line and column.
    bool decodes;
    // For a failure: a piece of the message (the member's name in quotes
    // where one is concerned) and the position.
    std::string_view says = {};
    // Unless an entry says otherwise, a failure must carry some line and some column, but their
    // values aren't compared. Nowhere demands that both are absent, and At compares them with the
    // two members below.
    Where where = Where::Somewhere;
    // Compared for Where::At alone. Positions count from 1, so the default 0 matches no real
    // position and an At entry has to give both numbers.
    std::size_t line = 0;
    std::size_t column = 0;
    // For a success: what the records must hold.
    void (*check)(const MyQueryResponse&) = nullptr;
};

const std::string kSet =
    R"({"id":1,"fullRoundText":"W","round":1,"state":1,"totalGames":3,"slots":[]})";

const Case kCases[] = {
    // The envelope.
    {"empty_object", "{}", false, "either data or errors", Where::Nowhere},
    {"data_null_without_errors", R"({"data":null})", false, "either data or errors",
     Where::Nowhere},
    {"errors_null_data_null", R"({"data":null,"errors":null,"extensions":{}})", false,
     "either data or errors", Where::Nowhere},
    {"errors_empty_without_data",
     R"({"errors":[]})",
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) {
         // An errors array counts as present even when it is empty, so this envelope passes
         // without data. With both members null or absent, as in the entries above, it would fail.
         EXPECT_FALSE(r.data);
         ASSERT_TRUE(r.errors);
         EXPECT_TRUE(r.errors->empty());
     }},
    {"data_and_errors_both_kept",
     R"({"errors":[{"message":"m"}],"data":{"tournament":null}})",
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) {
         // A data object whose tournament is null is still a present data: the outer optional
         // holds a record and the inner one is empty. The errors written before it must not push
         // it out, nor the other way round.
         ASSERT_TRUE(r.data);
         EXPECT_FALSE(r.data->tournament);
         ASSERT_EQ(r.errors->size(), 1U);
         EXPECT_EQ(r.errors->at(0).message, "m");
     }},
    {"root_not_object", R"([{"data":null}])", false, "object", Where::At, 1, 1},
    {"data_not_object", R"({"data":[]})", false, "\"data\"", Where::At, 1, 9},
    {"errors_not_array", R"({"errors":{}})", false, "\"errors\""},
    {"data_repeated", R"({"data":null,"data":{"tournament":null}})", false,
     "repeated member \"data\"", Where::At, 1, 14},
    {"extra_members_repeated", R"({"x":1,"x":[{}],"data":{"tournament":null,"tournament_":0}})",
     true},

    // Records and their members.
    {"tournament_null",
     R"({"data":{"tournament":null}})",
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) { EXPECT_FALSE(r.data->tournament); }},
    {"tournament_missing", "{\"data\":{\n  \"Tournament\":null\n}}", false,
     "missing member \"tournament\"", Where::At, 3, 1},
    {"tournament_string", R"({"data":{"tournament":"t"}})", false, "\"tournament\""},
    {"record_as_array",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":1,"totalGames":3,"slots":[[]]})"),
     false, "\"slots\""},
    {"set_element_number", with_set("7"), false, "\"sets\""},
    {"entrant_empty_names_id_first",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":1,"totalGames":3,)"
              R"("slots":[{"entrant":{}}]})"),
     false, "missing member \"id\""},
    {"set_lacks_state",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"totalGames":3,"slots":[]})"), false,
     "missing member \"state\""},
    {"set_state_null",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":null,"totalGames":3,"slots":[]})"),
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) { EXPECT_FALSE(only_set(r).state); }},
    {"set_round_repeated",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"round":2,"state":1,)"
              R"("totalGames":3,"slots":[]})"),
     false, "repeated member \"round\""},
    {"member_names_are_case_sensitive",
     with_set(R"({"ID":1,"fullRoundText":"W","round":1,"state":1,)"
              R"("totalGames":3,"slots":[]})"),
     false, "missing member \"id\""},
    {"member_name_escaped",
     with_set(R"({"\u0069d":5,"fullRoundText":"W","round":1,"state":1,)"
              R"("totalGames":3,"slots":[]})"),
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) { EXPECT_EQ(only_set(r).id, 5U); }},
    {"slots_with_nulls_in_place",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":1,"totalGames":3,)"
              R"("slots":[null,{"entrant":null},null]})"),
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) {
         // Nulls keep their places, so the array still has 3 slots. A null slot is an empty
         // element, whereas a slot with a null entrant is a record whose entrant is empty; the two
         // must not be merged.
         const auto& slots = *only_set(r).slots;
         // Stops here on a wrong size, because the lines below index the slots without a bounds
         // check.
         ASSERT_EQ(slots.size(), 3U);
         EXPECT_FALSE(slots[0]);
         ASSERT_TRUE(slots[1]);
         EXPECT_FALSE(slots[1]->entrant);
         EXPECT_FALSE(slots[2]);
     }},
    {"stream_queue_id_number",
     R"({"data":{"tournament":{"id":1,"name":"T","streamQueue":[)"
     R"({"sets":[],"id":12,"stream":null}]}}})",
     false, "\"id\""},
    {"stream_name_number",
     R"({"data":{"tournament":{"id":1,"name":"T","streamQueue":[)"
     R"({"sets":[],"id":"q","stream":{"streamName":5}}]}}})",
     false, "\"streamName\""},

    // Integers.
    {"set_id_string_of_digits",
     with_set(R"({"id":"12","fullRoundText":"W","round":1,"state":1,"totalGames":3,)"
              R"("slots":[]})"),
     false, "\"id\""},
    {"set_id_word",
     with_set(R"({"id":"abc","fullRoundText":"W","round":1,"state":1,"totalGames":3,"slots":[]})"),
     false, "\"id\""},
    {"round_one_point_zero",
     with_set(R"({"id":1,"fullRoundText":"W","round":1.0,"state":1,"totalGames":3,)"
              R"("slots":[]})"),
     false, "\"round\""},
    {"id_with_exponent",
     with_set(R"({"id":1e2,"fullRoundText":"W","round":1,"state":1,"totalGames":3,)"
              R"("slots":[]})"),
     false, "\"id\""},
    {"total_games_negative_fraction",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":1,)"
              R"("totalGames":-0.5,"slots":[]})"),
     false, "\"totalGames\""},
    {"id_past_64_bits",
     with_set(R"({"id":18446744073709551616,"fullRoundText":"W","round":1,"state":1,)"
              R"("totalGames":3,"slots":[]})"),
     false, "\"id\""},
    {"id_past_32_bits",
     with_set(R"({"id":4294967296,"fullRoundText":"W","round":1,"state":1,"totalGames":3,)"
              R"("slots":[]})"),
     false, "\"id\""},
    {"id_negative",
     with_set(R"({"id":-1,"fullRoundText":"W","round":1,"state":1,"totalGames":3,"slots":[]})"),
     false, "\"id\""},
    {"id_bool",
     with_set(R"({"id":true,"fullRoundText":"W","round":1,"state":1,"totalGames":3,"slots":[]})"),
     false, "\"id\""},
    {"round_above_i32",
     with_set(R"({"id":1,"fullRoundText":"W","round":2147483648,"state":1,"totalGames":3,)"
              R"("slots":[]})"),
     false, "\"round\""},
    {"round_below_i32",
     with_set(R"({"id":1,"fullRoundText":"W","round":-2147483649,"state":1,"totalGames":3,)"
              R"("slots":[]})"),
     false, "\"round\""},
    {"integer_limits",
     with_set(R"({"id":4294967295,"fullRoundText":"W","round":-2147483648,"state":2147483647,)"
              R"("totalGames":-0,"slots":[]})"),
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) {
         // The outermost values that still fit: id is unsigned with 32 bits, round and state are
         // signed with 32 bits. The entries above go one step further, to 4294967296, 2147483648
         // and -2147483649, and must fail.
         const Set& set = only_set(r);
         EXPECT_EQ(set.id, 4294967295U);
         EXPECT_EQ(set.round, -2147483648);
         EXPECT_EQ(set.state, 2147483647);
         // The body has -0 here. It counts as the integer 0, although -0.5 and 1.0 are refused for
         // having a fraction.
         EXPECT_EQ(set.totalGames, 0);
     }},
    {"minus_zero_id",
     with_set(R"({"id":-0,"fullRoundText":"W","round":1,"state":1,"totalGames":3,"slots":[]})"),
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) { EXPECT_EQ(only_set(r).id, 0U); }},
    // A skipped member takes any JSON number, whatever its value.
    {"number_past_double_range_in_skipped_member",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":1,)"
              R"("totalGames":3,"slots":[],"x":1e400})"),
     true},
    {"zero_with_huge_exponent_in_skipped_member", R"({"errors":[],"x":[0e461,-0E+999,1e-400]})",
     true},
    {"integer_of_400_digits_in_skipped_member",
     R"({"errors":[],"x":)" + std::string(400, '9') + "}", true},
    {"exponent_past_int_range_in_skipped_member",
     R"({"data":{"tournament":null,"x":-1.5E99999999999999999999}})", true},
    {"huge_numbers_in_error_extensions",
     with_errors(R"([{"message":"a","extensions":{"cost":1e400,"n":)" + std::string(400, '1') +
                 "}}]"),
     true},
    // A selected member stays strict.
    {"id_past_double_range",
     with_set(R"({"id":1e400,"fullRoundText":"W","round":1,"state":1,"totalGames":3,)"
              R"("slots":[]})"),
     false, "member \"id\" must be an integer from 0 to 4294967295 or null", Where::At, 1, 72},
    {"round_of_400_digits",
     with_set(R"({"id":1,"fullRoundText":"W","round":)" + std::string(400, '9') +
              R"(,"state":1,"totalGames":3,"slots":[]})"),
     false, "member \"round\" must be an integer from -2147483648 to 2147483647 or null"},
    {"state_zero_with_huge_exponent",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":0e461,)"
              R"("totalGames":3,"slots":[]})"),
     false, "\"state\""},
    {"path_past_double_range", with_errors(R"([{"message":"a","path":[1e400]}])"), false,
     "\"path\""},
    // The number grammar is RapidJSON's, also in skipped members.
    {"number_leading_zero", R"({"errors":[],"x":01})", false, "comma", Where::At, 1, 19},
    {"number_without_fraction_digits", R"({"errors":[],"x":1.})", false, "fraction", Where::At, 1,
     20},
    {"number_without_exponent_digits", R"({"errors":[],"x":1e+})", false, "exponent", Where::At, 1,
     21},
    {"number_lone_minus", R"({"errors":[],"x":-})", false, "Invalid value", Where::At, 1, 19},
    {"number_with_plus", R"({"errors":[],"x":+1})", false, "Invalid value", Where::At, 1, 18},
    {"number_starting_with_point", R"({"errors":[],"x":.5})", false, "Invalid value", Where::At, 1,
     18},
    {"large_numbers_in_skipped_members",
     with_set(R"({"id":1,"fullRoundText":"W","round":1,"state":1,)"
              R"("totalGames":3,"slots":[],"x":[1e2,-0.5,18446744073709551616]})"),
     true},
    {"zero_with_exponent_in_skipped_member",
     R"({"errors":[{"message":"a","locations":[],"x":[0e46,-0E-400,0.0e1]}]})", true},

    // The errors entries.
    {"error_without_message", with_errors(R"([{"path":["a"]}])"), false,
     "missing member \"message\""},
    {"error_message_null", with_errors(R"([{"message":null}])"), false, "\"message\""},
    {"error_message_repeated", with_errors(R"([{"message":"a","message":"b"}])"), false,
     "repeated member \"message\""},
    {"error_extensions_repeated", with_errors(R"([{"message":"a","extensions":1,"extensions":2}])"),
     false, "repeated member \"extensions\""},
    {"error_only_message",
     with_errors(R"([{"message":"only"}])"),
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) {
         // Only message is required in an errors entry. Locations and path that are left out
         // become empty optionals and not empty arrays.
         const ResponseError& e = r.errors->at(0);
         EXPECT_EQ(e.message, "only");
         EXPECT_FALSE(e.locations);
         EXPECT_FALSE(e.path);
     }},
    {"error_null_entry", with_errors(R"([{"message":"a"},null])"), false, "\"errors\""},
    {"error_entry_string", with_errors(R"(["a"])"), false, "\"errors\""},
    {"location_null_entry", with_errors(R"([{"message":"a","locations":[null]}])"), false,
     "\"locations\""},
    {"location_without_column", with_errors(R"([{"message":"a","locations":[{"line":1}]}])"), false,
     "missing member \"column\""},
    {"location_line_null",
     with_errors(R"([{"message":"a","locations":[{"line":null,"column":1}]}])"), false, "\"line\""},
    {"path_null_entry", with_errors(R"([{"message":"a","path":["a",null]}])"), false, "\"path\""},
    {"path_fraction", with_errors(R"([{"message":"a","path":["a",1.5]}])"), false, "\"path\""},
    {"path_past_i32", with_errors(R"([{"message":"a","path":[2147483648]}])"), false, "\"path\""},
    {"locations_and_path_null",
     with_errors(R"([{"message":"a","locations":null,"path":null,"extensions":null}])"), true},

    // JSON itself.
    {"empty_body", "", false, "empty", Where::At, 1, 1},
    {"whitespace_around", " \t\r\n{\"errors\":[]}\n\r\t ", true},
    {"trailing_value", R"({"errors":[]} {})", false, "root", Where::At, 1, 15},
    {"trailing_text", "{\"errors\":[]}\nx", false, "root", Where::At, 2, 1},
    {"nul_byte_after_value", std::string("{\"errors\":[]}\0{}", 16), false, "root", Where::At, 1,
     14},
    {"unterminated_string", R"({"errors":[{"message":"abc}]})", false, "quotation mark"},
    {"bad_utf8_in_skipped_member", "{\"errors\":[],\"x\":\"\xff\"}", false, "encoding", Where::At,
     1, 19},
    {"overlong_utf8", "{\"errors\":[{\"message\":\"\xc0\xaf\"}]}", false, "encoding", Where::At, 1,
     24},
    {"truncated_utf8_at_end", "{\"errors\":[]}\xe2\x82", false, "encoding", Where::At, 1, 14},
    {"bad_utf8_outside_strings", "{\"errors\":[]\xff}", false, "encoding", Where::At, 1, 13},
    {"raw_surrogate_utf8", "{\"errors\":[{\"message\":\"\xed\xa0\x80\"}]}", false, "encoding"},
    {"lone_high_surrogate_escape", R"({"errors":[{"message":"\ud83c"}]})", false, "surrogate"},
    {"lone_low_surrogate_escape", R"({"errors":[],"x":"\udc00"})", false, "surrogate", Where::At, 1,
     18},
    {"lone_low_surrogate_escape_in_unknown_name", R"({"errors":[],"x\udc00":1})", false,
     "surrogate", Where::At, 1, 14},
    {"lone_low_surrogate_escape_in_name_inside_skipped_member",
     R"({"errors":[],"x":[{"\udc00":1}]})", false, "surrogate", Where::At, 1, 20},
    {"surrogate_pair_escape",
     R"({"errors":[{"message":"\ud83d\ude00","x":"\uD83D\uDE00"}]})",
     true,
     {},
     {},
     0,
     0,
     [](const MyQueryResponse& r) { EXPECT_EQ(r.errors->front().message, "\U0001F600"); }},
    {"raw_control_character", "{\"errors\":[{\"message\":\"a\tb\"}]}", false, "string"},
    {"malformed_value_in_unknown_member", R"({"errors":[],"x":[1,}])", false, "Invalid value"},
    {"trailing_comma", R"({"errors":[],})", false, "name"},
    {"comment", R"({"errors":[] /* c */})", false, "comma"},
    {"nan", R"({"errors":[],"x":NaN})", false, "Invalid value"},
    {"single_quotes", R"({'errors':[]})", false, "name"},
    {"truncated_after_fault_reports_the_fault", R"({"data":{"tournament":[)", false,
     "\"tournament\"", Where::At, 1, 23},
    {"fault_before_bad_json_is_reported_first", R"({"data":{},"x":"\xff")", false,
     "missing member \"tournament\"", Where::At, 1, 10},
};

// GoogleTest finds this by argument lookup when it prints a parameter. Without it a failing entry
// would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only carries the Case parameter. The table runs as Cases/Decode, so the plain
// TEST(Decode, ...) cases below form a suite of their own and the names don't clash.
class Decode : public testing::TestWithParam<Case> {};

// Runs once per table entry. The result is a variant, and get_if gives a null pointer when the
// other alternative is held, which is how both branches tell success from failure.
TEST_P(Decode, Body) {
    const Case& c = GetParam();
    const DecodeResult result = decode_response(c.body);

    if (c.decodes) {
        const auto* error = std::get_if<DecodeError>(&result);
        // The message is read only when the assertion fails, and then error is not null.
        ASSERT_EQ(error, nullptr) << error->message;
        // An entry without a check asks for no more than that the body decodes.
        if (c.check != nullptr) {
            c.check(std::get<MyQueryResponse>(result));
        }
        // The rest of the test is for failures, where a decoded body is itself the fault.
        return;
    }
    const auto* error = std::get_if<DecodeError>(&result);
    ASSERT_NE(error, nullptr) << "decoded, but must fail";
    // Looks for a piece of the message, so the wording around it may change. An empty piece would
    // be found at position 0 in every message, so an entry that must fail needs a non-empty says.
    EXPECT_NE(error->message.find(c.says), std::string::npos) << error->message;
    switch (c.where) {
        case Where::Nowhere:
            // For faults of the envelope as a whole, such as neither data nor errors being
            // present, there is no single token to point at.
            EXPECT_FALSE(error->line);
            EXPECT_FALSE(error->column);
            break;
        case Where::Somewhere:
            EXPECT_TRUE(error->line);
            EXPECT_TRUE(error->column);
            break;
        case Where::At:
            // The position is optional, and an empty optional is unequal to every number, so a
            // missing position fails here as well.
            EXPECT_EQ(error->line, c.line) << error->message;
            EXPECT_EQ(error->column, c.column) << error->message;
            break;
    }
}

// The last argument names each instance after its entry instead of by index. GoogleTest accepts
// only letters, digits and underscores in such a name and wants it unique, so a new entry must
// follow both rules.
INSTANTIATE_TEST_SUITE_P(Cases, Decode, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(DecodePosition, PointsAtTheStartOfTheFaultyToken) {
    // Lines and columns count from 1; columns count bytes.
    const std::string body =
        "{\n"
        "  \"data\": {\n"
        "    \"tournament\": {\n"
        "      \"id\": 1,\n"
        "      \"name\": \"Caf\xc3\xa9\", \"streamQueue\": [\n"
        "        { \"sets\": null, \"id\": \"q\", \"stream\": null, \"id\": \"r\" }\n"
        "      ]\n"
        "    }\n"
        "  }\n"
        "}\n";
    // std::get throws if the body decodes after all, which fails the test at this point.
    const auto repeated = std::get<DecodeError>(decode_response(body));
    EXPECT_EQ(repeated.message, "repeated member \"id\"");
    EXPECT_EQ(repeated.line, 6U);
    EXPECT_EQ(repeated.column, 52U);

    // Starts from the same body and first takes out the repeated id, since that fault would
    // otherwise be a second one on the same line. The lengths 11 and 14 are those of the searched
    // texts and must change with them.
    std::string missing = body;
    missing.replace(missing.find(", \"id\": \"r\""), 11, "");
    // The new name differs only in case and has the same length, so no column moves. It is an
    // unknown member to the decoder, which leaves stream missing.
    missing.replace(missing.find("\"stream\": null"), 14, "\"Stream\": null");
    const auto error = std::get<DecodeError>(decode_response(missing));
    EXPECT_EQ(error.message, "missing member \"stream\"");
    EXPECT_EQ(error.line, 6U);
    // What is missing has no token, so the closing brace of the object is reported. With the 11
    // bytes of the repeated id gone, the null ends at column 49, a space follows and the brace is
    // at column 51.
    EXPECT_EQ(error.column, 51U);

    // One value for each JSON type that an id must refuse, null being allowed, and a number that
    // is no plain integer.
    for (const char* value : {"\"1\"", "true", "false", "-1.5e3", "[]", "{}"}) {
        SCOPED_TRACE(value);
        std::string wrong_type = body;
        wrong_type.replace(wrong_type.find("\"id\": 1"), 7, std::string("\"id\":\t") + value);
        const auto type = std::get<DecodeError>(decode_response(wrong_type));
        EXPECT_NE(type.message.find("\"id\""), std::string::npos);
        EXPECT_EQ(type.line, 4U);
        // Six spaces, the 4 bytes of the name, the colon and the tab fill columns 1 to 12, so the
        // value starts at 13 whatever its type.
        EXPECT_EQ(type.column, 13U);
    }
}

// A decoder that called itself for each level would need 200000 nested calls here and could run
// out of stack. The brackets are balanced, so the body is valid JSON and has to decode.
TEST(Decode, DeepNestingInASkippedMemberNeedsNoDeepStack) {
    constexpr std::size_t kDepth = 200000;
    const std::string body =
        R"({"errors":[],"x":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
    EXPECT_TRUE(std::holds_alternative<MyQueryResponse>(decode_response(body)));
}

TEST(Decode, MemberOrderDoesNotMatter) {
    // Both bodies hold the same values, with the members reversed in the set and in its entrant. A
    // decoder that relied on the order of the query would fail on the second.
    const std::string ordered = with_set(
        R"({"id":7,"fullRoundText":"W","round":-1,"state":2,"totalGames":3,"slots":[{"entrant":{"id":4,"name":"A"}}]})");
    const std::string shuffled = with_set(
        R"({"slots":[{"entrant":{"name":"A","id":4}}],"totalGames":3,"state":2,"round":-1,"fullRoundText":"W","id":7})");
    // only_set returns a reference into a temporary response that is gone at the end of this
    // statement, so the set must be copied; a reference would dangle.
    const Set a = only_set(std::get<MyQueryResponse>(decode_response(ordered)));
    const Set b = only_set(std::get<MyQueryResponse>(decode_response(shuffled)));
    // Compared with each other, not with the expected values: this test asks only that the order
    // makes no difference.
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.fullRoundText, b.fullRoundText);
    EXPECT_EQ(a.round, b.round);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.totalGames, b.totalGames);
    EXPECT_EQ(a.slots->at(0)->entrant->id, b.slots->at(0)->entrant->id);
    EXPECT_EQ(a.slots->at(0)->entrant->name, b.slots->at(0)->entrant->name);
}

// Names of random ASCII runs and UTF-8 sequences, some with one byte
// sequence that is not UTF-8 at a random place: a valid name decodes as
// it is, and an invalid one is reported at the byte where it starts, on
// either side of the 8- and 16-byte steps the check takes over ASCII.
TEST(Decode, RandomNamesAreCheckedAsUtf8ByteForByte) {
    // A new seed for each run, so repeated runs cover different names. The trace prints it with a
    // failure; putting that number here repeats the run, as long as the draws below keep their
    // number and order.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Sequences of 1, 2, 3 and 4 bytes, so that multi-byte characters fall on varying offsets.
    // None is a quote, a backslash or a control character, because the name goes into the JSON
    // text without escaping.
    const std::vector<std::string> letters = {
        "a", "Z", "7", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    // A lead byte that cannot start a sequence, a sequence cut short by an
    // ASCII letter (\x61), an overlong form, a five-byte form.
    const std::vector<std::string> faults = {"\xff", "\xc3\x61", "\xc0\xaf", "\xe2\x82\x61",
                                             "\xf8\x88\x80\x80\x80"};
    const std::string head =
        R"({"data":{"tournament":{"id":1,"name":"T","streamQueue":[{"sets":[{"id":7,"fullRoundText":"W","round":-1,"state":2,"totalGames":3,"slots":[{"entrant":{"id":4,"name":")";
    const std::string tail = R"("}}]}],"id":"q","stream":null}]}}})";
    for (int i = 0; i < 2000; ++i) {
        std::string before, after;
        // From 0 to 40 letters on each side, so up to 160 bytes. The fault can thus be the first
        // thing in the name, the last, or lie well past several 16-byte steps.
        for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n)
            before += letters[random() % letters.size()];
        for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n)
            after += letters[random() % letters.size()];
        // About half of the rounds get one fault. The others guard against a check that refuses
        // valid text.
        const bool faulty = random() % 2 == 0;
        const std::string name =
            faulty ? before + faults[random() % faults.size()] + after : before + after;
        // The body is a temporary that is gone after this statement, while the decoded name is
        // read further down, so the records must not refer to the body's bytes.
        const DecodeResult result = decode_response(head + name + tail);
        if (!faulty) {
            const auto* decoded = std::get_if<MyQueryResponse>(&result);
            ASSERT_NE(decoded, nullptr) << std::get<DecodeError>(result).message;
            // The round trip has to be exact: nothing replaced, normalised or cut.
            ASSERT_EQ(only_set(*decoded).slots->at(0)->entrant->name, name);
            continue;
        }
        const auto* error = std::get_if<DecodeError>(&result);
        ASSERT_NE(error, nullptr) << "a name that is not UTF-8 decoded";
        EXPECT_NE(error->message.find("encoding"), std::string::npos) << error->message;
        ASSERT_EQ(error->line, 1u);
        // Columns count bytes from 1. With 3 bytes before the fault, such as an a and a two-byte
        // letter, the column is head.size() + 4. For a sequence cut short this is its lead byte,
        // not the ASCII letter that breaks it.
        ASSERT_EQ(error->column, head.size() + before.size() + 1);
    }
}

TEST(Decode, FullAnswer) {
    // Covers in one answer what the table tests apart: nulls inside arrays, integer limits,
    // escapes, multi-byte names, and data together with errors.
    const DecodeResult result = decode_response(read_fixture("full_response.json"));
    const auto* error = std::get_if<DecodeError>(&result);
    // Stops before the std::get below, which would throw on a failure. The position is optional,
    // hence 0:0 when there is none.
    ASSERT_EQ(error, nullptr) << error->message << " at " << error->line.value_or(0) << ":"
                              << error->column.value_or(0);
    const MyQueryResponse& r = std::get<MyQueryResponse>(result);

    const Tournament& t = *r.data->tournament;
    EXPECT_EQ(t.id, 481516U);
    EXPECT_EQ(t.name, "Harbour Clash 2024");
    // The sizes are asserted before the elements are used, so that a lost null shows up as a wrong
    // count and not as an exception from at().
    ASSERT_EQ(t.streamQueue->size(), 3U);
    // A null queue between two records stays as an empty element; the third queue is still at
    // index 2.
    EXPECT_FALSE(t.streamQueue->at(1));

    const StreamQueue& first = *t.streamQueue->at(0);
    EXPECT_EQ(first.id, "sq-1");
    EXPECT_EQ(first.stream->streamName, "harbourclash");
    ASSERT_EQ(first.sets->size(), 3U);
    EXPECT_FALSE(first.sets->at(1));

    const Set& played = *first.sets->at(0);
    // The members are optionals, and comparing one with a plain value also fails when it is empty,
    // so these lines check presence and value at once.
    EXPECT_EQ(played.id, 4294967295U);
    EXPECT_EQ(played.fullRoundText, "Winners Semi-Final");
    EXPECT_EQ(played.round, 3);
    EXPECT_EQ(played.state, 2);
    EXPECT_EQ(played.totalGames, 5);
    ASSERT_EQ(played.slots->size(), 3U);
    EXPECT_EQ(played.slots->at(0)->entrant->id, 9001U);
    EXPECT_EQ(played.slots->at(0)->entrant->name, "Kestrel \xf0\x9f\x8e\xae");
    EXPECT_FALSE(played.slots->at(1));
    // An id of 0 is a value like any other and must not be taken for an absent one.
    EXPECT_EQ(played.slots->at(2)->entrant->id, 0U);
    EXPECT_EQ(played.slots->at(2)->entrant->name, "Caf\xc3\xa9 Ra\xc3\xbal");

    const Set& pending = *first.sets->at(2);
    // Empty optionals, as opposed to 0 or an empty string, are what callers use to see that a
    // value isn't there; the round and state next to them are set and keep their negative values.
    EXPECT_FALSE(pending.id);
    EXPECT_FALSE(pending.fullRoundText);
    EXPECT_EQ(pending.round, -2147483648);
    EXPECT_EQ(pending.state, -1);
    EXPECT_FALSE(pending.totalGames);
    ASSERT_EQ(pending.slots->size(), 2U);
    // The first slot is a record without an entrant and the second is no record at all.
    EXPECT_FALSE(pending.slots->at(0)->entrant);
    EXPECT_FALSE(pending.slots->at(1));

    const StreamQueue& empty = *t.streamQueue->at(2);
    // The record itself is present here, although its members are empty; compare the second queue
    // above, where the whole element is.
    EXPECT_FALSE(empty.sets);
    EXPECT_FALSE(empty.id);
    EXPECT_FALSE(empty.stream);

    ASSERT_EQ(r.errors->size(), 1U);
    const ResponseError& e = r.errors->at(0);
    // The text after JSON unescaping: the quotes are plain quotes and the two backslashes in this
    // literal stand for one.
    EXPECT_EQ(e.message, "Slot \"2\" is \\ hidden");
    ASSERT_EQ(e.locations->size(), 1U);
    EXPECT_EQ(e.locations->at(0).line, 12);
    EXPECT_EQ(e.locations->at(0).column, 9);
    // A path mixes member names with integer indexes, and their order and types must survive. This
    // one leads to streamQueue[0].sets[1], the set found empty above.
    const std::vector<ErrorPathSegment> path{std::string("tournament"), std::string("streamQueue"),
                                             0, std::string("sets"), 1};
    EXPECT_EQ(e.path, path);
}

}  // namespace
}  // namespace smashquery
