/*
 * Fetches the board's list again and again on SDL's timer and hands it to the main loop through
 * SharedQueue. A timer call goes through on_timer, next_delay and run_once; a good answer then
 * passes chosen_streams into store_queues, and in keep mode a failure passes keep_after into
 * mark_stale. Both ends wake the main loop. Fetching and writing to disk happen outside the shared
 * lock, so a slow service does not hold up a frame. RefreshHistory carries the outage and the
 * times across reloads and has no lock, so two threads must not use it at once.
 */
#include "main/refresh.hpp"

#include "main/fatal.hpp"
#include "main/kept_list.hpp"
#include "main/service/notify.hpp"
#include "main/wake.hpp"
#include "smashrequest/streams.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <variant>

// Unset gives 10000 and 3 gives 3000. 0 stays 0, which next_delay takes as no further try after a
// good refresh.
std::uint32_t interval_ms(const std::optional<std::uint32_t>& update) {
    return update.value_or(10) * 1000u;
}

// A writer lowers the counter only once it holds the mutex, so after the loop sees zero the lock
// below still waits for that writer to finish. A writer that arrives after the check competes for
// the mutex as usual.
std::unique_lock<std::mutex> lock_for_frame(SharedQueue& shared) {
    while (shared.writers_waiting.load() > 0) std::this_thread::yield();
    return std::unique_lock(shared.mutex);
}

namespace {

// Wakes the main loop as it goes, after the lock declared below it is released.
struct WakeOnReturn {
    WakeOnReturn() = default;
    WakeOnReturn(const WakeOnReturn&) = delete;
    WakeOnReturn& operator=(const WakeOnReturn&) = delete;
    // Being a destructor, this also covers store_queues' early return, where the list is the same
    // but the stale mark may have changed.
    ~WakeOnReturn() { wake_main_loop(); }
};

// Order counts, for queues and for matches. The four-iterator std::equal also compares lengths, so
// a shorter list is not taken for equal. A field added to Match or VuvadQueue must be compared
// here too, or a change in it alone would not reach the board.
bool same_list(const std::vector<smashrequest::VuvadQueue>& a,
               const std::vector<smashrequest::VuvadQueue>& b) {
    const auto same_match = [](const smashrequest::Match& x, const smashrequest::Match& y) {
        return x.entrant1 == y.entrant1 && x.entrant2 == y.entrant2 && x.label == y.label &&
               x.round_number == y.round_number && x.round_text == y.round_text;
    };
    const auto same_queue = [&](const smashrequest::VuvadQueue& x,
                                const smashrequest::VuvadQueue& y) {
        return x.stream_name == y.stream_name &&
               std::equal(x.matches.begin(), x.matches.end(), y.matches.begin(), y.matches.end(),
                          same_match);
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_queue);
}

}  // namespace

void store_queues(SharedQueue& shared, QueueList fresh, std::optional<Staleness> stale) {
    const WakeOnReturn wake;
    // Built before the counter goes up: the allocation stays outside the lock, and if it throws,
    // no raised counter is left behind to keep lock_for_frame spinning.
    QueueListPtr list = std::make_shared<const QueueList>(std::move(fresh));
    ++shared.writers_waiting;
    const std::lock_guard lock(shared.mutex);
    --shared.writers_waiting;
    // Set before the comparison, so that an unchanged list still clears or renews the mark.
    shared.stale = std::move(stale);
    if (shared.queues && same_list(*shared.queues, *list)) return;
    // The list that goes is freed after the lock, by `list`.
    shared.queues.swap(list);
}

void mark_stale(SharedQueue& shared, Staleness stale) {
    const WakeOnReturn wake;
    ++shared.writers_waiting;
    const std::lock_guard lock(shared.mutex);
    --shared.writers_waiting;
    shared.stale = std::move(stale);
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// SDL's timer takes 2^31 ms or more as already due.
constexpr milliseconds longest_timer_delay{2'147'483'647};

// The lower bound matters because 0 returned to SDL stops the timer. A span of 0.4 ms is cut to 0
// and raised to 1, as is a negative one.
std::uint32_t timer_delay(Clock::duration span) {
    const auto ms = std::chrono::duration_cast<milliseconds>(span);
    return static_cast<std::uint32_t>(std::clamp(ms, milliseconds(1), longest_timer_delay).count());
}

}  // namespace

// With a wait of 10 s, a try of 3 s gives 10 s, and a try of 12 s gives 22 s, which leaves 10 s
// after its end. A try of exactly 10 s counts as too long and gives 20 s.
std::uint32_t delay_after(Clock::time_point started, Clock::time_point ended, milliseconds wait) {
    const Clock::duration took = ended - started;
    return timer_delay(took < wait ? Clock::duration(wait) : took + wait);
}

Refresh::Refresh(const Config& config, std::shared_ptr<SharedQueue> shared, std::uint32_t interval,
                 RefreshHistory& history)
    : config_(config), shared_(std::move(shared)), interval_(interval), history_(history) {
    settings_.api_host = config_.api_host;
    settings_.ca_file = config_.ca_file;
    // The settings point into this object, so it must stay where it is; that is why copying is
    // deleted.
    settings_.abort = &abort_;
    settings_.body_buffer = &body_buffer_;
}

std::optional<smashrequest::FetchFailure> Refresh::run_once() {
    progress_line("Vuvad!");
    std::optional<std::chrono::seconds> age;
    auto result = smashrequest::get_matches(config_.tournament, config_.vuvad_key, settings_, &age);
    if (auto* failure = std::get_if<smashrequest::FetchFailure>(&result)) {
        // libcurl's texts may quote the host or the certificate file.
        failure->message =
            without_config_values("Could not refresh the board: " + failure->message, config_);
        return *failure;
    }
    const auto now = Clock::now();
    // An answer without an age counts as made now.
    const auto answered = now - age.value_or(std::chrono::seconds(0));
    auto& answer = std::get<std::vector<smashrequest::VuvadQueue>>(result);
    // Copied because the next step consumes `answer`, while the kept list needs all of it, not
    // just the chosen streams.
    history_.answer = answer;
    QueueList queues = chosen_streams(config_, std::move(answer), history_);
    // A cache that gives an answer much older than a fresh one is serving
    // what it kept while the service fails: the wall says how old it is.
    std::optional<Staleness> stale;
    // With `update` = 10 the limit is 12 s: an age of 12 s still passes as fresh, 13 s is stale.
    if (age && *age > usual_wait() + cache_age_slack) stale = Staleness{answered, cache_reason};
    // Must come before the store, which moves `queues` away.
    service::status(stale ? stale_text(*stale, now) : service::showing_text(queues));
    store_queues(*shared_, std::move(queues), stale);
    // Sets history_.answered, from which keep_on_disk works out the time it writes, so the two
    // must stay in this order.
    note_success(now, answered);
    keep_on_disk(config_, history_);
    return std::nullopt;
}

std::vector<smashrequest::VuvadQueue> chosen_streams(const Config& config,
                                                     std::vector<smashrequest::VuvadQueue> answer,
                                                     RefreshHistory& history) {
    if (!config.streams) return answer;
    auto selection = smashrequest::select_streams(std::move(answer), *config.streams);
    // Only when it changes, so that a crew sees what a refresh changed.
    if (selection.summary != history.streams_line) {
        // The history holds the text before config values are taken out, since the next summary is
        // compared in that form.
        history.streams_line = std::move(selection.summary);
        progress_line(without_config_values(history.streams_line, config));
    }
    // A member of a local is not moved by a plain return, so without std::move the queues would be
    // copied.
    return std::move(selection.queues);
}

void keep_on_disk(const Config& config, RefreshHistory& history) {
    if (config.on_refresh_failure != OnRefreshFailure::keep || !history.answer) return;
    // The wall clock's time of the answer, for the next start to count from.
    const auto answered = std::chrono::system_clock::now() -
                          std::chrono::duration_cast<std::chrono::system_clock::duration>(
                              Clock::now() - history.answered);
    const std::optional<std::string> path = kept_list_path();
    std::optional<std::string> problem =
        path ? write_kept_list(
                   *path, KeptList{config.tournament, config.streams, answered, *history.answer})
             : std::optional<std::string>(
                   "no folder for it: neither STATE_DIRECTORY, XDG_STATE_HOME nor HOME is set");
    if (!problem) {
        // A good write arms the message again, so each new run of failures gets one line.
        history.keep_write_failed = false;
        return;
    }
    if (history.keep_write_failed) return;
    history.keep_write_failed = true;
    error_line("Could not keep the list for the next start: " + *problem);
}

// Writes without asking for room, but still records the time, so these lines use up the room that
// write_news looks for.
void Refresh::write_line(Clock::time_point now, const std::string& line, Priority priority) {
    error_line(line, priority);
    if (history_.outage) history_.outage->last_written = now;
    auto& recent = history_.recent_lines;
    recent.push_back(now);
    if (recent.size() > static_cast<std::size_t>(news_lines_per_minute))
        recent.erase(recent.begin());
}

// With lines written at 0, 20 and 40 s, one at 50 s is refused and one at 60 s goes out, as the
// oldest is then a minute old. front() is read only when the list is full, so it is not empty. The
// result tells keep_after whether the failure may count as written.
bool Refresh::write_news(Clock::time_point now, const std::string& line) {
    const auto& recent = history_.recent_lines;
    const bool room = recent.size() < static_cast<std::size_t>(news_lines_per_minute) ||
                      now - recent.front() >= repeat_message_every;
    if (room) write_line(now, line);
    return room;
}

// The lines below say "a minute".
static_assert(healthy_for == std::chrono::seconds(60) &&
              repeat_message_every == std::chrono::seconds(60));

namespace {

std::string tries_text(unsigned long tries) {
    return std::to_string(tries) + (tries == 1 ? " try" : " tries");
}

std::string flaps_text(unsigned long flaps) {
    return std::to_string(flaps) + (flaps == 1 ? " good refresh" : " good refreshes");
}

}  // namespace

void Refresh::note_success(Clock::time_point now, Clock::time_point answered) {
    history_.answered = answered;
    if (!history_.outage) return;
    Outage& outage = *history_.outage;
    // Later good refreshes keep the first one's time, so the healthy minute runs from there.
    if (!outage.good_since) outage.good_since = now;
    const auto back_after = *outage.good_since - outage.since;
    if (outage.flaps == 0 && !outage.back_written) {
        // The end of a plain outage is news at once; a flap may still follow.
        write_line(now,
                   "Refreshed again after " + duration_text(back_after) + " (" +
                       tries_text(outage.tries_failed) + " failed)",
                   Priority::info);
        outage.back_written = true;
    }
    // With good_since at 100 s and a refresh every 10 s, the outage closes at the one at 160 s.
    // Until then a failure counts as a flap of the same outage.
    if (now - *outage.good_since < healthy_for) return;
    if (outage.flaps > 0)
        write_line(now,
                   "Refreshed again after " + duration_text(back_after) + " (" +
                       tries_text(outage.tries_failed) + " failed, and " +
                       flaps_text(outage.flaps) + " in between did not last a minute)",
                   Priority::info);
    history_.outage.reset();
}

milliseconds Refresh::usual_wait() const {
    return interval_ > 0 ? milliseconds(interval_) : retry_without_update;
}

// The usual wait is the floor: with 10 s, a Retry-After of 3 s still gives 10 s. The cap applies
// to the service's figure alone, so a longer `update` is not cut.
milliseconds Refresh::wait_after(const smashrequest::FetchFailure& failure) const {
    const milliseconds usual = usual_wait();
    if (!failure.retry_after) return usual;
    return std::max<milliseconds>(
        usual, std::min<std::chrono::seconds>(*failure.retry_after, longest_retry_after));
}

namespace {

// What makes two failures the same for the journal: their reason, and
// their message with every number masked, so that libcurl's "after 0 ms"
// and "after 1 ms" do not count as news. A new status is in the reason.
std::string sameness_of(const smashrequest::FetchFailure& failure) {
    std::string key = failure.reason + '\n';
    for (const char c : failure.message) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit) key += c;
        else if (key.back() != '#') key += '#';
    }
    return key;
}

}  // namespace

bool Refresh::keep_after(const smashrequest::FetchFailure& failure) {
    if (config_.on_refresh_failure != OnRefreshFailure::keep) return false;
    const auto now = Clock::now();
    // Good long enough (a try only every minute or more): a new outage.
    std::optional<Outage>& current = history_.outage;
    // With `update` = 300, no refresh falls in between to let note_success close the outage, so a
    // failure 300 s after a good one closes it here.
    if (current && current->good_since && now - *current->good_since >= healthy_for)
        current.reset();
    if (!current) current = Outage{history_.answered, 0, 0, {}, {}, std::nullopt, false};
    Outage& outage = *current;
    ++outage.tries_failed;
    // Read before the next two steps change both values it depends on.
    const bool first_flap = outage.good_since && outage.flaps == 0;
    if (outage.good_since) ++outage.flaps;
    outage.good_since.reset();
    std::string sameness = sameness_of(failure);
    const bool known = std::find(outage.kinds_written.begin(), outage.kinds_written.end(),
                                 sameness) != outage.kinds_written.end();
    bool written = false;
    if (first_flap) {
        written =
            write_news(now,
                       "Failing again within a minute of refreshing; the next line comes when the "
                       "service has answered for a minute, or in a minute: " +
                           failure.message);
    } else if (!known) {
        written = write_news(now, failure.message);
    } else if (now - outage.last_written >= repeat_message_every) {
        const std::string head =
            outage.flaps == 0
                ? "Still not refreshed after " + duration_text(now - outage.since) + " and " +
                      std::to_string(outage.tries_failed) + " tries: "
                : "Still failing now and then after " + duration_text(now - outage.since) + " (" +
                      tries_text(outage.tries_failed) + " failed, and " + flaps_text(outage.flaps) +
                      " in between did not last): ";
        write_line(now, head + failure.message);
    }
    // A line refused for lack of room is not recorded, so the same failure is tried as news again
    // next time. Past 16 kinds, further ones stay unknown and are held back only by write_news.
    if (written && !known && outage.kinds_written.size() < 16)
        outage.kinds_written.push_back(std::move(sameness));
    const Staleness stale{history_.answered, failure.reason};
    mark_stale(*shared_, stale);
    service::status(stale_text(stale, now));
    // On the timer, on_timer replaces this with its own figure; it stands when keep_after is
    // called directly.
    history_.next_request = now + wait_after(failure);
    return true;
}

std::uint32_t Refresh::first_delay() const {
    if (!history_.next_request) return 1;
    // Rounded up, so the timer is not set short of the allowed time: 2.3 ms becomes 3. The
    // history's initial value lies in the past and gives 1 ms.
    return timer_delay(std::chrono::ceil<milliseconds>(*history_.next_request - Clock::now()));
}

std::uint32_t Refresh::on_timer() {
    const auto started = Clock::now();
    const std::uint32_t delay = next_delay(started);
    // A reload that starts another refresh finds when it may ask next; a
    // try cut short is due at once.
    if (delay != 0) history_.next_request = started + milliseconds(delay);
    else if (abort_) history_.next_request = started;
    else history_.next_request.reset();
    return delay;
}

std::uint32_t Refresh::next_delay(Clock::time_point started) {
    auto failure = run_once();
    const auto ended = Clock::now();
    if (!failure) return interval_ == 0 ? 0 : delay_after(started, ended, milliseconds(interval_));
    // An abort is no failure of the service: nothing is written and the board is not marked stale.
    if (failure->kind == smashrequest::FetchFailure::Kind::aborted) return 0;
    if (!keep_after(*failure)) {
        report_failure(failure->message);
        // Set before the wake, so that the main loop finds the flag when it looks.
        failed_ = true;
        wake_main_loop();
        return 0;
    }
    // Uses usual_wait, not interval_, so that `update` = 0 keeps trying while the service fails.
    // If a try took 2 s and wait_after gives 30 s, the delay becomes 32 s, as SDL counts from the
    // start.
    std::uint32_t delay = delay_after(started, ended, usual_wait());
    // The service's own wait counts from its answer.
    if (failure->retry_after)
        delay = std::max(delay, timer_delay(ended - started + wait_after(*failure)));
    return delay;
}

namespace {

Uint32 refresh_trampoline(Uint32 /*interval*/, void* param) {
    // No exception may cross SDL's C timer thread.
    try {
        // SDL takes the returned value as the next interval and drops the timer at 0.
        return static_cast<Refresh*>(param)->on_timer();
    } catch (const std::exception& error) {
        fatal(std::string("Could not refresh the board: ") + error.what());
    } catch (...) {
        fatal("Could not refresh the board: an unknown exception");
    }
}

}  // namespace

RefreshTimer::RefreshTimer(Refresh& refresh)
    : refresh_(refresh), id_(SDL_AddTimer(refresh.first_delay(), refresh_trampoline, &refresh)) {
    if (id_ == 0) fatal_sdl("Could not start the refresh timer");
}

RefreshTimer::~RefreshTimer() {
    // Comes first so that a running fetch ends early. Nothing clears the flag again, so a Refresh
    // cannot serve a second timer.
    refresh_.abort();
    SDL_RemoveTimer(id_);
}
