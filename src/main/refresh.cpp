#include "main/refresh.hpp"

#include "main/fatal.hpp"
#include "smashrequest/streams.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <variant>

std::uint32_t interval_ms(const std::optional<std::uint32_t>& update) {
    return update.value_or(10) * 1000u;
}

std::unique_lock<std::mutex> lock_for_frame(SharedQueue& shared) {
    while (shared.writers_waiting.load() > 0) std::this_thread::yield();
    return std::unique_lock(shared.mutex);
}

void store_queues(SharedQueue& shared, const std::vector<smashrequest::VuvadQueue>& fresh) {
    ++shared.writers_waiting;
    const std::lock_guard lock(shared.mutex);
    --shared.writers_waiting;
    try {
        shared.queues = fresh;
    } catch (const std::exception& error) {
        // A half-copied list must never reach a frame.
        fatal(std::string("Could not store the fresh stream queues: ") + error.what());
    }
}

Refresh::Refresh(const Config& config, std::shared_ptr<SharedQueue> shared, std::uint32_t interval)
    : config_(config), shared_(std::move(shared)), interval_(interval) {
    settings_.api_host = config_.api_host;
    settings_.ca_file = config_.ca_file;
    settings_.abort = &abort_;
}

std::optional<smashrequest::FetchFailure> Refresh::run_once() {
    progress_line("Vuvad!");
    auto result = smashrequest::get_matches(config_.tournament, config_.vuvad_key, settings_);
    if (auto* failure = std::get_if<smashrequest::FetchFailure>(&result)) {
        // libcurl's texts may quote the host or the certificate file.
        failure->message =
            without_config_values("Could not refresh the board: " + failure->message, config_);
        return *failure;
    }
    auto& queues = std::get<std::vector<smashrequest::VuvadQueue>>(result);
    if (config_.streams) {
        auto selection = smashrequest::select_streams(std::move(queues), *config_.streams);
        // Only when it changes, so that a crew sees what a refresh changed.
        if (selection.summary != streams_line_) {
            streams_line_ = std::move(selection.summary);
            progress_line(without_config_values(streams_line_, config_));
        }
        queues = std::move(selection.queues);
    }
    store_queues(*shared_, queues);
    return std::nullopt;
}

std::uint32_t Refresh::on_timer() {
    auto failure = run_once();
    if (!failure) return interval_;
    if (failure->kind == smashrequest::FetchFailure::Kind::failed) {
        report_failure(failure->message);
        failed_ = true;
    }
    return 0;
}

namespace {

Uint32 refresh_trampoline(Uint32 /*interval*/, void* param) {
    // No exception may cross SDL's C timer thread.
    try {
        return static_cast<Refresh*>(param)->on_timer();
    } catch (const std::exception& error) {
        fatal(std::string("Could not refresh the board: ") + error.what());
    } catch (...) {
        fatal("Could not refresh the board: an unknown exception");
    }
}

}  // namespace

RefreshTimer::RefreshTimer(Refresh& refresh)
    : refresh_(refresh), id_(SDL_AddTimer(1, refresh_trampoline, &refresh)) {
    if (id_ == 0) fatal_sdl("Could not start the refresh timer");
}

RefreshTimer::~RefreshTimer() {
    refresh_.abort();
    SDL_RemoveTimer(id_);
}
