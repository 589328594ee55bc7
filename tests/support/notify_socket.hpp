#pragma once

#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

// A Unix datagram socket in a folder of the test's own, as the service
// manager's NOTIFY_SOCKET; every message is kept, in order, with when it
// came.
class NotifySocket {
public:
    NotifySocket() : path_(dir_.file("notify")) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "cannot bind " << path_ << ": " << std::strerror(errno);
        }
    }
    ~NotifySocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return path_; }

    struct Message {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };

    // Reads messages until one after the last found starts with `start`, and
    // gives it; empty when the limit passes first.
    std::string wait_for(const std::string& start, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (seen_ < messages_.size()) {
                const std::string& text = messages_[seen_++].text;
                if (text.starts_with(start)) return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            read_one(left);
        }
    }
    // Reads what comes for `span`.
    void read_for(std::chrono::milliseconds span) {
        const auto deadline = std::chrono::steady_clock::now() + span;
        for (auto now = std::chrono::steady_clock::now(); now < deadline;
             now = std::chrono::steady_clock::now())
            read_one(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
    }
    // Reads what has come so far and passes over it: wait_for then looks at
    // later messages only.
    void skip() {
        read_for(std::chrono::milliseconds(100));
        seen_ = messages_.size();
    }
    const std::vector<Message>& messages() const { return messages_; }
    std::vector<std::string> texts() const {
        std::vector<std::string> list;
        for (const auto& m : messages_) list.push_back(m.text);
        return list;
    }
    // All messages in one line, for a failure's report.
    std::string all() const {
        std::string text;
        for (const auto& m : messages_) text += m.text + " | ";
        return text;
    }

private:
    // Reads one message, waiting at most `limit` for it.
    void read_one(std::chrono::milliseconds limit) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(std::max<long>(0, limit.count()))) != 1) return;
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got > 0)
            messages_.push_back({std::string(buffer, static_cast<std::size_t>(got)),
                                 std::chrono::steady_clock::now()});
    }

    TempDir dir_;
    std::string path_;
    int fd_ = -1;
    std::vector<Message> messages_;
    std::size_t seen_ = 0;
};

}  // namespace testsupport
