#pragma once

#include <netinet/in.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace smashrequest_test {

// A throwaway authority and a server certificate for localhost, 127.0.0.1
// and 127.0.0.2, made by the fake-service script in a fresh folder.
struct Certificates {
    Certificates();
    testsupport::TempDir dir;
    std::string ca() const { return dir.file("ca.pem"); }
    std::string cert() const { return dir.file("server.pem"); }
    std::string key() const { return dir.file("server.key"); }
    // The server certificate for the same key, expired a day ago.
    std::string expired() const { return dir.file("expired.pem"); }
};

// What fake-service logged: one entry per connection or request.
struct LogEntry {
    enum class Kind { connection, request } kind;
    std::string bytes;  // a request exactly as it arrived
};

// fake-service running with a script, ended by its pid when this goes.
class FakeService {
public:
    // `cert`, when given, is served instead of the good server certificate.
    FakeService(const Certificates& certificates, const std::string& script,
                const std::string& address = "127.0.0.1", const std::string& cert = {});
    ~FakeService();

    int port() const { return port_; }
    // host:port for FetchSettings::api_host; the address listened on by
    // default, or another name for it.
    std::string host(const std::string& name = {}) const;
    std::vector<LogEntry> log() const;
    std::vector<std::string> requests() const;
    // Ends the service and waits (bounded) for it to go; a service that
    // does not end cleanly fails the test.
    void stop();

private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::Process> process_;
    std::string address_;
    int port_ = 0;
    bool stopped_ = false;
};

// tinyproxy on a free loopback port with its own configuration.
class Tinyproxy {
public:
    Tinyproxy();
    ~Tinyproxy();

    std::string url() const;
    // The CONNECT request lines it has logged so far.
    std::vector<std::string> connects() const;

private:
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::Process> process_;
    int port_ = 0;
};

// The request's header lines, the request line first, without CRLF.
// The whole file at `path`; empty when it cannot be read.
std::string read_all(const std::string& path);

// The address of `port` on the IPv4 loopback.
sockaddr_in loopback(int port);

// A loopback port that was free a moment ago.
int free_port();

// Whether something on the loopback accepts connections on `port`.
bool accepts(int port);

std::vector<std::string> head_lines(const std::string& request);
// The bytes after the blank line.
std::string body_of(const std::string& request);

// Sets environment variables for one scope, then clears them again (the
// suites start with every proxy variable cleared).
class Environment {
public:
    explicit Environment(std::vector<std::pair<std::string, std::string>> vars)
        : vars_(std::move(vars)) {
        for (const auto& [name, value] : vars_) setenv(name.c_str(), value.c_str(), 1);
    }
    ~Environment() {
        for (const auto& [name, value] : vars_) unsetenv(name.c_str());
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> vars_;
};

}  // namespace smashrequest_test
