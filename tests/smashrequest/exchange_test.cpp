// The HTTPS exchange with the tournament service, against fake-service over
// real TLS, with real libcurl and a real CONNECT proxy.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "services.hpp"
#include "smashquery/operation.hpp"
#include "smashrequest/exchange.hpp"
#include "smashrequest/fetch.hpp"

// GCC says so by macros, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The test for __has_feature stands in a nested #if, because a compiler that lacks it couldn't
// parse the call in the #elif line itself.
#define UNDER_SANITIZER 1
#endif
#endif

namespace {

using namespace std::chrono_literals;
using smashrequest::FetchFailure;
using smashrequest::FetchSettings;
using smashrequest_test::body_of;
using smashrequest_test::Certificates;
using smashrequest_test::Environment;
using smashrequest_test::FakeService;
using smashrequest_test::head_lines;
using smashrequest_test::LogEntry;
using Clock = std::chrono::steady_clock;

// Failure messages are searched for this text to show that the key isn't in them, so it must be
// something that no message would contain by chance.
const std::string key = "vk-5ecret-Key-0f-the-0rganisers";

// The certificates are made once and shared by the whole suite, while each test starts its own
// FakeService with them.
class Exchange : public testing::Test {
protected:
    static void SetUpTestSuite() { certificates = std::make_unique<Certificates>(); }
    // Releases them as soon as the last test of the suite has run, not during the destruction of
    // static objects at exit.
    static void TearDownTestSuite() { certificates.reset(); }

    // Settings for a successful exchange with the given service: its address, the authority behind
    // its certificate, and limits of 5 seconds so that a hanging exchange ends as a failure. Tests
    // that need something else change the returned copy.
    static FetchSettings settings_for(const FakeService& service) {
        FetchSettings settings;
        settings.api_host = service.host();
        settings.ca_file = certificates->ca();
        settings.head_limit = 5s;
        settings.body_limit = 5s;
        return settings;
    }

    static inline std::unique_ptr<Certificates> certificates;
};

// The answer body, or the failure message as a test failure.
std::string body_or_fail(const smashrequest::ExchangeResult& result) {
    // ADD_FAILURE records the problem without ending the test. The caller gets an empty string, so
    // a comparison with the expected body fails too, next to the message that explains why.
    if (const auto* failure = std::get_if<FetchFailure>(&result)) {
        ADD_FAILURE() << "exchange failed: " << failure->message;
        return {};
    }
    return std::get<smashrequest::Answer>(result).body;
}

// A header line by name, or nothing.
std::optional<std::string> header(const std::string& request, const std::string& name) {
    // Returns the whole line with its name, so callers compare against text such as "Host: ...".
    // The first match wins. Case counts, and the added colon keeps a longer name with the same
    // beginning from matching.
    for (const auto& line : head_lines(request))
        if (line.starts_with(name + ":")) return line;
    return std::nullopt;
}

TEST_F(Exchange, SendsTheQueryExactlyAsExpected) {
    // The script is a JSON array of answers. This one is a sound envelope without a tournament, so
    // the exchange itself succeeds and get_matches still has to return a failure.
    FakeService service(*certificates, R"([{"body": "{\"data\": {\"tournament\": null}}"}])");
    // The quotes make the slug need escaping, both in the JSON that is sent and in the message
    // that comes back.
    const std::string slug = "spring-\"major\"";
    const auto result = smashrequest::get_matches(slug, key, settings_for(service));
    ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
    EXPECT_EQ(std::get<FetchFailure>(result).message,
              "the service knows no tournament with the slug \"spring-\\\"major\\\"\" (the key "
              "tournament in config.toml)");

    const std::string body = smashquery::to_json(smashquery::build_my_query(slug));
    // 454 is the length of the request with an empty slug. This slug has 14 bytes and two quotes
    // that each gain a backslash, so the body is 454 + 14 + 2 = 470 bytes. A change to the query
    // text changes the 454.
    EXPECT_EQ(body.size(), 454 + slug.size() + 2);  // two escaping backslashes
    // The whole request is compared, so an extra header, a missing one or another order fails the
    // test, also when it comes from libcurl's defaults. Content-Length is taken from the body
    // built above.
    const std::string expected =
        "POST /gql/alpha HTTP/1.1\r\n"
        "Host: " +
        service.host() +
        "\r\n"
        "Accept: */*\r\n"
        "Authorization: " +
        key +
        "\r\n"
        "Content-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) +
        "\r\n"
        "\r\n" +
        body;
    const auto log = service.log();
    // One entry for the connection and one for the request. More would mean a second connection or
    // a repeated request.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].kind, LogEntry::Kind::connection);
    EXPECT_EQ(log[1].bytes, expected);
}

// Whatever the status, the body is decoded and used.
TEST_F(Exchange, UsesTheBodyWhateverTheStatus) {
    struct Case {
        const char* name;
        const char* script;
        // The beginning of the message; what follows it is the decoder's own text.
        const char* error;  // null: the list comes back
    };
    const Case cases[] = {
        {"500 with a usable envelope",
         R"([{"status": 500, "body": "{\"data\": {\"tournament\": {\"id\": 1, \"name\": \"t\", \"streamQueue\": [{\"id\": \"q\", \"sets\": [], \"stream\": {\"streamName\": \"Main\"}}]}}}"}])",
         nullptr},
        {"500 with a page that is not JSON",
         R"([{"status": 500, "body": "<html>Internal error</html>"}])",
         "the service answered 500; the answer is a web page, not the tournament data; decoding "
         "the answer failed: "},
        {"200 with an empty body", R"([{"status": 200}])",
         "the answer is cut off or not JSON; decoding the answer failed: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case, so that each script starts at its first answer.
        FakeService service(*certificates, c.script);
        const auto result = smashrequest::get_matches("slug", key, settings_for(service));
        if (c.error == nullptr) {
            // A status of 500 must not spoil a usable body. The assertion ends the test before
            // std::get could throw on the wrong alternative.
            ASSERT_TRUE(std::holds_alternative<std::vector<smashrequest::VuvadQueue>>(result))
                << std::get<FetchFailure>(result).message;
            const auto& queues = std::get<std::vector<smashrequest::VuvadQueue>>(result);
            ASSERT_EQ(queues.size(), 1u);
            EXPECT_EQ(queues[0].stream_name, "Main");
        } else {
            ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
            const auto& failure = std::get<FetchFailure>(result);
            EXPECT_EQ(failure.kind, FetchFailure::Kind::failed);
            EXPECT_TRUE(failure.message.starts_with(c.error)) << failure.message;
            // The decoder's position must reach the user as well. Both bodies that fail here do so
            // on their first line.
            EXPECT_NE(failure.message.find("line 1"), std::string::npos) << failure.message;
        }
    }
}

// A cache on the way tells the answer's age: its Date less the time it
// fetched the answer, by its own clock, or a standard Age; the larger.
TEST_F(Exchange, TakesTheAnswersAgeFromACache) {
    struct Case {
        const char* name;
        const char* headers;  // the "headers" member of the answer
        // Empty when no age can be told, which differs from an age of 0. Worked through:
        // 1798942800 - 1798942650.25 = 149.75 gives 149, cut and not rounded; 150 against an Age
        // of 10 gives 150; a fetch 3 seconds after the Date gives 0 and not -3.
        std::optional<long long> age;
    };
    // 1798942800 is the Date below.
    const Case cases[] = {
        {"no cache", "{}", std::nullopt},
        {"fetched 150 s before its Date",
         R"({"Date": "Sun, 03 Jan 2027 02:20:00 GMT", "X-Venue-Fetched": "1798942650.250"})", 149},
        {"a standard Age", R"({"Age": "42"})", 42},
        {"both: the larger",
         R"({"Date": "Sun, 03 Jan 2027 02:20:00 GMT", "X-Venue-Fetched": "1798942650", "Age": "10"})",
         150},
        {"fetched after its Date",
         R"({"Date": "Sun, 03 Jan 2027 02:20:00 GMT", "X-Venue-Fetched": "1798942803"})", 0},
        {"fetched without a Date", R"({"X-Venue-Fetched": "1798942650"})", std::nullopt},
        {"unreadable values", R"({"Date": "yesterday", "X-Venue-Fetched": "-5", "Age": "soon"})",
         std::nullopt},
    };
    // Builds one script with an answer for each case, in the order of the table. The second loop
    // must therefore send exactly one request per case, or the answers would no longer belong to
    // the cases.
    std::string script = "[";
    for (const Case& c : cases) {
        // The script starts as a lone bracket, so a size of 1 means that no answer has been added
        // and no comma is due.
        if (script.size() > 1) script += ',';
        script += R"({"body": "{}", "headers": )" + std::string(c.headers) + "}";
    }
    FakeService service(*certificates, script + "]");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = smashrequest::post_query("{}", key, settings_for(service));
        // Ends the whole test at the first failed exchange, because the cases after it depend on
        // the answers staying in step.
        ASSERT_TRUE(std::holds_alternative<smashrequest::Answer>(result))
            << std::get<FetchFailure>(result).message;
        const auto& age = std::get<smashrequest::Answer>(result).age;
        // Must be an ASSERT: the age is dereferenced below as soon as the case expects one.
        ASSERT_EQ(age.has_value(), c.age.has_value());
        if (c.age) {
            EXPECT_EQ(age->count(), *c.age);
        }
    }
}

TEST_F(Exchange, SendsTheKeyByteForByte) {
    struct Case {
        const char* name;
        std::string key;
        std::string line;
    };
    // The line is expected as the name, a colon, one space and then the key unchanged. The key
    // with a leading space thus has two spaces after the colon, and trailing spaces stay. An empty
    // or blank key leaves nothing after the colon, but the header is still there.
    const Case cases[] = {
        {"spaces inside and at the end", "my key  with spaces ",
         "Authorization: my key  with spaces "},
        {"bytes of 0x80 and above", "k\x80\xC3\xA9\xFF", "Authorization: k\x80\xC3\xA9\xFF"},
        {"a tab", "a\tb", "Authorization: a\tb"},
        {"leading space", " lead", "Authorization:  lead"},
        // A header that would otherwise be dropped goes out with an empty value.
        {"empty", "", "Authorization:"},
        {"blanks only", "  ", "Authorization:"},
    };
    // The script holds a single answer, and the test counts on it being given again for each of
    // the six cases.
    FakeService service(*certificates, R"([{"body": "{}"}])");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_or_fail(smashrequest::post_query("{}", c.key, settings_for(service))), "{}");
        const auto requests = service.requests();
        ASSERT_FALSE(requests.empty());
        // Requests add up over the cases, so the one just sent is the last.
        EXPECT_EQ(header(requests.back(), "Authorization"), c.line);
    }
}

TEST_F(Exchange, RefusesAKeyThatIsNoHeaderValueBeforeSending) {
    struct Case {
        const char* name;
        std::string key;
    };
    // The NUL case passes its length, since a plain literal would end at the NUL. The unit
    // separator is a literal of its own because a and b are hexadecimal digits and would otherwise
    // be read as part of the \x1F escape.
    const Case cases[] = {
        {"ends in a line feed", key + "\n"},
        {"carriage return and line feed inside", "abc\r\nX-Injected: 1"},
        {"NUL byte", std::string("ab\0cd", 5)},
        {"DEL byte", "ab\x7F"},
        {"unit separator",
         "\x1F"
         "ab"},
    };
    FakeService service(*certificates, R"([{"body": "{}"}])");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = smashrequest::post_query("{}", c.key, settings_for(service));
        ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
        const auto& failure = std::get<FetchFailure>(result);
        // A refused key is an ordinary failure, not an abort.
        EXPECT_EQ(failure.kind, FetchFailure::Kind::failed);
        EXPECT_NE(failure.message.find("not a valid header value"), std::string::npos)
            << failure.message;
        EXPECT_EQ(failure.message.find(key), std::string::npos);
    }
    // The service is stopped before its log is read, so that no entry can still arrive. The log
    // also records connections, so an empty one shows that the key was refused before anything was
    // opened.
    service.stop();
    EXPECT_TRUE(service.log().empty()) << "the service saw a connection";
}

TEST_F(Exchange, FollowsRedirectsWithinLimits) {
    struct Case {
        const char* name;
        int status;
        const char* target_host;
        const char* second_method;
        bool second_has_body;
        // Whether the key goes along to the second address. It depends on the host name alone:
        // localhost is the same service on the same port here, and yet the header must be dropped.
        bool second_has_authorization;
    };
    const Case cases[] = {
        {"307 to the same host repeats the POST", 307, "127.0.0.1", "POST", true, true},
        {"308 to the same host repeats the POST", 308, "127.0.0.1", "POST", true, true},
        {"301 repeats the POST", 301, "127.0.0.1", "POST", true, true},
        {"302 repeats the POST", 302, "127.0.0.1", "POST", true, true},
        {"303 turns into a GET", 303, "127.0.0.1", "GET", false, true},
        {"another host gets no Authorization", 307, "localhost", "POST", true, false},
    };
    const std::string body = R"({"query":"q"})";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service puts its own port in place of {port}. The second answer in the script is for
        // the request that follows the redirect.
        FakeService service(*certificates, "[{\"status\": " + std::to_string(c.status) +
                                               ", \"location\": \"https://" + c.target_host +
                                               ":{port}/gql/alpha\"}, {\"body\": \"{}\"}]");
        EXPECT_EQ(body_or_fail(smashrequest::post_query(body, key, settings_for(service))), "{}");
        const auto requests = service.requests();
        // Both requests are examined below, by index, so the count has to be right first.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(header(requests[0], "Authorization"), "Authorization: " + key);
        EXPECT_EQ(head_lines(requests[1])[0],
                  std::string(c.second_method) + " /gql/alpha HTTP/1.1");
        // The Host header must be that of the new address and not a copy of the first one.
        EXPECT_EQ(header(requests[1], "Host"), "Host: " + service.host(c.target_host));
        // After a 303 the request is a GET and must carry no body; the other statuses repeat the
        // original one.
        EXPECT_EQ(body_of(requests[1]), c.second_has_body ? body : "");
        EXPECT_EQ(header(requests[1], "Authorization").has_value(), c.second_has_authorization);
    }
}

TEST_F(Exchange, TenRedirectsAreFollowed) {
    FakeService service(*certificates,
                        R"([{"location": "https://127.0.0.1:{port}/gql/alpha", "repeat": 10},
                                           {"body": "{}"}])");
    EXPECT_EQ(body_or_fail(smashrequest::post_query("{}", key, settings_for(service))), "{}");
    // Ten redirects and the final answer make 11 requests. ReportsFailures has the other side of
    // the limit, with an eleventh redirect.
    EXPECT_EQ(service.requests().size(), 11u);
}

// Every real failure: a value naming the step, with libcurl's text, and
// never the key.
TEST_F(Exchange, ReportsFailures) {
    // An authority that didn't sign the service's certificate. It stands before the table because
    // a lambda there captures it by reference.
    const Certificates other_authority;
    // One byte more than the limit of 1000 that its case sets. TakesABodyUpToTheSizeLimit sends
    // exactly 1000 and must succeed.
    const std::string body_of_1001_bytes = R"([{"body": ")" + std::string(1001, ' ') + R"("}])";
    struct Case {
        const char* name;
        std::string script;
        // Changes the usual settings for one case. The nullptr in the table makes an empty
        // function, which must not be called.
        std::function<void(FetchSettings&)> adjust;
        const char* message;
        // Shows how far the exchange got. A certificate that is refused ends it before a request
        // is sent, hence 0. With eleven redirects the service sees 11 requests, and the one that
        // would follow the eleventh redirect is not made.
        std::size_t requests;  // that reached the service
    };
    const Case cases[] = {
        {"certificate from another authority", R"([{"body": "{}"}])",
         [&](FetchSettings& s) { s.ca_file = other_authority.ca(); }, "SSL certificate problem", 0},
        {"throwaway authority unknown to the system store", R"([{"body": "{}"}])",
         [](FetchSettings& s) { s.ca_file.reset(); }, "SSL certificate problem", 0},
        {"eleven redirects in a row",
         R"([{"location": "https://127.0.0.1:{port}/gql/alpha", "repeat": 11},
                                          {"body": "{}"}])",
         nullptr, "Maximum (10) redirects followed", 11},
        {"redirect to plain http",
         R"([{"location": "http://127.0.0.1:{port}/gql/alpha"}, {"body": "{}"}])", nullptr,
         "Protocol \"http\"", 1},
        {"no head within the limit", R"([{"head_delay_ms": 10000, "body": "{}"}])",
         [](FetchSettings& s) { s.head_limit = 300ms; }, "no answer head within 300 ms", 1},
        {"body stalls", R"([{"stall": true, "body": "{\"data\": null}"}])",
         [](FetchSettings& s) { s.body_limit = 300ms; }, "body not complete within 300 ms", 1},
        {"body too slow", R"([{"body_pause_ms": 10000, "body": "{\"data\": null}"}])",
         [](FetchSettings& s) { s.body_limit = 300ms; }, "body not complete within 300 ms", 1},
        {"body one byte past the size limit", body_of_1001_bytes,
         [](FetchSettings& s) { s.body_size_limit = 1000; },
         "reading the answer from https://127.0.0.1:", 1},
        {"endless body past a small size limit", R"([{"endless": true, "body": "{\"data\": "}])",
         [](FetchSettings& s) { s.body_size_limit = 100 * 1024; },
         "failed: body larger than 102400 bytes", 1},
        {"endless body past the default size limit", R"([{"endless": true}])", nullptr,
         "failed: body larger than 64 MiB (67108864 bytes)", 1},
        // Refused at the head, long before the body limit has run out.
        {"declared length of 10^15 bytes",
         R"([{"declared_length": 1000000000000000, "body": "{"}])", nullptr,
         "failed: body larger than 64 MiB (67108864 bytes)", 1},
        {"declared length one byte past the limit",
         R"([{"declared_length": 67108865, "body": "{"}])", nullptr,
         "failed: body larger than 64 MiB (67108864 bytes)", 1},
        {"declared length past a small limit", R"([{"declared_length": 1001, "body": "{"}])",
         [](FetchSettings& s) { s.body_size_limit = 1000; }, "failed: body larger than 1000 bytes",
         1},
        {"declared length at the limit is waited for",
         R"([{"declared_length": 1000, "body": "{"}])",
         [](FetchSettings& s) {
             // The declared length equals the limit, so the head alone gives no reason to refuse.
             // Only 1 of the 1000 bytes arrives, and the short body limit ends the wait.
             s.body_size_limit = 1000;
             s.body_limit = 300ms;
         },
         "body not complete within 300 ms", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts anew for each case, so the request count at the end belongs to this case alone.
        FakeService service(*certificates, c.script);
        FetchSettings settings = settings_for(service);
        if (c.adjust) c.adjust(settings);
        const auto result = smashrequest::post_query("{}", key, settings);
        ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
        const auto& failure = std::get<FetchFailure>(result);
        EXPECT_EQ(failure.kind, FetchFailure::Kind::failed);
        EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
        // The message has to name the address concerned, whichever step failed.
        EXPECT_NE(failure.message.find("https://"), std::string::npos) << failure.message;
        EXPECT_EQ(failure.message.find(key), std::string::npos) << failure.message;
        EXPECT_EQ(service.requests().size(), c.requests);
    }
}

TEST_F(Exchange, TakesABodyUpToTheSizeLimit) {
    FakeService service(*certificates, R"([{"body": ")" + std::string(1000, ' ') + R"("}])");
    FetchSettings settings = settings_for(service);
    // Equal to the body's length: the limit is the largest size allowed, not the first one
    // refused.
    settings.body_size_limit = 1000;
    EXPECT_EQ(body_or_fail(smashrequest::post_query("{}", key, settings)).size(), 1000u);
}

// Memory that runs out while the body arrives ends the exchange with a
// failure naming the step; the exception never unwinds through libcurl.
TEST_F(Exchange, ReportsMemoryRunningOutWhileReading) {
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
    FakeService service(*certificates, R"([{"endless": true}])");
    FetchSettings settings = settings_for(service);
    // Takes the size limit out of the way, so that the endless body can end only through lack of
    // memory.
    settings.body_size_limit = std::numeric_limits<std::size_t>::max();
    // EXPECT_EXIT runs this in a child process, so neither the lowered limit nor the exit touches
    // the test program. The exit codes tell the outcomes apart: 0 for the failure that is wanted,
    // 1 for none, 2 and 3 when the limit couldn't be prepared.
    auto read_with_little_memory = [&] {
        // Room for what the process holds now and 200 MiB more.
        long pages = 0;
        // The first number in statm is the size of the process's address space in pages, the same
        // quantity that RLIMIT_AS restricts.
        if (!(std::ifstream("/proc/self/statm") >> pages)) std::_Exit(2);
        // With 10000 pages of 4096 bytes, for instance, this is 40960000 + 209715200 = 250675200
        // bytes. A fixed limit might lie below what the process already holds, and then even the
        // first allocation would fail.
        const rlim_t room =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (200 << 20);
        const rlimit limit{room, room};
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
        const auto result = smashrequest::post_query("{}", key, settings);
        const auto* failure = std::get_if<FetchFailure>(&result);
        // Written to standard error because that is the text EXPECT_EXIT compares with its
        // pattern.
        std::fprintf(stderr, "%s\n", failure ? failure->message.c_str() : "no failure");
        // Leaves at once, without destructors or exit handlers, which the child shares with the
        // test program and shouldn't run under the limit.
        std::_Exit(failure ? 0 : 1);
    };
    // The pattern is a regular expression, so the dots of the address are escaped and the port may
    // be any number.
    EXPECT_EXIT(
        read_with_little_memory(), testing::ExitedWithCode(0),
        "reading the answer from https://127\\.0\\.0\\.1:[0-9]+/gql/alpha failed: std::bad_alloc");
#endif
}

TEST_F(Exchange, RefusesAHostTheCertificateDoesNotName) {
    // Listens on an address that the certificate doesn't cover, while the authority is the right
    // one. The refusal is thus about the name and not about the signature.
    FakeService service(*certificates, R"([{"body": "{}"}])", "127.0.0.3");
    const auto result = smashrequest::post_query("{}", key, settings_for(service));
    ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
    EXPECT_NE(std::get<FetchFailure>(result).message.find("127.0.0.3"), std::string::npos)
        << std::get<FetchFailure>(result).message;
    // The check belongs to the TLS handshake, so neither the request nor the key in it may have
    // been sent.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Exchange, ReportsAServiceThatIsNotThere) {
    std::string host;
    {
        // Started only to get an address that was just in use. It is gone at the end of the block,
        // so nothing should listen there when the exchange begins.
        FakeService gone(*certificates, "[{}]");
        host = gone.host();
    }
    // Filled in by hand because settings_for needs a service that still exists.
    FetchSettings settings;
    settings.api_host = host;
    settings.ca_file = certificates->ca();
    const auto result = smashrequest::post_query("{}", key, settings);
    ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
    EXPECT_NE(std::get<FetchFailure>(result).message.find("connect"), std::string::npos)
        << std::get<FetchFailure>(result).message;
}

TEST_F(Exchange, AbortsFromAnotherThread) {
    FakeService service(*certificates, R"([{"head_delay_ms": 20000, "body": "{}"}])");
    // Declared before the settings that point to it, and it must outlive both exchanges. It is
    // atomic because one thread sets it while another reads it.
    std::atomic<bool> abort{false};
    FetchSettings settings = settings_for(service);
    // As long as the service's delay and far beyond the 200 ms after which the flag is set, so
    // neither an answer nor a timeout can come first.
    settings.head_limit = 20s;
    settings.abort = &abort;

    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        abort = true;
    });
    const auto result = smashrequest::post_query("{}", key, settings);
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable would terminate the program.
    stopper.join();

    ASSERT_TRUE(std::holds_alternative<FetchFailure>(result));
    // An abort has a kind of its own, so that a caller can tell it from a failed exchange.
    EXPECT_EQ(std::get<FetchFailure>(result).kind, FetchFailure::Kind::aborted);
    // Ended by the flag, not by the head's limit (that would be a timeout).
    EXPECT_EQ(service.requests().size(), 1u);

    // A flag that is already set stops the next exchange before it begins.
    const auto again = smashrequest::post_query("{}", key, settings);
    ASSERT_TRUE(std::holds_alternative<FetchFailure>(again));
    EXPECT_EQ(std::get<FetchFailure>(again).kind, FetchFailure::Kind::aborted);
    service.stop();
    // The two entries are the connection and the request of the first exchange. The flag is still
    // set, so the second one must add nothing.
    EXPECT_EQ(service.log().size(), 2u) << "a second connection was made";
}

TEST_F(Exchange, HonoursTheProxyVariables) {
    smashrequest_test::Tinyproxy proxy;
    FakeService service(*certificates, R"([{"body": "{}"}])");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> vars;
        // With NO_PROXY the proxy variable is set as well, so the exception has to win over it.
        bool through_proxy;
    };
    const Case cases[] = {
        {"HTTPS_PROXY", {{"HTTPS_PROXY", proxy.url()}}, true},
        {"https_proxy", {{"https_proxy", proxy.url()}}, true},
        {"ALL_PROXY", {{"ALL_PROXY", proxy.url()}}, true},
        {"NO_PROXY names the host",
         {{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One proxy and one service are used for all the cases and their records add up, so each
        // case compares with the counts taken here.
        const std::size_t connects_before = proxy.connects().size();
        const std::size_t requests_before = service.requests().size();
        {
            // Lives only for this block, so that the variables of one case don't reach the next.
            Environment environment(c.vars);
            EXPECT_EQ(body_or_fail(smashrequest::post_query("{}", key, settings_for(service))),
                      "{}");
        }
        // Holds for both ways: through the tunnel or directly, the service sees the request once.
        EXPECT_EQ(service.requests().size(), requests_before + 1);
        // tinyproxy may write its log line just after the tunnel closes.
        const auto deadline = Clock::now() + 2s;
        // Waits up to 2 seconds for the new log line, and only when one is expected. The direct
        // case goes straight on to check that the count hasn't changed.
        while (c.through_proxy && proxy.connects().size() == connects_before &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        const auto connects = proxy.connects();
        ASSERT_EQ(connects.size(), connects_before + (c.through_proxy ? 1 : 0));
        if (c.through_proxy) {
            // The proxy is asked for a tunnel to the host and port of the service, so the request
            // inside stays encrypted from end to end.
            EXPECT_EQ(connects.back(), "CONNECT " + service.host() + " HTTP/1.1");
        }
    }
}

}  // namespace
