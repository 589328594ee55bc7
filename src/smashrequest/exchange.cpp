#include "smashrequest/exchange.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <exception>
#include <limits>
#include <memory>

#include "smashrequest/proxy.hpp"

namespace smashrequest {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer share.
struct Transfer {
    enum class Stop { none, aborted, head_late, body_late, too_large, exception };

    Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> head_arrived;
    long status = 0;  // of the latest answer
    const FetchSettings* settings = nullptr;
    CURL* handle = nullptr;
    Stop stop = Stop::none;
    std::string body;
    std::optional<std::chrono::seconds> retry_after;  // of the latest answer
    // The latest answer's Date, X-Venue-Fetched and Age, in seconds.
    std::optional<double> date;
    std::optional<double> fetched;
    std::optional<double> age;
    // An exception caught in a callback, and the step it ended.
    std::exception_ptr exception;
    const char* exception_step = "";

    // No exception may unwind through libcurl's C code: a callback keeps it
    // here, and the exchange reports it once libcurl has returned.
    void keep(const char* step) noexcept {
        stop = Stop::exception;
        exception = std::current_exception();
        exception_step = step;
    }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t at = 0; at < prefix.size(); ++at) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(text[at]) != lower(prefix[at])) return false;
    }
    return true;
}

// A Retry-After value: seconds or an HTTP date. Anything past the longest
// wait the board honours, however many digits or however far the date, is
// that longest wait; zero, a date gone by or an unreadable value is none.
std::optional<std::chrono::seconds> retry_after_of(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                              value.back() == '\n'))
        value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    const long long longest = longest_retry_after.count();
    long long seconds = 0;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        for (const char c : value) {
            seconds = seconds * 10 + (c - '0');
            if (seconds > longest) break;
        }
    } else {
        const std::string date(value);
        const time_t when = curl_getdate(date.c_str(), nullptr);
        if (when == -1) return std::nullopt;
        const time_t now = std::time(nullptr);
        seconds =
            when > now ? (when - now > longest ? longest : static_cast<long long>(when - now)) : 0;
    }
    if (seconds <= 0) return std::nullopt;
    return std::chrono::seconds(std::min(seconds, longest));
}

std::string_view trimmed(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' ||
                              value.back() == '\n'))
        value.remove_suffix(1);
    return value;
}

// Seconds as digits with an optional fraction ("1767400000.123", nginx's
// $msec); none for anything else.
std::optional<double> seconds_of(std::string_view value) {
    value = trimmed(value);
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != value.data() + value.size() || value.empty() ||
        value.front() == '-' || !(seconds < 1e15))
        return std::nullopt;
    return seconds;
}

std::optional<double> date_of(std::string_view value) {
    const std::string date(trimmed(value));
    const time_t when = curl_getdate(date.c_str(), nullptr);
    if (when == -1) return std::nullopt;
    return static_cast<double>(when);
}

// The answer's age from its head: see Answer::age.
std::optional<std::chrono::seconds> age_of(const Transfer& transfer) {
    std::optional<double> age = transfer.age;
    if (transfer.date && transfer.fetched)
        age = std::max(age.value_or(0), *transfer.date - *transfer.fetched);
    if (!age) return std::nullopt;
    return std::chrono::seconds(static_cast<long long>(std::max(0.0, *age)));
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        const std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            // A new answer begins (the first one, or the target of a redirect).
            transfer.body.clear();
            const auto space = line.find(' ');
            transfer.status = 0;
            transfer.retry_after.reset();
            transfer.date.reset();
            transfer.fetched.reset();
            transfer.age.reset();
            if (space != std::string_view::npos)
                std::from_chars(line.data() + space + 1, line.data() + line.size(),
                                transfer.status);
        } else if (starts_with_ignoring_case(line, "retry-after:")) {
            transfer.retry_after = retry_after_of(line.substr(12));
        } else if (starts_with_ignoring_case(line, "date:")) {
            transfer.date = date_of(line.substr(5));
        } else if (starts_with_ignoring_case(line, "x-venue-fetched:")) {
            transfer.fetched = seconds_of(line.substr(16));
        } else if (starts_with_ignoring_case(line, "age:")) {
            transfer.age = seconds_of(line.substr(4));
        } else if ((line == "\r\n" || line == "\n") && transfer.status >= 200 &&
                   !transfer.head_arrived) {
            // Interim 1xx heads do not count; later redirect hops share the
            // body limit, so the whole call stays within head + body limits.
            transfer.head_arrived = Clock::now();
        }
        return size * count;
    } catch (...) {
        transfer.keep("reading the answer's head from ");
        return 0;
    }
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        const size_t length = size * count;
        const size_t limit = transfer.settings->body_size_limit;
        std::string& body = transfer.body;
        if (length > limit - body.size()) {
            transfer.stop = Transfer::Stop::too_large;
            return 0;
        }
        // The length the head declares is reserved at once, so that a large
        // body is not copied as it grows.
        curl_off_t declared = -1;
        if (body.empty() &&
            curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) ==
                CURLE_OK &&
            declared > 0) {
            body.reserve(std::min(limit, static_cast<std::size_t>(declared)));
        }
        // Without it, grow by doubling, but never past the limit.
        if (length > body.capacity() - body.size())
            body.reserve(std::min(limit, std::max(body.size() + length, 2 * body.capacity())));
        body.append(data, length);
        return length;
    } catch (...) {
        transfer.keep("reading the answer from ");
        return 0;
    }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        const FetchSettings& settings = *transfer.settings;
        if (settings.abort && settings.abort->load()) {
            transfer.stop = Transfer::Stop::aborted;
            return 1;
        }
        const auto now = Clock::now();
        if (!transfer.head_arrived && now - transfer.start > settings.head_limit) {
            transfer.stop = Transfer::Stop::head_late;
            return 1;
        }
        if (transfer.head_arrived && now - *transfer.head_arrived > settings.body_limit) {
            transfer.stop = Transfer::Stop::body_late;
            return 1;
        }
        return 0;
    } catch (...) {
        transfer.keep("watching the time limits of the request to ");
        return 1;
    }
}

// "64 MiB (67108864 bytes)", or "1000 bytes".
std::string size_text(std::size_t bytes) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    const std::string exact = std::to_string(bytes) + " bytes";
    return bytes % mib == 0 && bytes > 0 ? std::to_string(bytes / mib) + " MiB (" + exact + ")"
                                         : exact;
}

// The text of an exception kept by a callback.
std::string exception_text(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// The position of the first byte that may not stand in a header value.
std::optional<std::size_t> invalid_header_byte(std::string_view value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return i;
    }
    return std::nullopt;
}

// OpenSSL's words for a certificate outside its dates.
bool dates_refused(std::string_view error_text) {
    return error_text.find("certificate has expired") != std::string_view::npos ||
           error_text.find("certificate is not yet valid") != std::string_view::npos;
}

std::string milliseconds_text(std::chrono::milliseconds limit) {
    return std::to_string(limit.count()) + " ms";
}

FetchFailure failed(std::string message, std::string reason) {
    FetchFailure failure;
    failure.message = std::move(message);
    failure.reason = std::move(reason);
    return failure;
}

FetchFailure aborted(std::string message) {
    FetchFailure failure{FetchFailure::Kind::aborted, std::move(message), "stopped", std::nullopt};
    return failure;
}

// A few words for the screen on why libcurl gave up.
std::string reason_for(CURLcode code, bool head_arrived, std::string_view error_text) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST: return "the tournament service's host name was not found";
        case CURLE_COULDNT_RESOLVE_PROXY: return "the proxy's host name was not found";
        case CURLE_COULDNT_CONNECT: return "no connection to the tournament service";
        case CURLE_OPERATION_TIMEDOUT:
            return head_arrived ? "the answer came too slowly"
                                : "no answer from the tournament service";
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            if (dates_refused(error_text))
                return "the service's certificate does not fit this machine's clock";
            return "the tournament service's certificate was refused";
        case CURLE_SSL_CONNECT_ERROR: return "the secure connection failed";
        case CURLE_TOO_MANY_REDIRECTS: return "too many redirects";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return "the connection to the tournament service was lost";
        default: return "the request to the tournament service failed";
    }
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Appends one header line; false when libcurl is out of memory.
bool append(HeaderList& list, const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return false;
    // longer holds the old list, so it must not be freed here.
    static_cast<void>(list.release());
    list.reset(longer);
    return true;
}

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// curl_easy_perform, but with the transfer driven at least every 100 ms, so
// that the progress check sees a limit or an abort within that time rather
// than at libcurl's idle pace of about once a second.
CURLcode perform(CURL* handle) {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
        CURLMcode status = curl_multi_perform(multi.get(), &running);
        if (status == CURLM_OK && running > 0)
            status = curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        if (status != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    curl_multi_remove_handle(multi.get(), handle);
    return result;
}

}  // namespace

ExchangeResult post_query(std::string_view body, std::string_view vuvad_key,
                          const FetchSettings& settings) {
    if (const auto position = invalid_header_byte(vuvad_key)) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X",
                      static_cast<unsigned char>(vuvad_key[*position]));
        return failed("the API key is not a valid header value (control byte " + std::string(byte) +
                          " at offset " + std::to_string(*position) + "); nothing was sent",
                      "the API key is not a valid header value");
    }

    const std::string url = "https://" + settings.api_host + "/gql/alpha";
    if (settings.abort && settings.abort->load())
        return aborted("the request to " + url + " was aborted before it began");
    Easy easy(curl_easy_init());
    const std::string no_client = "the HTTPS client could not be set up";
    if (!easy)
        return failed("setting up the HTTPS client failed: curl_easy_init returned nothing",
                      no_client);

    // libcurl drops a custom header written "Name:" with nothing but blanks
    // after the colon; "Name;" sends it with an empty value instead.
    const bool blank_key = vuvad_key.find_first_not_of(" \t") == std::string_view::npos;
    const std::string authorization =
        blank_key ? "Authorization;" : "Authorization: " + std::string(vuvad_key);
    HeaderList headers;
    if (!append(headers, authorization) || !append(headers, "Content-Type: application/json") ||
        !append(headers, "Expect:"))
        return failed("setting up the HTTPS client failed: out of memory for the header list",
                      no_client);

    Transfer transfer;
    transfer.settings = &settings;
    if (settings.body_buffer != nullptr) {
        transfer.body = std::move(*settings.body_buffer);
        transfer.body.clear();
    }
    // A body that goes into no answer (a failed exchange) keeps its storage
    // for the next one.
    struct KeepStorage {
        Transfer& transfer;
        std::string* buffer;
        ~KeepStorage() {
            if (buffer != nullptr && transfer.body.capacity() > buffer->capacity())
                *buffer = std::move(transfer.body);
        }
    } keep_storage{transfer, settings.body_buffer};
    char error_text[CURL_ERROR_SIZE] = {};

    CURL* handle = easy.get();
    transfer.handle = handle;
    CURLcode code = CURLE_OK;
    // Applies one option unless an earlier one already failed.
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_text);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, url.c_str());
    // Only https, also for redirects, so the key never travels in clear.
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    // 301 and 302 repeat the POST like 307 and 308 do: the query can only be
    // answered where it is posted. 303 turns into a GET, as it asks.
    set(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
    // Off: libcurl then leaves the Authorization header out when a redirect
    // leads to another host or port.
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    // Our headers go to the service only, never to a proxy.
    set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file) {
        set(CURLOPT_CAINFO, settings.ca_file->c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.data());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    // A head that declares a longer body than is taken ends the exchange
    // at once, not when the body limit has run out.
    if (settings.body_size_limit <=
        static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max()))
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.body_size_limit));
    // A backstop for stretches in which libcurl calls no progress check.
    set(CURLOPT_TIMEOUT_MS, static_cast<long>((settings.head_limit + settings.body_limit).count()));
    if (code != CURLE_OK)
        return failed(
            std::string("setting up the HTTPS client failed: ") + curl_easy_strerror(code),
            no_client);

    // Worked out before the transfer, from the environment libcurl reads.
    const std::optional<ProxyVariable> proxy = proxy_for(url);
    code = perform(handle);
    // A failure on the way names the proxy it took, never its value.
    auto on_the_way = [&](std::string message, std::string reason) {
        if (!proxy) return failed(std::move(message), std::move(reason));
        return failed(without_proxy_value(std::move(message), *proxy) +
                          "; the request went through the proxy set in " + proxy->name,
                      std::move(reason));
    };
    const auto too_large = [&] {
        return failed("reading the answer from " + url + " failed: body larger than " +
                          size_text(settings.body_size_limit),
                      "the answer was too large");
    };
    switch (transfer.stop) {
        case Transfer::Stop::aborted: return aborted("the request to " + url + " was aborted");
        case Transfer::Stop::head_late:
            return on_the_way("the request to " + url + " failed: no answer head within " +
                                  milliseconds_text(settings.head_limit),
                              "no answer from the tournament service");
        case Transfer::Stop::body_late:
            return on_the_way("reading the answer from " + url +
                                  " failed: body not complete within " +
                                  milliseconds_text(settings.body_limit),
                              "the answer came too slowly");
        case Transfer::Stop::too_large: return too_large();
        case Transfer::Stop::exception:
            return failed(
                transfer.exception_step + url + " failed: " + exception_text(transfer.exception),
                "the board could not read the answer");
        case Transfer::Stop::none: break;
    }
    if (code == CURLE_FILESIZE_EXCEEDED) return too_large();
    if (code != CURLE_OK) {
        const bool redirected = transfer.status >= 300 && transfer.status < 400;
        const std::string step = !transfer.head_arrived ? "the request to "
                                 : redirected           ? "following the redirects of "
                                                        : "reading the answer from ";
        const std::string text = error_text[0] ? error_text : curl_easy_strerror(code);
        std::string message = step + url + " failed: " + text;
        // At a venue the usual cause is the machine's clock.
        if (dates_refused(text))
            message +=
                "; the certificate's dates do not cover this machine's clock: check the date and "
                "time with "
                "timedatectl";
        return on_the_way(std::move(message),
                          reason_for(code, transfer.head_arrived.has_value(), text));
    }
    Answer answer{0, std::move(transfer.body), {}, std::nullopt, age_of(transfer)};
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    const char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
        answer.content_type = type;
    answer.retry_after = transfer.retry_after;
    return answer;
}

}  // namespace smashrequest
