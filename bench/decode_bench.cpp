// Decoding a realistic answer (8 streams of 25 sets) with decode_response,
// against RapidJSON's plain DOM parse of the same body. After the runs it
// prints the ratio of the two median times. Run it with repetitions and
// --benchmark_enable_random_interleaving=true on a shared machine.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <variant>

#include "smashquery/response.hpp"

namespace {

// The JSON is built by hand from counters, with nothing random, so every run and both benchmarks
// see the same bytes: 8 x 25 = 200 sets and 400 entrants.
std::string realistic_body() {
    static const char* const kRounds[] = {"Winners Round 1", "Winners Quarter-Final",
                                          "Losers Round 3",  "Winners Semi-Final",
                                          "Losers Final",    "Grand Final"};
    std::string body =
        R"({"data":{"tournament":{"id":612734,"name":"Harbour Clash 2024: Summer Open","streamQueue":[)";
    unsigned entrant = 100000;
    for (int stream = 0; stream < 8; ++stream) {
        body += stream == 0 ? "{" : ",{";
        body += R"("sets":[)";
        for (int set = 0; set < 25; ++set) {
            const int n = stream * 25 + set;
            body += set == 0 ? "{" : ",{";
            body += R"("id":)" + std::to_string(71234567 + n);
            body += R"(,"fullRoundText":")" + std::string(kRounds[n % 6]) + '"';
            // Even n gives rounds 1 to 7 and odd n gives -1 to -5, so both signs occur: n = 8
            // gives 2 and n = 9 gives -5.
            body += R"(,"round":)" + std::to_string(n % 2 == 0 ? n % 7 + 1 : -(n % 5) - 1);
            body += R"(,"state":)" + std::to_string(n % 3 + 1);
            body += R"(,"totalGames":)" + std::string(n % 4 == 0 ? "5" : "3");
            body += R"(,"slots":[)";
            for (int slot = 0; slot < 2; ++slot) {
                body += slot == 0 ? "" : ",";
                body += R"({"entrant":{"id":)" + std::to_string(entrant) + R"(,"name":"Team )" +
                        std::to_string(entrant % 97) + R"( | Player \u00c9lan )" +
                        std::to_string(entrant) + R"("}})";
                ++entrant;
            }
            body += "]}";
        }
        // The stream's id and name follow its sets, so a decoder meets all 25 sets before it
        // learns which stream they belong to.
        body += R"(],"id":"stream-queue-)" + std::to_string(stream) +
                R"(","stream":{"streamName":"harbourclash_)" + std::to_string(stream) + R"("}})";
    }
    // Closes, in order, the streamQueue array, the tournament, data and the root object.
    body += "]}}}";
    return body;
}

const std::string& body() {
    static const std::string text = realistic_body();
    return text;
}

void BM_DecodeResponse(benchmark::State& state) {
    // One untimed decode checks that the body gives a response, so that a quick error return is
    // never timed as a decode.
    if (!std::holds_alternative<smashquery::MyQueryResponse>(smashquery::decode_response(body()))) {
        state.SkipWithError("the benchmark body does not decode");
        return;
    }
    for (auto _ : state) {
        // The result is built and destroyed within the iteration, so the time includes freeing it.
        auto result = smashquery::decode_response(body());
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_DecodeResponse);

void BM_DocumentParse(benchmark::State& state) {
    for (auto _ : state) {
        // A fresh document for each iteration makes allocation and release part of the time, as
        // they are in BM_DecodeResponse.
        rapidjson::Document document;
        document.Parse(body().data(), body().size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_DocumentParse);

// Keeps each benchmark's real time per iteration, one entry per repetition.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows such as mean or stddev also arrive here. Only real repetitions may
            // enter the median.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            }
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }

    // The median, which a busy machine's outliers move least.
    double median(const std::string& name) {
        // A benchmark that a filter left out gets an empty entry here and a median of 0, which
        // main takes as missing.
        std::vector<double>& times = times_[name];
        if (times.empty()) {
            return 0.0;
        }
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        // An even count takes the mean of the middle two: 10, 12, 14 and 90 give 13.
        return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistake.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // These names must match the registered functions, because they are the keys the reporter
    // stored.
    const double decode = reporter.median("BM_DecodeResponse");
    const double parse = reporter.median("BM_DocumentParse");
    if (decode > 0 && parse > 0) {
        std::printf(
            "body: %zu bytes; median decode_response %.0f ns, Document::Parse %.0f ns, ratio "
            "%.2f\n",
            body().size(), decode, parse, decode / parse);
    }
    return 0;
}
