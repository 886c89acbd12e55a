#pragma once

// The channel-data fetch: the command pages fetch long results by. No command of this program
// has a result, so nothing is ever waiting; the fetch still answers with its two texts.

#include <string_view>

#include "bridge/request.h"

namespace velmora::bridge {

inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";
inline constexpr std::string_view kChannelIdHeader = "Shell-Channel-Id";

// The channel-data fetch command: an id that does not parse is missing, any other finds nothing.
InvokeResponse fetch_channel_data(const Headers& headers);

}  // namespace velmora::bridge
