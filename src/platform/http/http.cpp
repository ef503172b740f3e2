#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <new>

namespace zelk::http {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What the callbacks share with get(). The callbacks record why they stopped a
// transfer, since libcurl reports every such stop as a plain write error.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Response response;
  bool body_started = false;
  std::optional<uint64_t> announced;
  std::optional<Error> stop;
};

std::optional<uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
      length < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(length);
}

std::optional<Error> over_cap(const Request& req, uint64_t size, bool announced) {
  if (!req.max_body_size || size <= *req.max_body_size) return std::nullopt;
  const std::string limit = "the limit of " + std::to_string(*req.max_body_size) + " bytes";
  if (announced) {
    return Error{ErrorKind::too_large,
                 "the response announces " + std::to_string(size) + " bytes, more than " + limit};
  }
  return Error{ErrorKind::too_large, "the response is larger than " + limit};
}

size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  try {
    std::string_view line(data, n);
    if (starts_with_nocase(line, "HTTP/")) {
      // A new response (after a redirect, a 100 Continue or a proxy's answer).
      t->response.headers.clear();
      return n;
    }
    if (trim(line).empty()) {
      // End of a header block: refuse an announced body past the cap before any
      // of it arrives, unless this response only redirects.
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status >= 200 && !(status >= 300 && status < 400)) {
        if (auto len = announced_length(t->curl)) {
          if (auto err = over_cap(*t->request, *len, true)) {
            t->stop = std::move(err);
            return 0;
          }
        }
      }
      return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->response.headers.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return n;
  } catch (...) {
    t->stop = Error{ErrorKind::transport, "out of memory while reading headers"};
    return 0;
  }
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const Request& req = *t->request;
  auto& body = t->response.body;
  try {
    if (!t->body_started) {
      t->body_started = true;
      t->announced = announced_length(t->curl);
      if (t->announced) {
        if (auto err = over_cap(req, *t->announced, true)) {
          t->stop = std::move(err);
          return 0;
        }
        // One allocation of the announced size keeps a large download at about
        // its own size in memory instead of the growth steps of a vector. Without
        // a cap the announcement alone is not trusted that far.
        constexpr uint64_t uncapped_reserve = uint64_t{16} << 20;
        body.reserve(static_cast<size_t>(
            req.max_body_size ? *t->announced : std::min(*t->announced, uncapped_reserve)));
      }
    }
    if (auto err = over_cap(req, uint64_t{body.size()} + n, false)) {
      t->stop = std::move(err);
      return 0;
    }
    body.insert(body.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    t->stop = Error{ErrorKind::too_large, "out of memory while receiving the body"};
    return 0;
  }
  if (req.on_chunk) {
    try {
      req.on_chunk(n, t->announced);
    } catch (const std::exception& e) {
      t->stop = Error{ErrorKind::callback, std::string("chunk action failed: ") + e.what()};
      return 0;
    } catch (...) {
      t->stop = Error{ErrorKind::callback, "chunk action failed"};
      return 0;
    }
  }
  return n;
}

Error classify(CURLcode rc, const char* detail, const Request& req, CURL* curl) {
  std::string text = detail && *detail ? detail : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_URL_MALFORMAT:
      return {ErrorKind::invalid_request, "invalid URL: " + text};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return {ErrorKind::connect, "cannot connect: " + text};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return {ErrorKind::tls, "TLS failure: " + text};
    case CURLE_TOO_MANY_REDIRECTS:
      return {ErrorKind::redirect, "too many redirects: " + text};
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The first address was checked before sending, so this is a redirect.
      return {ErrorKind::redirect, "redirect refused: " + text};
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t elapsed_us = 0;
      curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &elapsed_us);
      const auto elapsed = std::chrono::microseconds(elapsed_us);
      const bool total_ran_out =
          req.timeout.count() > 0 && elapsed + std::chrono::milliseconds(50) >= req.timeout;
      if (req.stall_timeout.count() > 0 && !total_ran_out) {
        return {ErrorKind::stalled, "no data received for " +
                                        std::to_string(req.stall_timeout.count()) + " s: " + text};
      }
      return {ErrorKind::timeout, "timed out after " + std::to_string(req.timeout.count()) +
                                      " ms: " + text};
    }
    default:
      return {ErrorKind::transport, text};
  }
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

const std::string& default_user_agent() {
  static const std::string agent = std::string("zelk-desktop-updater/") + ZELK_VERSION;
  return agent;
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

Expected<Response, Error> get(const Request& req) {
  static std::once_flag global_init;
  static CURLcode global_rc = CURLE_OK;
  std::call_once(global_init, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_rc != CURLE_OK) {
    return fail(Error{ErrorKind::transport, "libcurl could not start"});
  }

  const bool https = starts_with_nocase(req.url, "https://");
  if (!https && !starts_with_nocase(req.url, "http://")) {
    return fail(Error{ErrorKind::invalid_request, "only http and https addresses are allowed: " +
                                                      req.url});
  }
  if (has_line_break(req.url) || has_line_break(req.user_agent)) {
    return fail(Error{ErrorKind::invalid_request, "line break in the address or user agent"});
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : req.headers) {
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
        h.name.find(':') != std::string::npos) {
      return fail(Error{ErrorKind::invalid_request, "invalid header \"" + h.name + "\""});
    }
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return fail(Error{ErrorKind::transport, "out of memory"});
    headers.release();
    headers.reset(next);
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(Error{ErrorKind::transport, "cannot make an HTTP client"});
  CURL* c = curl.get();
  Transfer t;
  t.curl = c;
  t.request = &req;
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_USERAGENT, req.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, req.dangerous_accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, req.dangerous_accept_invalid_hostnames ? 0L : 2L);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (req.proxy) curl_easy_setopt(c, CURLOPT_PROXY, req.proxy->c_str());
  if (req.timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  }
  if (req.stall_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(req.stall_timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  if (t.stop) return fail(std::move(*t.stop));
  if (rc != CURLE_OK) return fail(classify(rc, detail, req, c));

  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    t.response.url = effective;
  }
  return std::move(t.response);
}

}  // namespace zelk::http
