/*
 * Pins down, byte for byte, the GraphQL request that build_my_query and to_json produce. The
 * expected document and the expected JSON around the slug are written out by hand here, so a
 * change in the library's text cannot change the expectation with it. The slug may reach the body
 * only as an escaped variable, so a table of slugs runs through one parameterized test that
 * compares the exact bytes and then parses them back. The last test covers absent optional
 * members.
 */
#include "smashquery/operation.hpp"

#include "smashquery/rapidjson_stack.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>

#include <string>
#include <string_view>

namespace smashquery {
namespace {

constexpr std::string_view kDocument =
    "query MyQuery($slug: String) {\n"
    "  tournament(slug: $slug) {\n"
    "    id\n"
    "    name\n"
    "    streamQueue {\n"
    "      sets {\n"
    "        id\n"
    "        fullRoundText\n"
    "        round\n"
    "        state\n"
    "        totalGames\n"
    "        slots(includeByes: false) {\n"
    "          entrant {\n"
    "            id\n"
    "            name\n"
    "          }\n"
    "        }\n"
    "      }\n"
    "      id\n"
    "      stream {\n"
    "        streamName\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// The body around the slug's JSON string.
constexpr std::string_view kBodyHead =
    R"({"query":"query MyQuery($slug: String) {\n  tournament(slug: $slug) {\n    id\n    name\n)"
    R"(    streamQueue {\n      sets {\n        id\n        fullRoundText\n        round\n)"
    R"(        state\n        totalGames\n        slots(includeByes: false) {\n          entrant {\n)"
    R"(            id\n            name\n          }\n        }\n      }\n      id\n      stream {\n)"
    R"(        streamName\n      }\n    }\n  }\n}\n","variables":{"slug":)";
// Its first brace closes the variables object, so the slug's JSON goes directly between head and
// tail.
constexpr std::string_view kBodyTail = R"(},"operationName":"MyQuery"})";

TEST(Operation, DocumentIsTheFixedText) {
    const MyQueryOperation operation = build_my_query("harbour-clash");
    EXPECT_EQ(operation.query, kDocument);
    EXPECT_EQ(operation.query.size(), 367U);
    EXPECT_EQ(std::count(operation.query.begin(), operation.query.end(), '\n'), 25);
    EXPECT_EQ(operation.variables.slug, "harbour-clash");
    EXPECT_EQ(operation.operation_name, "MyQuery");
}

TEST(Operation, DocumentDoesNotDependOnTheSlug) {
    for (const std::string_view slug : {"", "a\"b\\c\nd", "tournament(slug: x)", "caf\xc3\xa9"}) {
        SCOPED_TRACE(slug);
        EXPECT_EQ(build_my_query(slug).query, kDocument);
    }
}

// slug_json is the whole JSON string with its quotes, so it can be pasted between head and tail as
// it is.
struct BodyCase {
    const char* name;
    std::string_view slug;
    std::string_view slug_json;
};

// The control-byte slug needs its explicit length of 5: built from a plain pointer, the view would
// end at the leading NUL and be empty. Raw literals do not process \x escapes, so expected values
// with bytes above ASCII use ordinary literals for that part.
const BodyCase kBodyCases[] = {
    {"empty", "", R"("")"},
    {"plain", "harbour-clash-2024", R"("harbour-clash-2024")"},
    {"quote_backslash_slash", R"(a"b\c/d)", R"("a\"b\\c/d")"},
    {"short_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
    // Lowercase hex for the other control bytes; DEL is not one of them.
    {"other_control_bytes", std::string_view("\x00\x01\x0b\x1f\x7f", 5),
     "\"\\u0000\\u0001\\u000b\\u001f\x7f\""},
    {"non_ascii_raw", "caf\xc3\xa9-\xf0\x9f\x8e\xae", "\"caf\xc3\xa9-\xf0\x9f\x8e\xae\""},
    {"all_at_once", "q\"\\\n\x01/\xc3\xa9",
     R"("q\"\\\n\u0001/)"
     "\xc3\xa9\""},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BodyCase's namespace; a
// failure then shows the case's name instead of the struct's raw bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class Body : public testing::TestWithParam<BodyCase> {};

TEST_P(Body, IsTheDocumentWithTheEscapedSlug) {
    const BodyCase& c = GetParam();
    const std::string body = to_json(build_my_query(c.slug));

    EXPECT_EQ(body, std::string(kBodyHead) + std::string(c.slug_json) + std::string(kBodyTail));
    // The document's 367 bytes become 392 because each of its 25 newlines is escaped as two
    // characters; the other fixed text adds 60, making 452. An empty slug gives 454,
    // harbour-clash-2024 gives 452 + 20 = 472.
    EXPECT_EQ(body.size(), 454 + c.slug_json.size() - 2)
        << "454 bytes include the slug's two quotes";

    // A JSON reader gives back the document and the slug unchanged.
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                               JsonStackAllocator>
        parsed;
    parsed.Parse(body.data(), body.size());
    // Must stop the test here, since the lookups below need a parsed object.
    ASSERT_FALSE(parsed.HasParseError());
    EXPECT_EQ(std::string_view(parsed["query"].GetString(), parsed["query"].GetStringLength()),
              kDocument);
    const auto& slug = parsed["variables"]["slug"];
    // The length is passed because a decoded slug may contain NUL, where a C string would end.
    EXPECT_EQ(std::string_view(slug.GetString(), slug.GetStringLength()), c.slug);
}

INSTANTIATE_TEST_SUITE_P(Slugs, Body, testing::ValuesIn(kBodyCases),
                         [](const testing::TestParamInfo<BodyCase>& info) {
                             // Becomes part of the test's name, so names in the table must be
                             // unique and use only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(Operation, AbsentSlugAndNameAreWrittenAsNullAndLeftOut) {
    MyQueryOperation operation = build_my_query("x");
    operation.variables.slug.reset();
    operation.operation_name.reset();
    // The slug's key stays with null as its value, while operationName disappears with its key, so
    // two closing braces replace kBodyTail.
    EXPECT_EQ(to_json(operation), std::string(kBodyHead) + "null}}");
}

}  // namespace
}  // namespace smashquery
