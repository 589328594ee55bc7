#pragma once

#include <optional>
#include <string>

namespace smashrequest {

// A proxy variable of the environment and its value.
struct ProxyVariable {
    std::string name;
    std::string value;
};

// The variable whose proxy libcurl takes for the https `url`, chosen as
// libcurl 7.88 chooses it (which that version cannot report itself): none
// when no_proxy, or else NO_PROXY, names the URL's host; otherwise the first
// of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that is set. An empty
// variable counts as unset.
std::optional<ProxyVariable> proxy_for(const std::string& url);

// `text` with the proxy's value, and any credentials in it, replaced by the
// variable's name in angle brackets: libcurl quotes a value it cannot parse.
std::string without_proxy_value(std::string text, const ProxyVariable& proxy);

}  // namespace smashrequest
