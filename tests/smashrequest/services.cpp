/*
 * Starts the programs that the request tests talk to and reads back what they recorded. A shell
 * script makes the certificates, whose paths are then handed to a scripted service, and a proxy
 * can run beside them. The constructors return once their program has finished or is ready, and
 * throw if that takes too long. The service and the proxy write log files into their own temporary
 * folders; log() and connects() parse these on each call, and head_lines() and body_of() split one
 * logged request.
 */
#include "services.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace smashrequest_test {
namespace {

using namespace std::chrono_literals;

// Asks a process to end and waits a bounded time; the Process destructor
// kills it by its pid if it is still there.
void end(testsupport::Process& process) {
    process.terminate();
    // The outcome is ignored, so an unclean end does not fail the test here, unlike in
    // FakeService::stop().
    process.wait(5s);
}

}  // namespace

std::string read_all(const std::string& path) {
    // Binary mode keeps the bytes as they are, which log() relies on because it steps through the
    // text by byte counts.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int free_port() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose. After the bind, getsockname() writes the chosen port into the
    // same struct, in network byte order.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(sock);
    return ntohs(address.sin_port);
}

// The probe is a real connection that sends nothing and closes at once. If no socket can be made,
// connect() fails on the descriptor -1 and the answer is false.
bool accepts(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool ok =
        ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return ok;
}

Certificates::Certificates() {
    testsupport::Process script("/bin/sh", dir.path(), {}, {MAKE_CERTS_SCRIPT, dir.path()});
    // No outcome means the 20 seconds ran out. A script that did not exit normally or gave a
    // non-zero status throws too, with its error output in the message.
    const auto outcome = script.wait(20s);
    if (!outcome || !outcome->exited || outcome->status != 0)
        throw std::runtime_error("make-certs.sh failed: " + (outcome ? outcome->err : "timed out"));
}

FakeService::FakeService(const Certificates& certificates, const std::string& script,
                         const std::string& address, const std::string& cert)
    : address_(address) {
    // The script has to be on disk before the process starts, since its path is passed on the
    // command line.
    dir_.write("script.json", script);
    process_ = std::make_unique<testsupport::Process>(
        FAKE_SERVICE_EXE, dir_.path(), testsupport::EnvList{},
        std::vector<std::string>{"--cert", cert.empty() ? certificates.cert() : cert, "--key",
                                 certificates.key(), "--script", dir_.file("script.json"), "--log",
                                 dir_.file("log"), "--host", address});
    // This output is the sign that the service is ready. Waiting for the line end as well means
    // the port in front of it has been printed in full.
    if (!process_->wait_for_output("/gql/alpha\n", 10s))
        throw std::runtime_error("fake-service did not start: " + process_->err());
    const std::string& out = process_->out();
    const auto colon = out.rfind(':');
    port_ = std::stoi(out.substr(colon + 1));
}

FakeService::~FakeService() { stop(); }

// Can be called by a test and again by the destructor; stopped_ makes the second call do nothing.
// Problems are reported with ADD_FAILURE rather than thrown, because an exception must not leave a
// destructor. Any error output counts as a bad end, even with status 0.
void FakeService::stop() {
    if (!process_ || stopped_) return;
    stopped_ = true;
    process_->terminate();
    const auto outcome = process_->wait(5s);
    if (!outcome) {
        ADD_FAILURE() << "fake-service did not end on SIGTERM";
    } else if (!outcome->exited || outcome->status != 0 || !outcome->err.empty()) {
        ADD_FAILURE() << "fake-service ended badly (" << outcome->status << "): " << outcome->err;
    }
}

std::string FakeService::host(const std::string& name) const {
    return (name.empty() ? address_ : name) + ":" + std::to_string(port_);
}

// An entry is a line "connection N", or a line "request N SIZE" followed by SIZE raw bytes and one
// closing byte. The size is needed because a request contains line breaks itself. For "request 1
// 5\nhello\n" the bytes start at 12, the check compares 12 + 5 + 1 with the length 18, and the
// next entry would start at 18. An incomplete entry throws.
std::vector<LogEntry> FakeService::log() const {
    const std::string text = read_all(dir_.file("log"));
    std::vector<LogEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end_of_line = text.find('\n', at);
        if (end_of_line == std::string::npos) throw std::runtime_error("truncated log line");
        std::istringstream line(text.substr(at, end_of_line - at));
        at = end_of_line + 1;
        std::string kind;
        std::size_t number = 0;
        line >> kind >> number;
        if (kind == "connection") {
            entries.push_back({LogEntry::Kind::connection, {}});
        } else if (kind == "request") {
            std::size_t size = 0;
            line >> size;
            if (at + size + 1 > text.size()) throw std::runtime_error("truncated log entry");
            entries.push_back({LogEntry::Kind::request, text.substr(at, size)});
            at += size + 1;
        } else {
            throw std::runtime_error("unknown log line: " + kind);
        }
    }
    return entries;
}

std::vector<std::string> FakeService::requests() const {
    std::vector<std::string> list;
    for (const auto& entry : log())
        if (entry.kind == LogEntry::Kind::request) list.push_back(entry.bytes);
    return list;
}

// The port is picked first because the configuration has to name it. The log file set here is the
// one connects() reads.
Tinyproxy::Tinyproxy() : port_(free_port()) {
    const std::string config = "Port " + std::to_string(port_) +
                               "\n"
                               "Listen 127.0.0.1\n"
                               "Allow 127.0.0.1\n"
                               "Timeout 30\n"
                               "MaxClients 10\n"
                               "LogLevel Connect\n"
                               "LogFile \"" +
                               dir_.file("tinyproxy.log") + "\"\n";
    dir_.write("tinyproxy.conf", config);
    // With -d tinyproxy stays in the foreground, so the process held here is the server itself and
    // can be ended through it.
    process_ = std::make_unique<testsupport::Process>(
        TINYPROXY_EXE, dir_.path(), testsupport::EnvList{},
        std::vector<std::string>{"-d", "-c", dir_.file("tinyproxy.conf")});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms for about 10 seconds, on a clock that does not jump when the system time
    // is changed.
    while (!accepts(port_)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("tinyproxy (" TINYPROXY_EXE ") did not start: " +
                                     process_->err());
        std::this_thread::sleep_for(20ms);
    }
}

Tinyproxy::~Tinyproxy() { end(*process_); }

std::string Tinyproxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Keeps the text after "): ", so a log line ending in "(file descriptor 5): CONNECT localhost:80
// HTTP/1.1" gives "CONNECT localhost:80 HTTP/1.1".
std::vector<std::string> Tinyproxy::connects() const {
    std::istringstream text(read_all(dir_.file("tinyproxy.log")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        if (const auto at = line.find("): CONNECT "); at != std::string::npos)
            lines.push_back(line.substr(at + 3));
    return lines;
}

std::vector<std::string> head_lines(const std::string& request) {
    const std::string head = request.substr(0, request.find("\r\n\r\n"));
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (auto end = head.find("\r\n"); end != std::string::npos; end = head.find("\r\n", at)) {
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    // The cut at the blank line also removes the last header's CRLF, so the loop never sees that
    // line and it is added here. Without a blank line the whole request counts as the head.
    lines.push_back(head.substr(at));
    return lines;
}

std::string body_of(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

}  // namespace smashrequest_test
