/*
 * Reads the whole configuration file into memory, or says in one message why it can't.
 * open_regular_file gives a descriptor that is known to be a regular file, and read_config_file
 * then reads from that descriptor, never from the path again, until the end of the file or the
 * size limit. The size is checked twice, once as reported at opening and once as bytes arrive.
 */
#include "main/config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr std::string_view file_name = "config.toml";

// Closes a file descriptor when it goes out of scope.
struct Descriptor {
    // Has to be a descriptor that is open, since it is closed unconditionally; copying is deleted
    // because two owners would close the same number twice.
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(fd); }
};

}  // namespace

int open_regular_file(const char* path, std::uintmax_t* size) {
    // Without blocking, so that a FIFO with no writer opens at once; its
    // kind is then checked on the very descriptor that is read. O_NONBLOCK
    // changes nothing for a regular file's reads.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    // The caller gets one answer for a failed fstat and for a wrong kind of file, and the
    // descriptor is closed here because no caller will see it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return not_a_regular_file;
    }
    if (size != nullptr) *size = static_cast<std::uintmax_t>(info.st_size);
    return fd;
}

namespace {

ConfigError no_config_file(const std::string& why) {
    return {std::string(no_config_file_message) + " " + why};
}

// Looks the path up anew, only to word a refusal that is already decided; if the lookup fails or
// now finds a regular file, the general words are used.
std::string kind_of(const char* path) {
    struct stat info {};
    if (::stat(path, &info) != 0) return "not a regular file";
    if (S_ISDIR(info.st_mode)) return "a directory, not a regular file";
    if (S_ISFIFO(info.st_mode)) return "a FIFO, not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device, not a regular file";
    if (S_ISSOCK(info.st_mode)) return "a socket, not a regular file";
    return "not a regular file";
}

}  // namespace

std::variant<std::string, ConfigError> read_config_file(const char* path) {
    const std::string name(file_name);
    // Starts at the word "bytes" because it follows either a number or "to more" in the two
    // messages below.
    const std::string too_large =
        "bytes, more than the " + std::to_string(max_config_bytes) + " (1 MiB) that are read";
    std::uintmax_t size = 0;
    const int fd = open_regular_file(path, &size);
    if (fd == not_a_regular_file) return no_config_file(name + " is " + kind_of(path));
    if (fd < 0) {
        // A missing file gets its own message with the working directory, as a relative path is
        // looked up from there.
        if (errno != ENOENT)
            return no_config_file(name + " cannot be opened: " + std::strerror(errno));
        char cwd[4096];
        const bool known = ::getcwd(cwd, sizeof cwd) != nullptr;
        return no_config_file("there is no " + name + " in the working directory" +
                              (known ? std::string(" ").append(cwd) : std::string()));
    }
    const Descriptor open_file{fd};
    if (size > max_config_bytes)
        return no_config_file(name + " has " + std::to_string(size) + " " + too_large);
    // The file may grow while it is read: stop one byte past the limit.
    std::string bytes;
    char buffer[16384];
    while (bytes.size() <= max_config_bytes) {
        // At least 1 inside the loop, so a read of 0 can only mean the end of the file. With
        // exactly 1048576 bytes, 64 full buffers are followed by a request for 1 byte: 0 returns
        // the text, 1 ends the loop and refuses it.
        const std::size_t want = std::min(sizeof buffer, max_config_bytes + 1 - bytes.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return no_config_file(name + " cannot be read: " + std::strerror(errno));
        if (got == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return no_config_file(name + " grew while it was read, to more " + too_large);
}
