#include "bridge/channel.h"

namespace velmora::bridge {

uint32_t ChannelQueue::push(const std::string& webview_label, Bytes body) {
  auto& view = views_[webview_label];
  uint32_t id = view.next_id++;
  view.bodies.insert_or_assign(id, std::move(body));
  return id;
}

std::optional<Bytes> ChannelQueue::take(const std::string& webview_label, uint32_t id) {
  auto view = views_.find(webview_label);
  if (view == views_.end()) return std::nullopt;
  auto entry = view->second.bodies.find(id);
  if (entry == view->second.bodies.end()) return std::nullopt;
  Bytes body = std::move(entry->second);
  view->second.bodies.erase(entry);
  return body;
}

InvokeResponse fetch_channel_data(ChannelQueue& queue, const std::string& webview_label,
                                  const Headers& headers) {
  auto header = headers.find(kChannelIdHeader);
  std::optional<uint32_t> id;
  if (header != headers.end()) id = parse_u32(header->second);
  if (!id) return InvokeResponse::error_text("missing channel id header");
  auto body = queue.take(webview_label, *id);
  if (!body) return InvokeResponse::error_text("data not found");
  return InvokeResponse::ok_raw(std::move(*body));
}

}  // namespace velmora::bridge
