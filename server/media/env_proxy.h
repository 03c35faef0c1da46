// Which proxy, if any, the environment names for one request: the variables
// libcurl itself reads (http_proxy; https_proxy or HTTPS_PROXY; all_proxy or
// ALL_PROXY) and the no_proxy / NO_PROXY host list. The HTTP client decides
// once here and passes the answer to libcurl, so the connect check knows
// whether libcurl connects to the target itself or only to a proxy.
//
// Reads the environment; any thread, as long as nobody changes it meanwhile.
#pragma once

#include <string>
#include <string_view>

namespace orvane::server::link_preview {

// The proxy URL for `scheme` ("http" or "https") and `host`; empty when none applies.
std::string env_proxy_for(std::string_view scheme, std::string_view host);

// True when `host` is named by a no_proxy list: "*", or comma- or
// blank-separated names that match the host itself or a domain above it
// (a leading '.' on an entry is ignored), compared without case.
bool no_proxy_matches(std::string_view list, std::string_view host);

}  // namespace orvane::server::link_preview
