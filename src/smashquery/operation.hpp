#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace smashquery {

struct MyQueryVariables {
    // A view of the caller's slug; it must outlive the operation.
    std::optional<std::string_view> slug;
};

struct MyQueryOperation {
    std::string query;
    MyQueryVariables variables;
    std::optional<std::string> operation_name;
};

// The stream-queue query for one tournament slug.
MyQueryOperation build_my_query(std::string_view slug);

// The compact JSON request body: {"query":...,"variables":{"slug":...},"operationName":"MyQuery"}.
std::string to_json(const MyQueryOperation& operation);

}  // namespace smashquery
