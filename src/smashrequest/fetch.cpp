#include "smashrequest/fetch.hpp"

#include <string>

#include "smashquery/operation.hpp"
#include "smashquery/response.hpp"
#include "smashrequest/reduce.hpp"

namespace smashrequest {
namespace {

std::string describe(const smashquery::DecodeError& error) {
    std::string text = "decoding the answer failed: " + error.message;
    if (error.line && error.column)
        text += " at line " + std::to_string(*error.line) + ", column " + std::to_string(*error.column);
    return text;
}

}  // namespace

FetchResult get_matches(std::string_view tournament, std::string_view vuvad_key,
                        const FetchSettings& settings) {
    const std::string request = smashquery::to_json(smashquery::build_my_query(tournament));

    ExchangeResult exchanged = post_query(request, vuvad_key, settings);
    if (auto* failure = std::get_if<FetchFailure>(&exchanged)) return std::move(*failure);

    smashquery::DecodeResult decoded = smashquery::decode_response(std::get<std::string>(exchanged));
    if (auto* error = std::get_if<smashquery::DecodeError>(&decoded))
        return FetchFailure{FetchFailure::Kind::failed, describe(*error)};

    ReduceResult reduced = reduce_response(std::get<smashquery::MyQueryResponse>(decoded));
    if (auto* error = std::get_if<ReduceError>(&reduced))
        return FetchFailure{FetchFailure::Kind::failed, "reading the answer failed: " + error->message};
    return std::move(std::get<std::vector<VuvadQueue>>(reduced));
}

}  // namespace smashrequest
