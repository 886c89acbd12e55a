#pragma once

// The web engine context of the run's web data directory and everything that lives as long as it:
// its data manager and storage, both schemes, downloads, automation, the cookie file handed over
// with the first web view and the spell checker's wait. Owned by the application, which releases
// its windows first.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/gobject_ptr.h"
#include "base/result.h"
#include "base/task_pool.h"
#include "bridge/bridge.h"
#include "shell/downloads.h"
#include "shell/run_settings.h"
#include "shell/shell_context.h"
#include "shell/spelling.h"

namespace velmora::shell {

class EngineContext {
 public:
  // The web view an automation session drives, asked for when the session wants one; none yet is
  // null.
  using AutomationView = std::function<WebKitWebView*()>;

  // Makes the files of the data directory, which exists, ready (a damaged cookie file or site
  // database is set aside, which is said on standard error), then the context with both schemes on
  // it; the internal origin is the one of `first_url`. The shell context, the bridge and the task
  // pool must outlive it.
  static Result<std::unique_ptr<EngineContext>> create(const RunSettings& settings,
                                                       const ShellContext& shell,
                                                       bridge::Bridge& bridge, TaskPool& tasks,
                                                       const std::string& first_url,
                                                       AutomationView automation_view);
  ~EngineContext();
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  WebKitWebContext* context() const { return context_.get(); }
  bool automated() const { return automated_; }
  SpellingWait& spelling() { return spelling_; }

  // With each web view once its window is shown: the first hands the engine the cookie file.
  void start_cookie_storage();

 private:
  EngineContext(GObjectPtr<WebKitWebContext> context, const ShellContext& shell,
                std::optional<std::string> cookie_file, std::vector<std::string> spelling,
                bool automated, AutomationView automation_view);

  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession* session,
                                                      gpointer self);

  GObjectPtr<WebKitWebContext> context_;
  const ShellContext& shell_;
  Downloads downloads_;
  SpellingWait spelling_;
  // The cookie file still to be handed to the engine with the context's first web view.
  std::optional<std::string> cookie_file_;
  const bool automated_;
  AutomationView automation_view_;
  GObjectPtr<WebKitAutomationSession> session_;
};

}  // namespace velmora::shell
