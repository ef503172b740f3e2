/*
 * Keeps one running instance per user. A non-blocking flock on a lock file picks the winner, which
 * binds a Unix socket beside it and runs a listening thread. Later starts encode their working
 * directory and arguments, connect, and wait for a one-byte acknowledgement, retrying until
 * `patience` runs out. The listener accepts only peers of the same effective user, reads each
 * frame only as far as its own length fields allow, and passes it to Deliver. The guard's
 * destructor stops the listener, removes the socket file and then releases the lock.
 */
#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/shell/threads.h"

namespace zelk::shell {

namespace {

constexpr std::string_view magic = "ZSI1";
// Send and receive timeout for each accepted peer, so a sender that stalls mid-frame holds the
// listening thread only this long for each read or write call.
constexpr auto peer_timeout = std::chrono::seconds(2);

std::string errno_text(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

// Little-endian, low byte first: 5 becomes the bytes 05 00 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Consumes four bytes from the front of `in`. With fewer than four it answers false and leaves
// `in` and `v` untouched.
bool get_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

// Owns one descriptor and closes it on destruction or reset, with -1 meaning none. A move leaves
// the source at -1, so each descriptor is closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Splits the timeout into seconds and microseconds: 2500 ms gives tv_sec 2 and tv_usec 500000.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed before `size` bytes arrived. An expired timeout comes back as a
    // negative result whose errno is not EINTR.
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// SO_PEERCRED gives the credentials of the process at the other end, compared here with this
// process's effective uid.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Reads one framed hand-over, reading no more than the frame announces.
Expected<HandOver> read_hand_over(int fd) {
  std::string frame;
  // Each piece is checked against max_hand_over_bytes before it is read, so a length field can
  // never make the frame grow past the limit.
  auto take = [&](std::size_t n) -> bool {
    if (frame.size() + n > max_hand_over_bytes) return false;
    std::size_t at = frame.size();
    frame.resize(at + n);
    return read_exact(fd, frame.data() + at, n);
  };
  if (!take(8)) return fail(std::string("short or oversized message"));
  std::string_view head(frame);
  head.remove_prefix(4);
  uint32_t count = 0;
  get_u32(head, count);
  // Refused before any text is read. The magic is left for decode_hand_over to check on the whole
  // frame.
  if (count == 0 || count > max_hand_over_texts) return fail(std::string("bad text count"));
  for (uint32_t i = 0; i < count; ++i) {
    if (!take(4)) return fail(std::string("short or oversized message"));
    // The four bytes just taken are this text's length.
    std::string_view len_bytes(frame.data() + frame.size() - 4, 4);
    uint32_t len = 0;
    get_u32(len_bytes, len);
    if (!take(len)) return fail(std::string("short or oversized message"));
  }
  return decode_hand_over(frame);
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminator too. Both callers' paths were checked against sun_path's size in
  // acquire.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool folder_is_private(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  // lstat does not follow a symlink. The mode check means 0750 fails, since 0750 & 077 is 050.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Tries to hand `mine` over once. Answers true when the running instance
// acknowledged it.
bool try_hand_over(const std::string& socket_path, const std::string& frame, std::chrono::milliseconds timeout) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // The remaining patience bounds each connect-time send and the wait for the acknowledgement.
  set_timeouts(fd.get(), timeout);
  auto addr = socket_address(socket_path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  // Arguments may carry sign-in codes: never give them to another user's socket.
  if (!peer_is_same_user(fd.get())) return false;
  if (!write_all(fd.get(), frame)) return false;
  char ack = 0;
  return read_exact(fd.get(), &ack, 1) && ack == 1;
}

}  // namespace

std::string encode_hand_over(const HandOver& hand_over) {
  std::string out(magic);
  // The working directory is counted as a text: two arguments give a count of 3.
  put_u32(out, static_cast<uint32_t>(hand_over.arguments.size() + 1));
  put_u32(out, static_cast<uint32_t>(hand_over.working_directory.size()));
  out += hand_over.working_directory;
  for (const auto& arg : hand_over.arguments) {
    put_u32(out, static_cast<uint32_t>(arg.size()));
    out += arg;
  }
  return out;
}

Expected<HandOver> decode_hand_over(std::string_view bytes) {
  if (bytes.size() > max_hand_over_bytes) return fail(std::string("message too long"));
  if (bytes.substr(0, magic.size()) != magic) return fail(std::string("not a hand-over message"));
  bytes.remove_prefix(magic.size());
  uint32_t count = 0;
  if (!get_u32(bytes, count) || count == 0 || count > max_hand_over_texts) {
    return fail(std::string("bad text count"));
  }
  std::vector<std::string> texts;
  texts.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len = 0;
    if (!get_u32(bytes, len) || len > bytes.size()) return fail(std::string("truncated message"));
    texts.emplace_back(bytes.substr(0, len));
    bytes.remove_prefix(len);
  }
  if (!bytes.empty()) return fail(std::string("trailing bytes"));
  HandOver out;
  // A count of at least 1 was required, so `texts` has a front element.
  out.working_directory = std::move(texts.front());
  out.arguments.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
  return out;
}

Expected<std::string> single_instance_dir(std::string_view identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    if (folder_is_private(runtime)) return std::string(runtime);
  }
  std::string dir = "/tmp/" + std::string(identifier) + "-" + std::to_string(::geteuid());
  // EEXIST is accepted because folder_is_private then checks the existing entry's type, owner and
  // mode.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + dir, errno));
  if (!folder_is_private(dir)) return fail(dir + " is not a private folder of this user");
  return dir;
}

struct SingleInstanceGuard::Listener {
  Fd socket;
  Deliver deliver;
  std::optional<JoinableThread<Ok>> thread;
};

namespace {

void serve(int listen_fd, const SingleInstanceGuard::Deliver& deliver) {
  for (;;) {
    Fd peer(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM) {
        // Running out of descriptors or memory is retried after a 50 ms pause so the loop does not
        // spin. EINTR and ECONNABORTED are retried at once.
        if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;  // the socket was shut down
    }
    // Another user's connection is closed without an answer.
    if (!peer_is_same_user(peer.get())) continue;
    set_timeouts(peer.get(), peer_timeout);
    auto hand_over = read_hand_over(peer.get());
    if (!hand_over) continue;
    // Deliver's answer becomes the acknowledgement. A frame that failed to read gets none, and the
    // connection closes when `peer` goes out of scope.
    char ack = deliver(std::move(hand_over.value())) ? 1 : 0;
    write_all(peer.get(), std::string_view(&ack, 1));
  }
}

}  // namespace

Expected<SingleInstanceGuard::Outcome> SingleInstanceGuard::acquire(const std::string& dir,
                                                                    std::string_view identifier,
                                                                    const HandOver& mine, Deliver deliver,
                                                                    std::chrono::milliseconds patience) {
  const std::string base = dir + "/" + std::string(identifier) + "-si";
  const std::string lock_path = base + ".lock";
  const std::string socket_path = base + ".sock";
  // sun_path must also hold the terminator, hence >=.
  if (socket_path.size() >= sizeof(sockaddr_un{}.sun_path)) return fail("socket path too long: " + socket_path);

  // O_NOFOLLOW refuses a symlink planted at the lock path.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return fail(errno_text("cannot open " + lock_path, errno));

  const std::string frame = encode_hand_over(mine);
  // Checked before locking, so an oversized hand-over fails here rather than being refused by the
  // running instance.
  if (frame.size() > max_hand_over_bytes || mine.arguments.size() + 1 > max_hand_over_texts) {
    return fail(std::string("arguments too long to hand over"));
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // As long as another process holds the lock, each round tries one hand-over within the
    // remaining time.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(errno_text("cannot lock " + lock_path, errno));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(std::string("the running instance does not answer"));
    // An Outcome with no guard means handed_over().
    if (try_hand_over(socket_path, frame, left)) return Outcome{};
    // The holder may still be starting to listen, or be on its way out.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The lock is ours, so any socket file left here belongs to an instance that
  // ended without cleaning up.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return fail(errno_text("cannot remove " + socket_path, errno));
  }
  Fd listen_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listen_fd.get() < 0) return fail(errno_text("cannot make a socket", errno));
  auto addr = socket_address(socket_path);
  if (::bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(errno_text("cannot bind " + socket_path, errno));
  }
  if (::listen(listen_fd.get(), SOMAXCONN) != 0) return fail(errno_text("cannot listen on " + socket_path, errno));

  std::unique_ptr<SingleInstanceGuard> guard(new SingleInstanceGuard());
  // The flock lasts while this descriptor is open. The guard closes it only in its destructor.
  guard->lock_fd_ = lock.release();
  guard->socket_path_ = socket_path;
  guard->listener_ = std::make_shared<Listener>();
  guard->listener_->socket = std::move(listen_fd);
  guard->listener_->deliver = std::move(deliver);
  // The thread keeps its own reference, so the socket and `deliver` stay alive while serve runs.
  auto listener = guard->listener_;
  auto thread = spawn_thread_with_stack("single-instance", 256 * 1024, [listener]() {
    serve(listener->socket.get(), listener->deliver);
    return Ok{};
  });
  // Returning destroys the guard, which removes the socket file and closes the lock, so a later
  // start can take over.
  if (!thread) return fail("cannot start the single-instance listener: " + thread.error());
  guard->listener_->thread.emplace(std::move(thread.value()));
  return Outcome{std::move(guard)};
}

// shutdown makes the blocked accept fail, so serve returns and the join finishes. The lock is
// closed last, so a new start can win only after the socket file is gone.
SingleInstanceGuard::~SingleInstanceGuard() {
  if (listener_) {
    ::shutdown(listener_->socket.get(), SHUT_RDWR);
    if (listener_->thread) (void)join_thread(std::move(*listener_->thread));
  }
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace zelk::shell
