#include "shell/application.h"

#include <thread>

#include "base/fatal.h"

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

void Application::run(const char* program) {
  // Created without an identifier: the toolkit's own uniqueness needs the session bus, and the web
  // data directory's owner (see ownership.h) decides instead.
  app_ = adopt_gobject(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
  g_signal_connect(app_.get(), "activate", G_CALLBACK(on_activate), this);

  // Only the program name: the toolkit has already taken its options, and anything else would be
  // taken for files to open.
  char* args[] = {const_cast<char*>(program), nullptr};
  g_application_run(G_APPLICATION(app_.get()), 1, args);

  clean_up();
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
  for (const auto& definition : context_.windows) {
    if (!definition.create) continue;
    if (Status created = create_window(definition); !created) return created;
  }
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

}  // namespace velmora::shell
