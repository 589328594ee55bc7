#pragma once

// fake-service run as a process for the benchmarks that run the board: the
// certificates of a throwaway CA, and the service on a port of its own.
// Failures throw std::runtime_error.

#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

// The CA and the server's certificate that make-certs.sh (`script`) makes,
// in a folder of their own.
class BenchCertificates {
public:
    explicit BenchCertificates(const std::string& script) {
        Process maker("/bin/sh", dir_.path(), {}, {script, dir_.path()});
        const auto outcome = maker.wait(std::chrono::seconds(30));
        if (!outcome || outcome->status != 0) throw std::runtime_error("make-certs.sh failed");
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    TempDir dir_;
};

// fake-service (`program`) answering `script` (a script's text) over TLS
// on the loopback, until the object goes.
class BenchService {
public:
    BenchService(const std::string& program, const BenchCertificates& certificates,
                 const std::string& script)
        : ca_(certificates.file("ca.pem")) {
        dir_.write("script.json", script);
        process_.emplace(
            program, dir_.path(), EnvList{},
            std::vector<std::string>{"--cert", certificates.file("server.pem"), "--key",
                                     certificates.file("server.key"), "--script",
                                     dir_.file("script.json"), "--port", "0"});
        if (!process_->wait_for_output("/gql/alpha\n", std::chrono::seconds(10)))
            throw std::runtime_error("no fake-service: " + process_->err());
        const std::string& out = process_->out();
        port_ = std::stoi(out.substr(out.rfind(':') + 1));
    }
    ~BenchService() {
        process_->terminate();
        process_->wait(std::chrono::seconds(10));
    }
    BenchService(const BenchService&) = delete;
    BenchService& operator=(const BenchService&) = delete;

    // api_host and ca_file of a board against this service.
    ConfigKeys board_keys() const {
        return {{"api_host", toml_string("127.0.0.1:" + std::to_string(port_))},
                {"ca_file", toml_string(ca_)}};
    }

private:
    TempDir dir_;
    std::string ca_;
    std::optional<Process> process_;
    int port_ = 0;
};

}  // namespace testsupport
