// Web view preparation, the engine context store, navigation, crashes and automation.

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#include "origin/scheme_handler.h"
#include "origin/window_origin.h"
#include "shell/application.h"
#include "shell/cookie_file.h"
#include "shell/downloads.h"
#include "shell/early_resolve.h"
#include "shell/emoji_style.h"
#include "shell/first_paint.h"
#include "shell/memory_limit.h"
#include "shell/page_recovery.h"
#include "shell/sandbox.h"
#include "shell/spelling.h"
#include "shell/storage.h"

namespace velmora::shell {

namespace {

// The engine's construction of a web view on its own frame: the engine keeps a few objects of each
// construction for the life of the process, and the leak checker's list of them names this
// function, so that nothing else the program does around it is left unchecked.
[[gnu::noinline]] WebKitWebView* new_engine_web_view(WebKitWebContext* context,
                                                     WebKitSettings* settings,
                                                     WebKitUserContentManager* content,
                                                     bool automated) {
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                      settings, "user-content-manager", content,
                                      "is-controlled-by-automation", automated, nullptr));
}

GObjectPtr<WebKitSettings> engine_settings(const WindowDefinition& d) {
  auto settings = adopt_gobject(webkit_settings_new());
  webkit_settings_set_enable_webgl(settings.get(), TRUE);
  webkit_settings_set_enable_webaudio(settings.get(), TRUE);
  webkit_settings_set_enable_page_cache(settings.get(), TRUE);
  webkit_settings_set_enable_javascript(settings.get(), !d.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings.get(), d.devtools.value_or(false));
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  if (d.user_agent) webkit_settings_set_user_agent(settings.get(), d.user_agent->c_str());
  // Scrollbars: the engine draws its own in every case; the setting that chose the desktop
  // theme's style is deprecated and does nothing in this engine version, so it is not set.
  return settings;
}

// The engine shares the directory around its media registry with the sandbox, read-write; with
// the registry in its default place that is the whole of the user's cache directory. Named
// explicitly (the same file), only the registry's own directory is shared.
void narrow_media_registry() {
  if (g_getenv("GST_REGISTRY") != nullptr) return;
  struct utsname machine {};
  if (uname(&machine) != 0) return;
  GCharPtr directory(g_build_filename(g_get_user_cache_dir(), "gstreamer-1.0", nullptr));
  if (g_mkdir_with_parents(directory.get(), 0700) != 0) return;
  std::string registry = std::string(directory.get()) + "/registry." + machine.machine + ".bin";
  g_setenv("GST_REGISTRY", registry.c_str(), TRUE);
}

// Decided once per run, and the notice written once, however many engine contexts there are.
bool web_process_sandbox() {
  static const bool enabled = [] {
    SandboxDecision decision = decide_sandbox(read_sandbox_facts());
    if (!decision.enabled) {
      std::fprintf(stderr, "%s\n", decision.notice.c_str());
      return false;
    }
    narrow_media_registry();
    return true;
  }();
  return enabled;
}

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

Status Application::prepare_webview(WindowRecord& window, const WindowDefinition& d) {
  const std::string& label = d.label;

  // The definition's URL is loaded as it is; the internal origin's handler keeps its origin.
  const std::string& url = d.url;
  auto data_directory = settle_data_directory(d);
  if (!data_directory) return data_directory.error();
  auto record = engine_context(*data_directory, url);
  if (!record) return record.error();
  EngineContextRecord& engine = **record;
  register_schemes(engine, origin::window_origin(url));

  auto content = adopt_gobject(webkit_user_content_manager_new());
  add_emoji_style(content.get());
  auto view = create_view(engine, d, content.get());
  if (!view) return Error{"the web engine refused to create the web view"};
  // Only navigation, page loads, closing, crashes and load failures are handled here (downloads
  // are the context's): new windows, titles and permissions keep the engine's own behaviour, so
  // no second window is ever created and no permission is granted by the shell.
  window.view = std::move(view);
  WebKitWebView* web_view = window.view.get();
  connect_view(window);
  window.recovery = std::make_unique<PageRecovery>(web_view, context_.assets);
  if (d.drag_drop_enabled) keep_drops_from_page(web_view);

  bridge::PageSettings page{window.label, label, context_.freeze_prototype, d.zoom_hotkeys_enabled};
  for (const auto& source : bridge_.page_scripts(page)) {
    GPtr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  window.bridge = bridge_.attach(web_view, page);

  // The window alone, with its background, is shown before the first load: starting the confined
  // web process blocks the main thread for a while, and the window manager maps the window
  // meanwhile once the request has left. The web view is realized after the load has started, so
  // the load waits for nothing but the window.
  gtk_container_add(GTK_CONTAINER(window.window.get()), GTK_WIDGET(web_view));
  if (d.visible) {
    gtk_widget_show(GTK_WIDGET(window.window.get()));
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window.window.get())));
  }
  attach_cookie_storage(engine);
  webkit_web_view_load_uri(web_view, url.c_str());
  if (d.visible) gtk_widget_show(GTK_WIDGET(web_view));
  if (d.focus) gtk_widget_grab_focus(GTK_WIDGET(web_view));
  return Done{};
}

Result<std::optional<std::string>> Application::settle_data_directory(const WindowDefinition& d) {
  // Created with its parents before anything loads; without a home the engine's default is used.
  std::optional<std::string> directory =
      window_data_directory(d.data_directory, StorageEnvironment::process(), context_.identifier);
  if (directory) {
    if (Status made = ensure_directory(*directory); !made) return made.error();
  }
  return directory;
}

void Application::register_schemes(EngineContextRecord& engine, const std::string& window_origin) {
  // A context takes each scheme once; the first web view's origin is the internal origin's.
  if (engine.registered_schemes.insert(origin::kScheme).second) {
    origin::register_internal_scheme(engine.context.get(), context_.assets, window_origin, tasks_);
  }
  if (engine.registered_schemes.insert(bridge::kIpcScheme).second) {
    bridge_.register_scheme(engine.context.get());
  }
}

GObjectPtr<WebKitWebView> Application::create_view(const EngineContextRecord& engine,
                                                   const WindowDefinition& d,
                                                   WebKitUserContentManager* content) {
  auto settings = engine_settings(d);
  bool automated = webkit_web_context_is_automation_allowed(engine.context.get());
  auto view =
      share_gobject(new_engine_web_view(engine.context.get(), settings.get(), content, automated));
  if (!view) return view;
  // The window's geometry hints carry the minimum to an X11 window manager; on Wayland GTK 3
  // keeps only what its content asks for, so the web view, the whole content, asks for it too.
  if (d.min_width || d.min_height) {
    gtk_widget_set_size_request(GTK_WIDGET(view.get()), d.min_width ? int(*d.min_width) : -1,
                                d.min_height ? int(*d.min_height) : -1);
  }
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view.get())) {
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  }
  if (d.background_color) {
    uint32_t c = *d.background_color;
    GdkRGBA rgba{((c >> 24) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                 (c & 0xFF) / 255.0};
    webkit_web_view_set_background_color(view.get(), &rgba);
  } else {
    cover_until_first_paint(view.get());
  }
  return view;
}

void Application::connect_view(WindowRecord& window) {
  WebKitWebView* view = window.view.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(view, "close", G_CALLBACK(on_webview_close), &window);
  g_signal_connect(view, "destroy", G_CALLBACK(on_webview_destroy), &window);
}

Result<EngineContextRecord*> Application::engine_context(
    const std::optional<std::string>& data_directory, const std::string& first_url) {
  if (auto it = engine_contexts_.find(data_directory); it != engine_contexts_.end()) {
    return &it->second;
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
  webkit_web_context_set_sandbox_enabled(context.get(), web_process_sandbox());
  resolve_early(context.get(), first_url);
  apply_user_languages(context.get());
  attach_downloads(context.get());

  // Remote automation only on the first context, and only when asked for exactly.
  bool first = !automation_context_created_;
  automation_context_created_ = true;
  if (first && g_strcmp0(g_getenv("SHELL_WEBVIEW_AUTOMATION"), "true") == 0) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  auto [it, inserted] = engine_contexts_.emplace(
      data_directory, EngineContextRecord{std::move(context), {}, std::move(cookie_file)});
  return &it->second;
}

void Application::attach_cookie_storage(EngineContextRecord& engine) {
  // Asking for the cookie manager starts the engine's network process at once; done here, with
  // the first web view, that start overlaps the view's own instead of delaying the window.
  if (!engine.cookie_file) return;
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(
          webkit_web_context_get_website_data_manager(engine.context.get())),
      engine.cookie_file->c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  engine.cookie_file.reset();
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
  return it == app->windows_.end() ? nullptr : it->second->view.get();
}

gboolean Application::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
  // Neither the web view nor any command group has a navigation hook, so every navigation goes
  // ahead in this view. New-window and response decisions keep the engine's defaults.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_use(decision);
  return TRUE;
}

void Application::on_webview_close(WebKitWebView* view, gpointer) {
  // A page that closes itself takes only its web view; the window stays until it is closed.
  gtk_widget_destroy(GTK_WIDGET(view));
}

void Application::on_webview_destroy(GtkWidget*, gpointer record) {
  // The page closed its view; the window stays, empty, until it is closed.
  static_cast<WindowRecord*>(record)->release_view();
}

}  // namespace velmora::shell
