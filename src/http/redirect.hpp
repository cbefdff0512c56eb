// Redirects, followed above a transport that answers each one as it comes (both platform
// transports do), so that one policy holds everywhere: up to 10 in a row; a 303, and a 301 or
// 302 to a POST, continue as GET without the body; 307 and 308 send the request again as it
// was. A redirect that may not be followed (from https to http, or to something that is no
// http(s) URL) is itself the answer. The request's credentials (its Authorization and Cookie
// headers) go only to the scheme, host and port first asked; cookies a server sets are the
// transport's to keep. Thread-safe as far as the wrapped transport is.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"

namespace kelvarin::http {

inline constexpr int kMaxRedirects = 10;
// The server kept redirecting past kMaxRedirects. Its answers came, so this is final: the client
// does not try again.
inline constexpr ErrorKind kErrTooManyRedirects{"too many redirects"};

std::shared_ptr<Transport> FollowRedirects(std::shared_ptr<Transport> single_hop);

// The request to send after `current` (at `current_url`) was answered with `status` and
// `location`, or nothing when that answer is final. `original` is the request first asked.
std::optional<Request> RedirectedRequest(const Request& original, const Request& current,
                                         const Url& current_url, int status,
                                         std::string_view location);

}  // namespace kelvarin::http
