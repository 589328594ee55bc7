// The streams a station's board shows, chosen from a reduced answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smashrequest/reduce.hpp"
#include "smashrequest/streams.hpp"

namespace {

using smashrequest::select_streams;
using smashrequest::VuvadQueue;

// A queue whose one match names where it came from, so that two queues
// with one title can be told apart.
VuvadQueue queue(const std::string& title, const std::string& mark) {
    // The mark is stored as the first entrant's name, which is where marks() reads it back.
    return {title, {{mark, "x", "", 1, "Round 1"}}};
}

// Turns each queue into "title/mark" so that both order and origin can be compared. at(0) throws
// for a queue without matches, so the rows build theirs with queue().
std::vector<std::string> marks(const std::vector<VuvadQueue>& queues) {
    std::vector<std::string> out;
    for (const auto& q : queues) out.push_back(q.stream_name + "/" + q.matches.at(0).entrant1);
    return out;
}

// The name becomes part of the gtest test name, so it must be unique and use only letters, digits
// and underscores.
struct Row {
    const char* name;
    std::vector<VuvadQueue> answer;
    std::vector<std::string> wanted;
    std::vector<std::string> shown;  // title/mark of each queue kept, in order
    std::string summary;
};

// The table is built on the first call and then kept, so it is ready whenever the instantiation
// below asks for it during static initialisation.
const std::vector<Row>& rows() {
    // The summary counts queues, not names: the single name "Main" matching two of three queues
    // gives "2 of 3". Matching respects case, so "main" finds nothing. Missing names are quoted
    // with control and direction characters escaped, while ordinary letters, Hebrew ones included,
    // stay readable. In the last row the lengths 11 and 13 are given because a plain literal would
    // end at the NUL.
    static const std::vector<Row> all = {
        {"order_of_the_config",
         {queue("Main", "a"), queue("Side", "b"), queue("Third", "c")},
         {"Third", "Main"},
         {"Third/c", "Main/a"},
         "Streams shown: 2 of 3"},
        {"unnamed_queue_by_its_shown_title",
         {queue("Main", "a"), queue(smashrequest::unnamed_stream, "b")},
         {smashrequest::unnamed_stream},
         {"Stream Queue Not Named/b"},
         "Streams shown: 1 of 2"},
        {"same_title_twice_in_service_order",
         {queue("Main", "a"), queue("Side", "b"), queue("Main", "c")},
         {"Main"},
         {"Main/a", "Main/c"},
         "Streams shown: 2 of 3"},
        {"names_not_in_the_answer",
         {queue("Main", "a"), queue("Side", "b"), queue("Third", "c")},
         {"Main", "Side Stage", "Back \"Room\"\n", "\u202eegatS\u2069 \u05e9\u05dc"},
         {"Main/a"},
         "Streams shown: 1 of 3 (not in the answer: \"Side Stage\", \"Back \\\"Room\\\"\\x0A\", "
         "\"\\u202EegatS\\u2069 \u05e9\u05dc\")"},
        {"c1_control_in_a_name",
         {queue("Main", "a")},
         {"Side\xc2\x9b"
          "2J"},
         {},
         "Streams shown: 0 of 1 (not in the answer: \"Side\\u009B2J\")"},
        {"many_names_not_in_the_answer",
         {queue("Main", "a")},
         [] {
             // None of the names S0 to S99999 matches. The summary spells out the first 20, up to
             // S19, and counts the other 100000 - 20 = 99980.
             std::vector<std::string> names;
             for (int i = 0; i < 100000; ++i)
                 names.push_back(std::string("S").append(std::to_string(i)));
             return names;
         }(),
         {},
         "Streams shown: 0 of 1 (not in the answer: \"S0\", \"S1\", \"S2\", \"S3\", \"S4\", "
         "\"S5\", \"S6\", "
         "\"S7\", \"S8\", \"S9\", \"S10\", \"S11\", \"S12\", \"S13\", \"S14\", \"S15\", \"S16\", "
         "\"S17\", \"S18\", \"S19\" and 99980 more)"},
        {"nothing_left",
         {queue("Main", "a")},
         {"main"},
         {},
         "Streams shown: 0 of 1 (not in the answer: \"main\")"},
        {"empty_answer", {}, {"Main"}, {}, "Streams shown: 0 of 0 (not in the answer: \"Main\")"},
        // The board draws a title up to its first NUL.
        {"title_as_drawn",
         {queue(std::string("Main\0hidden", 11), "a")},
         {"Main"},
         {std::string("Main\0hidden/a", 13)},
         "Streams shown: 1 of 1"},
    };
    return all;
}

class SelectStreams : public ::testing::TestWithParam<Row> {};

// Checks the kept queues and the summary separately, so a failure in one still shows the result of
// the other.
TEST_P(SelectStreams, KeepsTheNamedQueuesInTheConfigOrder) {
    const Row& row = GetParam();
    const auto selection = select_streams(row.answer, row.wanted);
    EXPECT_EQ(marks(selection.queues), row.shown);
    EXPECT_EQ(selection.summary, row.summary);
}

// The generator replaces gtest's numeric suffixes with the row names, so a single row can be
// picked by a filter.
INSTANTIATE_TEST_SUITE_P(Rows, SelectStreams, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
