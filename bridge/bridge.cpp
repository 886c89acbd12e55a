#include "bridge.h"

namespace velmora::bridge {

struct Bridge::State {
  InvokeKey key;
  AccessAuthority& authority;
};

Bridge::Bridge(InvokeKey key, AccessAuthority& authority)
    : state_(std::make_shared<State>(State{std::move(key), authority})) {}

Bridge::~Bridge() = default;

std::vector<std::string> Bridge::page_scripts(const PageSettings&) const { return {}; }

void Bridge::register_scheme(WebKitWebContext*) {}

void Bridge::attach(WebKitWebView*, const PageSettings&) {}

}  // namespace velmora::bridge
