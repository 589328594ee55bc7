// The API key kept in a file of its own: a credential the service manager
// hands over, or the file vuvad_key_file names; and the warning for a file
// holding the key that other users can read.

#include "main/config/config.hpp"
#include "main/config/config_key.hpp"
#include "services.hpp"
#include "support/config_text.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using testsupport::config_text;
using testsupport::ConfigKeys;
using testsupport::Process;
using testsupport::TempDir;
using testsupport::toml_string;

namespace {

// Follows the API key from where it is stored to the request that carries it. The first tests call
// parse_config, read_key_file and key_holder_warning directly, on text and on small files in a
// temporary folder. The tests on the fixture run the board's executable against a fake service and
// compare the Authorization headers that arrived with the key that was stored. There the order
// matters: the service must be up before config.toml is written, since the file names its host,
// and files need their content and mode before the board starts.
const std::string exe = DEPARTURE_BOARD_EXE;
// Goes into configs and key files and is then searched for in messages and output, so it must be a
// text that cannot turn up there for another reason.
constexpr const char* secret = testsupport::test_vuvad_key;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The key's sources in config.toml and beside it, and what parse_config
// makes of them: which sources are named in the error, or none when the
// file is taken.
struct SourcesCase {
    const char* name;
    bool key_in_file;
    bool key_file;
    // Handed to parse_config as a plain flag: the parser learns that a credential exists, not what
    // it holds.
    bool credential;
    // An empty list means that the config must be accepted; otherwise each part must occur in the
    // message.
    std::vector<std::string> error_parts;
};

// Works on text alone. For a key file, parse_config just records the name, and vuvad_key stays
// empty until read_key_file fills it.
TEST(KeySources, OneSourceAtATime) {
    const std::vector<SourcesCase> cases = {
        {"key_in_the_file", true, false, false, {}},
        {"key_file_alone", false, true, false, {}},
        {"credential_alone", false, false, true, {}},
        {"none", false, false, false, {"the required key \"vuvad_key\" is missing"}},
        {"key_and_key_file",
         true,
         true,
         false,
         {"given twice", "the key \"vuvad_key\"", "the key \"vuvad_key_file\""}},
        {"key_and_credential",
         true,
         false,
         true,
         {"given twice", "the key \"vuvad_key\"", std::string(key_credential_name)}},
        {"key_file_and_credential",
         false,
         true,
         true,
         {"given twice", "the key \"vuvad_key_file\"", std::string(key_credential_name)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            config_text({{"vuvad_key", c.key_in_file ? toml_string(secret) : ""},
                         {"vuvad_key_file", c.key_file ? "\"key\"" : ""}});
        auto result = parse_config(text, nullptr, c.credential);
        if (c.error_parts.empty()) {
            // The text after << is evaluated only when the assertion fails, so
            // std::get<ConfigError> is not reached for an accepted config, where it would throw.
            ASSERT_TRUE(std::holds_alternative<Config>(result))
                << std::get<ConfigError>(result).message;
            const Config& config = std::get<Config>(result);
            EXPECT_EQ(config.vuvad_key, c.key_in_file ? secret : "");
            EXPECT_EQ(config.vuvad_key_file.has_value(), c.key_file);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ConfigError>(result));
        const std::string& message = std::get<ConfigError>(result).message;
        for (const auto& part : c.error_parts) EXPECT_TRUE(has(message, part)) << message;
        // The message may name the sources in conflict but must not quote the key, since it ends
        // up on standard error.
        EXPECT_FALSE(has(message, secret)) << message;
    }
    auto empty = parse_config(config_text({{"vuvad_key", ""}, {"vuvad_key_file", "\"\""}}));
    ASSERT_TRUE(std::holds_alternative<ConfigError>(empty));
    EXPECT_TRUE(has(std::get<ConfigError>(empty).message, "\"vuvad_key_file\" must be"));
}

// What a key file gives: its text less one final line end, or the fault.
TEST(KeyFile, GivesTheKeyOrTheFault) {
    struct Row {
        const char* name;
        std::optional<std::string> bytes;  // nothing: no file
        std::string key;                   // empty: refused
        // The end of the expected message, after the part that names the file; not looked at in
        // rows whose key is accepted.
        std::string fault = {};
    };
    // The row too_long is one byte over max_key_file_bytes, while its expected message spells the
    // limit out as 65536: a change of the constant needs a change of the text.
    const std::vector<Row> rows = {
        {"plain", "Bearer abc", "Bearer abc"},
        {"line_feed", "Bearer abc\n", "Bearer abc"},
        {"cr_lf", "Bearer abc\r\n", "Bearer abc"},
        // Only the last line end goes: a second line stays, for the request to refuse.
        {"two_lines", "Bearer abc\nx\n", "Bearer abc\nx"},
        {"empty", "", "", "it is empty"},
        {"only_a_line_feed", "\n", "", "it is empty"},
        {"too_long", std::string(max_key_file_bytes + 1, 'k'), "",
         "it is longer than the 65536 bytes"},
        {"missing", std::nullopt, "", "No such file or directory"},
    };
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows use the same path, so the file of the row before must go, or "missing" would
        // find the one from "too_long". On the first pass there is nothing to remove, which
        // std::filesystem::remove reports as false, not as an error.
        std::filesystem::remove(dir.file("key"));
        if (row.bytes) dir.write("key", *row.bytes);
        // A new Config for each row: a key left from an earlier row would break the check that a
        // refused file leaves vuvad_key empty.
        Config config;
        config.vuvad_key_file = dir.file("key");
        // Gives back the fault, if there is one, and puts the key into config. Without a
        // credential path as second argument it takes the file named in config.
        const auto fault = read_key_file(config, std::nullopt);
        if (row.key.empty()) {
            ASSERT_TRUE(fault);
            EXPECT_TRUE(has(fault->message, "Could not read the API key from the file \"" +
                                                dir.file("key") +
                                                "\" named by vuvad_key_file: " + row.fault))
                << fault->message;
            EXPECT_EQ(config.vuvad_key, "");
        } else {
            EXPECT_FALSE(fault) << fault->message;
            EXPECT_EQ(config.vuvad_key, row.key);
        }
    }
    // A folder exists and has a path but is no regular file. It is passed as the credential this
    // time, so the message must name the credential instead of vuvad_key_file.
    std::filesystem::create_directory(dir.file("folder"));
    Config config;
    const auto fault = read_key_file(config, dir.file("folder"));
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->message, "Could not read the API key from " +
                                  std::string(key_credential_name) + ": it is not a regular file");
}

// A file holding the key that group or others can read gets a warning, in
// whichever of the three places the key is.
TEST(KeyHolder, WarnsWhenOthersCanRead) {
    TempDir dir;
    const std::string key = dir.write("key", "Bearer abc\n");
    struct Row {
        mode_t mode;
        bool warned;
    };
    // A warning is due when a read bit of group or others is set: 0640 has 040 and 0604 has 004,
    // while 0600 and 0400 have neither.
    for (const Row row :
         {Row{0600, false}, Row{0400, false}, Row{0640, true}, Row{0604, true}, Row{0644, true}}) {
        // The trace prints the mode as a decimal number: 0640 shows up as 416.
        SCOPED_TRACE(row.mode);
        // chmod sets the mode exactly, whereas the mode of a newly created file also depends on
        // the umask of whoever runs the tests.
        ASSERT_EQ(::chmod(key.c_str(), row.mode), 0);
        Config config;
        config.vuvad_key_file = key;
        // The same file is reported on twice, first as the one named in config, then as the
        // credential, so both ways must judge a mode alike.
        const auto from_file = key_holder_warning(config, std::nullopt);
        const auto from_credential = key_holder_warning(Config{}, key);
        EXPECT_EQ(from_file.has_value(), row.warned);
        EXPECT_EQ(from_credential.has_value(), row.warned);
        if (!row.warned) continue;
        // Four octal digits and the closing null take five bytes. The cast is there because %o
        // expects an unsigned int and the type behind mode_t differs between platforms.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(row.mode));
        EXPECT_EQ(*from_file, "Warning: the file \"" + key +
                                  "\" named by vuvad_key_file holds the API key and can be read "
                                  "by other users (mode " +
                                  mode +
                                  "); make it readable by its owner alone, with chmod 600 \"" +
                                  key + "\"");
        EXPECT_TRUE(has(*from_credential, std::string(key_credential_name) + " holds the API key"))
            << *from_credential;
    }
}

// The board itself: the key from a credential or a key file reaches the
// service, shows in no output, and a key file others can read is warned
// about once, at start and in --check.
class KeyFromAFile : public ::testing::Test {
protected:
    // The one scripted answer is a tournament with an empty streamQueue: valid data with no
    // matches, as these tests look at the request and not at the picture.
    void SetUp() override {
        service_ = std::make_unique<smashrequest_test::FakeService>(
            certificates_,
            R"([{"body":"{\"data\":{\"tournament\":{\"id\":7,\"name\":\"T\",\"streamQueue\":[]}}}"}])");
    }
    // Points the board at the fake service and its certificate authority, then adds the test's own
    // changes. With no changes the board sends the default key given here, "Bearer in-config".
    // Call it before the board starts.
    void write_config(const ConfigKeys& changes) {
        ConfigKeys keys = {{"api_host", toml_string(service_->host())},
                           {"ca_file", toml_string(certificates_.ca())}};
        keys.insert(keys.end(), changes.begin(), changes.end());
        dir_.write("config.toml",
                   config_text(keys, "", testsupport::board_config_keys("Bearer in-config")));
    }
    // The Authorization header of every request the service had.
    std::vector<std::string> authorizations() const {
        std::vector<std::string> found;
        for (const auto& request : service_->requests()) {
            // The leading line break ties the match to the start of a header line, so the same
            // word inside another header's value is not taken. Requests without the header are
            // skipped, so the result can be shorter than the list of requests.
            const auto at = request.find("\r\nAuthorization: ");
            if (at == std::string::npos) continue;
            // 17 is the length of the searched text: 2 for the line break, 13 for the name, 2 for
            // the colon and the space. With a match at 100 the value starts at 117 and runs to the
            // next line break.
            const auto from = at + 17;
            found.push_back(request.substr(from, request.find("\r\n", from) - from));
        }
        return found;
    }

    // Declared before service_, which is built from it, and therefore destroyed after it.
    smashrequest_test::Certificates certificates_;
    std::unique_ptr<smashrequest_test::FakeService> service_;
    TempDir dir_;
    // Kept apart from dir_, so that a credential is found through CREDENTIALS_DIRECTORY and not
    // because it lies beside config.toml.
    TempDir credentials_;
};

TEST_F(KeyFromAFile, CredentialAndKeyFileReachTheService) {
    struct Row {
        const char* name;
        bool credential;
        mode_t mode;
        std::vector<std::string> args;
    };
    for (const Row& row :
         {Row{"credential", true, 0400, {"--check"}}, Row{"key_file", false, 0600, {"--check"}},
          Row{"readable_key_file", false, 0644, {"--check"}},
          Row{"readable_credential_at_start", true, 0644, {}}}) {
        SCOPED_TRACE(row.name);
        const std::string holder =
            row.credential ? credentials_.file("vuvad_key") : dir_.file("board.key");
        // The first row leaves its credential with mode 0400, and the last row writes to the same
        // path: an ordinary user could not open that file for writing.
        std::filesystem::remove(holder);
        const std::string key = std::string("Bearer ") + secret;
        // The line feed is part of the file but not of the key: the header is compared with key,
        // which has none.
        if (row.credential) credentials_.write("vuvad_key", key + "\n");
        else dir_.write("board.key", key + "\n");
        ASSERT_EQ(::chmod(holder.c_str(), row.mode), 0);
        write_config(
            {{"vuvad_key", ""}, {"vuvad_key_file", row.credential ? "" : "\"board.key\""}});
        // The service keeps its requests from row to row, so this count marks where the current
        // row's requests begin.
        const std::size_t before = authorizations().size();
        Process board(exe, dir_.path(),
                      {{"CREDENTIALS_DIRECTORY", row.credential ? credentials_.path() : ""}},
                      row.args);
        // --check ends by itself; the board is ended once it shows the list.
        if (row.args.empty()) {
            // EXPECT rather than ASSERT, so that the board is still told to end when the line does
            // not come.
            EXPECT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
            board.terminate();
        }
        const auto outcome = board.wait(60s);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(has(outcome->out + outcome->err, secret)) << outcome->out << outcome->err;
        const auto sent = authorizations();
        // --check asks once; the board at least once before its first frame.
        ASSERT_GT(sent.size(), before) << outcome->out << outcome->err;
        if (!row.args.empty()) {
            EXPECT_EQ(sent.size(), before + 1);
        }
        for (std::size_t i = before; i < sent.size(); ++i) EXPECT_EQ(sent[i], key);
        // 044 is the read bit of group and of others: 0644 & 044 is 044, while 0600 & 044 and 0400
        // & 044 are 0.
        const bool readable = (row.mode & 044) != 0;
        const auto lines = testsupport::lines_of(outcome->err);
        const auto warnings = std::count_if(
            lines.begin(), lines.end(),
            [](const std::string& line) { return has(line, "holds the API key and can be read"); });
        EXPECT_EQ(warnings, readable ? 1 : 0) << outcome->err;
    }
}

// config.toml holding the key is warned about too, once.
TEST_F(KeyFromAFile, AConfigOthersCanReadIsWarnedAbout) {
    write_config({});
    ASSERT_EQ(::chmod(dir_.file("config.toml").c_str(), 0644), 0);
    Process board(exe, dir_.path(), {}, {"--check"});
    const auto outcome = board.wait(60s);
    ASSERT_TRUE(outcome);
    // The warning must be the first line on standard error; lines after it are not checked.
    const auto lines = testsupport::lines_of(outcome->err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "Warning: config.toml holds the API key and can be read by other users (mode "
              "0644); make it readable by its owner alone, with chmod 600 config.toml");
    // Comparing the whole list also shows that --check sent one request and no more.
    EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer in-config"});
}

// A reload reads the key file again, and the warning for a file others can
// read stays the one written at start.
TEST_F(KeyFromAFile, AReloadTakesTheNewKeyAndDoesNotWarnAgain) {
    dir_.write("board.key", "Bearer first\n");
    ASSERT_EQ(::chmod(dir_.file("board.key").c_str(), 0644), 0);
    // With update at 1 the next refresh comes soon after the reload, so the new key shows up well
    // within the 30 s allowed below.
    write_config({{"vuvad_key", ""}, {"vuvad_key_file", "\"board.key\""}, {"update", "1"}});
    Process board(exe, dir_.path());
    // The signal has to wait for this line: SIGHUP ends a process that has not yet set up its
    // handler. By then the service also has a first request, which the calls of back() below rely
    // on, as they need a list that is not empty.
    ASSERT_TRUE(board.wait_for_output("Start Rendering\n", 60s)) << board.err();
    // The new key must be in the file before the signal, or the reload could read the old one.
    dir_.write("board.key", "Bearer second\n");
    board.signal(SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (authorizations().back() != "Bearer second" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    // The loop also ends when the deadline passes, so the result is checked once more.
    EXPECT_EQ(authorizations().back(), "Bearer second");
    board.terminate();
    const auto outcome = board.wait(20s);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 0) << outcome->err;
    const auto lines = testsupport::lines_of(outcome->err);
    // One line in all: neither a second warning nor a message about the reload. ASSERT, because
    // lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << outcome->err;
    EXPECT_TRUE(has(lines[0], "holds the API key and can be read by other users")) << lines[0];
    // The first request carried the old key, so the new one came with the reload and not from the
    // start.
    EXPECT_EQ(authorizations().front(), "Bearer first");
}

}  // namespace
