#include "platform/http/http.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>

#include "platform/shell/gtk/glib_ptr.h"

namespace zelk::http {
namespace {

using shell::gtk::ErrorPtr;
using shell::gtk::GFreePtr;
using shell::gtk::GObjectPtr;
using shell::gtk::Releaser;
using UriPtr = std::unique_ptr<GUri, Releaser<g_uri_unref>>;
using ContextPtr = std::unique_ptr<GMainContext, Releaser<g_main_context_unref>>;
using SourcePtr = std::unique_ptr<GSource, Releaser<g_source_unref>>;

constexpr int max_redirects = 10;
constexpr size_t read_size = 64 * 1024;
constexpr auto uri_flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

// libsoup binds a session to the thread-default main context it was made in.
// A context of our own, pushed for the length of one request, keeps every
// source of the request on the calling thread and away from the program's
// main loop.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
  ~PrivateContext() { g_main_context_pop_thread_default(context_.get()); }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  GMainContext* get() const { return context_.get(); }

 private:
  ContextPtr context_;
};

// The result of one asynchronous step, filled in by its callback.
struct Step {
  bool done = false;
  GObjectPtr<GInputStream> stream;
  gssize count = 0;
  ErrorPtr error;
};

void wait_for(GMainContext* context, const Step& step) {
  while (!step.done) g_main_context_iteration(context, TRUE);
}

void on_sent(GObject* session, GAsyncResult* result, gpointer data) noexcept {
  auto* step = static_cast<Step*>(data);
  GError* error = nullptr;
  step->stream.reset(soup_session_send_finish(SOUP_SESSION(session), result, &error));
  step->error.reset(error);
  step->done = true;
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) noexcept {
  auto* step = static_cast<Step*>(data);
  GError* error = nullptr;
  step->count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  step->error.reset(error);
  step->done = true;
}

struct Deadline {
  GCancellable* cancellable = nullptr;
  bool expired = false;
};

gboolean on_deadline(gpointer data) noexcept {
  auto* deadline = static_cast<Deadline*>(data);
  deadline->expired = true;
  g_cancellable_cancel(deadline->cancellable);
  return G_SOURCE_REMOVE;
}

// Each waiver covers its own faults only: a certificate with any other fault
// is refused.
gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors,
                               gpointer data) noexcept {
  const auto* req = static_cast<const Request*>(data);
  unsigned waived = 0;
  if (req->dangerous_accept_invalid_certs) waived |= G_TLS_CERTIFICATE_VALIDATE_ALL & ~G_TLS_CERTIFICATE_BAD_IDENTITY;
  if (req->dangerous_accept_invalid_hostnames) waived |= G_TLS_CERTIFICATE_BAD_IDENTITY;
  return (static_cast<unsigned>(errors) & ~waived) == 0;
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

Error classify(const GError* error, const Request& req, const Deadline& deadline) {
  const std::string text = error ? error->message : "unknown failure";
  if (deadline.expired) {
    return {ErrorKind::timeout, "timed out after " + std::to_string(req.timeout.count()) + " ms"};
  }
  if (!error) return {ErrorKind::transport, text};
  if (error->domain == G_TLS_ERROR) return {ErrorKind::tls, "TLS failure: " + text};
  if (error->domain == G_RESOLVER_ERROR) return {ErrorKind::connect, "cannot connect: " + text};
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_TIMED_OUT:
        // The session's I/O time-out is set from the stall limit alone;
        // without one, only the system gives up, on a connection.
        if (req.stall_timeout.count() > 0) {
          return {ErrorKind::stalled, "no data received for " +
                                          std::to_string(req.stall_timeout.count()) + " s: " + text};
        }
        return {ErrorKind::connect, "cannot connect: " + text};
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_NOT_FOUND:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
        return {ErrorKind::connect, "cannot connect: " + text};
      default:
        break;
    }
  }
  return {ErrorKind::transport, text};
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string uri_text(GUri* uri) {
  GFreePtr<char> text(g_uri_to_string(uri));
  return text ? text.get() : "";
}

std::vector<Header> response_headers(SoupMessage* msg) {
  std::vector<Header> out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_response_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.push_back({name, value});
  return out;
}

std::optional<uint64_t> announced_length(SoupMessage* msg) {
  SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
  if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
  return static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
}

// What one request needs besides its settings: the thread's own context, the
// session made for this request alone, and the cancellation that the whole
// time limit triggers.
class Exchange {
 public:
  explicit Exchange(const Request& req) : req_(req) {
    const auto stall = static_cast<guint>(req.stall_timeout.count());
    session_.reset(soup_session_new_with_options("user-agent", req.user_agent.c_str(), "timeout", stall,
                                                 nullptr));
    // The body is taken as sent, so that the announced length is the length
    // the chunk action counts towards and the caps count what the server sent.
    soup_session_remove_feature_by_type(session_.get(), SOUP_TYPE_CONTENT_DECODER);
    if (req.proxy) {
      GObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new(req.proxy->c_str(), nullptr));
      soup_session_set_proxy_resolver(session_.get(), resolver.get());
    }
    deadline_.cancellable = cancellable_.get();
    if (req.timeout.count() > 0) {
      timer_.reset(g_timeout_source_new(static_cast<guint>(req.timeout.count())));
      g_source_set_callback(timer_.get(), on_deadline, &deadline_, nullptr);
      g_source_attach(timer_.get(), context_.get());
    }
  }
  ~Exchange() {
    if (timer_) g_source_destroy(timer_.get());
    soup_session_abort(session_.get());
    session_.reset();
    // The session closes its connections from sources of this context: they
    // must run before the context goes, or the sockets stay open.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Expected<Response, Error> run(UriPtr uri);

 private:
  Expected<GObjectPtr<GInputStream>, Error> send(SoupMessage* msg);
  Status<Error> read_body(SoupMessage* msg, GInputStream* stream, Response& response);
  // Drops a response without reading its body; the connection goes with it.
  void drop(GObjectPtr<GInputStream>& stream) {
    soup_session_abort(session_.get());
    stream.reset();
  }

  const Request& req_;
  PrivateContext context_;
  GObjectPtr<SoupSession> session_;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  Deadline deadline_;
  SourcePtr timer_;
};

Expected<GObjectPtr<GInputStream>, Error> Exchange::send(SoupMessage* msg) {
  Step step;
  soup_session_send_async(session_.get(), msg, G_PRIORITY_DEFAULT, cancellable_.get(), on_sent, &step);
  wait_for(context_.get(), step);
  if (!step.stream) return fail(classify(step.error.get(), req_, deadline_));
  return std::move(step.stream);
}

Status<Error> Exchange::read_body(SoupMessage* msg, GInputStream* stream, Response& response) {
  auto& body = response.body;
  const auto announced = announced_length(msg);
  if (announced) {
    if (auto err = over_cap(req_, *announced, true)) return fail(std::move(*err));
    // One allocation of the announced size keeps a large download at about
    // its own size in memory instead of the growth steps of a vector. Without
    // a cap the announcement alone is not trusted that far.
    constexpr uint64_t uncapped_reserve = uint64_t{16} << 20;
    try {
      body.reserve(static_cast<size_t>(req_.max_body_size ? *announced : std::min(*announced, uncapped_reserve)));
    } catch (const std::bad_alloc&) {
      return fail(Error{ErrorKind::too_large, "out of memory while receiving the body"});
    }
  }
  std::vector<uint8_t> piece(read_size);
  for (;;) {
    Step step;
    g_input_stream_read_async(stream, piece.data(), piece.size(), G_PRIORITY_DEFAULT, cancellable_.get(),
                              on_read, &step);
    wait_for(context_.get(), step);
    if (step.count < 0) return fail(classify(step.error.get(), req_, deadline_));
    if (step.count == 0) return Ok{};
    const auto n = static_cast<size_t>(step.count);
    if (auto err = over_cap(req_, uint64_t{body.size()} + n, false)) return fail(std::move(*err));
    try {
      body.insert(body.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    } catch (const std::bad_alloc&) {
      return fail(Error{ErrorKind::too_large, "out of memory while receiving the body"});
    }
    if (!req_.on_chunk) continue;
    try {
      req_.on_chunk(n, announced);
    } catch (const std::exception& e) {
      return fail(Error{ErrorKind::callback, std::string("chunk action failed: ") + e.what()});
    } catch (...) {
      return fail(Error{ErrorKind::callback, "chunk action failed"});
    }
  }
}

Expected<Response, Error> Exchange::run(UriPtr uri) {
  const bool began_on_https = std::string_view(g_uri_get_scheme(uri.get())) == "https";
  for (int redirects = 0;; ++redirects) {
    GObjectPtr<SoupMessage> msg(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    if (!msg) return fail(Error{ErrorKind::invalid_request, "invalid URL: " + uri_text(uri.get())});
    // Redirects are followed here, where their number and schemes are checked.
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(msg.get());
    for (const auto& h : req_.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(on_accept_certificate),
                     const_cast<Request*>(&req_));

    auto stream = send(msg.get());
    if (!stream) return fail(std::move(stream.error()));
    const guint status = soup_message_get_status(msg.get());
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(msg.get()), "Location");
    if (is_redirect(status) && location) {
      drop(*stream);
      if (redirects == max_redirects) {
        return fail(Error{ErrorKind::redirect,
                          "too many redirects: more than " + std::to_string(max_redirects)});
      }
      GError* error = nullptr;
      UriPtr next(g_uri_parse_relative(uri.get(), location, uri_flags, &error));
      ErrorPtr owned(error);
      if (!next) return fail(Error{ErrorKind::redirect, std::string("redirect refused: ") + error->message});
      const std::string_view scheme = g_uri_get_scheme(next.get());
      if (scheme != "https" && (began_on_https || scheme != "http")) {
        return fail(Error{ErrorKind::redirect, "redirect refused: " + uri_text(next.get())});
      }
      uri = std::move(next);
      continue;
    }

    Response response;
    response.status = static_cast<long>(status);
    response.headers = response_headers(msg.get());
    response.url = uri_text(uri.get());
    // The status decides before any of the body is read: only a success is
    // worth receiving.
    if (status < 200 || status > 299) {
      drop(*stream);
      return response;
    }
    if (auto ok = read_body(msg.get(), stream->get(), response); !ok) return fail(std::move(ok.error()));
    g_input_stream_close(stream->get(), cancellable_.get(), nullptr);
    return response;
  }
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
  if (!starts_with_nocase(req.url, "https://") && !starts_with_nocase(req.url, "http://")) {
    return fail(Error{ErrorKind::invalid_request, "only http and https addresses are allowed: " +
                                                      req.url});
  }
  if (has_line_break(req.url) || has_line_break(req.user_agent)) {
    return fail(Error{ErrorKind::invalid_request, "line break in the address or user agent"});
  }
  for (const auto& h : req.headers) {
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
        h.name.find(':') != std::string::npos) {
      return fail(Error{ErrorKind::invalid_request, "invalid header \"" + h.name + "\""});
    }
  }
  GError* error = nullptr;
  UriPtr uri(g_uri_parse(req.url.c_str(), uri_flags, &error));
  ErrorPtr owned(error);
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) {
    return fail(Error{ErrorKind::invalid_request,
                      "invalid URL: " + (error ? std::string(error->message) : req.url)});
  }
  Exchange exchange(req);
  return exchange.run(std::move(uri));
}

}  // namespace zelk::http
