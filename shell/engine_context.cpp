// The engine context of the web data directory: its settings, schemes, downloads and storage, and
// automation.

#include <unistd.h>

#include <cstdio>

#include "origin/scheme_handler.h"
#include "origin/window_origin.h"
#include "shell/application.h"
#include "shell/data/cookie_file.h"
#include "shell/data/site_databases.h"
#include "shell/data/storage.h"
#include "shell/downloads.h"
#include "shell/early_resolve.h"
#include "shell/memory_limit.h"
#include "shell/spelling.h"

namespace velmora::shell {

namespace {

// A page that takes ever more memory has its web process ended at the limit (and is brought back
// like any crashed page) instead of leaving the machine to the kernel's out-of-memory killer.
GPtr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> web_process_memory() {
  GPtr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> settings(
      webkit_memory_pressure_settings_new());
  uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  unsigned limit = web_process_memory_limit_mb(physical);
#ifdef VELMORA_TEST_HOOKS
  // Test builds only: a small limit, so that a test page reaches it in a moment.
  if (const char* test_limit = g_getenv("VELMORA_TEST_WEB_MEMORY_LIMIT_MB")) {
    limit = unsigned(g_ascii_strtoull(test_limit, nullptr, 10));
  }
#endif
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit);
  // Killed at the limit itself; the engine's default thresholds below it make it free caches and
  // collect garbage first. Checked every 2 s, so a page allocating fast overshoots little.
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), 2.0);
  return settings;
}

// The first page's host is looked up while the engine starts its processes and the window comes
// up, so the first request does not wait a round trip for the answer.
void resolve_early(WebKitWebContext* context, const std::string& url) {
#ifdef VELMORA_TEST_HOOKS
  // Test builds only: the benchmark's comparison without it.
  if (g_getenv("VELMORA_TEST_NO_EARLY_RESOLVE") != nullptr) return;
#endif
  if (auto host = host_to_resolve_early(url)) {
    webkit_web_context_prefetch_dns(context, host->c_str());
  }
}
}  // namespace

Result<EngineContextRecord*> Application::engine_context(const std::string& first_url) {
  if (engine_) return engine_.get();

  const std::optional<std::string>& data_directory = settings_.data_directory;
  // Created with its parents before anything loads.
  if (data_directory) {
    if (Status made = ensure_directory(*data_directory); !made) return made.error();
  }
  auto memory = web_process_memory();
  GObjectPtr<WebKitWebContext> context;
  std::optional<std::string> cookie_file;
  if (data_directory) {
    const char* dir = data_directory->c_str();
    // Said, not fatal: the service still works, only what it stores is lost.
    std::optional<std::string> unsaveable = unsaveable_reason(read_save_facts(*data_directory));
    if (unsaveable) {
      std::fprintf(stderr, "velmora: web data cannot be saved in %s: %s\n", dir,
                   unsaveable->c_str());
    }
    // A damaged cookie file is set aside and repaired before the engine reads it; one that is not
    // a file at all would lose every sign-in silently, so it stops the start.
    auto repaired = prepare_cookie_file(*data_directory, !unsaveable);
    if (!repaired) return repaired.error();
    if (*repaired) std::fprintf(stderr, "%s\n", (*repaired)->c_str());
    // A damaged site database would fail its store for good; set aside, the engine starts it
    // afresh. Where nothing can be saved, nothing is moved either.
    if (!unsaveable) {
      for (const std::string& line : prepare_site_databases(*data_directory)) {
        std::fprintf(stderr, "%s\n", line.c_str());
      }
    }
    // The cookie file exists, private, before the engine first writes it. The engine is told
    // about it once the first web view exists (see attach_cookie_storage).
    cookie_file = *data_directory + "/" + kCookieFile;
    if (Status file = ensure_private_file(*cookie_file); !file && !unsaveable) return file.error();
    auto manager = adopt_gobject(webkit_website_data_manager_new(
        "base-data-directory", dir, "base-cache-directory", dir, nullptr));
    context = adopt_gobject(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                     "memory-pressure-settings", memory.get(), nullptr)));
  } else {
    // No local data directory: the engine's own default location.
    context = adopt_gobject(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory.get(), nullptr)));
  }

  // Pages and everything they load (other members' photos and messages among it) are decoded in
  // the web process; confined, it cannot read the user's files. Only effective before the
  // context's first web process starts, which is the next web view.
  webkit_web_context_set_sandbox_enabled(context.get(), settings_.sandbox);
  resolve_early(context.get(), first_url);
  apply_user_languages(context.get());

  if (settings_.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  // Both schemes once per context; the first web view's origin is the internal origin's.
  origin::register_internal_scheme(context.get(), context_.assets, origin::window_origin(first_url),
                                   tasks_);
  bridge_.register_scheme(context.get());

  auto downloads = std::make_unique<Downloads>(context.get());
  engine_.reset(
      new EngineContextRecord{std::move(context), std::move(downloads), std::move(cookie_file)});
  return engine_.get();
}

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer self) {
  const uint64_t* version = static_cast<Application*>(self)->context_.version;
  GPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), g_get_prgname());
  webkit_application_info_set_version(info.get(), guint64(version[0]), guint64(version[1]),
                                      guint64(version[2]));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* Application::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* app = static_cast<Application*>(self);
  // The session drives the first window's web view; it never gets a window of its own.
  auto it = app->windows_.find(app->first_label_);
  return it == app->windows_.end() ? nullptr : it->second->view();
}
}  // namespace velmora::shell
