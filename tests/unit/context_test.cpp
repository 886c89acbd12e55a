// The context built on the context thread, and what of it the shell takes over.

#include "app/context.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

TEST(Context, TheShellTakesTheWindowTheIdentityAndEverythingBuiltOnce) {
  AppContext context = build_context(origin::AssetTable::embedded());
  shell::ShellContext shell = shell_context(std::move(context));
  EXPECT_EQ(shell.identifier, "dating.velmora.client");
  EXPECT_EQ(shell.product_name, "Velmora");
  // The build's project version is what automation sessions are told.
  EXPECT_EQ(
      (std::vector<uint64_t>(shell.version, shell.version + 3)),
      (std::vector<uint64_t>{VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH}));
  ASSERT_EQ(shell.windows.size(), 1u);
  EXPECT_EQ(shell.windows[0].label, "main");
  EXPECT_EQ(shell.windows[0].url, VELMORA_HOME_URL);
  ASSERT_TRUE(shell.default_window_icon);
  EXPECT_EQ(shell.default_window_icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_TRUE(shell.assets.read("/index.html"));
  ASSERT_NE(shell.authority, nullptr);
  EXPECT_FALSE(shell.authority->app_manifest());
}

}  // namespace
}  // namespace velmora::app
