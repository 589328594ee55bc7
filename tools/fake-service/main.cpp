// A local HTTPS tournament service: answers POST /gql/alpha from a script of
// answers and logs every request exactly as it arrived.

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include "smashquery/rapidjson_stack.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Printed by main() for --help. The members and defaults it lists are implemented in
// parse_script() and Answer, so a change there needs one here as well.
const char* const usage = R"(Usage: fake-service --cert FILE --key FILE [options]

A local HTTPS stand-in for the tournament service. It listens on an address
of the loopback network and answers POST (and GET) /gql/alpha from a script.

  --cert FILE     server certificate chain, PEM
  --key FILE      its private key, PEM
  --host ADDR     address to listen on (default 127.0.0.1)
  --port N        port to listen on; 0 or absent picks a free one
  --script FILE   answers to give, as a JSON array (see below)
  --body FILE     shorthand for a script of one answer: status 200 and the
                  file's bytes as the body
  --log FILE      append every connection and request to FILE
  --authorization TEXT
                  answer 401 to a request whose Authorization header is not
                  exactly TEXT, without taking an answer from the script
  --help          show this text

Once listening it prints one line to standard output:
  listening on https://ADDR:PORT/gql/alpha
It runs until it receives SIGTERM or SIGINT.

Script: a JSON array of answers, given out in order, one per request; the
last one is repeated once the others are used up. Each answer is an object
whose members are all optional:
  "status"         status code (default 200, or 307 with "location")
  "body"           body text (default empty)
  "body_file"      read the body from this file instead
  "location"       value of a Location header; "{port}" in it stands for
                   the port listened on
  "head_delay_ms"  wait this long before sending the head
  "body_pause_ms"  send half the body, wait this long, send the rest
  "stall"          true: send the head and half the body, then nothing more
                   until the client goes away
  "endless"        true: send the head (chunked) and the body, then spaces
                   without end, as fast as the client takes them, until the
                   client goes away or the service stops
  "repeat"         give this answer this many times in a row (default 1)
  "for_ms"         give this answer to every request for this long, counted
                   from the first request it answers, then go on to the next
  "content_type"   value of the Content-Type header (default
                   application/json)
  "retry_after"    value of a Retry-After header
  "headers"        more header fields, as an object of names and string values
  "declared_length"  send this Content-Length, then the body, then nothing
                   more until the client goes away
Without a script every request gets status 200 and the body {}.

Log: for each accepted connection a line "connection N", and for each request
a line "request N BYTES" followed by exactly BYTES bytes, the request line,
header lines and body as they arrived, and then one line feed.
)";

// One scripted answer; the defaults are what an empty object in the script gives. Several of the
// body modes can be set together, and answer() then picks by a fixed order: declared_length first,
// then endless, then stall, then body_pause.
struct Answer {
    int status = 200;
    std::string body;
    std::optional<std::string> location;
    std::chrono::milliseconds head_delay{0};
    std::chrono::milliseconds body_pause{0};
    bool stall = false;
    bool endless = false;
    // Zero means the answer is not timed and is used up by a single request; parse_script()
    // refuses an explicit 0.
    std::chrono::milliseconds for_time{0};
    std::string content_type = "application/json";
    std::optional<std::string> retry_after;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::uint64_t> declared_length;
};

// Nothing means the file could not be opened. An empty file gives an empty string, so a caller can
// tell the two apart.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string replace_port(std::string text, int port) {
    const std::string mark = "{port}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

// Reads a script; on a fault returns nothing and sets `error`.
std::optional<std::vector<Answer>> parse_script(const std::string& text, std::string& error) {
    // The project's stack allocator: RapidJSON's own trips clang's UBSan.
    rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                               smashquery::JsonStackAllocator>
        document;
    document.Parse(text.data(), text.size());
    // An empty array is refused here because take_answer() indexes the list without checking that
    // it holds anything.
    if (document.HasParseError() || !document.IsArray() || document.Empty()) {
        error = "the script must be a non-empty JSON array of objects";
        return std::nullopt;
    }
    std::vector<Answer> answers;
    for (const auto& item : document.GetArray()) {
        if (!item.IsObject()) {
            error = "every answer of the script must be an object";
            return std::nullopt;
        }
        Answer answer;
        int repeat = 1;
        bool status_given = false;
        for (const auto& member : item.GetObject()) {
            const std::string name = member.name.GetString();
            const auto& value = member.value;
            // Passes the verdict through and fills in the error on the way, so each branch below
            // can check a type and give up in one line.
            auto want = [&](bool ok) {
                if (!ok) error = "the answer member \"" + name + "\" has the wrong type";
                return ok;
            };
            if (name == "status") {
                if (!want(value.IsInt())) return std::nullopt;
                answer.status = value.GetInt();
                status_given = true;
            } else if (name == "body") {
                if (!want(value.IsString())) return std::nullopt;
                answer.body.assign(value.GetString(), value.GetStringLength());
            } else if (name == "body_file") {
                if (!want(value.IsString())) return std::nullopt;
                auto body = read_file(value.GetString());
                if (!body) {
                    error = std::string("cannot read the body file ") + value.GetString();
                    return std::nullopt;
                }
                // This and "body" write the same field, so when both are given the one that comes
                // later in the object wins.
                answer.body = std::move(*body);
            } else if (name == "location") {
                if (!want(value.IsString())) return std::nullopt;
                answer.location = value.GetString();
            } else if (name == "head_delay_ms") {
                if (!want(value.IsUint())) return std::nullopt;
                answer.head_delay = std::chrono::milliseconds(value.GetUint());
            } else if (name == "body_pause_ms") {
                if (!want(value.IsUint())) return std::nullopt;
                answer.body_pause = std::chrono::milliseconds(value.GetUint());
            } else if (name == "stall") {
                if (!want(value.IsBool())) return std::nullopt;
                answer.stall = value.GetBool();
            } else if (name == "endless") {
                if (!want(value.IsBool())) return std::nullopt;
                answer.endless = value.GetBool();
            } else if (name == "for_ms") {
                if (!want(value.IsUint() && value.GetUint() > 0)) return std::nullopt;
                answer.for_time = std::chrono::milliseconds(value.GetUint());
            } else if (name == "content_type") {
                if (!want(value.IsString())) return std::nullopt;
                answer.content_type = value.GetString();
            } else if (name == "retry_after") {
                if (!want(value.IsString())) return std::nullopt;
                answer.retry_after = value.GetString();
            } else if (name == "headers") {
                if (!want(value.IsObject())) return std::nullopt;
                for (const auto& field : value.GetObject()) {
                    if (!want(field.value.IsString())) return std::nullopt;
                    answer.headers.emplace_back(field.name.GetString(), field.value.GetString());
                }
            } else if (name == "declared_length") {
                if (!want(value.IsUint64())) return std::nullopt;
                answer.declared_length = value.GetUint64();
            } else if (name == "repeat") {
                if (!want(value.IsUint() && value.GetUint() > 0)) return std::nullopt;
                repeat = static_cast<int>(value.GetUint());
            } else {
                error = "unknown answer member \"" + name + "\"";
                return std::nullopt;
            }
        }
        // Decided after all members have been read, so it does not matter whether "status" comes
        // before or after "location". An explicit status is kept, even 200.
        if (answer.location && !status_given) answer.status = 307;
        // A repeated answer is stored as that many copies, so take_answer() needs no counter:
        // "repeat" 3 followed by a plain answer makes four entries.
        answers.insert(answers.end(), repeat, answer);
    }
    return answers;
}

// Everything the connections share.
struct Service {
    // Never empty, and not changed after main() has filled it, which happens before any other
    // thread starts.
    std::vector<Answer> answers;
    std::size_t next_answer = 0;
    // When the timed answer at next_answer stops being given.
    std::optional<std::chrono::steady_clock::time_point> timed_until;
    std::optional<std::ofstream> log;
    std::size_t connections = 0;
    std::size_t requests = 0;
    // Guards the position in the script, the timer, the log and both counters. Waiting uses
    // stop_mutex instead, so a delayed answer on one connection does not hold up the others.
    std::mutex mutex;

    // Atomic because the serving loops read it without holding stop_mutex.
    std::atomic<bool> stopping{false};
    std::mutex stop_mutex;
    std::condition_variable stop_signal;

    // Gives a copy of the answer for one request and moves the script on. For an answer with
    // "for_ms" 500 followed by a plain one, a request at 0 ms starts the clock and gets the first,
    // one at 300 ms gets the first again, and one at 600 ms moves on and gets the second. The last
    // answer is never left, whether it is timed or not.
    Answer take_answer() {
        std::lock_guard lock(mutex);
        for (;;) {
            const Answer& answer = answers[next_answer];
            const bool last = next_answer + 1 == answers.size();
            if (answer.for_time.count() == 0) {
                if (!last) ++next_answer;
                return answer;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!timed_until) timed_until = now + answer.for_time;
            if (now < *timed_until || last) return answer;
            // Cleared so that a following timed answer starts its own span. The loop then goes
            // round again, and the request that found the old span over is the first to be counted
            // in the new one.
            timed_until.reset();
            ++next_answer;
        }
    }

    void log_connection() {
        std::lock_guard lock(mutex);
        ++connections;
        // Flushed at once, so that another process can follow the log while the service runs.
        // Numbers start at 1 in each run, although the file is appended to.
        if (log) *log << "connection " << connections << '\n' << std::flush;
    }

    // The byte count comes before the bytes because a body may itself contain line feeds or text
    // that looks like a log line; a reader has to go by the count.
    void log_request(std::string_view bytes) {
        std::lock_guard lock(mutex);
        ++requests;
        if (log)
            *log << "request " << requests << ' ' << bytes.size() << '\n'
                 << bytes << '\n'
                 << std::flush;
    }

    // Waits for `span` unless the service stops first; false if it stopped.
    bool pause(std::chrono::milliseconds span) {
        std::unique_lock lock(stop_mutex);
        // The predicate guards against spurious wakeups and also makes a pause that begins after
        // stop() return false at once.
        return !stop_signal.wait_for(lock, span, [&] { return stopping.load(); });
    }

    void stop() {
        {
            // The flag is set under the mutex that pause() holds while it checks. Without the
            // lock, the change and the notification could fall between a waiter's check and its
            // sleep, and that waiter would sleep out its whole span.
            std::lock_guard lock(stop_mutex);
            stopping = true;
        }
        stop_signal.notify_all();
    }
};

// True when `sock` becomes ready for `events` within `limit`.
bool wait_for(int sock, short events, std::chrono::milliseconds limit) {
    pollfd entry{sock, events, 0};
    // A timeout and a failed poll both count as not ready. A hang-up or socket error counts as
    // ready, since poll reports those unasked; the read or write that follows then finds out.
    return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0;
}

// One TLS connection. Every byte read from it is kept, so a request can be
// logged exactly as it arrived; the parser reads a request's head byte by
// byte and its body by its length, so nothing of a later request is taken.
class RecordingStream : public httplib::Stream {
public:
    RecordingStream(SSL* ssl, int sock) : ssl_(ssl), sock_(sock) {}

    bool is_readable() const override {
        // Bytes OpenSSL has already decrypted no longer show on the socket, so polling alone could
        // wait for data that is already here.
        return SSL_pending(ssl_) > 0 || wait_for(sock_, POLLIN, std::chrono::seconds(5));
    }
    bool is_writable() const override { return wait_for(sock_, POLLOUT, std::chrono::seconds(5)); }

    ssize_t read(char* data, size_t size) override {
        const int got = SSL_read(ssl_, data, static_cast<int>(size));
        // A clean close, a timeout and an error all become -1; nothing is recorded for them.
        if (got <= 0) return -1;
        received_.append(data, static_cast<size_t>(got));
        return got;
    }
    ssize_t write(const char* data, size_t size) override {
        // SSL_write does not report success for zero bytes, so without this an empty write would
        // be taken for a failed connection.
        if (size == 0) return 0;
        const int put = SSL_write(ssl_, data, static_cast<int>(size));
        return put > 0 ? put : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address(true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address(false, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // The bytes read since the last call.
    std::string take_received() {
        // received_ keeps growing for the life of the connection and taken_ marks what has been
        // handed out. If 200 bytes were taken for the first request and 350 have now arrived, this
        // returns the last 150. A second call with no read in between returns an empty string,
        // which serve() uses to see that a request is already logged.
        std::string bytes = received_.substr(taken_);
        taken_ = received_.size();
        return bytes;
    }

    // True once the client has closed its end or sent something more.
    bool client_moved() const {
        // A zero timeout makes this a check without waiting, for loops that do their own pacing.
        // POLLRDHUP catches a client that has shut down only its sending side.
        return wait_for(sock_, POLLIN | POLLRDHUP, std::chrono::milliseconds(0));
    }

private:
    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        auto* any = reinterpret_cast<sockaddr*>(&storage);
        const int result =
            remote ? getpeername(sock_, any, &length) : getsockname(sock_, any, &length);
        ip.clear();
        // Stays -1 when the address cannot be found out.
        port = -1;
        if (result != 0) return;
        char text[NI_MAXHOST];
        char service[NI_MAXSERV];
        // The numeric flags avoid a name lookup and make the service text plain digits, which
        // from_chars can turn into the port.
        if (getnameinfo(any, length, text, sizeof text, service, sizeof service,
                        NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = text;
            std::from_chars(service, service + std::strlen(service), port);
        }
    }

    SSL* ssl_;
    int sock_;
    std::string received_;
    std::size_t taken_ = 0;
};

// The connection whose request the calling worker thread is serving.
thread_local RecordingStream* current_stream = nullptr;

// cpp-httplib's own server sees only parsed headers, in sorted order; this
// one does the TLS itself and hands the parser a stream that records.
class RecordingServer : public httplib::SSLServer {
public:
    // Keeps a reference, so the Service has to outlive the server. In main() it is declared first
    // and therefore destroyed last.
    RecordingServer(const char* cert, const char* key, Service& service)
        : httplib::SSLServer(cert, key), service_(service) {}

private:
    // Takes over one accepted connection completely: socket options, TLS handshake, requests and
    // closing. It owns `sock` and closes it on every path, including a failed handshake. The
    // result is true if at least one request was processed successfully.
    bool process_and_close_socket(socket_t sock) override {
        // Five seconds for a single blocking read or write, the handshake included, so a silent
        // client cannot hold a worker thread for good.
        const timeval limit{5, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // The head and the body go out in separate writes; do not hold the
        // second back for the client's acknowledgement.
        const int on = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        SSL* ssl = SSL_new(ssl_context());
        bool served = false;
        if (ssl != nullptr && SSL_set_fd(ssl, sock) == 1 && SSL_accept(ssl) == 1) {
            // Logged only once the handshake has succeeded, so a client that rejects the
            // certificate during the handshake leaves no connection line.
            service_.log_connection();
            served = serve(ssl, sock);
            // Sends the TLS close notice before the socket goes, so the client can tell an ended
            // connection from a cut one.
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    // Answers requests on one connection until it closes or goes idle.
    bool serve(SSL* ssl, int sock) {
        RecordingStream stream(ssl, sock);
        current_stream = &stream;
        bool served = false;
        // At most 100 requests share a connection; after that it is closed and the client has to
        // open a new one.
        for (int count = 0; count < 100 && !service_.stopping; ++count) {
            if (!wait_until_readable(ssl, sock)) break;
            bool closed = false;
            // Parses one request, runs its handler and writes the answer, content providers
            // included, before it returns. `closed` reports that the connection is not to be kept
            // for another request.
            const bool ok = process_request(stream, false, closed, [](httplib::Request&) {});
            // A request that no handler logged (unknown path, bad request).
            if (std::string rest = stream.take_received(); !rest.empty())
                service_.log_request(rest);
            served = served || ok;
            if (!ok || closed) break;
        }
        current_stream = nullptr;
        return served;
    }

    bool wait_until_readable(SSL* ssl, int sock) const {
        // 50 waits of 100 ms allow a connection five idle seconds. The short steps let a stop be
        // noticed within about 100 ms instead of after the full time.
        for (int waited = 0; waited < 50 && !service_.stopping; ++waited) {
            if (SSL_pending(ssl) > 0 || wait_for(sock, POLLIN, std::chrono::milliseconds(100)))
                return true;
        }
        return false;
    }

    Service& service_;
};

// Logs the request, takes the next answer from the script and sets up the response. Plain bodies
// are handed over whole; the other kinds install a provider that httplib calls later, while it
// writes the response. By then this function has returned, so the providers hold their own copy of
// `next`. The stream pointer stays good because serve() keeps the stream alive until
// process_request() is done.
void answer(Service& service, int port, httplib::Response& response) {
    RecordingStream* stream = current_stream;
    // Logged before the answer is chosen or delayed, so a test can see the request in the log
    // while the client is still waiting for its head.
    if (stream != nullptr) service.log_request(stream->take_received());

    const Answer next = service.take_answer();
    // Comes before anything is put in the response; when the service stops during the delay, the
    // handler returns without filling it in.
    if (next.head_delay.count() > 0 && !service.pause(next.head_delay)) return;

    response.status = next.status;
    if (next.location) response.set_header("Location", replace_port(*next.location, port));
    if (next.retry_after) response.set_header("Retry-After", *next.retry_after);
    for (const auto& [name, value] : next.headers) response.set_header(name, value);
    const std::string& type = next.content_type;
    if (next.declared_length) {
        // The head promises this many bytes; the body never gets there.
        response.set_content_provider(
            static_cast<size_t>(*next.declared_length), type,
            [&service, next, stream](size_t, size_t, httplib::DataSink& sink) {
                if (!next.body.empty() && !sink.write(next.body.data(), next.body.size()))
                    return false;
                // Holds the connection open in steps of 20 ms until the client closes or sends
                // something, or the service stops. The false that follows tells httplib that the
                // body failed, so the connection is not used for another request.
                while (!service.stopping && !(stream != nullptr && stream->client_moved()))
                    service.pause(std::chrono::milliseconds(20));
                return false;
            });
        return;
    }
    if (next.endless) {
        response.set_chunked_content_provider(
            type, [&service, next](size_t, httplib::DataSink& sink) {
                if (!next.body.empty() && !sink.write(next.body.data(), next.body.size()))
                    return false;
                // Sent in blocks of 64 KiB. A write blocks while the client is slow, so the client
                // sets the pace, and a failed write is how its departure is noticed.
                const std::string spaces(64 * 1024, ' ');
                while (!service.stopping)
                    if (!sink.write(spaces.data(), spaces.size())) return false;
                return false;
            });
        return;
    }
    // The ordinary case: the body goes out in full with its length. What is left below is a stall
    // or a pause, which need control over when each half is sent.
    if (!next.stall && next.body_pause.count() == 0) {
        response.set_content(next.body, type);
        return;
    }
    response.set_content_provider(
        next.body.size(), type, [&service, next, stream](size_t, size_t, httplib::DataSink& sink) {
            // Rounds down: a body of 5 bytes goes out as 2 and then 3, and a body of 1 byte sends
            // nothing before the pause.
            const std::size_t half = next.body.size() / 2;
            if (half > 0 && !sink.write(next.body.data(), half)) return false;
            // Checked before the pause, so an answer with both members stalls and its second half
            // is never sent.
            if (next.stall) {
                while (!service.stopping && !(stream != nullptr && stream->client_moved()))
                    service.pause(std::chrono::milliseconds(20));
                return false;
            }
            if (!service.pause(next.body_pause)) return false;
            return sink.write(next.body.data() + half, next.body.size() - half);
        });
}

struct Options {
    std::string cert, key, host = "127.0.0.1";
    int port = 0;
    std::optional<std::string> script, body, log, authorization;
};

// Reads the command line into Options. On a fault it writes the reason to standard error and
// returns nothing. Every option except help takes a value, and one given twice keeps the last.
std::optional<Options> parse_options(int argc, char** argv, bool& help) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            help = true;
            // Returns before the checks on required options, so --help works alone. The caller has
            // to look at `help` before using the result.
            return options;
        }
        if (i + 1 >= argc) {
            std::cerr << "fake-service: " << name << " needs a value or is unknown\n";
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (name == "--cert") options.cert = value;
        else if (name == "--key") options.key = value;
        else if (name == "--host") options.host = value;
        else if (name == "--port") {
            const char* end = value.data() + value.size();
            const auto parsed = std::from_chars(value.data(), end, options.port);
            // The whole value must be a number: "80x" stops the parse early, "abc" gives an error,
            // and "-1" and "70000" parse but fall outside the range.
            if (parsed.ec != std::errc{} || parsed.ptr != end || options.port < 0 ||
                options.port > 65535) {
                std::cerr << "fake-service: --port needs a port number, not " << value << "\n";
                return std::nullopt;
            }
        } else if (name == "--script") options.script = value;
        else if (name == "--body") options.body = value;
        else if (name == "--log") options.log = value;
        else if (name == "--authorization") options.authorization = value;
        else {
            std::cerr << "fake-service: unknown option " << name << "\n";
            return std::nullopt;
        }
    }
    if (options.cert.empty() || options.key.empty()) {
        std::cerr << "fake-service: --cert and --key are required (see --help)\n";
        return std::nullopt;
    }
    if (options.script && options.body) {
        std::cerr << "fake-service: give --script or --body, not both\n";
        return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    const auto options = parse_options(argc, argv, help);
    if (help) {
        std::cout << usage;
        return 0;
    }
    if (!options) return 2;

    Service service;
    // Starts as one answer with status 200 and body {}. --body replaces only the body of this
    // answer, while --script replaces the whole list.
    std::vector<Answer> answers(1);
    answers.front().body = "{}";
    if (options->script || options->body) {
        const auto text = read_file(options->script ? *options->script : *options->body);
        if (!text) {
            std::cerr << "fake-service: cannot read "
                      << (options->script ? *options->script : *options->body) << "\n";
            return 2;
        }
        if (options->body) {
            answers.front().body = *text;
        } else {
            std::string error;
            auto parsed = parse_script(*text, error);
            if (!parsed) {
                std::cerr << "fake-service: " << *options->script << ": " << error << "\n";
                return 2;
            }
            answers = std::move(*parsed);
        }
    }
    service.answers = std::move(answers);
    if (options->log) {
        service.log.emplace(*options->log, std::ios::binary | std::ios::app);
        if (!*service.log) {
            std::cerr << "fake-service: cannot open the log " << *options->log << "\n";
            return 2;
        }
    }

    // Writes to a client that has gone must not end the service; the stop
    // signals are taken by one thread so that it can stop the server.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Threads inherit the mask of the thread that starts them, so this has to come before the
    // stopper and the server's workers exist. If one thread had the signals unblocked, a SIGTERM
    // could be delivered there and end the process without a shutdown.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    RecordingServer server(options->cert.c_str(), options->key.c_str(), service);
    if (!server.is_valid()) {
        std::cerr << "fake-service: cannot load the certificate or key\n";
        return 2;
    }
    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port(options->host);
        // From here on port 0 stands for a failed bind, whichever of the two ways was tried.
        if (port < 0) port = 0;
    } else if (!server.bind_to_port(options->host, port)) {
        port = 0;
    }
    if (port == 0) {
        std::cerr << "fake-service: cannot listen on " << options->host << "\n";
        return 2;
    }
    const std::optional<std::string> authorization = options->authorization;
    // Made after binding because it captures the port by value, and that is what replaces "{port}"
    // in a Location header. With --port 0 the real number is not known any earlier.
    auto handler = [&service, port, authorization](const httplib::Request& request,
                                                   httplib::Response& response) {
        if (authorization && request.get_header_value("Authorization") != *authorization) {
            // Written before the 401 goes out, so a client that has the answer can already find
            // its request in the log. It returns before answer(), so the script does not advance.
            if (current_stream != nullptr) service.log_request(current_stream->take_received());
            response.status = 401;
            response.set_content(R"({"message":"Invalid authentication token"})",
                                 "application/json");
            return;
        }
        answer(service, port, response);
    };
    server.Post("/gql/alpha", handler);
    server.Get("/gql/alpha", handler);

    std::atomic<bool> listened{false};
    std::thread stopper([&] {
        int caught = 0;
        sigwait(&stop_signals, &caught);
        // Comes before server.stop() so that delayed, stalled and endless answers give up;
        // otherwise their workers would keep the listen loop from finishing.
        service.stop();
        // httplib's stop() does nothing until the listen loop has started, and
        // a signal can come before that: keep asking until the loop is over.
        while (!listened) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // Printed once the port is bound, so the number is the real one. std::endl flushes it, which
    // matters when standard output is a pipe and the next call blocks.
    std::cout << "listening on https://" << options->host << ':' << port << "/gql/alpha"
              << std::endl;
    server.listen_after_bind();
    // Releases the stopper from its loop; it must be set before the join below, which would
    // otherwise wait forever.
    listened = true;

    // The server also ends when listening fails; wake the stopper then.
    // The stopper waits for SIGTERM in sigwait(): this wakes it, it does not kill it.
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread)
    if (!service.stopping) pthread_kill(stopper.native_handle(), SIGTERM);
    // The stopper uses the server, the service and other locals by reference, so it has to end
    // before they go. Destroying a thread that is still joinable would also terminate the program.
    stopper.join();
    return 0;
}
