#pragma once

#include "smashrequest/queue.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The last good list of a board in keep mode, kept on disk so that a board
// started again during an outage shows it at once, with its true age.
struct KeptList {
    std::string tournament;
    std::optional<std::vector<std::string>> streams;
    // When the answer came, by the wall clock: the age must survive a restart.
    std::chrono::system_clock::time_point answered;
    // The service's list, before `streams` chose from it.
    std::vector<smashrequest::VuvadQueue> answer;
};

// The kept list's file: kept-list.json in $STATE_DIRECTORY (the first of its
// folders), else in $XDG_STATE_HOME/departure-board, else in
// ~/.local/state/departure-board. Nothing when none of these is set.
std::optional<std::string> kept_list_path();

// Writes `list` to `path`, making its folder when needed: to a temporary
// file beside it, flushed to disk and renamed over the old one, so that a
// power cut leaves the old list or the new one, never a part. Gives what
// failed, with the system's words, or nothing.
std::optional<std::string> write_kept_list(const std::string& path, const KeptList& list);

// No file at the path: nothing was kept.
struct NothingKept {};

// The list in the file at `path`, or nothing kept, or why the file cannot
// be used (damaged, or not a kept list), in words of the board's own.
std::variant<KeptList, NothingKept, std::string> read_kept_list(const std::string& path);
