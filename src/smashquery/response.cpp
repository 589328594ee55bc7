#include "smashquery/response.hpp"

#include "smashquery/rapidjson_stack.hpp"

#include <rapidjson/encodings.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>

#include "smashquery/selection.hpp"

// The body's UTF-8 is checked first. RapidJSON's Reader then checks the JSON
// grammar of the valid part, in place on a copy, and hands each token to the
// Decoder below, which builds the records as they arrive. The Decoder keeps a
// stack of the objects and arrays it is inside; each record has one function
// that takes the value of one of its members. The first fault stops the
// Reader.

namespace smashquery {
namespace {

// Strict JSON: no comments, trailing commas or NaN. Iterative, so that deep
// nesting costs heap rather than call stack. In place, on a copy of the body.
// No encoding flag: RapidJSON 1.1.0 validates byte by byte through its string
// buffer, many times slower than utf8_prefix below. Numbers come from the
// number reader specialised below for this Reader.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseInsituFlag |
                                 rapidjson::kParseNumbersAsStringsFlag;

using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonStackAllocator>;

enum class Kind : std::uint8_t { Null, False, True, Number, String, BeginObject, BeginArray };

// A JSON number written as an integer of at most ten digits, without
// fraction or exponent. JSON allows no leading zeros, so a longer integer
// lies beyond every 32-bit range.
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

// One value, or the opening bracket of one. A string's text is its decoded
// content; a number has its value when it is such an integer.
struct Value {
    Kind kind;
    std::string_view text = {};
    std::optional<Integer> integer = {};
};

// What an open object or array stands for.
enum class Shape : std::uint8_t {
    Envelope,
    MyQuery,
    Tournament,
    StreamQueue,
    Set,
    SetSlot,
    Entrant,
    Streams,
    ResponseError,
    ErrorLocation,
    // Arrays from here on.
    StreamQueueList,
    SetList,
    SlotList,
    ErrorList,
    LocationList,
    PathList,
};

constexpr bool is_array(Shape shape) { return shape >= Shape::StreamQueueList; }

struct Frame {
    Shape shape = Shape::Envelope;
    void* target = nullptr;  // the record or the vector being filled
    std::uint32_t seen = 0;  // members seen so far, one bit per name
    std::size_t member = 0;  // the member whose value comes next
};

constexpr auto kMyQueryNames = selection::names_of(selection::kMyQuery);
constexpr auto kTournamentNames = selection::names_of(selection::kTournament);
constexpr auto kStreamQueueNames = selection::names_of(selection::kStreamQueue);
constexpr auto kSetNames = selection::names_of(selection::kSet);
constexpr auto kSetSlotNames = selection::names_of(selection::kSetSlot);
constexpr auto kEntrantNames = selection::names_of(selection::kEntrant);
constexpr auto kStreamsNames = selection::names_of(selection::kStreams);
constexpr std::array<std::string_view, 2> kEnvelopeNames{"data", "errors"};
constexpr std::array<std::string_view, 4> kResponseErrorNames{"message", "locations", "path",
                                                              "extensions"};
constexpr std::array<std::string_view, 2> kErrorLocationNames{"line", "column"};

struct Members {
    std::span<const std::string_view> names;
    std::uint32_t required;  // one bit per name that must be present
};

template <std::size_t N>
constexpr Members all_required(const std::array<std::string_view, N>& names) {
    static_assert(N < 32);
    return {names, (std::uint32_t{1} << N) - 1};
}

// The members of each object's shape, in the order of Shape; looked up for
// every key.
constexpr std::array<Members, static_cast<std::size_t>(Shape::StreamQueueList)> kMembers{{
    {kEnvelopeNames, 0},
    all_required(kMyQueryNames),
    all_required(kTournamentNames),
    all_required(kStreamQueueNames),
    all_required(kSetNames),
    all_required(kSetSlotNames),
    all_required(kEntrantNames),
    all_required(kStreamsNames),
    {kResponseErrorNames, 1},
    all_required(kErrorLocationNames),
}};

// For the shape of an object only: keys come only inside objects.
const Members& members_of(Shape shape) { return kMembers[static_cast<std::size_t>(shape)]; }

std::string quoted(std::string_view name) {
    std::string out = "\"";
    out += name;
    out += '"';
    return out;
}

// True when `text` holds the bytes ED A0..BF, the encoding of a surrogate.
bool holds_surrogate(std::string_view text) {
    for (std::size_t i = text.find('\xED'); i != std::string_view::npos;
         i = text.find('\xED', i + 1)) {
        if (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
            return true;
        }
    }
    return false;
}

// The Reader's handler.
class Decoder {
public:
    Decoder(const char* text, rapidjson::InsituStringStream& stream, MyQueryResponse& response)
        : text_(text), stream_(stream), response_(response) {}

    struct Fault {
        std::string message;
        std::size_t offset;
    };
    const std::optional<Fault>& fault() const { return fault_; }

    // Each handler first notes where its token starts. A string's text lies
    // in place just after its opening quote, a number's at its first byte.
    // During a literal Tell() is past the literal's end; during a bracket it
    // is at the bracket, which the iterative Reader takes after the call.
    bool Null() { return literal(Kind::Null, 4); }
    bool Bool(bool b) { return b ? literal(Kind::True, 4) : literal(Kind::False, 5); }
    // From the number reader below: the number's first byte and its value.
    bool Number(const char* str, const std::optional<Integer>& integer) {
        start_ = static_cast<std::size_t>(str - text_);
        return value(Value{Kind::Number, {}, integer});
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        const std::string_view text(str, length);
        start_ = string_start(str);
        return no_surrogate(text) && value(Value{Kind::String, text});
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        const std::string_view text(str, length);
        start_ = string_start(str);
        return key(text);
    }
    bool StartObject() { return bracket(Kind::BeginObject); }
    bool StartArray() { return bracket(Kind::BeginArray); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    bool literal(Kind kind, std::size_t length) {
        start_ = stream_.Tell() - length;
        return value(Value{kind});
    }

    bool bracket(Kind kind) {
        start_ = stream_.Tell();
        return value(Value{kind});
    }

    bool fail(std::string message) {
        fault_ = Fault{std::move(message), start_};
        return false;
    }

    // In place, a string's text starts just after its opening quote.
    std::size_t string_start(const char* str) const {
        return static_cast<std::size_t>(str - text_) - 1;
    }

    // The Reader rejects a high surrogate escape without its low half but
    // encodes a lone low one (\udc00) as ED B0 80, which is not UTF-8. The
    // names of members are ASCII: a key that is one needs no look.
    bool no_surrogate(std::string_view text) {
        return !holds_surrogate(text) || fail("JSON: The surrogate pair in string is invalid.");
    }

    void enter(Shape shape, void* target) {
        // Deeper than the selection cannot happen: a record only opens
        // inside its parent, and values nobody reads are skipped by depth.
        stack_[depth_++] = Frame{shape, target};
    }

    bool value(const Value& v) {
        if (skip_depth_ > 0) {
            skip_depth_ += v.kind == Kind::BeginObject || v.kind == Kind::BeginArray ? 1 : 0;
            return true;
        }
        if (skip_next_) {
            skip_next_ = false;
            return skip(v);
        }
        if (depth_ == 0) {
            if (v.kind != Kind::BeginObject) {
                return fail("the response must be a JSON object");
            }
            enter(Shape::Envelope, &response_);
            return true;
        }
        Frame& frame = stack_[depth_ - 1];
        return is_array(frame.shape) ? element(frame, v) : member(frame, v);
    }

    bool key(std::string_view name) {
        if (skip_depth_ > 0) {
            return no_surrogate(name);
        }
        Frame& frame = stack_[depth_ - 1];
        const Members& members = members_of(frame.shape);
        // Names of one length often differ in their first byte; testing it
        // first spares most calls to memcmp.
        std::size_t i = 0;
        while (i < members.names.size() &&
               (members.names[i].size() != name.size() || members.names[i][0] != name[0] ||
                members.names[i] != name)) {
            ++i;
        }
        if (i == members.names.size()) {
            skip_next_ = true;
            return no_surrogate(name);
        }
        const std::uint32_t bit = std::uint32_t{1} << i;
        if ((frame.seen & bit) != 0) {
            return fail("repeated member " + quoted(members.names[i]));
        }
        frame.seen |= bit;
        frame.member = i;
        return true;
    }

    bool close() {
        start_ = stream_.Tell();
        if (skip_depth_ > 0) {
            --skip_depth_;
        } else {
            const Frame& frame = stack_[depth_ - 1];
            if (!is_array(frame.shape)) {
                const Members& members = members_of(frame.shape);
                if (const std::uint32_t missing = members.required & ~frame.seen; missing != 0) {
                    return fail("missing member " +
                                quoted(members.names[std::countr_zero(missing)]));
                }
            }
            --depth_;
        }
        return true;
    }

    // A value nobody reads; an object or array is passed over by depth.
    bool skip(const Value& v) {
        if (v.kind == Kind::BeginObject || v.kind == Kind::BeginArray) {
            skip_depth_ = 1;
        }
        return true;
    }

    bool member(Frame& frame, const Value& v) {
        const std::size_t i = frame.member;
        switch (frame.shape) {
            case Shape::Envelope: return member(*static_cast<MyQueryResponse*>(frame.target), i, v);
            case Shape::MyQuery: return member(*static_cast<MyQuery*>(frame.target), i, v);
            case Shape::Tournament: return member(*static_cast<Tournament*>(frame.target), i, v);
            case Shape::StreamQueue: return member(*static_cast<StreamQueue*>(frame.target), i, v);
            case Shape::Set: return member(*static_cast<Set*>(frame.target), i, v);
            case Shape::SetSlot: return member(*static_cast<SetSlot*>(frame.target), i, v);
            case Shape::Entrant: return member(*static_cast<Entrant*>(frame.target), i, v);
            case Shape::Streams: return member(*static_cast<Streams*>(frame.target), i, v);
            case Shape::ResponseError:
                return member(*static_cast<ResponseError*>(frame.target), i, v);
            case Shape::ErrorLocation:
                return member(*static_cast<ErrorLocation*>(frame.target), i, v);
            default: return false;
        }
    }

    bool element(Frame& frame, const Value& v) {
        switch (frame.shape) {
            case Shape::StreamQueueList:
                return element(*static_cast<std::vector<std::optional<StreamQueue>>*>(frame.target),
                               v, Shape::StreamQueue, kTournamentNames[2]);
            case Shape::SetList:
                return element(*static_cast<std::vector<std::optional<Set>>*>(frame.target), v,
                               Shape::Set, kStreamQueueNames[0]);
            case Shape::SlotList:
                return element(*static_cast<std::vector<std::optional<SetSlot>>*>(frame.target), v,
                               Shape::SetSlot, kSetNames[5]);
            case Shape::ErrorList:
                return element(*static_cast<std::vector<ResponseError>*>(frame.target), v,
                               Shape::ResponseError, kEnvelopeNames[1]);
            case Shape::LocationList:
                return element(*static_cast<std::vector<ErrorLocation>*>(frame.target), v,
                               Shape::ErrorLocation, kResponseErrorNames[1]);
            case Shape::PathList:
                return element(*static_cast<std::vector<ErrorPathSegment>*>(frame.target), v);
            default: return false;
        }
    }

    // The records, one function each: the value of member `i`.

    bool member(MyQueryResponse& out, std::size_t i, const Value& v) {
        if (i == 0) {
            return record(out.data, v, Shape::MyQuery, kEnvelopeNames[0]);
        }
        return list(out.errors, v, Shape::ErrorList, kEnvelopeNames[1]);
    }

    bool member(MyQuery& out, std::size_t, const Value& v) {
        return record(out.tournament, v, Shape::Tournament, kMyQueryNames[0]);
    }

    bool member(Tournament& out, std::size_t i, const Value& v) {
        const auto& n = kTournamentNames;
        switch (i) {
            case 0: return u32(out.id, v, n[0]);
            case 1: return string(out.name, v, n[1]);
            default: return list(out.streamQueue, v, Shape::StreamQueueList, n[2]);
        }
    }

    bool member(StreamQueue& out, std::size_t i, const Value& v) {
        const auto& n = kStreamQueueNames;
        switch (i) {
            case 0: return list(out.sets, v, Shape::SetList, n[0]);
            case 1: return string(out.id, v, n[1]);
            default: return record(out.stream, v, Shape::Streams, n[2]);
        }
    }

    bool member(Set& out, std::size_t i, const Value& v) {
        const auto& n = kSetNames;
        switch (i) {
            case 0: return u32(out.id, v, n[0]);
            case 1: return string(out.fullRoundText, v, n[1]);
            case 2: return i32(out.round, v, n[2]);
            case 3: return i32(out.state, v, n[3]);
            case 4: return i32(out.totalGames, v, n[4]);
            default:
                if (!list(out.slots, v, Shape::SlotList, n[5])) {
                    return false;
                }
                if (out.slots) {
                    out.slots->reserve(2);  // a set is played between two entrants
                }
                return true;
        }
    }

    bool member(SetSlot& out, std::size_t, const Value& v) {
        return record(out.entrant, v, Shape::Entrant, kSetSlotNames[0]);
    }

    bool member(Entrant& out, std::size_t i, const Value& v) {
        return i == 0 ? u32(out.id, v, kEntrantNames[0]) : string(out.name, v, kEntrantNames[1]);
    }

    bool member(Streams& out, std::size_t, const Value& v) {
        return string(out.streamName, v, kStreamsNames[0]);
    }

    bool member(ResponseError& out, std::size_t i, const Value& v) {
        const auto& n = kResponseErrorNames;
        switch (i) {
            case 0:
                if (v.kind != Kind::String) {
                    return fail("member " + quoted(n[0]) + " must be a string");
                }
                out.message = v.text;
                return true;
            case 1: return list(out.locations, v, Shape::LocationList, n[1]);
            case 2: return list(out.path, v, Shape::PathList, n[2]);
            default: return skip(v);
        }
    }

    bool member(ErrorLocation& out, std::size_t i, const Value& v) {
        const auto value = as_i32(v);
        if (!value) {
            return fail("member " + quoted(kErrorLocationNames[i]) +
                        " must be an integer from -2147483648 to 2147483647");
        }
        (i == 0 ? out.line : out.column) = *value;
        return true;
    }

    // Values of members.

    template <typename Record>
    bool record(std::optional<Record>& out, const Value& v, Shape shape, std::string_view name) {
        if (v.kind == Kind::Null) {
            return true;
        }
        if (v.kind != Kind::BeginObject) {
            return fail("member " + quoted(name) + " must be an object or null");
        }
        enter(shape, &out.emplace());
        return true;
    }

    template <typename Element>
    bool list(std::optional<std::vector<Element>>& out, const Value& v, Shape shape,
              std::string_view name) {
        if (v.kind == Kind::Null) {
            return true;
        }
        if (v.kind != Kind::BeginArray) {
            return fail("member " + quoted(name) + " must be an array or null");
        }
        enter(shape, &out.emplace());
        return true;
    }

    bool string(std::optional<std::string>& out, const Value& v, std::string_view name) {
        if (v.kind == Kind::String) {
            out.emplace(v.text);
            return true;
        }
        return v.kind == Kind::Null || fail("member " + quoted(name) + " must be a string or null");
    }

    bool u32(std::optional<std::uint32_t>& out, const Value& v, std::string_view name) {
        if (v.kind == Kind::Number) {
            // -0 is zero.
            const auto& integer = v.integer;
            if (integer && (integer->negative ? integer->magnitude == 0
                                              : integer->magnitude <=
                                                    std::numeric_limits<std::uint32_t>::max())) {
                out = static_cast<std::uint32_t>(integer->magnitude);
                return true;
            }
        }
        return v.kind == Kind::Null ||
               fail("member " + quoted(name) + " must be an integer from 0 to 4294967295 or null");
    }

    static std::optional<std::int32_t> as_i32(const Value& v) {
        if (v.kind != Kind::Number) {
            return std::nullopt;
        }
        const auto& integer = v.integer;
        if (!integer) {
            return std::nullopt;
        }
        constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
        if (!integer->negative && integer->magnitude <= kMax) {
            return static_cast<std::int32_t>(integer->magnitude);
        }
        if (integer->negative && integer->magnitude <= kMax + 1) {
            return static_cast<std::int32_t>(-static_cast<std::int64_t>(integer->magnitude));
        }
        return std::nullopt;
    }

    bool i32(std::optional<std::int32_t>& out, const Value& v, std::string_view name) {
        if (const auto number = as_i32(v)) {
            out = *number;
            return true;
        }
        return v.kind == Kind::Null ||
               fail("member " + quoted(name) +
                    " must be an integer from -2147483648 to 2147483647 or null");
    }

    // Elements of arrays.

    // The lists of the selection: records, or nulls kept in place.
    template <typename Record>
    bool element(std::vector<std::optional<Record>>& out, const Value& v, Shape shape,
                 std::string_view name) {
        if (v.kind == Kind::Null) {
            out.emplace_back();
            return true;
        }
        if (v.kind != Kind::BeginObject) {
            return fail("an element of " + quoted(name) + " must be an object or null");
        }
        enter(shape, &out.emplace_back().emplace());
        return true;
    }

    // The lists of the errors entries take no nulls.
    template <typename Record>
    bool element(std::vector<Record>& out, const Value& v, Shape shape, std::string_view name) {
        if (v.kind != Kind::BeginObject) {
            return fail("an element of " + quoted(name) + " must be an object");
        }
        enter(shape, &out.emplace_back());
        return true;
    }

    bool element(std::vector<ErrorPathSegment>& out, const Value& v) {
        if (v.kind == Kind::String) {
            out.emplace_back(std::string(v.text));
            return true;
        }
        if (const auto index = as_i32(v)) {
            out.emplace_back(*index);
            return true;
        }
        return fail(
            "an element of \"path\" must be a string or an integer from -2147483648 to 2147483647");
    }

    const char* text_;  // the copy that the Reader parses in place
    rapidjson::InsituStringStream& stream_;
    MyQueryResponse& response_;
    // The deepest record of the answer is an Entrant, ten levels down.
    std::array<Frame, 10> stack_{};
    std::size_t depth_ = 0;
    std::size_t skip_depth_ = 0;  // levels open inside a skipped value
    bool skip_next_ = false;      // the next value belongs to an unknown member
    std::size_t start_ = 0;       // offset of the current token
    std::optional<Fault> fault_;
};

}  // namespace
}  // namespace smashquery

// RapidJSON 1.1.0 refuses a number beyond a double's range ("Number too big")
// even with kParseNumbersAsStringsFlag, also in a member nobody reads. The
// Decoder's Reader therefore reads numbers here: the JSON grammar alone, and
// the value of an integer short enough for the records' members, which the
// Decoder checks where it keeps one. Faults and their offsets are
// RapidJSON's own.
template <>
template <>
void rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>,
                              smashquery::JsonStackAllocator>::
    ParseNumber<smashquery::kParseFlags, rapidjson::InsituStringStream, smashquery::Decoder>(
        rapidjson::InsituStringStream& is, smashquery::Decoder& handler) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto fault = [&](const char* at, ParseErrorCode code) {
        is.src_ = const_cast<char*>(at);
        SetParseError(code, is.Tell());
    };
    char* const begin = is.src_;
    const char* p = begin;
    smashquery::Integer integer;
    integer.negative = *p == '-';
    p += integer.negative ? 1 : 0;
    const char* const digits = p;
    if (*p == '0') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        // Past ten digits the value wraps, and is not kept.
        while (digit(*p)) {
            integer.magnitude = integer.magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
            ++p;
        }
    } else {
        return fault(p, kParseErrorValueInvalid);
    }
    bool integral = p - digits <= 10;
    if (*p == '.') {
        integral = false;
        if (!digit(*++p)) {
            return fault(p, kParseErrorNumberMissFraction);
        }
        while (digit(*p)) {
            ++p;
        }
    }
    if (*p == 'e' || *p == 'E') {
        integral = false;
        ++p;
        p += *p == '+' || *p == '-' ? 1 : 0;
        if (!digit(*p)) {
            return fault(p, kParseErrorNumberMissExponent);
        }
        while (digit(*p)) {
            ++p;
        }
    }
    is.src_ = const_cast<char*>(p);
    if (!handler.Number(begin, integral ? std::optional(integer) : std::nullopt)) {
        is.src_ = begin;
        SetParseError(kParseErrorTermination, is.Tell());
    }
}

namespace smashquery {
namespace {

// The length of the longest prefix of `body` that is UTF-8 and ends between
// two characters.
std::size_t utf8_prefix(std::string_view body) {
    struct Discard {
        void Put(char) {}
    };
    std::size_t i = 0;
    while (i < body.size()) {
        // ASCII, 16 or 8 bytes at a time.
        constexpr std::uint64_t high_bits = 0x8080808080808080U;
        if (body.size() - i >= 16) {
            std::uint64_t words[2] = {};
            std::memcpy(words, body.data() + i, sizeof words);
            if (((words[0] | words[1]) & high_bits) == 0) {
                i += 16;
                continue;
            }
            if ((words[0] & high_bits) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(body[i]) < 0x80) {
            ++i;
            continue;
        }
        rapidjson::MemoryStream sequence(body.data() + i, body.size() - i);
        Discard sink;
        if (!rapidjson::UTF8<>::Validate(sequence, sink)) {
            return i;
        }
        i += sequence.Tell();
    }
    return i;
}

DecodeError error_at(std::string message, std::string_view body, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < body.size(); ++i) {
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return DecodeError{
        .message = std::move(message), .line = line, .column = offset - line_start + 1};
}

}  // namespace

DecodeResult decode_response(std::string_view body) {
    // Past the first byte that is not UTF-8 nothing is read: a fault before
    // it comes first, and otherwise the decoding fails there.
    const std::size_t valid = utf8_prefix(body);
    std::string text(body.substr(0, valid));
    rapidjson::InsituStringStream stream(text.data());

    MyQueryResponse response;
    Decoder decoder(text.data(), stream, response);
    Reader reader;
    const rapidjson::ParseResult parsed = reader.Parse<kParseFlags>(stream, decoder);

    if (const auto& fault = decoder.fault()) {
        return error_at(fault->message, body, fault->offset);
    }
    if (parsed.IsError() && (parsed.Offset() < valid || valid == body.size())) {
        return error_at(std::string("JSON: ") + rapidjson::GetParseError_En(parsed.Code()), body,
                        parsed.Offset());
    }
    // The Reader stops at a NUL byte as at the end of the text.
    const std::size_t end = parsed.IsError() ? valid : stream.Tell();
    if (end < valid) {
        return error_at("JSON: The document root must not be followed by other values.", body, end);
    }
    if (valid < body.size()) {
        return error_at("JSON: Invalid encoding in string.", body, valid);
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
