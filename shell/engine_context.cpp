// The engine context of the web data directory: its settings, schemes, downloads and storage, and
// automation.

#include "shell/engine_context.h"

#include <cstdio>

#include "origin/scheme_handler.h"
#include "origin/window_origin.h"
#include "shell/data/cookie_file.h"
#include "shell/data/site_databases.h"
#include "shell/data/storage.h"
#include "shell/early_resolve.h"
#include "shell/languages.h"

namespace velmora::shell {

namespace {

// A page that takes ever more memory has its web process ended at the limit (and is brought back
// like any crashed page) instead of leaving the machine to the kernel's out-of-memory killer.
GPtr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> web_process_memory(
    unsigned limit_mb) {
  GPtr<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free> settings(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mb);
  // Killed at the limit itself; the engine's default thresholds below it make it free caches and
  // collect garbage first. Checked every 2 s, so a page allocating fast overshoots little.
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), 2.0);
  return settings;
}

}  // namespace

Result<std::unique_ptr<EngineContext>> EngineContext::create(
    const RunSettings& settings, const ShellContext& shell, bridge::Bridge& bridge, TaskPool& tasks,
    const std::string& first_url, AutomationView automation_view) {
  // The data directory exists: the builder made it.
  const std::optional<std::string>& data_directory = settings.data_directory;
  auto memory = web_process_memory(settings.web_memory_limit_mb);
  GObjectPtr<WebKitWebContext> context;
  std::optional<std::string> cookie_file;
  if (data_directory) {
    const char* dir = data_directory->c_str();
    // Said, not fatal: the service still works, only what it stores is lost.
    std::optional<std::string> unsaveable = unsaveable_reason(read_save_facts(*data_directory));
    if (unsaveable) {
      std::fprintf(stderr, "%s\n", unsaveable_line(*data_directory, *unsaveable).c_str());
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
    // about it once the first web view exists (see start_cookie_storage).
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
  webkit_web_context_set_sandbox_enabled(context.get(), settings.sandbox);
  // The first page's host is looked up while the engine starts its processes and the window comes
  // up, so the first request does not wait a round trip for the answer.
  if (auto host = host_to_resolve_early(first_url); host && settings.resolve_early) {
    webkit_web_context_prefetch_dns(context.get(), host->c_str());
  }
  set_preferred_languages(context.get(), settings.languages);

  // Both schemes once per context; the first web view's origin is the internal origin's.
  origin::register_internal_scheme(context.get(), shell.assets, origin::window_origin(first_url),
                                   tasks);
  bridge.register_scheme(context.get());

  return std::unique_ptr<EngineContext>(new EngineContext(
      std::move(context), shell, std::move(cookie_file), spelling_languages(settings.languages),
      settings.automation, std::move(automation_view)));
}

EngineContext::EngineContext(GObjectPtr<WebKitWebContext> context, const ShellContext& shell,
                             std::optional<std::string> cookie_file,
                             std::vector<std::string> spelling, bool automated,
                             AutomationView automation_view)
    : context_(std::move(context)),
      shell_(shell),
      downloads_(context_.get()),
      spelling_(context_.get(), std::move(spelling)),
      cookie_file_(std::move(cookie_file)),
      automated_(automated),
      automation_view_(std::move(automation_view)) {
  if (automated_) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

EngineContext::~EngineContext() {
  // The engine may keep its context and the session past this object; their handlers must not.
  if (session_) g_signal_handlers_disconnect_by_data(session_.get(), this);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

// Asking for the cookie manager starts the engine's network process at once; done with the first
// web view, that start overlaps the view's own instead of delaying the window.
void EngineContext::start_cookie_storage() {
  if (!cookie_file_) return;
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(
          webkit_web_context_get_website_data_manager(context_.get())),
      cookie_file_->c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  cookie_file_.reset();
}

void EngineContext::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                          gpointer self) {
  auto* engine = static_cast<EngineContext*>(self);
  const uint64_t* version = engine->shell_.version;
  GPtr<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), g_get_prgname());
  webkit_application_info_set_version(info.get(), guint64(version[0]), guint64(version[1]),
                                      guint64(version[2]));
  webkit_automation_session_set_application_info(session, info.get());
  if (engine->session_) g_signal_handlers_disconnect_by_data(engine->session_.get(), self);
  engine->session_ = share_gobject(session);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* EngineContext::on_automation_create_web_view(WebKitAutomationSession*,
                                                            gpointer self) {
  // The session drives the first window's web view; it never gets a window of its own.
  return static_cast<EngineContext*>(self)->automation_view_();
}
}  // namespace velmora::shell
