// The program's own window on a real engine context: opened from its definition, it shows its page;
// a page that closes its view takes only the view, and a closed window is reported once its
// "destroy" has returned. Whatever goes is finalized, and nothing is left connected on what stays.

#include "shell/shell_window.h"

#include <gdk/gdkwayland.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/task_pool.h"
#include "bridge/access.h"
#include "bridge/bridge.h"
#include "finalization.h"
#include "shell/engine_context.h"
#include "webview_fixture.h"

namespace velmora::shell {
namespace {

using testing::Finalization;
using testing::wait_until;

constexpr const char* kPage = "data:text/html,<title>the page</title>";

bool pending(gpointer instance, const char* signal) {
  guint id = 0;
  GQuark detail = 0;
  if (!g_signal_parse_name(signal, G_OBJECT_TYPE(instance), &id, &detail, TRUE)) {
    ADD_FAILURE() << "no signal " << signal;
    return false;
  }
  return g_signal_has_handler_pending(instance, id, detail, FALSE);
}

class ShellWindowGlue : public ::testing::Test {
 protected:
  ShellWindowGlue() {
    char* directory = g_dir_make_tmp("velmora-window-XXXXXX", nullptr);
    directory_ = directory;
    g_free(directory);
    settings_.data_directory = directory_;
    settings_.platform =
        GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) ? Platform::kWayland : Platform::kX11;
    settings_.languages = {"en-US"};
    settings_.web_memory_limit_mb = 1024;
    settings_.resolve_early = false;
    shell_.identifier = "dating.velmora.glue";
    shell_.authority = std::make_unique<bridge::AccessAuthority>(bridge::compiled_access_table());
    definition_.label = "main";
    definition_.url = kPage;
    definition_.title = "Velmora";
    definition_.width = 430;
    definition_.height = 760;
    bridge_.emplace(*bridge::InvokeKey::generate(), *shell_.authority, tasks_);
    auto engine = EngineContext::create(settings_, shell_, *bridge_, tasks_, definition_.url,
                                        [] { return nullptr; });
    if (!engine) {
      ADD_FAILURE() << engine.error().message;
      return;
    }
    engine_ = std::move(engine).value();
    context_ = engine_->context();
    finalization_.watch(context_, "the web context");
  }

  ~ShellWindowGlue() override {
    window_.reset();
    engine_.reset();
    bridge_.reset();
    for (const std::string& left : finalization_.wait_for_all()) ADD_FAILURE() << left << " leaked";
    std::filesystem::remove_all(directory_);
  }

  // Opens the window and waits for its page; the view, its content manager, its input method and
  // the window are watched from then on.
  void open() {
    auto window = ShellWindow::open(definition_, shell_, settings_, *bridge_, *engine_,
                                    [this](const std::string& label) {
                                      closed_ = label;
                                      window_.reset();
                                    });
    ASSERT_TRUE(window) << window.error().message;
    window_ = std::move(window).value();
    view_ = window_->view();
    toplevel_ = window_->window();
    ASSERT_TRUE(wait_until([&] {
      return !webkit_web_view_is_loading(view_) &&
             g_strcmp0(webkit_web_view_get_title(view_), "the page") == 0;
    })) << "the page did not load";
    finalization_.watch(view_, "the web view");
    finalization_.watch(webkit_web_view_get_user_content_manager(view_),
                        "the user content manager");
    finalization_.watch(webkit_web_view_get_input_method_context(view_), "the input method");
    finalization_.watch(toplevel_, "the window");
  }

  std::string directory_;
  RunSettings settings_;
  ShellContext shell_{.assets = origin::AssetTable({})};
  WindowDefinition definition_;
  TaskPool tasks_{1};
  std::optional<bridge::Bridge> bridge_;
  std::unique_ptr<EngineContext> engine_;
  WebKitWebContext* context_ = nullptr;  // the engine context's
  std::unique_ptr<ShellWindow> window_;
  WebKitWebView* view_ = nullptr;  // the window's
  GtkWindow* toplevel_ = nullptr;  // the window's
  std::optional<std::string> closed_;
  Finalization finalization_;
};

// A destroyed widget drops every handler on it, so what matters is what outlives the window: its
// view's part released with the view, and nothing left on the objects the engine keeps.
TEST_F(ShellWindowGlue, APageThatClosesItsViewTakesTheViewsPartAndTheWindowStays) {
  ASSERT_NO_FATAL_FAILURE(open());
  g_signal_emit_by_name(view_, "close");
  EXPECT_EQ(window_->view(), nullptr);
  EXPECT_TRUE(wait_until(
      [&] {
        return finalization_.finalized("the web view") &&
               finalization_.finalized("the user content manager") &&
               finalization_.finalized("the input method");
      },
      10))
      << "the closed view's part was not released";
  // The window stays, empty, until it is closed.
  EXPECT_FALSE(finalization_.finalized("the window"));
  EXPECT_FALSE(closed_);
  gtk_window_close(toplevel_);
  EXPECT_TRUE(wait_until([&] { return closed_.has_value(); }, 10));
  EXPECT_EQ(closed_, "main");
}

TEST_F(ShellWindowGlue, AClosedWindowIsReportedAfterItsDestroyAndLeavesNothingConnected) {
  GNetworkMonitor* network = g_network_monitor_get_default();
  const bool network_watched_before = pending(network, "network-changed");
  ASSERT_NO_FATAL_FAILURE(open());
  gtk_widget_destroy(GTK_WIDGET(toplevel_));
  // Not from inside the signal: the owner may release the window only once it has returned.
  EXPECT_FALSE(closed_);
  ASSERT_TRUE(wait_until([&] { return closed_.has_value(); }, 10));
  EXPECT_EQ(closed_, "main");
  EXPECT_EQ(window_, nullptr);
  EXPECT_TRUE(wait_until([&] { return finalization_.finalized("the window"); }, 10));
  EXPECT_EQ(pending(network, "network-changed"), network_watched_before);
  // The engine context's own handlers go with it, though the engine may keep the context.
  ASSERT_TRUE(pending(context_, "download-started"));
  auto context = share_gobject(context_);
  engine_.reset();
  EXPECT_FALSE(pending(context.get(), "download-started"));
  EXPECT_FALSE(pending(context.get(), "automation-started"));
}

TEST_F(ShellWindowGlue, AWindowReleasedByItsOwnerTakesItsViewAndHelpersWithIt) {
  ASSERT_NO_FATAL_FAILURE(open());
  window_.reset();
  EXPECT_TRUE(wait_until(
      [&] {
        return finalization_.finalized("the web view") && finalization_.finalized("the window");
      },
      10))
      << "the released window or its view was not finalized";
  // Released by its owner, it reports nothing.
  EXPECT_FALSE(closed_);
}

}  // namespace
}  // namespace velmora::shell
