// The bridge's attachment to a real web view: while attached the page's invokes are answered over
// the ipc scheme and the post-message endpoint is there; released, the view has none of it.

#include "base/task_pool.h"
#include "bridge/access.h"
#include "bridge/bridge.h"
#include "webview_fixture.h"

namespace velmora::bridge {
namespace {

constexpr const char* kPage = "https://velmora.test/";
constexpr const char* kInvoke =
    "try { return await window.__SHELL_INTERNALS__.invoke('plugin:window|set_title', {}); }"
    " catch (e) { return 'refused: ' + e; }";
constexpr const char* kRefused = "\"refused: Command plugin:window|set_title not allowed by ACL\"";
constexpr const char* kHasEndpoint =
    "return typeof (window.webkit && window.webkit.messageHandlers &&"
    " window.webkit.messageHandlers.ipc);";

class BridgeAttach : public testing::WebViewTest {
 protected:
  BridgeAttach() : bridge_(*InvokeKey::generate(), authority_, tasks_) {
    bridge_.register_scheme(context_.get());
    bridge_.add_page_scripts(content_.get(), page_);
  }

  bool has_handlers(const char* signal) {
    return g_signal_has_handler_pending(view_, g_signal_lookup(signal, WEBKIT_TYPE_WEB_VIEW), 0,
                                        FALSE);
  }

  AccessAuthority authority_{compiled_access_table()};
  TaskPool tasks_{1};
  Bridge bridge_;
  PageSettings page_{"main", "main"};
};

TEST_F(BridgeAttach, AnAttachedViewIsAnsweredAndAReleasedOneKeepsNothing) {
  // The engine's own handlers are on other signals; the bridge's side-button handling is the only
  // one on the buttons.
  ASSERT_FALSE(has_handlers("button-press-event"));
  {
    Attachment attached = bridge_.attach(view_, page_);
    load_html("<title>attached</title>", kPage);
    EXPECT_EQ(run_async(kHasEndpoint), "\"object\"");
    EXPECT_EQ(run_async(kInvoke), kRefused);
    EXPECT_TRUE(has_handlers("button-press-event"));
    EXPECT_TRUE(has_handlers("button-release-event"));
  }
  EXPECT_FALSE(has_handlers("button-press-event"));
  EXPECT_FALSE(has_handlers("button-release-event"));
  load_html("<title>released</title>", kPage);
  EXPECT_EQ(run_async(kHasEndpoint), "\"undefined\"");
}

TEST_F(BridgeAttach, ASecondAttachmentOfOneViewIsEmptyAndLeavesTheFirstInPlace) {
  Attachment first = bridge_.attach(view_, page_);
  { Attachment second = bridge_.attach(view_, page_); }
  load_html("<title>attached</title>", kPage);
  EXPECT_TRUE(has_handlers("button-press-event"));
  EXPECT_EQ(run_async(kHasEndpoint), "\"object\"");
  EXPECT_EQ(run_async(kInvoke), kRefused);
}

}  // namespace
}  // namespace velmora::bridge
