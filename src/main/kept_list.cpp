/*
 * Saves a list of queues as JSON in one file and reads it back on a later run. Writing builds the
 * whole text in memory, puts it in a temporary file beside the target and renames that over it, so
 * that a reader meets either the old list or the new one whole. Reading checks the format mark and
 * then the kind of the members it uses, and gives a list, word that nothing is kept, or the reason
 * the file cannot be used. The writing and reading halves share the member names only as literals,
 * so a name or kind changed in one must change in the other too.
 */
#include "main/kept_list.hpp"

#include "smashquery/rapidjson_stack.hpp"
#include "smashrequest/message_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

// Marks the file as a kept list of this format; another value is foreign.
constexpr int format = 1;
constexpr const char* file_name = "kept-list.json";

// An unset variable and an empty one both come back as "", so callers need only test for empty.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The length is passed along, so text holding a zero byte is written whole; text_of takes it back
// by length too.
void put(Writer& writer, const std::string& text) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

std::string json_of(const KeptList& list) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    writer.Key("kept_list");
    writer.Int(format);
    writer.Key("tournament");
    put(writer, list.tournament);
    writer.Key("streams");
    // An absent list becomes null and an empty one becomes [], so that read_kept_list can tell the
    // two apart.
    if (list.streams) {
        writer.StartArray();
        for (const auto& name : *list.streams) put(writer, name);
        writer.EndArray();
    } else {
        writer.Null();
    }
    // Whole milliseconds since the clock's epoch: a time of 1,234,567 microseconds is kept as
    // 1234, and the rest is lost.
    writer.Key("answered_ms");
    writer.Int64(
        std::chrono::duration_cast<std::chrono::milliseconds>(list.answered.time_since_epoch())
            .count());
    writer.Key("queues");
    writer.StartArray();
    for (const auto& queue : list.answer) {
        writer.StartObject();
        writer.Key("stream_name");
        put(writer, queue.stream_name);
        writer.Key("matches");
        writer.StartArray();
        for (const auto& match : queue.matches) {
            writer.StartObject();
            writer.Key("entrant1");
            put(writer, match.entrant1);
            writer.Key("entrant2");
            put(writer, match.entrant2);
            writer.Key("label");
            put(writer, match.label);
            writer.Key("round_number");
            writer.Int(match.round_number);
            writer.Key("round_text");
            put(writer, match.round_text);
            writer.EndObject();
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Takes the error number as an argument because building `step` may itself change errno; callers
// copy errno first.
std::string system_text(const std::string& step, int code) {
    return step + ": " + std::strerror(code);
}

// A path from the environment, as outside text in a message.
std::string named(const std::string& path) { return smashrequest::quoted_text(path); }

// Writes all of `bytes` to `fd` and flushes them to disk.
std::optional<std::string> write_all(int fd, const std::string& bytes, const std::string& name) {
    // One write may take only part of the bytes: if 4 of 10 go, `done` is 4 and the next call
    // offers the 6 from offset 4 on.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) {
            const int code = errno;
            return system_text("writing " + name, code);
        }
        done += static_cast<std::size_t>(wrote);
    }
    // This must come before the rename in write_kept_list: otherwise a power cut could leave the
    // final name on a file whose contents had not reached the disk.
    if (::fsync(fd) != 0) {
        const int code = errno;
        return system_text("flushing " + name, code);
    }
    return std::nullopt;
}

using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>,
                                            smashquery::JsonStackAllocator>;
using Value = Document::ValueType;

// `object` must be a JSON object, which callers check first. The pointer leads into the document
// and is good only as long as that lives.
const Value* member(const Value& object, const char* name) {
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

// On false, `out` is left as it was.
bool text_of(const Value& object, const char* name, std::string& out) {
    const Value* value = member(object, name);
    if (value == nullptr || !value->IsString()) return false;
    out.assign(value->GetString(), value->GetStringLength());
    return true;
}

// Appends to `out` as it goes, so after false it may hold the queues ahead of the faulty one;
// read_kept_list then gives up the whole list.
bool queues_of(const Value& array, std::vector<smashrequest::VuvadQueue>& out) {
    if (!array.IsArray()) return false;
    for (const auto& item : array.GetArray()) {
        if (!item.IsObject()) return false;
        smashrequest::VuvadQueue queue;
        if (!text_of(item, "stream_name", queue.stream_name)) return false;
        const Value* matches = member(item, "matches");
        if (matches == nullptr || !matches->IsArray()) return false;
        for (const auto& entry : matches->GetArray()) {
            if (!entry.IsObject()) return false;
            smashrequest::Match match;
            const Value* round = member(entry, "round_number");
            // The null test on `round` stands ahead of IsInt, which would otherwise go through a
            // null pointer. A number written as 3.0, or one too large for an int, is refused.
            if (!text_of(entry, "entrant1", match.entrant1) ||
                !text_of(entry, "entrant2", match.entrant2) ||
                !text_of(entry, "label", match.label) ||
                !text_of(entry, "round_text", match.round_text) || round == nullptr ||
                !round->IsInt())
                return false;
            match.round_number = round->GetInt();
            queue.matches.push_back(std::move(match));
        }
        out.push_back(std::move(queue));
    }
    return true;
}

}  // namespace

std::optional<std::string> kept_list_path() {
    std::string folder = env("STATE_DIRECTORY");
    // The service manager lists several folders with colons between them.
    if (const auto colon = folder.find(':'); colon != std::string::npos) folder.resize(colon);
    // STATE_DIRECTORY already names a folder for this service, so it gets no subfolder; the two
    // fallbacks are shared by many programs and do. With only HOME=/home/u set, the path is
    // /home/u/.local/state/departure-board/kept-list.json.
    if (folder.empty()) {
        if (const std::string state = env("XDG_STATE_HOME"); !state.empty())
            folder = state + "/departure-board";
        else if (const std::string home = env("HOME"); !home.empty())
            folder = home + "/.local/state/departure-board";
        else return std::nullopt;
    }
    return folder + '/' + file_name;
}

// Returns nothing on success, otherwise the text of the first step that failed.
std::optional<std::string> write_kept_list(const std::string& path, const KeptList& list) {
    const std::filesystem::path file(path);
    const std::filesystem::path folder = file.parent_path();
    std::error_code error;
    if (!folder.empty()) {
        // A folder that already exists is no error, which is why `error` is tested and not the
        // returned bool.
        std::filesystem::create_directories(folder, error);
        if (error) return "making the folder " + named(folder.string()) + ": " + error.message();
    }
    // Of this process alone: two boards may share the folder.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    // O_TRUNC empties a leftover from an earlier process that had the same number. Mode 0600 lets
    // only the owner read or write the file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        return system_text("opening " + named(temporary), code);
    }
    std::optional<std::string> problem = write_all(fd, json_of(list), named(temporary));
    // Closing can also report a failed write, so it counts as a failure, but it does not replace
    // an earlier problem.
    if (::close(fd) != 0 && !problem) {
        const int code = errno;
        problem = system_text("closing " + named(temporary), code);
    }
    // The temporary file lies in the target's own folder because rename cannot cross file systems;
    // it replaces an existing target in one step.
    if (!problem && ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int code = errno;
        problem = system_text("renaming " + named(temporary) + " to " + named(path), code);
    }
    // After any of these failures the list kept before is still in place under `path`; only the
    // temporary file goes.
    if (problem) {
        ::unlink(temporary.c_str());
        return problem;
    }
    // The rename itself reaches the disk with the folder's entry.
    const std::string where = folder.empty() ? "." : folder.string();
    // Failures here are not reported: the new list is already in place under its name, and only
    // its survival of a power cut is in question.
    if (const int dir = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        static_cast<void>(::fsync(dir));
        ::close(dir);
    }
    return std::nullopt;
}

std::variant<KeptList, NothingKept, std::string> read_kept_list(const std::string& path) {
    std::error_code missing;
    // Only a file known to be absent counts as nothing kept. When the check itself fails, as for a
    // folder that may not be searched, the open below is left to report it.
    if (!std::filesystem::exists(path, missing) && !missing) return NothingKept{};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int code = errno;
        return system_text("reading it", code);
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Document document;
    // With this flag, text that is not valid UTF-8 is a parse error, so it is reported as damage
    // and does not reach the list.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(bytes.data(), bytes.size());
    if (document.HasParseError())
        return std::string("it is damaged: ") +
               rapidjson::GetParseError_En(document.GetParseError());
    // The mark is checked before the other members, so that a foreign JSON file is called foreign
    // and not damaged. It also ensures that the document is an object, as the lookups below need.
    const Value* mark = document.IsObject() ? member(document, "kept_list") : nullptr;
    if (mark == nullptr || !mark->IsInt() || mark->GetInt() != format)
        return std::string("it is not a kept list of this board");
    KeptList list;
    const Value* streams = member(document, "streams");
    const Value* answered = member(document, "answered_ms");
    const Value* queues = member(document, "queues");
    // Past the year 2286 the time would not fit the clock's type.
    constexpr std::int64_t latest_ms = 10'000'000'000'000;
    // Each pointer is tested for null before it is used, so the order of these conditions matters;
    // queues_of comes last and fills the list only once the rest has passed.
    if (!text_of(document, "tournament", list.tournament) || streams == nullptr ||
        !(streams->IsNull() || streams->IsArray()) || answered == nullptr || !answered->IsInt64() ||
        answered->GetInt64() < 0 || answered->GetInt64() > latest_ms || queues == nullptr ||
        !queues_of(*queues, list.answer))
        return std::string("it is damaged: a member is missing or of the wrong kind");
    if (streams->IsArray()) {
        // Made before the loop, so that [] gives an empty list and not an absent one, as json_of
        // wrote it.
        list.streams.emplace();
        for (const auto& name : streams->GetArray()) {
            if (!name.IsString())
                return std::string("it is damaged: a member is missing or of the wrong kind");
            list.streams->emplace_back(name.GetString(), name.GetStringLength());
        }
    }
    list.answered = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::milliseconds(answered->GetInt64())));
    return list;
}
