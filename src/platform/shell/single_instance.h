// One running instance per user: a lock file decides who runs, and a Unix
// socket next to it carries a later start's working directory and arguments
// to the running instance. Needs no session bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace zelk::shell {

struct HandOver {
  std::string working_directory;
  std::vector<std::string> arguments;  // program path first
};

// Wire form: "ZSI1", a u32 count, then per text a u32 length and its bytes
// (little-endian); the working directory is the first text. The answer is one
// byte: 1 when the running instance has queued the hand-over.
std::string encode_hand_over(const HandOver& hand_over);
// Refuses a wrong magic, a count or length beyond the limits, or trailing bytes.
Expected<HandOver> decode_hand_over(std::string_view bytes);

inline constexpr std::size_t max_hand_over_bytes = 1 << 20;
inline constexpr std::size_t max_hand_over_texts = 4096;

// The folder for the lock and socket: $XDG_RUNTIME_DIR when it is an absolute
// path to a folder of this user that no one else may enter, otherwise
// /tmp/<identifier>-<uid>, made with mode 0700 (and refused when it exists
// with another owner, another type or a looser mode).
Expected<std::string> single_instance_dir(std::string_view identifier);

class SingleInstanceGuard {
 public:
  // Called on the listening thread for each accepted hand-over; answers
  // whether it was queued for delivery (the sender is told so).
  using Deliver = std::function<bool(HandOver)>;

  struct Outcome {
    // Set when this process is the running instance; keeps the lock and the
    // socket for as long as it lives.
    std::unique_ptr<SingleInstanceGuard> guard;
    bool handed_over() const noexcept { return guard == nullptr; }
  };

  // Takes the lock and listens, or hands `mine` to the instance that holds
  // it. A lock held by an instance that does not answer is retried until
  // `patience` has passed; a socket left by a killed instance is replaced.
  static Expected<Outcome> acquire(const std::string& dir, std::string_view identifier, const HandOver& mine,
                                   Deliver deliver,
                                   std::chrono::milliseconds patience = std::chrono::seconds(5));

  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  const std::string& socket_path() const noexcept { return socket_path_; }

 private:
  SingleInstanceGuard() = default;
  struct Listener;
  int lock_fd_ = -1;
  std::string socket_path_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace zelk::shell
