#include "smashrequest/fetch.hpp"

#include <chrono>
#include <string>

#include "smashquery/operation.hpp"
#include "smashquery/response.hpp"
#include "smashrequest/message_text.hpp"
#include "smashrequest/reduce.hpp"

namespace smashrequest {
namespace {

std::string describe(const smashquery::DecodeError& error) {
    std::string text = "decoding the answer failed: " + error.message;
    // The position is added only when both halves are known; a line without a column is dropped.
    if (error.line && error.column)
        text +=
            " at line " + std::to_string(*error.line) + ", column " + std::to_string(*error.column);
    return text;
}

// A body that is not JSON in an answer that says it is: first what a crew
// can act on, a web page (a proxy's or a login page) or an answer cut
// short, then the parser's own words. A fault of the records after good
// JSON is the parser's words alone.
std::string decoding_failed(const smashquery::DecodeError& error, std::string_view body) {
    if (error.message.rfind("JSON: ", 0) != 0) return describe(error);
    std::size_t start = body.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    start = body.find_first_not_of(" \t\r\n", start);
    const bool page = start != std::string_view::npos && body[start] == '<';
    return std::string(page ? "the answer is a web page, not the tournament data"
                            : "the answer is cut off or not JSON") +
           "; " + describe(error);
}

// The service's first error, for a message, or nothing.
std::string first_error(const smashquery::MyQueryResponse& response, std::string_view key) {
    // A missing error list and an empty one both give an empty string, which callers test to leave
    // the clause out. The check also keeps the size() - 1 below from wrapping around.
    if (!response.errors || response.errors->empty()) return {};
    // The key is hidden before quoting, because quoting escapes and cuts: a key cut to under 8
    // bytes, or one holding a quotation mark, would no longer match in the later pass over the
    // whole message.
    std::string text =
        "the error " + quoted_text(without_key(response.errors->front().message, key));
    // With three errors this reads: the error "..." and 2 more.
    if (const auto more = response.errors->size() - 1; more > 0)
        text += " and " + std::to_string(more) + " more";
    return text;
}

// The service's first error in a few words for the screen, or nothing.
std::string first_error_reason(const smashquery::MyQueryResponse& response, std::string_view key) {
    if (!response.errors || response.errors->empty()) return {};
    return "the service answered with the error " +
           quoted_text(without_key(response.errors->front().message, key), 80);
}

// Why the answer gave no list, with what the service said of it.
std::string explain(const ReduceError& error, long status,
                    const smashquery::MyQueryResponse& response, std::string_view tournament,
                    std::string_view key) {
    std::string answered = "the service answered";
    if (status != 200) {
        answered += ' ';
        answered += std::to_string(status);
    }
    const std::string reported = first_error(response, key);
    std::string text;
    // With no data, the service's own error is the best explanation and takes the place of ours,
    // as in: the service answered 400 with the error "...". In the other cases our finding comes
    // first and the service's error is appended to it.
    if (error.kind == ReduceError::Kind::no_data && !reported.empty()) {
        text = answered + " with " + reported;
    } else {
        if (status != 200) text = answered + "; ";
        if (error.kind == ReduceError::Kind::no_tournament) {
            text += "the service knows no tournament with the slug " + quoted_text(tournament) +
                    " (the key tournament in config.toml)";
        } else {
            text += "reading the answer failed: " + error.message;
        }
        if (!reported.empty()) text += "; the service reported " + reported;
    }
    return text;
}

// The key goes out unchanged, so a bare token reaches the service without
// its scheme word.
std::string with_hint(std::string text, long status) {
    // Added after the key has been hidden, so a key that happens to match a word of this hint
    // leaves it intact.
    if (status == 401)
        text +=
            "; vuvad_key is sent unchanged as the whole Authorization header value, so it must "
            "read "
            "\"Bearer <token>\"";
    return text;
}

std::string seconds_text(std::chrono::seconds span) { return std::to_string(span.count()) + " s"; }

// A 429: the service's rate limit, whatever the body says.
std::string rate_limited(const Answer& answer, const std::string& reported) {
    std::string text = "the service answered 429: the key's requests per minute are used up";
    // A longer wait than the board honours reads as the wait it keeps.
    if (answer.retry_after == longest_retry_after)
        text += "; the service asks for no request in the next " +
                seconds_text(longest_retry_after) +
                " or longer (Retry-After), and the board waits " +
                seconds_text(longest_retry_after) + ", the longest it honours";
    else if (answer.retry_after)
        text += "; the service asks for no request in the next " +
                seconds_text(*answer.retry_after) + " (Retry-After)";
    text +=
        "; raise update in config.toml, the seconds between two refreshes, so that the board asks "
        "less "
        "often (boards that share a key share its requests per minute)";
    if (!reported.empty()) text += "; the service reported " + reported;
    return text;
}

// A substring test, so parameters and suffixed types count too:
// "application/graphql-response+json; charset=utf-8" is JSON. An empty type is not.
bool says_json(std::string_view content_type) {
    return find_ignoring_case(content_type, "json") != std::string_view::npos;
}

bool says_html(std::string_view content_type) {
    return find_ignoring_case(content_type, "html") != std::string_view::npos;
}

// An answer that is not JSON at all: what came instead, and, for a page
// that came with success, the usual cause at a venue.
std::string not_json(const Answer& answer, std::string_view key,
                     const smashquery::DecodeError& error) {
    std::string text = "the service answered " + std::to_string(answer.status) + " with ";
    text += answer.content_type.empty()
                ? std::string("no Content-Type")
                : "Content-Type " + quoted_text(without_key(answer.content_type, key));
    text += ", not JSON";
    // The login page hint is kept to 2xx answers; an error status already explains itself.
    if (answer.status >= 200 && answer.status < 300)
        text +=
            "; a login page of the network (a captive portal) may be in the way: open any web page "
            "in a "
            "browser on this machine and follow what it asks";
    return text + "; " + describe(error);
}

// A few words for the screen on why the answer gave no list.
std::string reason_for(const Answer& answer) {
    // 429 and 401 have to be tested before the general range from 400 up, which would swallow
    // them. What is left below 400, such as a 200 with an unusable body, gets the last phrase.
    if (answer.status == 429) return "too many requests for the API key";
    if (answer.status == 401) return "the service refused the API key";
    if (answer.status >= 400)
        return "the tournament service answered " + std::to_string(answer.status);
    return "the answer could not be read";
}

}  // namespace

FetchResult get_matches(std::string_view tournament, std::string_view vuvad_key,
                        const FetchSettings& settings, std::optional<std::chrono::seconds>* age) {
    if (age != nullptr) age->reset();
    const std::string request = smashquery::to_json(smashquery::build_my_query(tournament));

    ExchangeResult exchanged = post_query(request, vuvad_key, settings);
    if (auto* failure = std::get_if<FetchFailure>(&exchanged)) {
        failure->message = without_key(std::move(failure->message), vuvad_key);
        return std::move(*failure);
    }
    Answer& answer = std::get<Answer>(exchanged);
    if (age != nullptr) *age = answer.age;
    // The body's storage goes back for the next exchange once the answer
    // has been read; nothing returned refers to it.
    struct GiveBack {
        std::string& body;
        std::string* buffer;
        ~GiveBack() {
            if (buffer != nullptr) *buffer = std::move(body);
        }
    } give_back{answer.body, settings.body_buffer};
    // Every message passes the key rule here, whatever part of it came
    // from the service; the hint after it is the board's own text.
    auto failed = [&](std::string message, std::string reason) {
        FetchFailure failure;
        failure.message = with_hint(without_key(std::move(message), vuvad_key), answer.status);
        failure.reason = std::move(reason);
        failure.retry_after = answer.retry_after;
        return failure;
    };

    smashquery::DecodeResult decoded = smashquery::decode_response(answer.body);
    if (auto* error = std::get_if<smashquery::DecodeError>(&decoded)) {
        if (answer.status == 429) return failed(rate_limited(answer, {}), reason_for(answer));
        if (!says_json(answer.content_type)) {
            const bool page =
                says_html(answer.content_type) && answer.status >= 200 && answer.status < 300;
            return failed(not_json(answer, vuvad_key, *error),
                          page ? "a web page came instead of the data (a network login page?)"
                          : answer.status >= 400 ? reason_for(answer)
                                                 : "the answer was not JSON");
        }
        const std::string status =
            answer.status == 200 ? std::string()
                                 : "the service answered " + std::to_string(answer.status) + "; ";
        return failed(status + decoding_failed(*error, answer.body), reason_for(answer));
    }

    const auto& response = std::get<smashquery::MyQueryResponse>(decoded);
    ReduceResult reduced = reduce_response(response);
    if (auto* error = std::get_if<ReduceError>(&reduced)) {
        if (answer.status == 429)
            return failed(rate_limited(answer, first_error(response, vuvad_key)),
                          reason_for(answer));
        std::string reason = error->kind == ReduceError::Kind::no_tournament && answer.status < 400
                                 ? "no tournament has the configured slug"
                                 : reason_for(answer);
        // An answer of errors alone was read: the wall says what it said.
        if (error->kind == ReduceError::Kind::no_data && answer.status < 400) {
            if (std::string said = first_error_reason(response, vuvad_key); !said.empty())
                reason = std::move(said);
        }
        return failed(explain(*error, answer.status, response, tournament, vuvad_key),
                      std::move(reason));
    }
    return std::move(std::get<std::vector<VuvadQueue>>(reduced));
}

}  // namespace smashrequest
