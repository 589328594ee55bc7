#pragma once

// Tournament answers for fake-service scripts and for benchmarks: bodies as
// the API gives them, and the script entries that carry them.

#include <functional>
#include <initializer_list>
#include <string>

namespace testsupport {

// A stream of the queue with one match of `round` between `a` and `b`.
inline std::string stream_entry(const std::string& name, const std::string& a, const std::string& b,
                                const std::string& round = "R1") {
    return R"({"id":"s","stream":{"streamName":")" + name +
           R"("},"sets":[{"id":1,"fullRoundText":")" + round +
           R"(","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":")" + a +
           R"("}},{"entrant":{"id":2,"name":")" + b + R"("}}]}]})";
}

// The answer's body with `entries` as its stream queue.
inline std::string answer_body(std::initializer_list<std::string> entries) {
    std::string text = R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[)";
    for (const auto& entry : entries) {
        if (text.back() == '}') text += ',';
        text += entry;
    }
    return text + "]}}}";
}

// One stream, `stream`, with two matches of R1: Ada against Bo, then Cy
// against Di.
inline std::string two_matches_body(const std::string& stream = "Main Stage") {
    return R"({"data":{"tournament":{"id":7,"name":"T","streamQueue":[{"id":"s1","stream":{"streamName":")" +
           stream +
           R"("},"sets":[)"
           R"({"id":1,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":1,"name":"Ada"}},{"entrant":{"id":2,"name":"Bo"}}]},)"
           R"({"id":2,"fullRoundText":"R1","round":1,"state":1,"totalGames":3,"slots":[{"entrant":{"id":3,"name":"Cy"}},{"entrant":{"id":4,"name":"Di"}}]}]}]}}})";
}

// One answer of a fake-service script: `body` as its JSON string, then
// `extra` members (each led by a comma).
inline std::string scripted(const std::string& body, const std::string& extra = "") {
    std::string text = "{\"body\":\"";
    for (char c : body) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text + '"' + extra + '}';
}

// One answer of a fake-service script whose body is the file at `path`,
// then `extra` members.
inline std::string file_answer(const std::string& path, const std::string& extra = "") {
    return "{\"body_file\":\"" + path + '"' + extra + '}';
}

// An answer that never comes: the request stalls until the board gives up.
inline const std::string stalled_answer = R"({"body":"{}","stall":true})";

// A fake-service script of `answers` in turn.
inline std::string script_of(std::initializer_list<std::string> answers) {
    std::string text = "[";
    for (const auto& a : answers) {
        if (text.size() > 1) text += ',';
        text += a;
    }
    return text + ']';
}

// A script that answers two_matches_body(stream) to every request.
inline std::string two_matches_script(const std::string& stream = "Main Stage") {
    return script_of({scripted(two_matches_body(stream))});
}

// A 502 page as a script entry, without its closing brace: more members
// may follow.
inline const std::string bad_gateway_open =
    R"({"status":502,"content_type":"text/html","body":"<html>Bad gateway</html>")";

// The body of one stream, Main Stage, whose queue holds `sets` matches
// of the Winners Final; the entrants of match i are named name_of(2 i)
// and name_of(2 i + 1).
inline std::string large_answer(int sets, const std::function<std::string(int)>& name_of) {
    std::string body =
        R"({"data":{"tournament":{"id":7,"name":"Spring Open","streamQueue":[{"sets":[)";
    for (int i = 0; i < sets; ++i) {
        if (i > 0) body += ',';
        body += R"({"id":)" + std::to_string(i + 1) +
                R"(,"fullRoundText":"Winners Final","round":3,"state":2,"totalGames":5,"slots":[)"
                R"({"entrant":{"id":11,"name":")" +
                name_of(2 * i) + R"("}},{"entrant":{"id":12,"name":")" + name_of(2 * i + 1) +
                R"("}}]})";
    }
    body += R"(],"id":"s1","stream":{"streamName":"Main Stage"}}]}}})";
    return body;
}

// large_answer with "Ada i" against "Bo" in match i.
inline std::string large_answer(int sets) {
    return large_answer(sets,
                        [](int n) { return n % 2 == 0 ? "Ada " + std::to_string(n / 2) : "Bo"; });
}

}  // namespace testsupport
