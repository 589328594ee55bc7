#pragma once

// A board run as a process against fake-service over real TLS, for the
// process tests. Needs tests/smashrequest on the include path.

#include "services.hpp"
#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The config.toml of a board against `service`: the test board's keys with
// the API key `key`, the service's host and certificate authority, then
// `changes` over them.
inline std::string served_config(const smashrequest_test::FakeService& service,
                                 const smashrequest_test::Certificates& certificates,
                                 const std::string& key, const ConfigKeys& changes = {}) {
    ConfigKeys keys = {{"api_host", toml_string(service.host())},
                       {"ca_file", toml_string(certificates.ca())}};
    keys.insert(keys.end(), changes.begin(), changes.end());
    return config_text(keys, "", board_config_keys(key));
}

// A board against fake-service in a folder of its own: serve() starts the
// service with a script, start() writes config.toml and runs `program`.
class ServedBoard : public ::testing::Test {
protected:
    ServedBoard(std::string program, std::string key)
        : program_(std::move(program)), key_(std::move(key)) {}

    void serve(const std::string& script) {
        service_.reset();
        service_ = std::make_unique<smashrequest_test::FakeService>(certificates_, script);
    }
    std::string served_config(const ConfigKeys& changes = {}) const {
        return testsupport::served_config(*service_, certificates_, key_, changes);
    }
    void write_config(const ConfigKeys& changes = {}) {
        dir_.write("config.toml", served_config(changes));
    }
    std::unique_ptr<Process> start(const ConfigKeys& changes = {}, const EnvList& env = {},
                                   const std::vector<std::string>& args = {},
                                   StdoutMode out = StdoutMode::collected,
                                   StderrMode err = StderrMode::collected) {
        write_config(changes);
        return std::make_unique<Process>(program_, dir_.path(), env, args, out, err);
    }
    std::size_t requests() const { return service_->requests().size(); }

    std::string program_;
    std::string key_;
    smashrequest_test::Certificates certificates_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
    TempDir dir_;
};

}  // namespace testsupport
