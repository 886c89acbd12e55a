#pragma once

// A web view in the test desktop's display, driven through the main loop: load a page, run a
// script, wait for a condition. Everything waits on the loop's own events up to a deadline.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "base/gobject_ptr.h"

namespace velmora::testing {

// Iterates the main loop until the condition holds; false at the deadline.
bool wait_until(const std::function<bool()>& condition, int seconds = 20);

// The fixture's web view, window, user content manager and context must all be finalized when the
// case ends; one that is not fails the case.
class WebViewTest : public ::testing::Test {
 protected:
  WebViewTest();
  ~WebViewTest() override;

  static bool wait_until(const std::function<bool()>& condition, int seconds = 20) {
    return testing::wait_until(condition, seconds);
  }

  // Loads the document as if it came from `base_uri` and waits for the load to finish.
  void load_html(const std::string& html, const std::string& base_uri);

  // Runs the body of an async function in the page and returns its result as JSON text, or the
  // text of the exception it ends with, prefixed "error: ".
  std::string run_async(const std::string& body);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;  // owned by the window
};

}  // namespace velmora::testing
