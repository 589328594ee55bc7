/*
 * Turns the text of config.toml into a checked Config, or into one ConfigError that tells the user
 * what to change. A table ties each key name to a Config member, and the type of that member
 * decides which TOML type is accepted, how messages word it and how the value is stored. The text
 * passes a UTF-8 and a nesting test, is parsed, and its root keys are then walked in file order;
 * checks that span several keys follow after the walk. The first fault ends the parse, while
 * unknown keys only lead to warnings. load_config calls read_config, which wraps parse_config with
 * the reading of the file and of the API key's other sources.
 */
#include "main/config/config.hpp"

#include "main/config/config_checks.hpp"
#include "main/config/config_hints.hpp"
#include "main/config/config_key.hpp"
#include "main/config/config_toml.hpp"
#include "main/fatal.hpp"
#include "smashrequest/message_text.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// A string_view promises no terminating null, so read_config copies the name into a std::string
// before it asks for a C string.
constexpr std::string_view file_name = "config.toml";

// Where a key's value is stored. The field's type is the key's type: a
// string field takes a TOML string, an integer field a TOML integer within
// the row's range, optional<bool> true or false, OnRefreshFailure "exit" or
// "keep", and the list of names an array of strings.
using Field =
    std::variant<std::string Config::*, std::optional<std::string> Config::*,
                 std::uint16_t Config::*, std::uint32_t Config::*,
                 std::optional<std::uint32_t> Config::*, std::optional<bool> Config::*,
                 OnRefreshFailure Config::*, std::optional<std::vector<std::string>> Config::*>;

// A check beyond the type and range: why the value is refused, or nothing.
using Check = std::optional<std::string> (*)(const toml::node&);

// The defaults describe an optional key that is not an integer and has no further check.
struct KeyRow {
    std::string_view name = {};
    // Each row has to name its field: a default Field is a null pointer to a string member, which
    // would compile and then be written through in store.
    Field field = {};
    bool required = false;
    // The range of an integer key.
    std::int64_t min = 0;
    // An integer row has to set this: with min and max both 0 it would accept only the value 0,
    // and the static_assert on the ranges would not object.
    std::int64_t max = 0;
    // What the value must be, in a message, where the type alone does not
    // say it; for an integer key, what follows its range.
    std::string_view must_be = {};
    // Called last in value_fault, so a check can rely on the node having the row's TOML type.
    Check check = nullptr;
};

// Held as int64_t, the type in which toml++ gives integers, so limits and parsed numbers compare
// without a change of sign or width.
constexpr std::int64_t u16_max = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
// SDL counts displays with an int.
constexpr std::int64_t int_max = std::numeric_limits<int>::max();
// Whole seconds whose product with 1000 stays below 2^31 ms: SDL's timer
// takes a longer interval as already due and would refresh back to back.
constexpr std::int64_t max_update_seconds = std::numeric_limits<std::int32_t>::max() / 1000;

static_assert(max_stream_name_bytes == 1024, "the streams row's text names the limit");

// Every key the board knows, in the order in which a missing required key
// is reported. A font of size 0 draws nothing that can be read.
// clang-format off
constexpr std::array key_table{
    KeyRow{.name = "tournament", .field = &Config::tournament, .required = true},
    KeyRow{.name = "w", .field = &Config::w, .required = true, .max = u32_max},
    KeyRow{.name = "h", .field = &Config::h, .required = true, .max = u32_max},
    KeyRow{.name = "update", .field = &Config::update, .max = max_update_seconds,
           .must_be = "(seconds; the refresh timer cannot wait longer)"},
    KeyRow{.name = "fullscreen", .field = &Config::fullscreen},
    KeyRow{.name = "vuvad_key", .field = &Config::vuvad_key, .required = true,
           .must_be = "a string without < or >", .check = placeholder_fault},
    KeyRow{.name = "font", .field = &Config::font, .required = true},
    KeyRow{.name = "font_departure", .field = &Config::font_departure, .required = true},
    KeyRow{.name = "font_size", .field = &Config::font_size, .required = true, .min = 1,
           .max = u16_max},
    KeyRow{.name = "font_size_departure", .field = &Config::font_size_departure, .required = true,
           .min = 1, .max = u16_max},
    KeyRow{.name = "margin", .field = &Config::margin, .required = true, .max = u32_max},
    KeyRow{.name = "tournament_image", .field = &Config::tournament_image},
    KeyRow{.name = "api_host", .field = &Config::api_host,
           .must_be = "a host name or address with an optional port and nothing else, such as "
                      "api.example.org, 192.0.2.7:8443 or [2001:db8::7]:8443",
           .check = host_fault},
    KeyRow{.name = "ca_file", .field = &Config::ca_file,
           .must_be = "the path of a file, not empty", .check = empty_path_fault},
    KeyRow{.name = "on_refresh_failure", .field = &Config::on_refresh_failure},
    KeyRow{.name = "streams", .field = &Config::streams,
           .must_be = "an array of 1 or more stream names, each a string of 1 to 1024 bytes",
           .check = streams_fault},
    KeyRow{.name = "page_seconds", .field = &Config::page_seconds, .min = 1, .max = 3600,
           .must_be = "(seconds)"},
    KeyRow{.name = "display", .field = &Config::display, .max = int_max},
    KeyRow{.name = "show_round", .field = &Config::show_round},
    KeyRow{.name = "vuvad_key_file", .field = &Config::vuvad_key_file,
           .must_be = "the path of a file, not empty", .check = empty_path_fault},
};
// clang-format on

constexpr auto key_names = [] {
    // Built from key_table while compiling, so a new row is offered to close_key without a second
    // list to maintain.
    std::array<std::string_view, key_table.size()> names{};
    for (std::size_t i = 0; i < key_table.size(); ++i) names[i] = key_table[i].name;
    return names;
}();

// Joins several lambdas into one callable for std::visit. A lambda that names the exact field type
// wins over a generic one taking auto, so the generic one catches just the types that have no
// lambda of their own.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the base types be deduced from the lambdas in the braces, since a lambda's type cannot be
// written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Matches the exact name, case included, and gives null for an unknown key. The pointer leads into
// key_table, which lives as long as the program, so callers may keep it and compare rows by
// address.
const KeyRow* row_for(std::string_view name) {
    const auto row = std::find_if(key_table.begin(), key_table.end(),
                                  [name](const KeyRow& r) { return r.name == name; });
    return row == key_table.end() ? nullptr : &*row;
}

bool is_known_key(std::string_view name) { return row_for(name) != nullptr; }

// The TOML type that the row's field takes.
toml::node_type toml_type(const KeyRow& row) {
    // The last lambda covers string, optional string and OnRefreshFailure fields. A new field type
    // that is not written as a TOML string needs its own lambda here, or its values would be
    // demanded as strings.
    return std::visit(
        Overloaded{
            [](std::uint16_t Config::*) { return toml::node_type::integer; },
            [](std::uint32_t Config::*) { return toml::node_type::integer; },
            [](std::optional<std::uint32_t> Config::*) { return toml::node_type::integer; },
            [](std::optional<bool> Config::*) { return toml::node_type::boolean; },
            [](std::optional<std::vector<std::string>> Config::*) {
                return toml::node_type::array;
            },
            [](auto) { return toml::node_type::string; },
        },
        row.field);
}

bool is_integer_row(const KeyRow& row) { return toml_type(row) == toml::node_type::integer; }

// Each integer row's range fits its field, and only integer rows have one.
constexpr bool ranges_fit_fields() {
    for (const KeyRow& row : key_table) {
        const std::int64_t field_max =
            std::visit(Overloaded{
                           [](std::uint16_t Config::*) { return u16_max; },
                           [](std::uint32_t Config::*) { return u32_max; },
                           [](std::optional<std::uint32_t> Config::*) { return u32_max; },
                           [](auto) { return std::int64_t{0}; },
                       },
                       row.field);
        // For a field that is not an integer field_max is 0, so such a row passes only with min
        // and max both 0. For font_size the numbers are 1, 65535 and 65535, which pass.
        if (row.min < 0 || row.min > row.max || row.max > field_max) return false;
    }
    return true;
}
static_assert(ranges_fit_fields());

// What the value of `row` must be: "key "w" must be …".
std::string must_be(const KeyRow& row) {
    // An integer row gives its range followed by the row's text, so page_seconds reads "an integer
    // from 1 to 3600 (seconds)". For other rows the row's text stands alone, and without one the
    // field type supplies the words.
    if (is_integer_row(row)) {
        std::string range =
            "an integer from " + std::to_string(row.min) + " to " + std::to_string(row.max);
        return row.must_be.empty() ? range : range + " " + std::string(row.must_be);
    }
    if (!row.must_be.empty()) return std::string(row.must_be);
    // std::visit needs one return type from all the lambdas; here it is const char*, turned into a
    // std::string on return.
    return std::visit(Overloaded{
                          [](std::optional<bool> Config::*) { return "true or false"; },
                          [](OnRefreshFailure Config::*) { return "\"exit\" or \"keep\""; },
                          [](auto) { return "a string"; },
                      },
                      row.field);
}

// Why `value` is not one for `row`, in words that quote nothing of it
// ("got a boolean"), or nothing when it is.
std::optional<std::string> value_fault(const KeyRow& row, const toml::node& value) {
    // The type has to be settled first: as_string(), as_array() and their like give null for a
    // node of another type, and the code below and in store uses their results without a test.
    // Nothing is converted, so 5.0 is refused for an integer key.
    if (value.type() != toml_type(row)) return "got " + std::string(type_name(value));
    // Both ends of the range are allowed. For a row that is not an integer as_integer() is null,
    // so its range of 0 to 0 is not applied.
    if (const auto* number = value.as_integer();
        number && (number->get() < row.min || number->get() > row.max)) {
        return "got an integer outside that range";
    }
    // The TOML type is only "string" here, and store turns every word but "keep" into exit.
    // Without this test a misspelt choice would silently become exit.
    if (std::holds_alternative<OnRefreshFailure Config::*>(row.field)) {
        const std::string& word = value.as_string()->get();
        // A word that is not one of the choices is the file's text: not quoted.
        if (word != "exit" && word != "keep") return "got another string";
    }
    if (row.check != nullptr) return row.check(value);
    return std::nullopt;
}

// The names of a checked `streams` array, each once in its first place.
std::vector<std::string> stream_names(const toml::array& array) {
    // Every element has to be a string by now, as as_string() is null for other types; value_fault
    // has run the row's check before store gets here.
    std::vector<std::string> names;
    // Holds views of the strings that the array owns, which outlive this set. The array ["b", "a",
    // "b"] yields b, a.
    std::unordered_set<std::string_view> seen;
    for (const auto& element : array) {
        const std::string& name = element.as_string()->get();
        if (seen.insert(name).second) names.push_back(name);
    }
    return names;
}

// Stores a checked value in the row's field.
void store(Config& config, const KeyRow& row, const toml::node& value) {
    // Both readers are lambdas so that the node is read only in the branch that fits its type.
    // text returns a copy, which keeps the Config valid after the parsed table is gone.
    const auto text = [&value] { return value.as_string()->get(); };
    const auto number = [&value] { return value.as_integer()->get(); };
    std::visit(
        Overloaded{
            [&](std::string Config::*field) { config.*field = text(); },
            [&](std::optional<std::string> Config::*field) { config.*field = text(); },
            [&](std::uint16_t Config::*field) {
                // The cast loses nothing: value_fault held the number to the row's range, and
                // ranges_fit_fields held that range to the field.
                config.*field = static_cast<std::uint16_t>(number());
            },
            [&](std::uint32_t Config::*field) {
                config.*field = static_cast<std::uint32_t>(number());
            },
            [&](std::optional<std::uint32_t> Config::*field) {
                // The optional is filled even for 0, so display = 0 is stored as a value and not
                // as an empty optional.
                config.*field = static_cast<std::uint32_t>(number());
            },
            [&](std::optional<bool> Config::*field) { config.*field = value.as_boolean()->get(); },
            [&](OnRefreshFailure Config::*field) {
                config.*field = text() == "keep" ? OnRefreshFailure::keep : OnRefreshFailure::exit;
            },
            [&](std::optional<std::vector<std::string>> Config::*field) {
                config.*field = stream_names(*value.as_array());
            },
        },
        row.field);
}

ConfigError error_at(const toml::source_position& position, std::string_view what) {
    return {"Error in " + std::string(file_name) + " at " + position_text(position) + ": " +
            std::string(what)};
}

std::string utf8_fault(std::string_view bytes, std::size_t bad) {
    const auto line =
        1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bad), '\n');
    return std::string(no_config_file_message) + " " + std::string(file_name) +
           " is not UTF-8 text: line " + std::to_string(line) + " (byte " +
           std::to_string(bad + 1) + " of the file) holds bytes that are not UTF-8";
}

std::string too_deep_fault(std::uint32_t line) {
    return "Error in " + std::string(file_name) + " at line " + std::to_string(line) +
           ": tables, dotted keys, arrays or inline tables nest more than " +
           std::to_string(max_config_depth) + " levels deep, which no setting of the board needs";
}

// The file's text as toml++'s table, or the message of its first fault.
std::variant<toml::table, ConfigError> read_toml(std::string_view bytes) {
    // The order of the tests decides which fault is reported when a file has several: encoding,
    // then depth, then syntax.
    if (const auto bad = smashrequest::first_bad_utf8(bytes))
        return ConfigError{utf8_fault(bytes, *bad)};
    if (const auto line = line_nested_too_deep(bytes)) return ConfigError{too_deep_fault(*line)};
    try {
        // A syntax error arrives as an exception and is turned into a ConfigError here, so callers
        // handle one form of failure.
        return toml::parse(bytes, file_name);
    } catch (const toml::parse_error& error) {
        // The parser's description can quote characters of the file, and the file may hold the API
        // key, so it goes through without_file_text first.
        return error_at(error.source().begin,
                        "TOML syntax error: " + without_file_text(error, bytes, is_known_key));
    }
}

// The keys of the root table as they stand in the file: toml++ keeps a
// table sorted by key.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& root) {
    // The entries point into root, so root has to outlive the list and stay unchanged;
    // parse_config keeps it in a local for that.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : root) entries.emplace_back(&key, &node);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// The unknown keys of a file, for the warnings and for a missing key's
// message.
struct UnknownKeys {
    // Counts past the limit on warnings; parse_config reports the difference in one closing line.
    std::size_t count = 0;
    std::vector<std::string> warnings;
    // Known keys that unknown ones are close to, with the line of each.
    std::vector<std::pair<std::string_view, std::uint32_t>> meant;

    void note(std::string_view key, const toml::source_position& position) {
        ++count;
        const auto close = close_key(key, key_names);
        if (warnings.size() < max_key_warnings)
            warnings.push_back(unknown_key_warning(key, position, close));
        // Recorded even when the warning itself was dropped, so missing_key_fault can still point
        // to a misspelt key after many unknown ones.
        if (close) meant.emplace_back(*close, position.line);
    }
};

bool was_seen(const std::vector<const KeyRow*>& seen, std::string_view name) {
    // Compares row addresses. A name without a row gives null, which is not in the list because
    // parse_config adds only rows it found.
    return std::find(seen.begin(), seen.end(), row_for(name)) != seen.end();
}

// The places the API key comes from, when more than one holds it.
std::optional<ConfigError> key_sources_fault(const std::vector<const KeyRow*>& seen,
                                             bool key_credential) {
    // What counts is that a source is present, not what it holds.
    std::vector<std::string> sources;
    if (was_seen(seen, "vuvad_key")) sources.emplace_back("the key \"vuvad_key\"");
    if (was_seen(seen, "vuvad_key_file")) sources.emplace_back("the key \"vuvad_key_file\"");
    if (key_credential) sources.emplace_back(std::string(key_credential_name));
    // No source at all passes here; missing_key_fault reports that case.
    if (sources.size() < 2) return std::nullopt;
    std::string message =
        "Error in " + std::string(file_name) + ": the API key is given twice, by ";
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Two sources read "by A and by B", three read "by A, by B and by C".
        if (i > 0) message += i + 1 == sources.size() ? " and by " : ", by ";
        message += sources[i];
    }
    return ConfigError{message + "; keep one of them"};
}

std::optional<ConfigError> missing_key_fault(const std::vector<const KeyRow*>& seen,
                                             const UnknownKeys& unknown, bool key_elsewhere) {
    // Names one key at a time, in table order: if w and h are both absent, the message is about w.
    for (const KeyRow& row : key_table) {
        if (!row.required || std::find(seen.begin(), seen.end(), &row) != seen.end()) continue;
        // The key in the file may be left out when a key file or a credential stands in for it.
        if (row.name == "vuvad_key" && key_elsewhere) continue;
        std::string message = "Error in " + std::string(file_name) + ": the required key \"" +
                              std::string(row.name) + "\" is missing from the top of the file";
        // If several unknown keys are close to this name, the one nearest the top is named,
        // because they were noted in file order.
        const auto misspelt = std::find_if(unknown.meant.begin(), unknown.meant.end(),
                                           [&row](const auto& m) { return m.first == row.name; });
        if (misspelt != unknown.meant.end()) {
            message += "; the unknown key at line " + std::to_string(misspelt->second) +
                       " may be meant as it";
        }
        return ConfigError{std::move(message)};
    }
    return std::nullopt;
}

}  // namespace

// warnings may be null, and it is left untouched when an error is returned.
std::variant<Config, ConfigError> parse_config(std::string_view bytes,
                                               std::vector<std::string>* warnings,
                                               bool key_credential) {
    auto root = read_toml(bytes);
    if (auto* error = std::get_if<ConfigError>(&root)) return std::move(*error);

    Config config;
    std::vector<const KeyRow*> seen;
    UnknownKeys unknown;
    for (const auto& [key, value] : in_file_order(std::get<toml::table>(root))) {
        const KeyRow* row = row_for(key->str());
        // The value of an unknown key is not looked at, so a whole unknown table counts as one
        // key.
        if (row == nullptr) {
            unknown.note(key->str(), key->source().begin);
            continue;
        }
        // Has to come before store, which trusts the type and range. For w = true the message says
        // that key "w" must be an integer from 0 to 4294967295, got a boolean.
        if (const auto fault = value_fault(*row, *value)) {
            return error_at(
                value->source().begin,
                "key \"" + std::string(row->name) + "\" must be " + must_be(*row) + ", " + *fault);
        }
        store(config, *row, *value);
        // TOML forbids the same key twice in one table, so a row is added at most once.
        seen.push_back(row);
    }
    // These checks need the complete list of keys, so they wait for the end of the loop.
    if (auto twice = key_sources_fault(seen, key_credential)) return std::move(*twice);
    const bool key_elsewhere = key_credential || was_seen(seen, "vuvad_key_file");
    if (auto missing = missing_key_fault(seen, unknown, key_elsewhere)) return std::move(*missing);
    // Comes after the missing keys, so w, h, margin and the font sizes are known to have been set
    // from the file.
    if (const auto window = window_fault(config))
        return ConfigError{"Error in " + std::string(file_name) + ": " + *window};

    // With a limit of 5, for example, 8 unknown keys would give 5 warnings and a line about 3
    // more.
    if (unknown.count > unknown.warnings.size()) {
        unknown.warnings.push_back("Warning in " + std::string(file_name) + ": " +
                                   std::to_string(unknown.count - unknown.warnings.size()) +
                                   " more keys that the board does not know are skipped");
    }
    // Filtering waits until here because vuvad_key may stand below the unknown key that a warning
    // is about.
    if (warnings != nullptr) {
        for (auto& line : unknown.warnings)
            warnings->push_back(without_config_values(std::move(line), config));
    }
    return config;
}

std::string without_config_values(std::string text, const Config& config) {
    return smashrequest::without_key(std::move(text), config.vuvad_key);
}

std::variant<Config, ConfigError> read_config() {
    auto bytes = read_config_file(std::string(file_name).c_str());
    if (auto* error = std::get_if<ConfigError>(&bytes)) return std::move(*error);
    // Held back until the Config is complete: if parsing or the key file fails, the list is
    // dropped and only the error is returned.
    std::vector<std::string> warnings;
    // Needed before parsing, since a credential makes vuvad_key optional and counts as one source
    // of the API key.
    const auto credential = key_credential_path();
    auto result = parse_config(std::get<std::string>(bytes), &warnings, credential.has_value());
    // Points into result, so read_key_file works on the same Config that is returned below.
    auto* config = std::get_if<Config>(&result);
    if (config == nullptr) return result;
    if (auto error = read_key_file(*config, credential)) return std::move(*error);
    // Filtered again, this time with the Config as it stands after read_key_file.
    for (const auto& line : warnings) error_line(without_config_values(line, *config));
    return result;
}

Config load_config() {
    auto result = read_config();
    // Relies on fatal not returning: with an error in result, the std::get below would throw.
    if (auto* error = std::get_if<ConfigError>(&result)) fatal(error->message);
    auto& config = std::get<Config>(result);
    if (auto warning = key_holder_warning(config, key_credential_path())) error_line(*warning);
    // config is a reference into result, so without std::move the return would copy the Config.
    return std::move(config);
}
