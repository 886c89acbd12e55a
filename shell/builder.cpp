#include "shell/builder.h"

#include <gdk/gdkwayland.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/fatal.h"
#include "shell/application.h"
#include "shell/data/owner.h"
#include "shell/data/storage.h"
#include "shell/display.h"
#include "shell/languages.h"
#include "shell/memory_limit.h"
#include "shell/recovery/page_recovery.h"
#include "shell/rendering.h"
#include "shell/run_settings.h"
#include "shell/sandbox.h"

namespace velmora::shell {

namespace {

// The toolkit reads the arguments as text; one that is not UTF-8 cannot be handed to it.
void check_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (!g_utf8_validate(argv[i], -1, nullptr)) {
      fatal_unexpected_error("command-line argument " + std::to_string(i) + " is not valid UTF-8");
    }
  }
}

// The web data directory is this process's, or another's that is already running. Automated runs
// never hand over: each test run has a directory of its own. A directory that does not exist yet
// is left alone: nobody owns it until it is made.
DataDirectoryOwner::Claim claim_data_directory(const RunSettings& settings,
                                               const std::string& identifier) {
  using Outcome = DataDirectoryOwner::Outcome;
  const std::optional<std::string>& directory = settings.data_directory;
  if (settings.automation || !directory) return {Outcome::kUnowned, nullptr};
  if (!g_file_test(directory->c_str(), G_FILE_TEST_IS_DIR)) return {Outcome::kNotYet, nullptr};
  auto claim = DataDirectoryOwner::claim(*directory, identifier);
  if (!claim) fatal("Failed to setup app: " + claim.error().message);
  return std::move(claim).value();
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

unsigned web_memory_limit() {
  uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  unsigned limit = web_process_memory_limit_mb(physical);
#ifdef VELMORA_TEST_HOOKS
  // Test builds only: a small limit, so that a test page reaches it in a moment.
  if (const char* test_limit = g_getenv("VELMORA_TEST_WEB_MEMORY_LIMIT_MB")) {
    limit = unsigned(g_ascii_strtoull(test_limit, nullptr, 10));
  }
#endif
  return limit;
}

bool resolve_early() {
#ifdef VELMORA_TEST_HOOKS
  // Test builds only: the benchmark's comparison without it.
  if (g_getenv("VELMORA_TEST_NO_EARLY_RESOLVE") != nullptr) return false;
#endif
  return true;
}

}  // namespace

Result<Builder> Builder::create() {
  auto key = bridge::InvokeKey::generate();
  if (!key) return key.error();
  return Builder(std::move(key).value());
}

int Builder::run(ShellContext context, int argc, char** argv) && {
  check_arguments(argc, argv);

  // The program name is the identifier, so the window's class and application id name the
  // desktop entry, and the automation session reports the same name.
  g_set_prgname(context.identifier.c_str());
  if (context.product_name) g_set_application_name(context.product_name->c_str());

  // Every run-wide value is read here, once, and handed down.
  const Environment environment = Environment::process();
  RunSettings settings;
  // Remote automation only when asked for exactly.
  settings.automation = environment.get("SHELL_WEBVIEW_AUTOMATION") == "true";
  settings.data_directory = web_data_directory(StorageEnvironment::process(), context.identifier);
  settings.languages = user_languages();
  settings.catalogue = installed_catalogue(settings.languages);
  settings.web_memory_limit_mb = web_memory_limit();
  settings.resolve_early = resolve_early();
  settings.recovery = run_recovery_schedule();

  // Before the toolkit: a start that hands over needs neither a display nor a bus.
  using Outcome = DataDirectoryOwner::Outcome;
  DataDirectoryOwner::Claim claim = claim_data_directory(settings, context.identifier);
  if (claim.outcome == Outcome::kHandedOver) return 0;

  // What the engine's processes read from the environment is decided here, once per run, before
  // the toolkit or the engine starts any thread: the rendering variable, and with the sandbox the
  // media registry's place. Neither depends on the display.
  if (auto variable = decide_rendering(read_rendering_facts(environment))) {
    g_setenv(variable->name.c_str(), variable->value.c_str(), FALSE);
  }
  SandboxDecision sandbox = decide_sandbox(read_sandbox_facts());
  settings.sandbox = sandbox.enabled;
  if (sandbox.enabled) narrow_media_registry();

  // The toolkit takes its own options (--display, --name, ...); the rest carry no meaning.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    std::string reason =
        (display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')
            ? "no display is set (neither DISPLAY nor WAYLAND_DISPLAY)"
            : "cannot open the display";
    fatal("Failed to initialize gtk backend!: " + reason);
  }
  export_display();
  settings.platform =
      GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) ? Platform::kWayland : Platform::kX11;
  // The web data directory is made here, once, with its parents, before anything loads; in
  // automated runs too.
  Status made = Done{};
  if (settings.data_directory) made = ensure_directory(*settings.data_directory);
  if (made && claim.outcome == Outcome::kNotYet) {
    claim = claim_data_directory(settings, context.identifier);
    if (claim.outcome == Outcome::kHandedOver) return 0;
  }
  // Said once per run, by a start that stays, however many engine contexts there are.
  if (!sandbox.enabled) std::fprintf(stderr, "%s\n", sandbox.notice.c_str());
  if (!made) fatal("Failed to setup app: " + made.error().message);

  auto application = std::make_unique<Application>(std::move(context), std::move(key_),
                                                   std::move(claim.owner), std::move(settings));
  int status = application->run(argc > 0 ? argv[0] : "velmora");
  application.reset();
  return status;
}

}  // namespace velmora::shell
