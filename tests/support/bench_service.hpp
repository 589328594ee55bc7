#pragma once

// What the benchmarks that run the board share: their common options, the
// certificates of a throwaway CA, and fake-service as a process on a port
// of its own. Failures throw std::runtime_error.

#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// The programs a benchmark runs and how long it measures each case.
struct BoardBench {
    std::string board;               // the board to measure; --board names another build
    std::string service;             // fake-service
    std::string certs_script;        // make-certs.sh
    std::chrono::milliseconds span;  // --seconds
};

// Reads "--name value" pairs: --board and --seconds into `bench`, the rest
// through `other`, which returns false for an option it does not know.
inline void read_options(
    int argc, char** argv, BoardBench& bench,
    const std::function<bool(const std::string&, const std::string&)>& other = {}) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--board") bench.board = value;
        else if (name == "--seconds")
            bench.span = std::chrono::milliseconds(std::stoi(value) * 1000);
        else if (!other || !other(name, value)) throw std::runtime_error("unknown option " + name);
    }
}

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
