#include "platform/http/http.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>
#include <new>

#include "platform/shell/gtk/glib_ptr.h"
#include "platform/url/url.h"

namespace zelk::http {
namespace {

using shell::gtk::ErrorPtr;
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

// The result of one asynchronous step, filled in by its callback. It is shared
// with the callback: a step given up when a limit fires may complete later,
// while the session is torn down, or never.
struct Step {
  bool done = false;
  GObjectPtr<GInputStream> stream;
  gssize count = 0;
  ErrorPtr error;
  std::vector<uint8_t> buffer;  // a read's target, kept alive with the step
};
using StepPtr = std::shared_ptr<Step>;

gpointer share(const StepPtr& step) { return new StepPtr(step); }
std::unique_ptr<StepPtr> take(gpointer data) noexcept {
  return std::unique_ptr<StepPtr>(static_cast<StepPtr*>(data));
}

void on_sent(GObject* session, GAsyncResult* result, gpointer data) noexcept {
  const auto step = take(data);
  GError* error = nullptr;
  (*step)->stream.reset(soup_session_send_finish(SOUP_SESSION(session), result, &error));
  (*step)->error.reset(error);
  (*step)->done = true;
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) noexcept {
  const auto step = take(data);
  GError* error = nullptr;
  (*step)->count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  (*step)->error.reset(error);
  (*step)->done = true;
}

void on_closed(GObject* stream, GAsyncResult* result, gpointer data) noexcept {
  const auto step = take(data);
  g_input_stream_close_finish(G_INPUT_STREAM(stream), result, nullptr);
  (*step)->done = true;
}

// Why the request was cut off from our side: the whole time limit, a protocol
// too old, a server too slow. The first reason stands; the cancellation makes
// the pending step fail, and that failure is reported as this reason.
struct Abort {
  GCancellable* cancellable = nullptr;
  std::optional<Error> reason;

  void stop(Error error) {
    if (!reason) reason = std::move(error);
    g_cancellable_cancel(cancellable);
  }
};

// Waits until the step completes or a limit fires. A limit ends the wait at
// once: libsoup may never complete a step it was asked to cancel (over
// HTTP/2 it did not), and the caller must not hang on it.
void wait_for(GMainContext* context, const Step& step, const Abort& abort) {
  while (!step.done && !abort.reason) g_main_context_iteration(context, TRUE);
}

struct Deadline {
  Abort* abort = nullptr;
  std::chrono::milliseconds limit{0};
};

gboolean on_deadline(gpointer data) noexcept {
  const auto* deadline = static_cast<Deadline*>(data);
  try {
    deadline->abort->stop(
        {ErrorKind::timeout, "timed out after " + std::to_string(deadline->limit.count()) + " ms"});
  } catch (...) {
    g_cancellable_cancel(deadline->abort->cancellable);
  }
  return G_SOURCE_REMOVE;
}

const char* protocol_name(GTlsProtocolVersion version) {
  switch (version) {
    case G_TLS_PROTOCOL_VERSION_SSL_3_0: return "SSL 3.0";
    case G_TLS_PROTOCOL_VERSION_TLS_1_0: return "TLS 1.0";
    case G_TLS_PROTOCOL_VERSION_TLS_1_1: return "TLS 1.1";
    default: return "an unknown protocol";
  }
}

// Every new connection, the first and those of later hops.
//
// HTTP/1.1 only: libsoup 3.2 offers HTTP/2 first on a TLS connection without
// a proxy, and over HTTP/2 it does not complete a request cancelled at a
// limit, never ends a body cut short, and waits on an endless header block or
// an HTTP/1.1 answer until the whole-request limit, which a download does not
// have. Offering only "http/1.1" in the handshake keeps every request on the
// protocol whose limits hold; this libsoup has no public call to ask for
// HTTP/1.1 per message.
//
// TLS 1.0 and 1.1 are deprecated (RFC 8996), so a server that offers nothing
// newer is refused before the request goes out.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) noexcept {
  if (!G_IS_TLS_CONNECTION(connection)) return;
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
    static const gchar* const http1_only[] = {"http/1.1", nullptr};
    g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(connection), http1_only);
    return;
  }
  if (event != G_SOCKET_CLIENT_TLS_HANDSHAKED) return;
  const GTlsProtocolVersion version = g_tls_connection_get_protocol_version(G_TLS_CONNECTION(connection));
  if (version >= G_TLS_PROTOCOL_VERSION_TLS_1_2) return;
  auto* abort = static_cast<Abort*>(data);
  try {
    abort->stop({ErrorKind::tls, std::string("TLS failure: the server speaks ") + protocol_name(version) +
                                     "; TLS 1.2 or later is required"});
  } catch (...) {
    g_cancellable_cancel(abort->cancellable);
  }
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

Error classify(const GError* error, const Request& req, const Abort& abort) {
  const std::string text = error ? error->message : "unknown failure";
  if (abort.reason) return *abort.reason;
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

// The message's handlers point into the exchange. libsoup may hold on to a
// message it was asked to give up after the exchange has gone, so they are
// disconnected when the exchange lets the message go.
class MessageHandlers {
 public:
  MessageHandlers(SoupMessage* msg, const Request& req, Abort& abort) : msg_(msg) {
    ids_[0] = g_signal_connect(msg, "accept-certificate", G_CALLBACK(on_accept_certificate),
                               const_cast<Request*>(&req));
    ids_[1] = g_signal_connect(msg, "network-event", G_CALLBACK(on_network_event), &abort);
  }
  ~MessageHandlers() {
    for (const gulong id : ids_) g_signal_handler_disconnect(msg_, id);
  }
  MessageHandlers(const MessageHandlers&) = delete;
  MessageHandlers& operator=(const MessageHandlers&) = delete;

 private:
  SoupMessage* msg_;
  gulong ids_[2] = {};
};

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address as libsoup takes it. Only the URL Standard's serialization comes
// here, so GLib never reads what a server wrote.
UriPtr to_uri(const url::Url& address) {
  UriPtr uri(g_uri_parse(address.href().c_str(), uri_flags, nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return nullptr;
  return uri;
}

bool is_http_scheme(const url::Url& address) {
  return address.scheme() == "http" || address.scheme() == "https";
}

// The next hop: the Location read against the address that answered, as a
// browser reads it. Once a hop is https, every later hop must be too.
Expected<url::Url, Error> redirect_target(const url::Url& current, std::string_view location,
                                          bool secure_so_far) {
  auto next = current.join(location);
  if (!next) {
    return fail(Error{ErrorKind::redirect, "redirect refused: \"" + std::string(location) +
                                               "\" is not a URL (" + std::string(url::error_text(next.error())) +
                                               ")"});
  }
  if (!is_http_scheme(*next)) {
    return fail(Error{ErrorKind::redirect, "redirect refused: not an http or https address: " + next->href()});
  }
  if (secure_so_far && next->scheme() == "http") {
    return fail(Error{ErrorKind::redirect, "redirect refused: from https down to http: " + next->href()});
  }
  return std::move(*next);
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

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// The floor of average speed over a sliding window: a server that sends a
// byte now and then keeps the stall limit at bay, never this. The running
// total is sampled at least a twentieth of a window apart, so the total at the
// window's start is known to within one sample (in the server's favour).
class SpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;

  SpeedWatch(SpeedFloor floor, Abort* abort) : floor_(floor), abort_(abort) {
    samples_.push_back({start_, 0});
  }

  void received(size_t n) {
    total_ += n;
    const Sample now{Clock::now(), total_};
    if (samples_.size() >= 2 && now.at - samples_[samples_.size() - 2].at < floor_.window / 20) {
      samples_.back() = now;
    } else {
      samples_.push_back(now);
    }
  }

  static gboolean on_tick(gpointer data) noexcept {
    auto* watch = static_cast<SpeedWatch*>(data);
    if (watch->fast_enough()) return G_SOURCE_CONTINUE;
    try {
      watch->abort_->stop({ErrorKind::too_slow, "slower than " + std::to_string(watch->floor_.bytes_per_second) +
                                                    " bytes/s averaged over " +
                                                    duration_text(watch->floor_.window)});
    } catch (...) {
      g_cancellable_cancel(watch->abort_->cancellable);
    }
    return G_SOURCE_REMOVE;
  }

 private:
  struct Sample {
    Clock::time_point at;
    uint64_t total;
  };

  bool fast_enough() {
    const auto window_start = Clock::now() - floor_.window;
    if (window_start < start_) return true;  // not a whole window yet
    // The newest sample at or before the window's start holds the total then.
    while (samples_.size() >= 2 && samples_[1].at <= window_start) samples_.pop_front();
    const uint64_t in_window = total_ - samples_.front().total;
    return in_window * 1000 >= floor_.bytes_per_second * static_cast<uint64_t>(floor_.window.count());
  }

  SpeedFloor floor_;
  Abort* abort_;
  Clock::time_point start_ = Clock::now();
  uint64_t total_ = 0;
  std::deque<Sample> samples_;
};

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
    abort_.cancellable = cancellable_.get();
    deadline_ = {&abort_, req.timeout};
    if (req.timeout.count() > 0) {
      timer_.reset(g_timeout_source_new(static_cast<guint>(req.timeout.count())));
      g_source_set_callback(timer_.get(), on_deadline, &deadline_, nullptr);
      g_source_attach(timer_.get(), context_.get());
    }
    if (req.min_speed && req.min_speed->bytes_per_second > 0 && req.min_speed->window.count() > 0) {
      floor_.emplace(*req.min_speed, &abort_);
      // Looked at twenty times a window, and at least every 5 s: a failure
      // comes at most a twentieth of the window late.
      const auto every = std::clamp(req.min_speed->window / 20, std::chrono::milliseconds(10),
                                    std::chrono::milliseconds(5000));
      speed_timer_.reset(g_timeout_source_new(static_cast<guint>(every.count())));
      g_source_set_callback(speed_timer_.get(), SpeedWatch::on_tick, &*floor_, nullptr);
      g_source_attach(speed_timer_.get(), context_.get());
    }
  }
  ~Exchange() {
    if (timer_) g_source_destroy(timer_.get());
    if (speed_timer_) g_source_destroy(speed_timer_.get());
    soup_session_abort(session_.get());
    session_.reset();
    // The session closes its connections from sources of this context: they
    // must run before the context goes, or the sockets stay open. A step given
    // up at a limit may keep sources busy, so this takes a second at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (g_main_context_iteration(context_.get(), FALSE) && std::chrono::steady_clock::now() < until) {
    }
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Expected<Response, Error> run(url::Url address);

 private:
  Expected<GObjectPtr<GInputStream>, Error> send(SoupMessage* msg);
  Status<Error> read_body(SoupMessage* msg, GInputStream* stream, Response& response);
  void close(GInputStream* stream) {
    const auto step = std::make_shared<Step>();
    g_input_stream_close_async(stream, G_PRIORITY_DEFAULT, cancellable_.get(), on_closed, share(step));
    wait_for(context_.get(), *step, abort_);
  }
  // Drops a response without reading its body; the connection goes with it.
  void drop(GObjectPtr<GInputStream>& stream) {
    soup_session_abort(session_.get());
    stream.reset();
  }

  const Request& req_;
  PrivateContext context_;
  GObjectPtr<SoupSession> session_;
  GObjectPtr<GCancellable> cancellable_{g_cancellable_new()};
  Abort abort_;
  Deadline deadline_;
  SourcePtr timer_;
  std::optional<SpeedWatch> floor_;
  SourcePtr speed_timer_;
};

Expected<GObjectPtr<GInputStream>, Error> Exchange::send(SoupMessage* msg) {
  const auto step = std::make_shared<Step>();
  soup_session_send_async(session_.get(), msg, G_PRIORITY_DEFAULT, cancellable_.get(), on_sent, share(step));
  wait_for(context_.get(), *step, abort_);
  if (!step->done || !step->stream) return fail(classify(step->error.get(), req_, abort_));
  return std::move(step->stream);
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
  for (;;) {
    const auto step = std::make_shared<Step>();
    step->buffer.resize(read_size);
    g_input_stream_read_async(stream, step->buffer.data(), step->buffer.size(), G_PRIORITY_DEFAULT,
                              cancellable_.get(), on_read, share(step));
    wait_for(context_.get(), *step, abort_);
    if (!step->done || step->count < 0) return fail(classify(step->error.get(), req_, abort_));
    const auto& piece = step->buffer;
    if (step->count == 0) {
      // libsoup ends a body at the end of the connection even when less than
      // the announced length came: that is a truncated body, not a whole one.
      if (announced && body.size() < *announced) {
        return fail(Error{ErrorKind::transport, "the connection ended after " + std::to_string(body.size()) +
                                                    " of the " + std::to_string(*announced) +
                                                    " bytes announced"});
      }
      return Ok{};
    }
    const auto n = static_cast<size_t>(step->count);
    if (floor_) floor_->received(n);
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

Expected<Response, Error> Exchange::run(url::Url address) {
  bool secure_so_far = address.scheme() == "https";
  for (int redirects = 0;; ++redirects) {
    UriPtr uri = to_uri(address);
    if (!uri) return fail(Error{ErrorKind::invalid_request, "invalid URL: " + address.href()});
    GObjectPtr<SoupMessage> msg(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    if (!msg) return fail(Error{ErrorKind::invalid_request, "invalid URL: " + address.href()});
    // Redirects are followed here, where their number and targets are checked.
    soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(msg.get());
    for (const auto& h : req_.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
    // No decoder reads the body (see the session), so nothing else will do.
    soup_message_headers_replace(headers, "Accept-Encoding", "identity");
    const MessageHandlers handlers(msg.get(), req_, abort_);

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
      auto next = redirect_target(address, location, secure_so_far);
      if (!next) return fail(std::move(next.error()));
      address = std::move(*next);
      secure_so_far = secure_so_far || address.scheme() == "https";
      continue;
    }

    Response response;
    response.status = static_cast<long>(status);
    response.headers = response_headers(msg.get());
    response.url = address.href();
    // The status decides before any of the body is read: only a success is
    // worth receiving.
    if (status < 200 || status > 299) {
      drop(*stream);
      return response;
    }
    if (auto ok = read_body(msg.get(), stream->get(), response); !ok) {
      ok.error().in_body = true;
      return fail(std::move(ok.error()));
    }
    close(stream->get());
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
  auto address = url::Url::parse(req.url);
  if (!address) {
    return fail(Error{ErrorKind::invalid_request,
                      "invalid URL: " + req.url + " (" + std::string(url::error_text(address.error())) + ")"});
  }
  if (!is_http_scheme(*address) || !to_uri(*address)) {
    return fail(Error{ErrorKind::invalid_request, "invalid URL: " + req.url});
  }
  Exchange exchange(req);
  return exchange.run(std::move(*address));
}

}  // namespace zelk::http
