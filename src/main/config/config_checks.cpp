/*
 * Refuses config.toml values that have a usable type but cannot serve, each check returning the
 * words of its fault, or nothing. host_fault works in stages that rely on each other: text that is
 * no host at all, then the bracketed or the plain form, which also cuts out the port, then the
 * port's range, and libcurl's parser last; the first fault ends the run. The checks of host, path
 * and placeholder dereference the node as a string, so its type has to be settled before they are
 * called.
 */
#include "main/config/config_checks.hpp"

#include "main/config/config_toml.hpp"
#include "smashrequest/text.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace {

using smashrequest::CurlUrlPtr;

// Bytes from 0x80 up pass, so that a name in UTF-8 gets as far as libcurl's parser. Without the
// cast such a byte would be negative where char is signed, and would be refused.
bool is_host_name_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || c == '-' || c == '.' || c == '_' || (c >= '0' && c <= '9') ||
           (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Text that no host holds: a URL, blanks, a path, a user name.
std::optional<std::string> not_a_host_fault(std::string_view host) {
    if (host.empty()) return "got an empty string";
    if (host.find("://") != std::string_view::npos) {
        return "got a URL: give the host alone, without https:// and without a path";
    }
    if (std::any_of(host.begin(), host.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return "got a string with a blank or a control character";
    }
    if (host.find_first_of("/?#") != std::string_view::npos) return "got a path after the host";
    if (host.find('@') != std::string_view::npos) return "got a user name before the host";
    return std::nullopt;
}

// "[address]" or "[address]:port"; `port` gets the port's text.
std::optional<std::string> bracketed_fault(std::string_view host, std::string_view& port) {
    // What stands between the brackets is only checked for being there; whether it is an address
    // is left to curl_fault.
    const auto close = host.find(']');
    if (close == std::string_view::npos) return "got a [ without its ]";
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "got more after the ] of the address";
    if (!rest.empty()) port = rest.substr(1);
    if (close == 1) return "got an empty address in [ ]";
    return std::nullopt;
}

// "name" or "name:port"; `port` gets the port's text.
std::optional<std::string> named_fault(std::string_view host, std::string_view& port) {
    const auto colon = host.find(':');
    // A second colon can't belong to "name:port", so "::1" is told to use brackets instead of
    // being reported as a bad port.
    if (colon != std::string_view::npos && host.find(':', colon + 1) != std::string_view::npos) {
        return "got an IPv6 address without brackets: write it as [address] or [address]:port";
    }
    // Without a colon, substr gets npos as its length and the name is the whole host.
    const std::string_view name = host.substr(0, colon);
    if (name.empty()) return "got a port without a host";
    if (!std::all_of(name.begin(), name.end(), is_host_name_byte)) {
        return "got a character that no host name holds";
    }
    if (colon != std::string_view::npos) port = host.substr(colon + 1);
    if (colon != std::string_view::npos && port.empty()) return "got a : without a port";
    return std::nullopt;
}

bool is_port(std::string_view port) {
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The limit of five digits keeps std::stoi within int: "99999" converts and then fails the
    // range. Leading zeros pass, so "00080" counts as 80.
    return digits && std::stoi(std::string(port)) >= 1 && std::stoi(std::string(port)) <= 65535;
}

// libcurl's own parser has the last word, so that the request can be made
// of the host.
std::optional<std::string> curl_fault(std::string_view host) {
    const CurlUrlPtr url(curl_url());
    const std::string whole = "https://" + std::string(host) + "/";
    if (!url) return "got a value that could not be checked: out of memory";
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0);
        code != CURLUE_OK) {
        return std::string("got a host that libcurl refuses: ") + curl_url_strerror(code);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> host_fault(const toml::node& value) {
    const std::string_view host = value.as_string()->get();
    if (auto fault = not_a_host_fault(host)) return fault;
    std::string_view port;
    // front() here and back() below need a host that is not empty, which not_a_host_fault has made
    // sure of.
    if (auto fault = host.front() == '[' ? bracketed_fault(host, port) : named_fault(host, port)) {
        return fault;
    }
    // bracketed_fault leaves the port empty for both "[::1]" and "[::1]:"; the last byte tells
    // them apart, so that the second is refused.
    if ((!port.empty() || host.back() == ':') && !is_port(port)) {
        return "got a port that is not a number from 1 to 65535";
    }
    return curl_fault(host);
}

std::optional<std::string> empty_path_fault(const toml::node& value) {
    if (value.as_string()->get().empty()) return "got an empty string";
    return std::nullopt;
}

std::optional<std::string> placeholder_fault(const toml::node& value) {
    if (value.as_string()->get().find_first_of("<>") == std::string::npos) return std::nullopt;
    return "got the example's placeholder: the example's key was not filled in; write "
           "\"Bearer \" and the tournament service's API token";
}

std::optional<std::string> streams_fault(const toml::node& value) {
    const auto* array = value.as_array();
    if (array == nullptr) return "got " + std::string(type_name(value));
    if (array->empty()) return "got an empty array";
    for (std::size_t i = 0; i < array->size(); ++i) {
        // Elements are counted from 1 in the message. The first bad one ends the check, and a name
        // that occurs twice is no fault here.
        const toml::node& element = *array->get(i);
        const std::string which = "element " + std::to_string(i + 1);
        const auto* name = element.as_string();
        if (name == nullptr) return "got " + std::string(type_name(element)) + " as " + which;
        if (name->get().empty()) return "got an empty name as " + which;
        if (name->get().size() > max_stream_name_bytes) {
            return "got a name of " + std::to_string(name->get().size()) + " bytes as " + which;
        }
    }
    return std::nullopt;
}

std::optional<std::string> window_fault(const Config& config) {
    // An unset fullscreen compares unequal to true, so the size limit holds for it as it does for
    // false.
    if (config.fullscreen == true) return std::nullopt;
    // The product is taken in 64 bits, because 65536 by 65536 would wrap to 0 in 32 and pass. The
    // limit is 67108864 pixels: 8192 by 8192 just fits, 8193 by 8192 does not.
    if (std::uint64_t{config.w} * config.h <= max_window_pixels) return std::nullopt;
    return "the keys \"w\" and \"h\" ask for a window of more than " +
           std::to_string(max_window_pixels) +
           " pixels, which would take more than 256 MiB at 4 bytes a pixel; make w or h "
           "smaller, or set fullscreen = true so that the board takes the display's own mode";
}
