/*
 * Tests the single-instance guard and its hand-over frame codec. The first acquire in a temporary
 * folder becomes the running instance, and later calls pass their working directory and arguments
 * to it over a Unix socket. Inbox records what the running instance's deliver callback receives,
 * under a mutex, so tests can wait for a given count. Other cases cover a socket left by a dead
 * owner, an unreachable lock holder, malformed or foreign-user peers, and how single_instance_dir
 * chooses its folder.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/single_instance.h"

namespace zelk::shell {
namespace {

namespace fs = std::filesystem;

// Creates a unique folder under the system temp path with mkdtemp, which fills in the X's in
// place, and deletes it with its contents on destruction, so each test gets its own socket folder.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "zelk-si-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Hand-overs received by a running instance.
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<HandOver> received;

  // The lambda captures this, so the Inbox must outlive every caller of the callback; waiters are
  // notified only after the lock is released, and each hand-over is answered with true.
  SingleInstanceGuard::Deliver deliver() {
    return [this](HandOver h) {
      {
        std::lock_guard lock(mutex);
        received.push_back(std::move(h));
      }
      arrived.notify_all();
      return true;
    };
  }
  // Returns the count reached rather than a timeout flag, so callers compare it with the number
  // they expected; the predicate also covers spurious wakeups.
  size_t wait_for(size_t count, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, patience, [&] { return received.size() >= count; });
    return received.size();
  }
};

// The cases include an empty working directory, an empty argument, an argument with an embedded
// NUL (the explicit length 10 keeps it) and non-ASCII bytes, so the frame must carry explicit
// lengths rather than rely on terminators.
TEST(HandOverFrame, RoundTripsAnyTexts) {
  for (const HandOver& h : std::vector<HandOver>{
           {"/home/u", {"/usr/bin/zelk_desktop"}},
           {"", {"/p", "", "zelk://auth/callback?code=abc&next=/x", std::string("nul\0inside", 10), "\xc3\xa8"}},
       }) {
    auto back = decode_hand_over(encode_hand_over(h));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->working_directory, h.working_directory);
    EXPECT_EQ(back->arguments, h.arguments);
  }
}

// The expected messages show the order of checks: magic first, then the text count (the empty and
// four-byte inputs differ here), then each text's length against the bytes left, and finally
// leftover bytes.
TEST(HandOverFrame, RefusesMalformedFrames) {
  const std::string good = encode_hand_over({"/d", {"/p", "x"}});
  struct Case {
    std::string bytes;
    std::string error;
  };
  // Bytes 4 and 5 lie in the count that follows the magic; raising them claims far more texts than
  // the frame holds, which must be refused as a bad count.
  std::string huge_count = good;
  huge_count[4] = '\xff';
  huge_count[5] = '\xff';
  std::string long_text = good;
  long_text[8] = '\x7f';
  for (const auto& c : std::vector<Case>{
           {"", "not a hand-over message"},
           {"ZSI2" + good.substr(4), "not a hand-over message"},
           {good.substr(0, 4), "bad text count"},
           {std::string("ZSI1\0\0\0\0", 8), "bad text count"},
           {huge_count, "bad text count"},
           {long_text, "truncated message"},
           {good.substr(0, good.size() - 1), "truncated message"},
           {good + "!", "trailing bytes"},
       }) {
    auto decoded = decode_hand_over(c.bytes);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// Twenty threads start concurrently with distinct indexes; each must report handed_over, and the
// running instance must receive exactly twenty hand-overs with no index repeated, so no concurrent
// connection is lost or delivered twice.
TEST(SingleInstanceGuard, LaterStartsHandOverToTheRunningOne) {
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/a", {"/p"}}, inbox.deliver());
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_FALSE(first->handed_over());

  constexpr int starts = 20;
  std::vector<std::thread> later;
  for (int i = 0; i < starts; ++i) {
    later.emplace_back([&, i] {
      Inbox unused;
      auto second = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/b", {"/p", std::to_string(i)}},
                                                 unused.deliver());
      ASSERT_TRUE(second.has_value()) << second.error();
      EXPECT_TRUE(second->handed_over());
    });
  }
  for (auto& t : later) t.join();
  // The threads have joined, but delivery may still be finishing on the serving side, so the test
  // waits on the inbox instead of reading it at once.
  ASSERT_EQ(inbox.wait_for(starts), static_cast<size_t>(starts));
  std::vector<bool> seen(starts, false);
  for (const auto& h : inbox.received) {
    EXPECT_EQ(h.working_directory, "/b");
    int i = std::stoi(h.arguments.at(1));
    EXPECT_FALSE(seen[i]) << "delivered twice: " << i;
    seen[i] = true;
  }
}

// Leaves a bound socket file at the guard's path with nobody listening; acquire must still become
// the running instance and then serve a later start.
TEST(SingleInstanceGuard, ReplacesTheSocketOfAnInstanceThatDied) {
  TempDir dir;
  // A bound socket whose owner is gone, and no lock holder.
  std::string path = dir.path() + "/test.app-si.sock";
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);

  Inbox inbox;
  auto next = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/a", {"/p"}}, inbox.deliver());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_FALSE(next->handed_over());
  auto later = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/c", {"/p", "x"}}, Inbox().deliver());
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_TRUE(later->handed_over());
  EXPECT_EQ(inbox.wait_for(1), 1u);
}

// Unlinking the socket while the first guard still holds the lock means a second start can neither
// take over nor connect; with a 200 ms limit it must fail with the no-answer error.
TEST(SingleInstanceGuard, ALockHolderThatNeverAnswersIsAnError) {
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/a", {"/p"}}, inbox.deliver());
  ASSERT_TRUE(first.has_value());
  ::unlink(first->guard->socket_path().c_str());  // the holder can no longer be reached
  auto second = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/b", {"/p"}}, Inbox().deliver(),
                                             std::chrono::milliseconds(200));
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "the running instance does not answer");
}

// After a frame the decoder refuses, the server must close that connection without the one-byte
// answer and keep serving, as a later normal hand-over shows.
TEST(SingleInstanceGuard, GarbageFromAPeerIsDroppedAndServingGoesOn) {
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/a", {"/p"}}, inbox.deliver());
  ASSERT_TRUE(first.has_value());

  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", first->guard->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string garbage = "ZSI1\xff\xff\xff\x7fmore";
  ASSERT_GT(::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL), 0);
  char ack = 0;
  EXPECT_LE(::recv(fd, &ack, 1, 0), 0);  // closed (or reset) without an answer
  ::close(fd);

  auto later = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/b", {"/p"}}, Inbox().deliver());
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->handed_over());
  EXPECT_EQ(inbox.wait_for(1), 1u);
}

// Runs only as root. A forked child switches to another uid and gid and sends a well-formed frame
// through permissions opened on purpose, so only the peer credential check can refuse it.
TEST(SingleInstanceGuard, PeersOfAnotherUserAreDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  Inbox inbox;
  auto first = SingleInstanceGuard::acquire(dir.path(), "test.app", {"/a", {"/p"}}, inbox.deliver());
  ASSERT_TRUE(first.has_value());
  // Open the way on purpose, so that only the credential check stands between.
  ::chmod(dir.path().c_str(), 0711);
  ::chmod(first->guard->socket_path().c_str(), 0777);

  pid_t child = ::fork();
  if (child == 0) {
    // The gid must change first, because once the uid is no longer root the group can no longer be
    // changed; exit codes 2 to 4 show which step failed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", first->guard->socket_path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    std::string frame = encode_hand_over({"/evil", {"/p", "zelk://x"}});
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char ack = 0;
    ::_exit(::recv(fd, &ack, 1, 0) <= 0 ? 0 : 4);  // 0: closed without an answer
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The server is done with the peer once the child saw the connection close.
  EXPECT_EQ(inbox.wait_for(1, std::chrono::milliseconds(100)), 0u);
}

// A 0700 XDG_RUNTIME_DIR is used as is; a relative, missing or world-readable one falls back to
// /tmp/<id>-<euid>, created with mode 0700, and a fallback that others may enter makes the call
// fail. The pid in the id keeps parallel runs apart, and the variable is restored at the end.
TEST(SingleInstanceDir, UsesAPrivateRuntimeFolderElseAPrivateFolderInTmp) {
  TempDir runtime;
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  const std::string id = "test.app." + std::to_string(::getpid());
  const std::string fallback = "/tmp/" + id + "-" + std::to_string(::geteuid());

  ::chmod(runtime.path().c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(single_instance_dir(id).value(), runtime.path());

  for (const char* value : {"relative/dir", "/nonexistent/zelk"}) {
    ::setenv("XDG_RUNTIME_DIR", value, 1);
    EXPECT_EQ(single_instance_dir(id).value(), fallback);
  }
  ::chmod(runtime.path().c_str(), 0755);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(single_instance_dir(id).value(), fallback);
  struct stat st {};
  ASSERT_EQ(::stat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A fallback folder others may enter is not trusted.
  ::chmod(fallback.c_str(), 0755);
  EXPECT_FALSE(single_instance_dir(id).has_value());
  fs::remove_all(fallback);

  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace zelk::shell
