// A start-up tracer for the benchmark: preloaded into the program and the reference alike, it
// appends one line per milestone to the file named by VELMORA_TRACE_FILE: the monotonic time, the
// process id, the milestone and the calling thread's CPU time. Comparing wall time with CPU time
// per phase shows whether a slower start is work of our own or waiting.

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int trace_fd = -1;

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Only write(2): the exec milestones are written between fork and exec.
void mark(const char* what, const char* detail = "") {
  if (trace_fd < 0) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "%.6f %d %s%s %.3f\n", seconds(CLOCK_MONOTONIC),
                        int(getpid()), what, detail, seconds(CLOCK_THREAD_CPUTIME_ID) * 1000);
  if (n > 0) {
    ssize_t ignored = write(trace_fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    (void)ignored;
  }
}

const char* base_name(const char* path) {
  const char* slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
  return slash != nullptr ? slash + 1 : (path != nullptr ? path : "?");
}

__attribute__((constructor)) void open_trace() {
  const char* path = std::getenv("VELMORA_TRACE_FILE");
  if (path != nullptr) trace_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  char exe[256] = {};
  ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length > 0) mark("loaded:", base_name(exe));
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Every wrapper forwards to the real function unchanged.
extern "C" {

gboolean gtk_init_check(int* argc, char*** argv) {
  mark("gtk_init");
  return next<decltype(&gtk_init_check)>("gtk_init_check")(argc, argv);
}

void gtk_init(int* argc, char*** argv) {
  mark("gtk_init");
  next<decltype(&gtk_init)>("gtk_init")(argc, argv);
}

GtkWidget* gtk_window_new(GtkWindowType type) {
  mark("gtk_window_new");
  return next<decltype(&gtk_window_new)>("gtk_window_new")(type);
}

// The engine's start: the reference creates the default context inside its first web view; the
// program makes its own website data manager first and asks it for its cookie manager at once.
GtkWidget* webkit_web_view_new() {
  mark("engine_start");
  return next<decltype(&webkit_web_view_new)>("webkit_web_view_new")();
}

WebKitCookieManager* webkit_website_data_manager_get_cookie_manager(WebKitWebsiteDataManager* m) {
  mark("engine_start");
  return next<decltype(&webkit_website_data_manager_get_cookie_manager)>(
      "webkit_website_data_manager_get_cookie_manager")(m);
}

void webkit_web_view_load_uri(WebKitWebView* view, const char* uri) {
  mark("load_uri");
  next<decltype(&webkit_web_view_load_uri)>("webkit_web_view_load_uri")(view, uri);
}

void gtk_widget_show_all(GtkWidget* widget) {
  mark("show_all");
  next<decltype(&gtk_widget_show_all)>("gtk_widget_show_all")(widget);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  mark("exec:", base_name(path));
  return next<decltype(&posix_spawn)>("posix_spawn")(pid, path, actions, attributes, argv, envp);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
  mark("exec:", base_name(path));
  return next<decltype(&execve)>("execve")(path, argv, envp);
}

int execv(const char* path, char* const argv[]) {
  mark("exec:", base_name(path));
  return next<decltype(&execv)>("execv")(path, argv);
}

int execvpe(const char* file, char* const argv[], char* const envp[]) {
  mark("exec:", base_name(file));
  return next<decltype(&execvpe)>("execvpe")(file, argv, envp);
}

}  // extern "C"
