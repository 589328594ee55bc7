/*
 * Fetches the API key when it is kept outside config.toml, and warns when its holder is readable
 * by others. key_credential_path looks for a key handed over by the service manager; its answer is
 * passed to both read_key_file and key_holder_warning, where it takes precedence over
 * vuvad_key_file. The key ends up in config.vuvad_key, which is only written once the whole file
 * has been read and accepted.
 */
#include "main/config/config_key.hpp"

#include "smashrequest/message_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How a message names the file that holds the key.
std::string holder_name(const Config& config, const std::optional<std::string>& credential) {
    // Without a credential vuvad_key_file is dereferenced, so one of the two must be set;
    // key_fault passes this condition on to its callers.
    if (credential) return std::string(key_credential_name);
    return "the file " + smashrequest::quoted_text(*config.vuvad_key_file) +
           " named by vuvad_key_file";
}

ConfigError key_fault(const Config& config, const std::optional<std::string>& credential,
                      const std::string& why) {
    return {"Could not read the API key from " + holder_name(config, credential) + ": " + why};
}

}  // namespace

std::optional<std::string> key_credential_path() {
    const char* dir = std::getenv("CREDENTIALS_DIRECTORY");
    // An empty value counts as unset; otherwise the path would become "/vuvad_key" in the root
    // directory.
    if (dir == nullptr || *dir == '\0') return std::nullopt;
    std::string path = std::string(dir) + "/vuvad_key";
    struct stat info {};
    // A stat that fails for whatever reason means no credential, not an error.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return path;
}

std::optional<ConfigError> read_key_file(Config& config,
                                         const std::optional<std::string>& credential) {
    // With neither source, the key already in `config` stays as it is and this is a success.
    if (!credential && !config.vuvad_key_file) return std::nullopt;
    const std::string& path = credential ? *credential : *config.vuvad_key_file;
    std::uintmax_t size = 0;
    const int fd = open_regular_file(path.c_str(), &size);
    if (fd == not_a_regular_file) return key_fault(config, credential, "it is not a regular file");
    if (fd < 0) return key_fault(config, credential, std::strerror(errno));
    std::string key;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may set errno itself and the message would then give the
            // wrong reason.
            const int error = errno;
            ::close(fd);
            return key_fault(config, credential, std::strerror(error));
        }
        if (got == 0) break;
        key.append(buffer, static_cast<std::size_t>(got));
        // Stops at the first read that passes the limit, so an oversized file costs at most one
        // buffer more than max_key_file_bytes.
        if (key.size() > max_key_file_bytes) break;
    }
    ::close(fd);
    if (key.size() > max_key_file_bytes) {
        return key_fault(
            config, credential,
            "it is longer than the " + std::to_string(max_key_file_bytes) + " bytes that are read");
    }
    // A file written by an editor or by echo ends in a line feed that is
    // not part of the key.
    if (!key.empty() && key.back() == '\n') key.pop_back();
    // Done after the line feed, since in a CR LF ending the carriage return is last only once that
    // is gone. "k\r\n" gives "k"; a file of one line feed gives nothing and is refused as empty.
    if (!key.empty() && key.back() == '\r') key.pop_back();
    if (key.empty()) return key_fault(config, credential, "it is empty");
    config.vuvad_key = std::move(key);
    return std::nullopt;
}

std::optional<std::string> key_holder_warning(const Config& config,
                                              const std::optional<std::string>& credential) {
    // With no other holder, the key is taken to be in config.toml itself, looked up in the working
    // directory.
    const std::string path =
        credential ? *credential : config.vuvad_key_file.value_or("config.toml");
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Either bit is enough: 0640 and 0604 warn, 0600 does not. Write and execute bits are not
    // looked at.
    if ((info.st_mode & (S_IRGRP | S_IROTH)) == 0) return std::nullopt;
    char mode[8];
    // The mask drops the file type, so 0100644 prints as 0644; what is left never exceeds four
    // octal digits and fits the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    // The condition is the whole `||`, which binds tighter than `?:`; holder_name is thus called
    // only when it has something to name.
    const std::string name =
        credential || config.vuvad_key_file ? holder_name(config, credential) : "config.toml";
    std::string warning = "Warning: " + name +
                          " holds the API key and can be read by other users (mode " + mode +
                          "); make it readable by its owner alone";
    // A credential's file is put there by the service manager, so no chmod command is offered for
    // it.
    if (!credential) {
        warning += ", with chmod 600 " + (config.vuvad_key_file
                                              ? smashrequest::quoted_text(*config.vuvad_key_file)
                                              : std::string("config.toml"));
    }
    return warning;
}
