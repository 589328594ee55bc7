#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace smashrequest {

// How and where one fetch talks to the tournament service.
struct FetchSettings {
    // Host, or host:port, of the service; the request goes to
    // https://<api_host>/gql/alpha.
    std::string api_host;
    // PEM bundle of trusted roots used instead of the system store.
    std::optional<std::string> ca_file;
    // From the start of the call until an answer's head has arrived.
    std::chrono::milliseconds head_limit{30'000};
    // From the arrival of that head until the whole answer has been read.
    std::chrono::milliseconds body_limit{30'000};
    // The most bytes of answer body taken; a longer answer fails the
    // exchange as soon as it passes this, or at its head when it declares
    // a longer Content-Length. A real answer is far below 1 MiB.
    std::size_t body_size_limit = std::size_t{64} << 20;
    // When set and it turns true, the exchange stops within about 100 ms
    // and reports itself aborted; when already true, nothing is sent.
    const std::atomic<bool>* abort = nullptr;
    // When set, the answer's body is read into this string's storage, and
    // get_matches gives the storage back once the answer is decoded: a
    // refresh of a large answer reuses the memory of the last one.
    std::string* body_buffer = nullptr;
};

// Why a fetch gave no list. The message names the step and carries the
// underlying error text. get_matches passes every message through
// without_key (message_text.hpp), so the API key shows in none of them.
// post_query's own messages quote nothing of the key.
struct FetchFailure {
    enum class Kind {
        failed,   // a real failure
        aborted,  // stopped through FetchSettings::abort
    };
    Kind kind = Kind::failed;
    std::string message;
    // Why, in a few words of our own for the screen (never text from the
    // network or the configuration, but for the service's own error
    // message, quoted and without the key): "no answer from the tournament
    // service".
    std::string reason;
    // How long the service asked to be left alone (Retry-After), if it did,
    // at most longest_retry_after.
    std::optional<std::chrono::seconds> retry_after;
};

// The longest wait that a Retry-After is allowed to ask for; a longer one
// counts as this.
inline constexpr std::chrono::seconds longest_retry_after{600};

// The final answer of an exchange (after any redirects).
struct Answer {
    long status = 0;
    std::string body;
    // The Content-Type header's value; empty when there was none.
    std::string content_type;
    // The Retry-After header's wait, at most longest_retry_after.
    std::optional<std::chrono::seconds> retry_after;
    // How long ago the service gave this answer, when a cache on the way
    // says so: its Date less its X-Venue-Fetched (seconds since the epoch,
    // both of the cache's clock), or its standard Age, the larger.
    std::optional<std::chrono::seconds> age;
};

// The whole answer, whatever its status code, or why there is none.
using ExchangeResult = std::variant<Answer, FetchFailure>;

// Posts `body` as JSON to the service with `vuvad_key` as the Authorization
// header value. A key holding a control byte (below 0x20 other than tab, or
// 0x7F) fails before anything is sent. Needs curl_global_init to have been
// called; writes nothing to standard output or error.
ExchangeResult post_query(std::string_view body, std::string_view vuvad_key,
                          const FetchSettings& settings);

}  // namespace smashrequest
