#include "smashrequest/proxy.hpp"
#include "smashrequest/text.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

namespace smashrequest {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The URL's host as libcurl holds it: an IPv6 literal without brackets.
std::string host_of(const std::string& url) {
    const CurlUrlPtr parsed(curl_url());
    char* host = nullptr;
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return {};
    std::string name(host);
    curl_free(host);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    return name;
}

// One no_proxy entry against an IPv4 host: the address, or a network
// written address/bits; bits of 0 or 32, or none, ask for the address.
bool ipv4_matches(const std::string& host, std::string token) {
    int bits = 0;
    if (const auto slash = token.find('/'); slash != std::string::npos) {
        // Digits past the int range are refused, not left to atoi's
        // undefined result; no digits at all count as none.
        const char* first = token.c_str() + slash + 1;
        const auto parsed = std::from_chars(first, token.c_str() + token.size(), bits);
        if (parsed.ec == std::errc::result_out_of_range) return false;
        if (parsed.ec != std::errc{}) bits = 0;
        token.resize(slash);
    }
    in_addr address{};
    in_addr network{};
    if (bits < 0 || bits > 32 || inet_pton(AF_INET, host.c_str(), &address) != 1 ||
        inet_pton(AF_INET, token.c_str(), &network) != 1)
        return false;
    if (bits == 0 || bits == 32) return address.s_addr == network.s_addr;
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - bits);
    return ((ntohl(address.s_addr) ^ ntohl(network.s_addr)) & mask) == 0;
}

// One no_proxy entry against a host name: the name itself or a domain
// above it, ignoring case and a dot at either end of the entry.
bool name_matches(std::string_view host, std::string_view token) {
    if (!token.empty() && token.back() == '.') token.remove_suffix(1);
    if (!token.empty() && token.front() == '.') token.remove_prefix(1);
    if (token.size() == host.size()) return equal_ignoring_case(token, host);
    return token.size() < host.size() && host[host.size() - token.size() - 1] == '.' &&
           equal_ignoring_case(token, host.substr(host.size() - token.size()));
}

// True when the list (entries split by commas or blanks, or "*" alone)
// exempts `host` from every proxy.
bool exempted(std::string_view host, std::string_view list) {
    if (list == "*") return true;
    if (host.empty()) return false;
    in_addr unused{};
    const bool ipv4 = inet_pton(AF_INET, std::string(host).c_str(), &unused) == 1;
    if (!ipv4 && host.back() == '.') host.remove_suffix(1);
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && (is_blank(list[at]) || list[at] == ',')) ++at;
        const std::size_t begin = at;
        while (at < list.size() && !is_blank(list[at]) && list[at] != ',') ++at;
        const std::string_view token = list.substr(begin, at - begin);
        if (token.empty()) continue;
        if (ipv4 ? ipv4_matches(std::string(host), std::string(token)) : name_matches(host, token))
            return true;
    }
    return false;
}

}  // namespace

std::optional<ProxyVariable> proxy_for(const std::string& url) {
    std::optional<std::string> no_proxy = variable("no_proxy");
    if (!no_proxy) no_proxy = variable("NO_PROXY");
    if (no_proxy && exempted(host_of(url), *no_proxy)) return std::nullopt;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (auto value = variable(name)) return ProxyVariable{name, std::move(*value)};
    return std::nullopt;
}

std::string without_proxy_value(std::string text, const ProxyVariable& proxy) {
    replace_all(text, proxy.value, "<" + proxy.name + ">");
    // user:password@ in the value; libcurl may quote it apart from the rest.
    const std::string_view value = proxy.value;
    const auto scheme = value.find("://");
    const std::size_t begin = scheme == std::string_view::npos ? 0 : scheme + 3;
    const auto at = value.rfind('@');
    if (at != std::string_view::npos && at > begin) {
        const std::string credentials(value.substr(begin, at - begin));
        replace_all(text, credentials, "<credentials>");
        if (const auto colon = credentials.find(':');
            colon != std::string::npos && credentials.size() - colon > 3)
            replace_all(text, credentials.substr(colon + 1), "<credentials>");
    }
    return text;
}

}  // namespace smashrequest
