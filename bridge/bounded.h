#pragma once

// Limits for what pages can make the bridge keep or write: requests held without an answer, and
// the lines written about them. Pure, so the limits are tested without an engine.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bridge {

// At most `capacity` items, oldest first. A page can send any number of requests that must not be
// answered; only the newest few are kept.
template <typename T>
class BoundedHold {
 public:
  explicit BoundedHold(std::size_t capacity) : capacity_(capacity) {}

  // Keeps an item; when that makes one too many, hands back the oldest, which the caller ends.
  std::optional<T> hold(T item) {
    items_.push_back(std::move(item));
    if (items_.size() <= capacity_) return std::nullopt;
    T oldest = std::move(items_.front());
    items_.pop_front();
    return oldest;
  }

  // Hands back everything held, oldest first, and keeps nothing.
  std::vector<T> release_all() {
    std::vector<T> all(std::make_move_iterator(items_.begin()),
                       std::make_move_iterator(items_.end()));
    items_.clear();
    return all;
  }

  std::size_t size() const { return items_.size(); }

 private:
  std::size_t capacity_;
  std::deque<T> items_;
};

// How many lines the invoke-key mismatches of a run may write: the full line for the first few,
// then counts, written as one summary at most once per interval.
class MismatchNotices {
 public:
  static constexpr int kFullLines = 5;
  static constexpr std::chrono::seconds kInterval{10};

  // One more mismatch: true when its own line is to be written, false when it is only counted.
  bool record() {
    if (lines_ < kFullLines) {
      ++lines_;
      return true;
    }
    ++uncounted_;
    return false;
  }

  // The summary of the mismatches counted since the last one, or nothing when there were none.
  std::optional<std::string> summary() {
    if (uncounted_ == 0) return std::nullopt;
    std::string text = "the invoke key of " + std::to_string(uncounted_) +
                       " more bridge messages did not match; they were dropped";
    uncounted_ = 0;
    return text;
  }

  bool counting() const { return uncounted_ > 0; }

 private:
  int lines_ = 0;
  unsigned long long uncounted_ = 0;
};

}  // namespace velmora::bridge
