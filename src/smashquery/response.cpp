#include "smashquery/response.hpp"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <bit>
#include <cstring>
#include <limits>
#include <span>

#include "smashquery/selection.hpp"

// Decoding runs in two steps. RapidJSON's Reader checks the JSON grammar and
// the UTF-8 of the body and hands its events to a collector that keeps them
// as a flat list of tokens. A recursive-descent decoder, one function per
// record, then reads that list. When the Reader stops at a fault, the decoder
// still reads the tokens before it, so that a fault of the shape that comes
// earlier in the body is the one reported.

namespace smashquery {
namespace {

enum class Kind : std::uint8_t {
    Null,
    False,
    True,
    Int,     // negative integer, in `number` as a two's-complement int64
    Uint,    // non-negative integer up to 2^64 - 1
    Double,  // fraction, exponent, or past 64 bits
    String,
    Key,
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    End,  // past the last token collected
};

struct Token {
    std::size_t end = 0;         // byte offset just past the token
    std::uint64_t number = 0;    // the integer, or the text's offset in Collector::text
    std::uint32_t length = 0;    // the text's length
    Kind kind = Kind::End;
};

constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                                 rapidjson::kParseFullPrecisionFlag;

// Receives the Reader's events. In iterative mode the Reader reports a
// bracket before taking it and any other token after it.
struct Collector {
    const rapidjson::MemoryStream* stream = nullptr;
    std::vector<Token> tokens;
    std::string text;
    bool lone_low_surrogate = false;

    bool scalar(Kind kind, std::uint64_t number = 0)
    {
        tokens.push_back(Token{.end = stream->Tell(), .number = number, .kind = kind});
        return true;
    }
    bool bracket(Kind kind)
    {
        tokens.push_back(Token{.end = stream->Tell() + 1, .kind = kind});
        return true;
    }
    bool characters(Kind kind, const char* str, rapidjson::SizeType length)
    {
        // The Reader rejects a high surrogate escape without its low half but
        // encodes a lone low one (\udc00) as the bytes ED B0 80, which are
        // not UTF-8. Raw bytes ED A0..BF already fail encoding validation, so
        // any such pair here came from an escape.
        const char* p = str;
        const char* const last = str + length;
        while ((p = static_cast<const char*>(std::memchr(p, '\xED', static_cast<std::size_t>(last - p)))) != nullptr) {
            ++p;
            if (p != last && static_cast<unsigned char>(*p) >= 0xA0) {
                lone_low_surrogate = true;
                return false;
            }
        }
        tokens.push_back(Token{.end = stream->Tell(), .number = text.size(), .length = length, .kind = kind});
        text.append(str, length);
        return true;
    }

    bool Null() { return scalar(Kind::Null); }
    bool Bool(bool b) { return scalar(b ? Kind::True : Kind::False); }
    bool Int(int i) { return scalar(Kind::Int, static_cast<std::uint64_t>(static_cast<std::int64_t>(i))); }
    bool Uint(unsigned u) { return scalar(Kind::Uint, u); }
    bool Int64(std::int64_t i) { return scalar(Kind::Int, static_cast<std::uint64_t>(i)); }
    bool Uint64(std::uint64_t u) { return scalar(Kind::Uint, u); }
    bool Double(double) { return scalar(Kind::Double); }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }  // not enabled
    bool String(const char* str, rapidjson::SizeType length, bool) { return characters(Kind::String, str, length); }
    bool Key(const char* str, rapidjson::SizeType length, bool) { return characters(Kind::Key, str, length); }
    bool StartObject() { return bracket(Kind::BeginObject); }
    bool EndObject(rapidjson::SizeType) { return bracket(Kind::EndObject); }
    bool StartArray() { return bracket(Kind::BeginArray); }
    bool EndArray(rapidjson::SizeType) { return bracket(Kind::EndArray); }
};

struct Fault {
    std::string message;
    std::size_t token = 0;  // index of the token where the fault was found
};

constexpr auto kMyQueryNames = selection::names_of(selection::kMyQuery);
constexpr auto kTournamentNames = selection::names_of(selection::kTournament);
constexpr auto kStreamQueueNames = selection::names_of(selection::kStreamQueue);
constexpr auto kSetNames = selection::names_of(selection::kSet);
constexpr auto kSetSlotNames = selection::names_of(selection::kSetSlot);
constexpr auto kEntrantNames = selection::names_of(selection::kEntrant);
constexpr auto kStreamsNames = selection::names_of(selection::kStreams);
constexpr std::array<std::string_view, 2> kEnvelopeNames{"data", "errors"};
constexpr std::array<std::string_view, 4> kResponseErrorNames{"message", "locations", "path", "extensions"};
constexpr std::array<std::string_view, 2> kErrorLocationNames{"line", "column"};

template <std::size_t N>
constexpr std::uint32_t all_of(const std::array<std::string_view, N>&)
{
    static_assert(N < 32);
    return (std::uint32_t{1} << N) - 1;
}

std::string quoted(std::string_view name)
{
    std::string out = "\"";
    out += name;
    out += '"';
    return out;
}

class Decoder {
public:
    Decoder(std::span<const Token> tokens, std::string_view text) : tokens_(tokens), text_(text) {}

    // False when decoding stopped: `fault()` then holds the reason, or is
    // empty when the tokens ran out first.
    bool envelope(MyQueryResponse& response)
    {
        if (peek().kind == Kind::End) {
            return false;
        }
        if (peek().kind != Kind::BeginObject) {
            return fail("the response must be a JSON object");
        }
        ++pos_;
        return members(kEnvelopeNames, 0, [&](std::size_t i) {
            if (i == 0) {
                return record(response.data, "data");
            }
            return strict_list(response.errors, "errors", [&](ResponseError& e) { return response_error(e); });
        });
    }

    const std::optional<Fault>& fault() const { return fault_; }

private:
    const Token& peek() const
    {
        static constexpr Token kEnd{};
        return pos_ < tokens_.size() ? tokens_[pos_] : kEnd;
    }

    std::string_view text(const Token& token) const { return text_.substr(token.number, token.length); }

    bool fail(std::string message)
    {
        fault_ = Fault{std::move(message), pos_};
        return false;
    }

    // Reads an object whose opening brace has been taken. `decode_member(i)`
    // reads the value of the member named `names[i]`; other members are
    // skipped. Each bit of `required` marks a member that must be present.
    template <std::size_t N, typename DecodeMember>
    bool members(const std::array<std::string_view, N>& names, std::uint32_t required, DecodeMember&& decode_member)
    {
        std::uint32_t seen = 0;
        for (;;) {
            const Token& token = peek();
            if (token.kind == Kind::End) {
                return false;
            }
            if (token.kind == Kind::EndObject) {
                break;
            }
            const std::string_view key = text(token);
            std::size_t i = 0;
            while (i < N && names[i] != key) {
                ++i;
            }
            if (i == N) {
                ++pos_;
                if (!skip()) {
                    return false;
                }
                continue;
            }
            const std::uint32_t bit = std::uint32_t{1} << i;
            if ((seen & bit) != 0) {
                return fail("repeated member " + quoted(names[i]));
            }
            seen |= bit;
            ++pos_;
            if (!decode_member(i)) {
                return false;
            }
        }
        if (const std::uint32_t missing = required & ~seen; missing != 0) {
            return fail("missing member " + quoted(names[static_cast<std::size_t>(std::countr_zero(missing))]));
        }
        ++pos_;
        return true;
    }

    // Takes one whole value, whatever it holds.
    bool skip()
    {
        std::size_t depth = 0;
        do {
            switch (peek().kind) {
            case Kind::End: return false;
            case Kind::BeginObject:
            case Kind::BeginArray: ++depth; break;
            case Kind::EndObject:
            case Kind::EndArray: --depth; break;
            default: break;
            }
            ++pos_;
        } while (depth > 0);
        return true;
    }

    // A member that holds a record or null.
    template <typename Record>
    bool record(std::optional<Record>& out, std::string_view name)
    {
        switch (peek().kind) {
        case Kind::End: return false;
        case Kind::Null: ++pos_; return true;
        case Kind::BeginObject: ++pos_; return decode(out.emplace());
        default: return fail("member " + quoted(name) + " must be an object or null");
        }
    }

    // A member that holds null or an array of records and nulls.
    template <typename Record>
    bool list(std::optional<std::vector<std::optional<Record>>>& out, std::string_view name)
    {
        switch (peek().kind) {
        case Kind::End: return false;
        case Kind::Null: ++pos_; return true;
        case Kind::BeginArray: break;
        default: return fail("member " + quoted(name) + " must be an array or null");
        }
        ++pos_;
        auto& elements = out.emplace();
        for (;;) {
            switch (peek().kind) {
            case Kind::End: return false;
            case Kind::EndArray: ++pos_; return true;
            case Kind::Null: ++pos_; elements.emplace_back(); break;
            case Kind::BeginObject:
                ++pos_;
                if (!decode(elements.emplace_back().emplace())) {
                    return false;
                }
                break;
            default: return fail("an element of " + quoted(name) + " must be an object or null");
            }
        }
    }

    // A member that holds null or an array without null elements.
    template <typename Element, typename DecodeElement>
    bool strict_list(std::optional<std::vector<Element>>& out, std::string_view name, DecodeElement&& decode_element)
    {
        switch (peek().kind) {
        case Kind::End: return false;
        case Kind::Null: ++pos_; return true;
        case Kind::BeginArray: break;
        default: return fail("member " + quoted(name) + " must be an array or null");
        }
        ++pos_;
        auto& elements = out.emplace();
        for (;;) {
            const Kind kind = peek().kind;
            if (kind == Kind::End) {
                return false;
            }
            if (kind == Kind::EndArray) {
                ++pos_;
                return true;
            }
            if (kind == Kind::Null) {
                return fail("an element of " + quoted(name) + " must not be null");
            }
            if (!decode_element(elements.emplace_back())) {
                return false;
            }
        }
    }

    // Takes an object's opening brace, or fails naming what it belongs to.
    bool begin_object(std::string_view what)
    {
        if (peek().kind == Kind::End) {
            return false;
        }
        if (peek().kind != Kind::BeginObject) {
            return fail(std::string(what) + " must be an object");
        }
        ++pos_;
        return true;
    }

    bool string(std::optional<std::string>& out, std::string_view name)
    {
        const Token& token = peek();
        switch (token.kind) {
        case Kind::End: return false;
        case Kind::Null: ++pos_; return true;
        case Kind::String: out.emplace(text(token)); ++pos_; return true;
        default: return fail("member " + quoted(name) + " must be a string or null");
        }
    }

    bool u32(std::optional<std::uint32_t>& out, std::string_view name)
    {
        const Token& token = peek();
        switch (token.kind) {
        case Kind::End: return false;
        case Kind::Null: ++pos_; return true;
        case Kind::Uint:
            if (token.number <= std::numeric_limits<std::uint32_t>::max()) {
                out = static_cast<std::uint32_t>(token.number);
                ++pos_;
                return true;
            }
            break;
        default: break;
        }
        return fail("member " + quoted(name) + " must be an integer from 0 to 4294967295 or null");
    }

    // A signed 32-bit integer; `Kind::End` is left to the caller.
    static std::optional<std::int32_t> as_i32(const Token& token)
    {
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        if (token.kind == Kind::Uint && token.number <= kMax) {
            return static_cast<std::int32_t>(token.number);
        }
        if (token.kind == Kind::Int) {
            const auto value = static_cast<std::int64_t>(token.number);
            if (value >= std::numeric_limits<std::int32_t>::min()) {
                return static_cast<std::int32_t>(value);
            }
        }
        return std::nullopt;
    }

    bool i32(std::optional<std::int32_t>& out, std::string_view name)
    {
        const Token& token = peek();
        if (token.kind == Kind::End) {
            return false;
        }
        if (token.kind == Kind::Null) {
            ++pos_;
            return true;
        }
        if (const auto value = as_i32(token)) {
            out = *value;
            ++pos_;
            return true;
        }
        return fail("member " + quoted(name) + " must be an integer from -2147483648 to 2147483647 or null");
    }

    bool required_i32(std::int32_t& out, std::string_view name)
    {
        const Token& token = peek();
        if (token.kind == Kind::End) {
            return false;
        }
        if (const auto value = as_i32(token)) {
            out = *value;
            ++pos_;
            return true;
        }
        return fail("member " + quoted(name) + " must be an integer from -2147483648 to 2147483647");
    }

    bool decode(MyQuery& out)
    {
        return members(kMyQueryNames, all_of(kMyQueryNames), [&](std::size_t) {
            return record(out.tournament, kMyQueryNames[0]);
        });
    }

    bool decode(Tournament& out)
    {
        const auto& n = kTournamentNames;
        return members(n, all_of(n), [&](std::size_t i) {
            switch (i) {
            case 0: return u32(out.id, n[0]);
            case 1: return string(out.name, n[1]);
            default: return list(out.streamQueue, n[2]);
            }
        });
    }

    bool decode(StreamQueue& out)
    {
        const auto& n = kStreamQueueNames;
        return members(n, all_of(n), [&](std::size_t i) {
            switch (i) {
            case 0: return list(out.sets, n[0]);
            case 1: return string(out.id, n[1]);
            default: return record(out.stream, n[2]);
            }
        });
    }

    bool decode(Set& out)
    {
        const auto& n = kSetNames;
        return members(n, all_of(n), [&](std::size_t i) {
            switch (i) {
            case 0: return u32(out.id, n[0]);
            case 1: return string(out.fullRoundText, n[1]);
            case 2: return i32(out.round, n[2]);
            case 3: return i32(out.state, n[3]);
            case 4: return i32(out.totalGames, n[4]);
            default: return list(out.slots, n[5]);
            }
        });
    }

    bool decode(SetSlot& out)
    {
        return members(kSetSlotNames, all_of(kSetSlotNames), [&](std::size_t) {
            return record(out.entrant, kSetSlotNames[0]);
        });
    }

    bool decode(Entrant& out)
    {
        const auto& n = kEntrantNames;
        return members(n, all_of(n), [&](std::size_t i) {
            return i == 0 ? u32(out.id, n[0]) : string(out.name, n[1]);
        });
    }

    bool decode(Streams& out)
    {
        return members(kStreamsNames, all_of(kStreamsNames), [&](std::size_t) {
            return string(out.streamName, kStreamsNames[0]);
        });
    }

    bool response_error(ResponseError& out)
    {
        if (!begin_object("an element of \"errors\"")) {
            return false;
        }
        const auto& n = kResponseErrorNames;
        return members(n, 1, [&](std::size_t i) {
            switch (i) {
            case 0: {
                const Token& token = peek();
                if (token.kind == Kind::End) {
                    return false;
                }
                if (token.kind != Kind::String) {
                    return fail("member \"message\" must be a string");
                }
                out.message = text(token);
                ++pos_;
                return true;
            }
            case 1:
                return strict_list(out.locations, n[1], [&](ErrorLocation& location) {
                    return error_location(location);
                });
            case 2:
                return strict_list(out.path, n[2], [&](ErrorPathSegment& segment) {
                    return path_segment(segment);
                });
            default: return skip();
            }
        });
    }

    bool error_location(ErrorLocation& out)
    {
        if (!begin_object("an element of \"locations\"")) {
            return false;
        }
        const auto& n = kErrorLocationNames;
        return members(n, all_of(n), [&](std::size_t i) {
            return required_i32(i == 0 ? out.line : out.column, n[i]);
        });
    }

    bool path_segment(ErrorPathSegment& out)
    {
        const Token& token = peek();
        if (token.kind == Kind::End) {
            return false;
        }
        if (token.kind == Kind::String) {
            out = std::string(text(token));
        } else if (const auto index = as_i32(token)) {
            out = *index;
        } else {
            return fail("an element of \"path\" must be a string or an integer from -2147483648 to 2147483647");
        }
        ++pos_;
        return true;
    }

    std::span<const Token> tokens_;
    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<Fault> fault_;
};

// The first byte of the token that follows one ending at `from`: only
// whitespace, commas and colons can stand between two tokens.
std::size_t token_start(std::string_view body, std::size_t from)
{
    while (from < body.size()) {
        switch (body[from]) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ',':
        case ':': ++from; break;
        default: return from;
        }
    }
    return from;
}

DecodeError error_at(std::string message, std::string_view body, std::size_t offset)
{
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return DecodeError{.message = std::move(message), .line = line, .column = offset - line_start + 1};
}

}  // namespace

DecodeResult decode_response(std::string_view body)
{
    rapidjson::MemoryStream stream(body.data(), body.size());
    Collector collector;
    collector.stream = &stream;
    collector.tokens.reserve(body.size() / 8 + 16);
    collector.text.reserve(body.size() / 2);

    rapidjson::Reader reader;
    const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, collector);

    const std::span<const Token> tokens = collector.tokens;
    auto start_of = [&](std::size_t token) {
        return token_start(body, token == 0 ? 0 : tokens[token - 1].end);
    };

    MyQueryResponse response;
    Decoder decoder(tokens, collector.text);
    const bool decoded = decoder.envelope(response);
    if (const auto& fault = decoder.fault()) {
        return error_at(fault->message, body, start_of(fault->token));
    }
    if (collector.lone_low_surrogate) {
        return error_at("JSON: The surrogate pair in string is invalid.", body, start_of(tokens.size()));
    }
    if (parsed.IsError()) {
        return error_at(std::string("JSON: ") + rapidjson::GetParseError_En(parsed.Code()), body, parsed.Offset());
    }
    // The stream reports its end as a NUL byte, so the Reader takes a NUL
    // inside the body for the end of it.
    if (stream.Tell() != body.size()) {
        return error_at("JSON: The document root must not be followed by other values.", body, stream.Tell());
    }
    if (!decoded) {
        // Unreachable: a complete document yields a complete token list.
        return DecodeError{.message = "JSON: incomplete document", .line = std::nullopt, .column = std::nullopt};
    }
    if (!response.data && !response.errors) {
        return DecodeError{
            .message = "either data or errors must be present in a GraphQL response",
            .line = std::nullopt,
            .column = std::nullopt,
        };
    }
    return response;
}

}  // namespace smashquery
