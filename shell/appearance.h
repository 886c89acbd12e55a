#pragma once

// Light and dark appearance from the desktop settings portal. The portal is asked and listened to
// on a background thread, so a missing or slow session bus never delays the window.

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

namespace velmora::shell {

class AppearanceListener {
 public:
  // Called on the main loop with true for dark, false for light.
  using Apply = std::function<void(bool dark)>;

  AppearanceListener() = default;
  ~AppearanceListener() { stop(); }
  AppearanceListener(const AppearanceListener&) = delete;
  AppearanceListener& operator=(const AppearanceListener&) = delete;

  // Reads the current colour scheme, then follows its changes until stopped. Without a session bus
  // or a portal it does nothing and reports nothing.
  void start(Apply apply);
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  int wake_ = -1;  // written to by stop(), so the listener need not wake up on its own
  std::thread thread_;
};

// The colour scheme from a portal value: 1 means dark, anything else light; a value that holds no
// unsigned 32-bit number gives nothing. Exposed for tests.
std::optional<bool> dark_from_color_scheme(std::optional<uint32_t> value);

}  // namespace velmora::shell
