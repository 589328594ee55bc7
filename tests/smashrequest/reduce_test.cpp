// The reduction of a decoded answer to stream queues, over answer bodies run
// through the real decoder.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "smashquery/response.hpp"
#include "smashrequest/reduce.hpp"

namespace {

// Joins pieces by appending. GCC 12 at -O3 warns falsely (-Wrestrict) about
// a literal added to a temporary string, so the builders use this instead.
std::string cat(std::initializer_list<std::string_view> pieces) {
    // The views may point into temporaries, such as the result of join(). Those live until the
    // whole calling expression ends, and the bytes are copied into text before that.
    std::string text;
    for (const auto piece : pieces) text += piece;
    return text;
}

// Small builders for answer bodies; every selected member is written, as
// the decoder requires.
std::string name_or_null(const char* name) { return name ? cat({"\"", name, "\""}) : "null"; }

// A null pointer gives an entrant object whose name is null, which is a different case from
// no_entrant below. Names go in unescaped, so a name with a quote or a backslash would break the
// JSON.
std::string entrant(const char* name) {
    return cat({R"({"entrant": {"id": 7, "name": )", name_or_null(name), "}}"});
}
// A slot whose entrant itself is null. The reduction passes over it quietly, while a present
// entrant with a null name is fatal.
const std::string no_entrant = R"({"entrant": null})";

// A comma goes in only once text holds something, so no items give an empty string and sets({})
// becomes "[]". The items are raw JSON, and an empty first item would get no comma after it.
std::string join(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += ',';
        text += item;
    }
    return text;
}

// round is pasted in as raw JSON, so a case can pass "-4" or "null", while round_text is quoted
// unless it is a null pointer. With the defaults, a match between A and B shows as "A vs B, LOL,
// 1, Winners Round 1".
std::string set(const std::vector<std::string>& slots, const char* round_text = "Winners Round 1",
                const char* round = "1") {
    return cat({R"({"id": 1, "fullRoundText": )", name_or_null(round_text), R"(, "round": )", round,
                R"(, "state": 1, "totalGames": 3, "slots": [)", join(slots), "]}"});
}

// The sets argument is raw JSON, so "null" can stand in for the list. The stream is an object here
// even when its name is null; the case with a null stream writes its queue by hand.
std::string queue(const char* stream_name, const std::string& sets = "[]") {
    return cat({R"({"sets": )", sets, R"(, "id": "q", "stream": {"streamName": )",
                name_or_null(stream_name), "}}"});
}

std::string sets(const std::vector<std::string>& items) { return cat({"[", join(items), "]"}); }

// The argument is raw JSON rather than a list of items, which lets a case put null in place of the
// whole stream queue.
std::string answer(const std::string& stream_queue) {
    return cat({R"({"data": {"tournament": {"id": 5, "name": "Cup", "streamQueue": )", stream_queue,
                "}}}"});
}

// An item may be the plain text "null", which becomes a null entry in the list and still takes up
// an index.
std::string queues(const std::vector<std::string>& items) {
    return answer(cat({"[", join(items), "]"}));
}

// The result as one line, e.g. "Main[A vs B, LOL, 1, Winners Round 1]|Side[]".
std::string show(const std::vector<smashrequest::VuvadQueue>& result) {
    // Testing text for emptiness is enough to place the separator, because a queue adds at least
    // its brackets. Even two queues with empty names and no matches come out as "[]|[]".
    std::string text;
    for (const auto& q : result) {
        if (!text.empty()) text += "|";
        text += q.stream_name + "[";
        for (std::size_t i = 0; i < q.matches.size(); ++i) {
            const auto& m = q.matches[i];
            text += (i ? "; " : "") + m.entrant1 + " vs " + m.entrant2 + ", " + m.label + ", " +
                    std::to_string(m.round_number) + ", " + m.round_text;
        }
        text += "]";
    }
    return text;
}

// One string covers both outcomes. An empty expected text means a successful reduction to no
// queues, not a failure.
struct Case {
    const char* name;
    std::string body;
    std::string expected;  // show() of the result, or "fatal: " and the message
};

// Decodes the body, reduces it and compares one line of text. A body that does not decode fails an
// ASSERT, which returns from this function only, so the caller's loop still runs its other cases.
// The trace puts the case name into the failure message.
void check(const Case& c) {
    SCOPED_TRACE(c.name);
    const auto decoded = smashquery::decode_response(c.body);
    // The streamed message is evaluated only when the assertion fails, so std::get for the
    // DecodeError is not reached, and does not throw, when decoding worked.
    ASSERT_TRUE(std::holds_alternative<smashquery::MyQueryResponse>(decoded))
        << "fixture does not decode: " << std::get<smashquery::DecodeError>(decoded).message;
    const auto reduced =
        smashrequest::reduce_response(std::get<smashquery::MyQueryResponse>(decoded));
    if (const auto* error = std::get_if<smashrequest::ReduceError>(&reduced)) {
        EXPECT_EQ("fatal: " + error->message, c.expected);
    } else {
        EXPECT_EQ(show(std::get<std::vector<smashrequest::VuvadQueue>>(reduced)), c.expected);
    }
}

// Null queues and sets disappear, but what remains keeps its order: Zeta stays before Alpha. A
// null stream name becomes the placeholder title while an empty one stays empty, so the second
// queue of that case shows as a bare "[]".
TEST(Reduce, KeepsQueuesAndMatchesInTheServiceOrder) {
    const Case cases[] = {
        {"empty list", answer("[]"), ""},
        {"only null entries", answer("[null, null]"), ""},
        {"null entries dropped, order kept, nothing sorted",
         queues({queue("Zeta", sets({set({entrant("Y"), entrant("Z")}, "Losers Final", "-4"),
                                     set({entrant("A"), entrant("B")})})),
                 "null", queue("Alpha")}),
         "Zeta[Y vs Z, LOL, -4, Losers Final; A vs B, LOL, 1, Winners Round 1]|Alpha[]"},
        {"null and empty stream names", queues({queue(nullptr), queue("")}),
         "Stream Queue Not Named[]|[]"},
        {"null and empty set lists", queues({queue("Main", "null"), queue("Side", "[]")}),
         "Main[]|Side[]"},
        {"null sets dropped",
         queues({queue("Main", sets({"null", set({entrant("A"), entrant("B")}), "null"}))}),
         "Main[A vs B, LOL, 1, Winners Round 1]"},
        {"errors next to usable data are ignored",
         R"({"errors": [{"message": "partial"}], "data": {"tournament": {"id": 1, "name": null, "streamQueue": [)" +
             queue("Main") + "]}}}",
         "Main[]"},
    };
    for (const Case& c : cases) check(c);
}

// A set yields a match only when its first two kept slots name two
// entrants; otherwise nothing more of it is read, so its null round
// fields do not matter.
TEST(Reduce, TakesTheFirstTwoKeptSlots) {
    // Wraps one set in one queue, so the error paths of this test start with
    // streamQueue[0].sets[0].
    auto only = [](const std::string& s) { return queues({queue("Main", sets({s}))}); };
    // In the case with five slots, dropping the nulls leaves A, B and an entrant with a null name;
    // the first two make the match and the third is not looked at. The case after it shows that an
    // unusable first slot does not end the check: the null name in slots[1] is still fatal.
    const Case cases[] = {
        {"no slots", only(set({}, nullptr, "null")), "Main[]"},
        {"one slot with a null entrant", only(set({no_entrant}, nullptr, "null")), "Main[]"},
        {"one named slot", only(set({entrant("A")}, nullptr, "null")), "Main[]"},
        {"first entrant null, second named", only(set({no_entrant, entrant("B")}, nullptr, "null")),
         "Main[]"},
        {"empty name", only(set({entrant("A"), entrant("")}, nullptr, "null")), "Main[]"},
        {"null slots dropped, third ignored even without a name",
         only(set({"null", entrant("A"), "null", entrant("B"), entrant(nullptr)})),
         "Main[A vs B, LOL, 1, Winners Round 1]"},
        {"null name in the second slot after a null entrant",
         only(set({no_entrant, entrant(nullptr)})),
         "fatal: data.tournament.streamQueue[0].sets[0].slots[1].entrant.name is null"},
        {"null name in the first slot", only(set({entrant(nullptr), entrant("B")})),
         "fatal: data.tournament.streamQueue[0].sets[0].slots[0].entrant.name is null"},
    };
    for (const Case& c : cases) check(c);
}

// The messages give the place in the answer as it arrived, before null entries are dropped. In
// [null, Main, queue with a null stream] the failing queue is therefore streamQueue[2], although
// only one entry before it would be kept.
TEST(Reduce, FailsOnEveryFatalShape) {
    // A usable set placed ahead of a broken one, so that the expected index is sets[1] in one case
    // and the failure comes from a later queue in another. Neither case returns the good part.
    const std::string pair = set({entrant("A"), entrant("B")});
    const Case cases[] = {
        {"only errors", R"({"errors": [{"message": "no such tournament"}]})",
         "fatal: the answer holds no data"},
        {"data null next to errors", R"({"data": null, "errors": []})",
         "fatal: the answer holds no data"},
        {"tournament null", R"({"data": {"tournament": null}})", "fatal: data.tournament is null"},
        {"streamQueue null", answer("null"), "fatal: data.tournament.streamQueue is null"},
        {"stream null, counted with the null entries",
         answer("[null, " + queue("Main") + R"(, {"sets": [], "id": "q", "stream": null}])"),
         "fatal: data.tournament.streamQueue[2].stream is null"},
        {"slots null",
         queues({queue(
             "Main",
             sets(
                 {pair,
                  R"({"id": 1, "fullRoundText": "R", "round": 1, "state": 1, "totalGames": 3, "slots": null})"}))}),
         "fatal: data.tournament.streamQueue[0].sets[1].slots is null"},
        {"fullRoundText null",
         queues({queue("Main", sets({set({entrant("A"), entrant("B")}, nullptr)}))}),
         "fatal: data.tournament.streamQueue[0].sets[0].fullRoundText is null"},
        {"round null",
         queues({queue("Main", sets({set({entrant("A"), entrant("B")}, "R", "null")}))}),
         "fatal: data.tournament.streamQueue[0].sets[0].round is null"},
        {"a later queue fails the whole answer",
         queues({queue("Main", sets({pair})),
                 queue("Side", sets({set({entrant("A"), entrant("B")}, nullptr)}))}),
         "fatal: data.tournament.streamQueue[1].sets[0].fullRoundText is null"},
    };
    for (const Case& c : cases) check(c);
}

}  // namespace
