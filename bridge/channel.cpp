/*
 * Answers the channel-data fetch with one of two error texts, chosen by whether the id header is
 * present and parses.
 */
#include "bridge/channel.h"

namespace velmora::bridge {

InvokeResponse fetch_channel_data(const Headers& headers) {
  auto header = headers.find(kChannelIdHeader);
  if (header == headers.end() || !parse_u32(header->second)) {
    return InvokeResponse::error_text("missing channel id header");
  }
  return InvokeResponse::error_text("data not found");
}

}  // namespace velmora::bridge
