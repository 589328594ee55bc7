// What get_matches says when the service's answer gives no list: the
// status, the service's own error text made safe for a journal, and hints
// for the configuration; never the key. Against fake-service over real TLS.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services.hpp"
#include "smashrequest/fetch.hpp"

namespace {

using namespace std::chrono_literals;
using smashrequest::FetchFailure;
using smashrequest::FetchSettings;
using smashrequest_test::Certificates;
using smashrequest_test::Environment;
using smashrequest_test::FakeService;

// The whole value handed to get_matches as the key, scheme word included. The next constant is the
// same text without the leading "Bearer ", so a message that does not contain the token cannot
// contain the whole key either, and one search covers both.
const std::string key = "Bearer vk-5ecret-Key-0f-the-0rganisers";
const std::string token = "vk-5ecret-Key-0f-the-0rganisers";

// Shares one set of certificates among its tests, while every test starts its own FakeService with
// them and points the client at it through settings_for.
class Fetch : public testing::Test {
protected:
    // Runs once before the first test of the suite, and its counterpart once after the last.
    // Outside that span the pointer is null, so settings_for and every FakeService here must be
    // used inside a test body.
    static void SetUpTestSuite() { certificates = std::make_unique<Certificates>(); }
    static void TearDownTestSuite() { certificates.reset(); }

    // Builds settings that reach the given service and trust the test authority that signed its
    // certificate. They are returned by value, so a test may change a single field afterwards, as
    // the one with the short reasons does with head_limit. The name chooses how the host is
    // written; the proxy cases pass "localhost" to be reached by name instead of by address.
    static FetchSettings settings_for(const FakeService& service, const std::string& name = {}) {
        FetchSettings settings;
        settings.api_host = service.host(name);
        settings.ca_file = certificates->ca();
        settings.head_limit = 5s;
        settings.body_limit = 5s;
        return settings;
    }

    static inline std::unique_ptr<Certificates> certificates;
};

// One scripted answer as fake-service takes it: the body as a JSON string,
// and `extra` members of the answer after it.
std::string script(int status, const std::string& body, const std::string& extra = {}) {
    std::string escaped;
    for (const char c : body) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // The extra text goes in directly after the closing quote of the body, so it must begin with
    // its own comma: script(429, "{}", R"(, "retry_after": "4")") gives [{"status": 429, "body":
    // "{}", "retry_after": "4"}].
    return "[{\"status\": " + std::to_string(status) + ", \"body\": \"" + escaped + "\"" + extra +
           "}]";
}

// Walks the text one character at a time, taking the length from the lead byte and then checking
// the bytes that follow. That is enough to catch a character cut in half, which is what the tests
// on shortened messages need.
bool is_utf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The shifts leave just the marker bits of a lead byte: 110 is 6, 1110 is 14 and 11110 is
        // 30. For 0xC3 the shift by 5 gives 6, so two bytes. A continuation byte such as 0x85
        // matches no row and gets 0.
        const std::size_t length = byte < 0x80         ? 1
                                   : (byte >> 5) == 6  ? 2
                                   : (byte >> 4) == 14 ? 3
                                   : (byte >> 3) == 30 ? 4
                                                       : 0;
        // A length of 0 has to end the walk here, or the index would never advance. The second
        // test rejects a text that stops inside a character and keeps the loop below from reading
        // past the end.
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += length;
    }
    return true;
}

// Each case runs one request against a service with one scripted answer and searches the message
// for fragments that must, or must not, appear. Three checks then hold for every case: no key,
// whole UTF-8 characters and a bounded length.
TEST_F(Fetch, SaysWhatTheServiceAnswered) {
    // A long text of control characters, quotes and two-byte letters: the
    // cut must fall between characters.
    std::string noisy = "line one\nline two\t\"quoted\" \\ \x1b[31mred\x1b[0m \x7f \xc2\x85";
    while (noisy.size() < 10 * 1024) noisy += "\xc3\xa9t\xc3\xa9 ";
    // Every entry of says must be found, in any order, and no entry of never. The defaults let a
    // case stop early, but the members are filled by position, so a case with extra and nothing
    // forbidden still has to write {} for never.
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::vector<std::string> says;
        std::vector<std::string> never = {};
        std::string extra = {};  // more members of the scripted answer
    };
    // Some expected numbers follow from the bodies. The cut-off JSON is 30 characters long, so the
    // decoder complains at column 31, just past its end. Waits are capped at 600 s: 2147483648,
    // one more than a signed 32-bit integer holds, is reported as "600 s or longer", while 599 is
    // given as it is. A plain 200 is not mentioned unless the Content-Type is not JSON, hence
    // "answered" among the forbidden words.
    const Case cases[] = {
        {"401 with the service's error",
         401,
         R"({"errors":[{"message":"Invalid authentication token"}]})",
         {"the service answered 401 with the error \"Invalid authentication token\"; vuvad_key is "
          "sent unchanged as "
          "the whole Authorization header value, so it must read \"Bearer <token>\""}},
        {"200 with a null tournament",
         200,
         R"({"data":{"tournament":null}})",
         {"the service knows no tournament with the slug \"no-such-cup\" (the key tournament in "
          "config.toml)"},
         {"answered"}},
        {"502 with an HTML page",
         502,
         "<html><body>Bad Gateway</body></html>",
         {"the service answered 502; the answer is a web page, not the tournament data; decoding "
          "the answer failed: JSON: Invalid value. at line 1, column 1"}},
        {"200 with JSON cut off",
         200,
         R"({"data":{"tournament":{"id":1,)",
         {"the answer is cut off or not JSON; decoding the answer failed: JSON: Missing a name for "
          "object member. at line 1, column 31"},
         {"web page", "answered"}},
        {"200 with a page after blank lines and a byte order mark",
         200,
         "\xEF\xBB\xBF   <!DOCTYPE html><html>Proxy error</html>",
         {"the answer is a web page, not the tournament data; decoding the answer failed: JSON: "},
         {"Proxy error"}},
        {"200 with records the board cannot read",
         200,
         R"({"data":{"tournament":{"id":"seven"}}})",
         {"decoding the answer failed: "},
         {"web page", "cut off"}},
        {"200 with errors and null data",
         200,
         R"({"data":null,"errors":[{"message":"query complexity is too high"},{"message":"second"}]})",
         {"the service answered with the error \"query complexity is too high\" and 1 more"},
         {"second"}},
        {"control characters and 10 KB of text",
         200,
         "{\"errors\":[{\"message\":\"" +
             [&] {
                 // Turns the noisy text into the inside of a JSON string, and runs at once while
                 // the table is being built. The byte 0x7F and the two-byte letters pass through
                 // raw, since JSON allows them; making them harmless is left to the code under
                 // test.
                 std::string json;
                 for (const char c : noisy) {
                     char escape[8];
                     // The cast matters where char is signed: without it a byte such as 0xC3 would
                     // be negative, count as below 0x20 and be escaped on its own, which would
                     // break the two-byte letter.
                     if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') {
                         std::snprintf(escape, sizeof escape, "\\u%04x",
                                       static_cast<unsigned char>(c));
                         // This backslash is escaped once more by script(). Reading the script
                         // removes one layer and decoding the answer the other, so the client ends
                         // up with the real control character. The size expected in the message is
                         // that of this decoded text, 10240 bytes, not of its escaped form.
                         json += escape;
                     } else {
                         json += c;
                     }
                 }
                 return json;
             }() +
             "\"}]}",
         {"the error \"line one\\x0Aline two\\x09\\\"quoted\\\" \\\\ \\x1B[31mred\\x1B[0m \\x7F "
          "\\u0085\xc3\xa9t",
          "\" (cut; " + std::to_string(noisy.size()) + " bytes in all)"},
         {"\n", "\t", "\x1b", "\x7f", "\xc2\x85"}},
        {"an error that would turn the line around",
         401,
         R"({"errors":[{"message":"Invalid \u202enekot"}]})",
         {"the service answered 401 with the error \"Invalid \\u202Enekot\""},
         {"\u202e"}},
        {"an error that echoes the key",
         401,
         R"({"errors":[{"message":"unknown key )" + key + R"( or )" + token + R"("}]})",
         {"the service answered 401 with the error \"unknown key <vuvad_key> or <vuvad_key>\""}},
        {"403 with a null tournament and errors",
         403,
         R"({"data":{"tournament":null},"errors":[{"message":"Rate limit exceeded"}]})",
         {"the service answered 403; the service knows no tournament with the slug \"no-such-cup\" "
          "(the key "
          "tournament in config.toml); the service reported the error \"Rate limit exceeded\""},
         {"Bearer <token>"}},
        {"404 with no data and no errors",
         404,
         R"({"data":null,"errors":[]})",
         {"the service answered 404; reading the answer failed: the answer holds no data"}},
        {"429 with Retry-After",
         429,
         R"({"errors":[{"message":"Rate limit exceeded"}]})",
         {"the service answered 429: the key's requests per minute are used up; the service asks "
          "for no request in "
          "the next 30 s (Retry-After); raise update in config.toml",
          "; the service reported the error \"Rate limit exceeded\""},
         {"JSON", "Bearer <token>"},
         R"(, "retry_after": "30")"},
        // Past the longest wait, in any form, the message gives the wait the board keeps.
        {"429 with a Retry-After of 20 digits",
         429,
         "{}",
         {"; the service asks for no request in the next 600 s or longer (Retry-After), and the "
          "board waits 600 s, "
          "the longest it honours; raise update"},
         {},
         R"(, "retry_after": "99999999999999999999")"},
        {"429 with a Retry-After past 32 bits",
         429,
         "{}",
         {"in the next 600 s or longer (Retry-After), and the board waits 600 s"},
         {},
         R"(, "retry_after": "2147483648")"},
        {"429 with a Retry-After date in the year 9999",
         429,
         "{}",
         {"in the next 600 s or longer (Retry-After), and the board waits 600 s"},
         {},
         R"(, "retry_after": "Fri, 31 Dec 9999 23:59:59 GMT")"},
        {"429 with a Retry-After just below the longest",
         429,
         "{}",
         {"in the next 599 s (Retry-After); raise update"},
         {"or longer"},
         R"(, "retry_after": "599")"},
        {"429 with a page and no Retry-After",
         429,
         "<html>Too many requests</html>",
         {"the service answered 429: the key's requests per minute are used up; raise update in "
          "config.toml"},
         {"Retry-After", "JSON", "login page"},
         R"(, "content_type": "text/html")"},
        {"an HTML page with status 200",
         200,
         "<html><body>Log in to the venue's Wi-Fi</body></html>",
         {"the service answered 200 with Content-Type \"text/html; charset=utf-8\", not JSON; a "
          "login page of the "
          "network (a captive portal) may be in the way",
          "decoding the answer failed: JSON: Invalid value. at line 1, column 1"},
         {"Wi-Fi"},
         R"(, "content_type": "text/html; charset=utf-8")"},
        {"plain text with status 503",
         503,
         "upstream connect error",
         {"the service answered 503 with Content-Type \"text/plain\", not JSON; decoding the "
          "answer failed"},
         {"login page"},
         R"(, "content_type": "text/plain")"},
        {"200 with a null stream queue and an error",
         200,
         R"({"data":{"tournament":{"id":1,"name":"Cup","streamQueue":null}},"errors":[{"message":"Not authorized"}]})",
         {"reading the answer failed: data.tournament.streamQueue is null; the service reported "
          "the error \"Not "
          "authorized\""},
         {"answered"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, destroyed at the end of the iteration, so no answer can
        // carry over into the next case.
        FakeService service(*certificates, script(c.status, c.body, c.extra));
        const auto result = smashrequest::get_matches("no-such-cup", key, settings_for(service));
        // An assertion instead of an expectation, because std::get below would throw on a list of
        // queues. It leaves the whole test, so the cases after a failing one do not run.
        ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
        const std::string& message = std::get<FetchFailure>(result).message;
        for (const auto& fragment : c.says)
            EXPECT_NE(message.find(fragment), std::string::npos) << message;
        for (const auto& fragment : c.never)
            EXPECT_EQ(message.find(fragment), std::string::npos) << message;
        // Checked for every case, though it matters most for the answer that echoes the key both
        // with and without its scheme word.
        EXPECT_EQ(message.find(token), std::string::npos) << message;
        // Fails if the long error text is cut between the two bytes of a letter.
        EXPECT_TRUE(is_utf8(message)) << message;
        // The bound covers the complete message with its hints, so the 10 KB error can pass only
        // if it is shortened.
        EXPECT_LT(message.size(), 600u) << message;
    }
}

// A key that is only the scheme word, refused with a 401: the hint meant for
// exactly this case reaches the crew whole.
TEST_F(Fetch, AKeyOfTheSchemeAloneKeepsTheHint) {
    // In these cases the key is itself a word of the hint, apart from trailing space or letter
    // case. Replacing each occurrence of the key by <vuvad_key> would destroy the "Bearer <token>"
    // that the crew has to read, so both the intact hint and the absence of the placeholder are
    // checked.
    for (const std::string scheme_key : {"Bearer", "Bearer ", "bearer"}) {
        SCOPED_TRACE("\"" + scheme_key + "\"");
        FakeService service(
            *certificates,
            script(401, R"({"errors":[{"message":"Invalid authentication token"}]})"));
        const auto result = smashrequest::get_matches("cup", scheme_key, settings_for(service));
        ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
        const std::string& message = std::get<FetchFailure>(result).message;
        EXPECT_NE(message.find("so it must read \"Bearer <token>\""), std::string::npos) << message;
        EXPECT_EQ(message.find("<vuvad_key>"), std::string::npos) << message;
    }
}

// The few words the board shows on screen for a failure, and the wait the
// service asked for; neither ever holds text of the answer.
TEST_F(Fetch, GivesAShortReasonAndTheServicesWait) {
    // The service is started only to obtain an address and is destroyed at the end of the inner
    // block. The copied string then names a port where nobody listens, as long as no other process
    // takes it before the case that uses it.
    std::string gone_host;
    {
        FakeService gone(*certificates, "[{}]");
        gone_host = gone.host();
    }
    // Unlike the fragments in the test above, reason is compared as a whole. A case that leaves
    // out retry_after expects that no wait is reported at all.
    struct Case {
        const char* name;
        std::string script;  // empty: no service at all
        std::string reason;
        std::optional<std::chrono::seconds> retry_after = std::nullopt;
    };
    // The same web page gives different reasons depending on the status: with 502 or 503 the
    // status is named, with 200 the login page is suspected. A Retry-After that is unreadable or a
    // date in the past yields no wait, and one beyond the limit yields 600 s. The error of 300
    // letters is cut to its first 80.
    const Case cases[] = {
        {"429 with Retry-After", script(429, "{}", R"(, "retry_after": "4")"),
         "too many requests for the API key", 4s},
        {"503 with Retry-After",
         script(503, "<html>down</html>", R"(, "retry_after": "120", "content_type": "text/html")"),
         "the tournament service answered 503", 120s},
        {"a Retry-After of 20 digits",
         script(429, "{}", R"(, "retry_after": "99999999999999999999")"),
         "too many requests for the API key", 600s},
        {"a Retry-After date in the year 9999",
         script(429, "{}", R"(, "retry_after": "Fri, 31 Dec 9999 23:59:59 GMT")"),
         "too many requests for the API key", 600s},
        {"a Retry-After date gone by",
         script(429, "{}", R"(, "retry_after": "Sun, 06 Nov 1994 08:49:37 GMT")"),
         "too many requests for the API key"},
        {"an unreadable Retry-After", script(429, "{}", R"(, "retry_after": "soon")"),
         "too many requests for the API key"},
        {"502 without it",
         script(502, "<html>Bad gateway</html>", R"(, "content_type": "text/html")"),
         "the tournament service answered 502"},
        {"401", script(401, R"({"errors":[{"message":"Invalid authentication token"}]})"),
         "the service refused the API key"},
        {"a login page", script(200, "<html>login</html>", R"(, "content_type": "text/html")"),
         "a web page came instead of the data (a network login page?)"},
        {"no such tournament", script(200, R"({"data":{"tournament":null}})"),
         "no tournament has the configured slug"},
        // An answer of errors was read and refused: the wall says what the
        // service said, quoted, short, and without the key.
        {"a GraphQL error",
         script(200, R"({"errors":[{"message":"Query complexity too high"}],"data":null})"),
         "the service answered with the error \"Query complexity too high\""},
        {"a GraphQL error naming the key",
         script(200, R"({"errors":[{"message":"token )" + key + R"( has no access"}]})"),
         "the service answered with the error \"token <vuvad_key> has no access\""},
        {"a long GraphQL error",
         script(200, R"({"errors":[{"message":")" + std::string(300, 'x') + R"("}]})"),
         "the service answered with the error \"" + std::string(80, 'x') +
             "\" (cut; 300 bytes in all)"},
        {"no answer", R"([{"head_delay_ms": 10000}])", "no answer from the tournament service"},
        {"nobody listening", "", "no connection to the tournament service"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the branch below so that the service stays alive during the request; it
        // remains null in the case without a service.
        std::unique_ptr<FakeService> service;
        FetchSettings settings;
        // settings_for needs a running service, so the address and the authority are set by hand
        // here.
        if (c.script.empty()) {
            settings.api_host = gone_host;
            settings.ca_file = certificates->ca();
        } else {
            service = std::make_unique<FakeService>(*certificates, c.script);
            settings = settings_for(*service);
        }
        // Shorter than the 5 s of settings_for, so the case whose head is delayed by 10000 ms
        // gives up after half a second. It applies to all cases, so the other services must start
        // their answers within that time.
        settings.head_limit = 500ms;
        const auto result = smashrequest::get_matches("no-such-cup", key, settings);
        ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
        const auto& failure = std::get<FetchFailure>(result);
        EXPECT_EQ(failure.reason, c.reason) << failure.message;
        // Compares two optionals: an empty one equals only another empty one, so a reported wait
        // of 0 s would fail where none is expected.
        EXPECT_EQ(failure.retry_after, c.retry_after);
    }
}

// At a venue a certificate outside its dates usually means the machine's
// clock is wrong: the message says how to check it.
TEST_F(Fetch, AnExpiredCertificateSaysToCheckTheClock) {
    // The script has to be given but is not served, since the connection ends at the certificate.
    FakeService service(*certificates, script(200, "{}"), "127.0.0.1", certificates->expired());
    const auto result = smashrequest::get_matches("cup", key, settings_for(service));
    ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
    const auto& failure = std::get<FetchFailure>(result);
    // This wording comes from libcurl and its TLS library, so the expectation depends on them as
    // well as on the message built around it.
    EXPECT_NE(failure.message.find("SSL certificate problem: certificate has expired"),
              std::string::npos)
        << failure.message;
    EXPECT_NE(failure.message.find("check the date and time with timedatectl"), std::string::npos)
        << failure.message;
    EXPECT_EQ(failure.reason, "the service's certificate does not fit this machine's clock");
    // The client rejects the certificate during the handshake, before it sends any HTTP, so the
    // service sees no request and the key does not leave the machine.
    EXPECT_TRUE(service.requests().empty());
}

// A 401 whose body holds usable data is used, like any other status.
TEST_F(Fetch, UsesUsableDataWhateverTheStatus) {
    // Both the 401 and the errors entry are outweighed by complete data. The empty streamQueue is
    // a valid list with nothing in it, whereas a null one is a failure in the first test.
    FakeService service(
        *certificates,
        script(
            401,
            R"({"data":{"tournament":{"id":1,"name":"t","streamQueue":[]}},"errors":[{"message":"m"}]})"));
    const auto result = smashrequest::get_matches("cup", key, settings_for(service));
    EXPECT_TRUE(std::holds_alternative<std::vector<smashrequest::VuvadQueue>>(result));
}

// Every proxy here is a port where nothing listens: a request that libcurl
// sends through one fails, and its message must name the variable libcurl
// took, while one it sends straight reaches the service.
TEST_F(Fetch, NamesTheProxyVariableThatLibcurlTook) {
    // Gets a dead port in the same way as the test of the short reasons, here written as a proxy
    // URL.
    std::string dead;
    {
        FakeService gone(*certificates, "[{}]");
        dead = "http://" + gone.host();
    }
    const std::string dead_with_credentials = "http://board:pr0xy-pa55word@" + dead.substr(7);
    // One service serves the whole table. Its single answer is a usable tournament with no queues,
    // so a request that arrives directly returns a list, and a failure means that the request went
    // to the dead proxy.
    FakeService service(
        *certificates,
        R"([{"body": "{\"data\":{\"tournament\":{\"id\":1,\"name\":\"t\",\"streamQueue\":[]}}}"}])");
    // The variable is the name expected in the message, spelled exactly as it was set, because the
    // lower-case and upper-case forms are different variables. An empty host leaves the service's
    // default address, which the NO_PROXY entries match as 127.0.0.1.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> vars;
        const char* variable;  // null: straight to the service
        std::string host = {};
        std::vector<std::string> never = {};
    };
    const Case cases[] = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", dead}}, "HTTPS_PROXY"},
        {"https_proxy before HTTPS_PROXY",
         {{"https_proxy", dead}, {"HTTPS_PROXY", dead}},
         "https_proxy"},
        {"an empty https_proxy counts as unset",
         {{"https_proxy", ""}, {"ALL_PROXY", dead}},
         "ALL_PROXY"},
        {"all_proxy before ALL_PROXY", {{"all_proxy", dead}, {"ALL_PROXY", dead}}, "all_proxy"},
        {"http_proxy is not for https", {{"http_proxy", dead}, {"HTTP_PROXY", dead}}, nullptr},
        {"NO_PROXY names the address",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "example.com, 127.0.0.1"}},
         nullptr},
        {"NO_PROXY holds its network",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "10.0.0.0/8 127.0.0.0/8"}},
         nullptr},
        {"NO_PROXY holds another network",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "127.0.0.2/31"}},
         "HTTPS_PROXY"},
        {"NO_PROXY with more bits than an int holds",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "127.0.0.1/99999999999"}},
         "HTTPS_PROXY"},
        {"NO_PROXY of only a star", {{"HTTPS_PROXY", dead}, {"NO_PROXY", "*"}}, nullptr},
        {"no_proxy before NO_PROXY",
         {{"HTTPS_PROXY", dead}, {"no_proxy", "example.com"}, {"NO_PROXY", "127.0.0.1"}},
         "HTTPS_PROXY"},
        {"NO_PROXY names the domain",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", ".LOCALHOST."}},
         nullptr,
         "localhost"},
        {"NO_PROXY names only the end of a word",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "calhost"}},
         "HTTPS_PROXY",
         "localhost"},
        {"credentials in the proxy",
         {{"HTTPS_PROXY", dead_with_credentials}},
         "HTTPS_PROXY",
         {},
         {"pr0xy-pa55word"}},
        {"a proxy value libcurl cannot read",
         {{"HTTPS_PROXY", "http://board:pr0xy pa55word@@x"}},
         "HTTPS_PROXY",
         {},
         {"pa55word"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must exist before the request, because libcurl looks at the variables while making it.
        // It needs a name: an unnamed temporary would be gone before the next line.
        const Environment environment(c.vars);
        const auto result = smashrequest::get_matches("cup", key, settings_for(service, c.host));
        if (c.variable == nullptr) {
            // The streamed std::get runs only when the expectation fails. On success it would
            // throw, since the result then holds the queues.
            EXPECT_TRUE(std::holds_alternative<std::vector<smashrequest::VuvadQueue>>(result))
                << std::get<FetchFailure>(result).message;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
        const std::string& message = std::get<FetchFailure>(result).message;
        // Has to close the message, so the text after it cannot hide a wrong name, and "all_proxy"
        // is not accepted where "ALL_PROXY" was expected.
        const std::string named =
            std::string("; the request went through the proxy set in ") + c.variable;
        // The message begins with the https address that was requested, not with the proxy, whose
        // URL starts with http.
        EXPECT_TRUE(message.starts_with("the request to https://")) << message;
        EXPECT_TRUE(message.ends_with(named)) << message;
        // Proxy passwords must stay out of the message, both for a proxy that parses and for a
        // value that libcurl rejects.
        for (const auto& fragment : c.never)
            EXPECT_EQ(message.find(fragment), std::string::npos) << message;
    }
}

}  // namespace
