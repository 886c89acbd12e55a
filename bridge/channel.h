#pragma once

// The channel data queue: results too long to hand back inline wait here, per web view, until the
// page fetches them with the channel-data fetch command.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/request.h"

namespace velmora::bridge {

inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";
inline constexpr std::string_view kChannelIdHeader = "Shell-Channel-Id";

// Used on the main thread only, where every invoke is answered.
class ChannelQueue {
 public:
  // Queues a body for a web view and returns the id the page fetches it by.
  uint32_t push(const std::string& webview_label, Bytes body);

  // Removes and returns the body queued under the id, if there is one.
  std::optional<Bytes> take(const std::string& webview_label, uint32_t id);

 private:
  struct PerView {
    std::map<uint32_t, Bytes> bodies;
    uint32_t next_id = 0;
  };

  std::map<std::string, PerView, std::less<>> views_;
};

// The channel-data fetch command of the calling web view.
InvokeResponse fetch_channel_data(ChannelQueue& queue, const std::string& webview_label,
                                  const Headers& headers);

}  // namespace velmora::bridge
