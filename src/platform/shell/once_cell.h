// A value set at most once and read from any thread afterwards.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace zelk::shell {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // Stores the value when the cell is empty; answers false (and drops the
  // value) when it was already set.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // Null while empty. Once set, the value never changes or moves, so the
  // pointer stays valid for the life of the cell.
  const T* get() const noexcept {
    return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr;
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace zelk::shell
