// A small HTTP(S) GET client on libsoup, with a session of its own for every
// request. It may be called from any thread but blocks that thread for the
// whole request: it runs on a main context private to the call, never on the
// program's main loop.
//
// Certificates are checked against the system's store and host names are
// verified unless a request explicitly sets one of the "dangerous" flags.
// Proxies come from the desktop's proxy settings as GIO's default proxy
// resolver reads them (the GNOME settings in a GNOME session, else libproxy,
// which reads the proxy environment variables among others), or from an
// explicit proxy. TLS below 1.2 is refused on every connection.
//
// Only http and https are spoken, in HTTP/1.1 (over TLS only "http/1.1" is
// offered in the handshake). A limit that fires ends the request at once,
// whether or not libsoup completes the cancelled step. Redirects are followed up to 10 times; each
// Location is read by the URL Standard against the address that answered, and
// must name an http or https address with a host. Once any hop was https, no
// later hop may be plain http.
//
// The body is asked for and taken as sent ("Accept-Encoding: identity", no
// decoding), and a body that ends before its announced length is an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace zelk::http {

struct Header {
  std::string name;
  std::string value;
};

// "zelk-desktop-updater/<program version>".
const std::string& default_user_agent();

// A floor of average speed: fewer than bytes_per_second bytes of the body per
// second, averaged over the last `window`, fails the request.
struct SpeedFloor {
  uint64_t bytes_per_second = 0;
  std::chrono::milliseconds window{0};
};

struct Request {
  std::string url;  // absolute, "http" or "https"
  std::vector<Header> headers;
  std::string user_agent = default_user_agent();
  // The whole request, connection to last byte; zero means no limit.
  std::chrono::milliseconds timeout{0};
  // Fails when no byte arrives for this long (also while connecting); zero
  // means no limit.
  std::chrono::seconds stall_timeout{0};
  // Fails as soon as the body would grow past this many bytes, or when the
  // final response announces a longer body.
  std::optional<uint64_t> max_body_size;
  // Judged from the start of the request once a whole window has passed, so a
  // server slow to answer counts as slow too; none means no floor.
  std::optional<SpeedFloor> min_speed;
  std::optional<std::string> proxy;  // e.g. "http://proxy:3128"; else the desktop's settings
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  // Called for every piece of the final body with its size and the length the
  // response announced ("Content-Length"), if any.
  std::function<void(size_t piece, std::optional<uint64_t> announced_total)> on_chunk;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final response, in arrival order
  std::vector<uint8_t> body;
  std::string url;  // after redirects

  // The first header of that name, compared without letter case.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view text() const {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
  }
};

enum class ErrorKind {
  invalid_request,  // bad URL, scheme or header
  connect,          // name resolution or connection failed
  tls,              // handshake, certificate/host verification, or a protocol below TLS 1.2
  redirect,         // too many redirects, or a refused target
  timeout,          // the whole-request limit ran out
  stalled,          // no byte for stall_timeout
  too_slow,         // below min_speed
  too_large,        // body past max_body_size
  callback,         // on_chunk threw
  transport,        // anything else between us and the server
};

struct Error {
  ErrorKind kind;
  std::string message;
  // The final response's status had arrived: what failed was its body.
  bool in_body = false;
};

// A status outside 2xx is a response, not an error: callers judge it. Its body
// is never read: such a response comes back with its headers and an empty body.
Expected<Response, Error> get(const Request& request);

}  // namespace zelk::http
