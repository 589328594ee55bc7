#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Checks `done` every `pace` until it holds or `limit` has passed, and
// once more at the end; returns whether it held. The pace is from the
// start of one check to the next, so a slow check does not stretch the
// limit and a fast one does not end the wait early.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds pace = std::chrono::milliseconds(50)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + limit;
    for (Clock::time_point next = Clock::now(); Clock::now() < until; next += pace) {
        if (done()) return true;
        std::this_thread::sleep_until(std::min(next + pace, until));
    }
    return done();
}

}  // namespace testsupport
