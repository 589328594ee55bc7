// The CPU cost of refreshing an unchanged large answer, as the board's
// refresh does it (get_matches with the body's storage kept from one
// refresh to the next), against its floor measured in the same run: a
// plain libcurl fetch of the same answer into a string of the right size,
// plus decode_response of it. Rounds alternate; medians are reported.
//
//   refresh_bench [--sets N] [--rounds R]
//
// N sets of one stream (140,000 by default, an answer of about 26 MB),
// served over TLS by fake-service on the loopback.

#include "services.hpp"
#include "smashquery/operation.hpp"
#include "smashquery/response.hpp"
#include "smashrequest/fetch.hpp"
#include "smashrequest/reduce.hpp"
#include "support/answers.hpp"

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

namespace {

// CPU seconds of this process so far, user and system.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kept storage, where the library has it.
template <class Settings>
void keep_body(Settings& settings, std::string* buffer) {
    if constexpr (requires { settings.body_buffer; }) settings.body_buffer = buffer;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A plain fetch: one easy handle, the same request, into `body`.
bool plain_fetch(const std::string& url, const std::string& ca, const std::string& request,
                 std::string& body) {
    body.clear();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    const CURLcode code = curl_easy_perform(easy);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return code == CURLE_OK;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int sets = 140'000;
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--sets") sets = std::stoi(argv[i + 1]);
        if (name == "--rounds") rounds = std::stoi(argv[i + 1]);
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    {
        const smashrequest_test::Certificates certificates;
        testsupport::TempDir dir;
        const std::string answer = testsupport::large_answer(sets);
        dir.write("answer.json", answer);
        const smashrequest_test::FakeService service(
            certificates,
            testsupport::script_of({testsupport::file_answer(dir.file("answer.json"))}));
        const std::string url = "https://" + service.host() + "/gql/alpha";
        const std::string request = smashquery::to_json(smashquery::build_my_query("spring-open"));

        smashrequest::FetchSettings settings;
        settings.api_host = service.host();
        settings.ca_file = certificates.ca();
        std::string kept;
        keep_body(settings, &kept);
        std::string plain;
        plain.reserve(answer.size());

        std::vector<double> refresh;
        std::vector<double> floor;
        for (int round = 0; round <= rounds; ++round) {
            double start = cpu_seconds();
            const auto result = smashrequest::get_matches("spring-open", "k", settings);
            const double refreshed = cpu_seconds() - start;
            if (!std::holds_alternative<std::vector<smashrequest::VuvadQueue>>(result)) {
                std::fprintf(stderr, "refresh failed\n");
                return 1;
            }
            start = cpu_seconds();
            if (!plain_fetch(url, certificates.ca(), request, plain)) {
                std::fprintf(stderr, "plain fetch failed\n");
                return 1;
            }
            const auto decoded = smashquery::decode_response(plain);
            const double floored = cpu_seconds() - start;
            if (!std::holds_alternative<smashquery::MyQueryResponse>(decoded)) return 1;
            // The first round warms both up.
            if (round == 0) continue;
            refresh.push_back(refreshed);
            floor.push_back(floored);
        }
        // The parts of the floor and of the refresh, on the answer itself.
        std::vector<double> decode;
        std::vector<double> reduce;
        for (int round = 0; round < rounds; ++round) {
            double start = cpu_seconds();
            const auto decoded = smashquery::decode_response(answer);
            decode.push_back(cpu_seconds() - start);
            start = cpu_seconds();
            const auto reduced =
                smashrequest::reduce_response(std::get<smashquery::MyQueryResponse>(decoded));
            reduce.push_back(cpu_seconds() - start);
        }
        std::printf("answer %.1f MB, %d rounds\n", static_cast<double>(answer.size()) / 1e6,
                    rounds);
        std::printf("refresh (get_matches)      %.1f ms CPU\n", median(refresh) * 1e3);
        std::printf("fetch + decode (floor)     %.1f ms CPU\n", median(floor) * 1e3);
        std::printf("refresh / floor            %.2fx\n", median(refresh) / median(floor));
        std::printf("of which decode            %.1f ms CPU\n", median(decode) * 1e3);
        std::printf("reduce to the board's list %.1f ms CPU\n", median(reduce) * 1e3);
    }
    curl_global_cleanup();
    return 0;
}
