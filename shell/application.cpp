#include "shell/application.h"

#include <algorithm>
#include <thread>

#include "base/fatal.h"
#include "shell/data/owner_rule.h"

namespace velmora::shell {

namespace {

int task_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 2 : static_cast<int>(cores);
}

}  // namespace

Application::Application(ShellContext context, bridge::InvokeKey key,
                         std::unique_ptr<DataDirectoryOwner> owner, RunSettings settings)
    : owner_(std::move(owner)),
      context_(std::move(context)),
      tasks_(task_threads()),
      bridge_(std::move(key), *context_.authority, tasks_),
      settings_(std::move(settings)) {}

Application::~Application() {
  if (app_) g_signal_handlers_disconnect_by_data(app_.get(), this);
}

int Application::run(const char* program) {
  // Created without an identifier: the toolkit's own uniqueness needs the session bus, and the web
  // data directory's owner (see data/owner_rule.h) decides instead.
  app_ = adopt_gobject(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);

  // Only the program name: the toolkit has already taken its options, and anything else would be
  // taken for files to open.
  char* args[] = {const_cast<char*>(program), nullptr};
  int status = g_application_run(G_APPLICATION(app_.get()), 1, args);

  clean_up();
  return status;
}

void Application::on_activate(GApplication* app, gpointer self) {
  // Windows are not attached to the application object; the shell decides the exit itself.
  g_application_hold(app);
  auto* application = static_cast<Application*>(self);
  if (Status ready = application->set_up(); !ready) {
    fatal("Failed to setup app: " + ready.error().message);
  }
}

Status Application::set_up() {
  // The internal origin is the first window's.
  auto engine =
      EngineContext::create(settings_, context_, bridge_, tasks_, context_.windows.front().url,
                            [this] { return automation_view(); });
  if (!engine) return engine.error();
  engine_ = std::move(engine).value();
  for (const auto& definition : context_.windows) {
    if (Status created = create_window(definition); !created) return created;
  }
  // The desktop's appearance is asked for once the windows exist, without waiting for it.
  appearance_.start([this](bool dark) { apply_appearance(dark); });
  if (owner_) owner_->serve([this] { return open_another_window(); });
  return Done{};
}

void Application::request_exit() {
  // Nothing can keep the program: the last window gone, the loop stops.
  exiting_ = true;
  g_application_release(G_APPLICATION(app_.get()));
  g_application_quit(G_APPLICATION(app_.get()));
}

void Application::clean_up() {
  // The windows are gone with the loop; only the appearance listener is left to end.
  appearance_.stop();
}

Status Application::create_window(const WindowDefinition& d) {
  if (windows_.contains(d.label)) return Error{"a window with the label `" + d.label + "` exists"};
  auto window = ShellWindow::open(d, context_, settings_, bridge_, *engine_,
                                  [this](const std::string& label) { window_closed(label); });
  if (!window) return window.error();
  windows_.emplace(d.label, std::move(window).value());
  if (first_label_.empty()) first_label_ = d.label;
  return Done{};
}

bool Application::open_another_window() {
  if (exiting_) return false;  // the program is ending: the later start becomes the owner
  const WindowDefinition& first = context_.windows.front();
  WindowDefinition definition = first;
  // Later windows are numbered from 2 as they are asked for, past any label another window has.
  do {
    definition.label = nth_window_label(first.label, ++handed_over_windows_ + 1);
  } while (windows_.contains(definition.label));
  if (Status created = create_window(definition); !created) return false;
  gtk_window_present(windows_.at(definition.label)->window());
  return true;
}

void Application::window_closed(const std::string& label) {
  windows_.erase(label);
  if (windows_.empty()) request_exit();
}

WebKitWebView* Application::automation_view() const {
  auto it = windows_.find(first_label_);
  return it == windows_.end() ? nullptr : it->second->view();
}

void Application::apply_appearance(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
}
}  // namespace velmora::shell
