#include "shell/builder.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/fatal.h"
#include "shell/application.h"
#include "shell/data/owner.h"
#include "shell/data/storage.h"
#include "shell/display.h"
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
// never hand over: each test run has a directory of its own. Until `create`, a directory that does
// not exist yet is left alone: nobody owns it.
struct DataDirectoryClaim {
  bool settled = false;
  std::unique_ptr<DataDirectoryOwner> owner;
};

DataDirectoryClaim claim_data_directory(const RunSettings& settings, const std::string& identifier,
                                        bool create) {
  const std::optional<std::string>& directory = settings.data_directory;
  if (settings.automation || !directory) return {true, nullptr};
  if (!create && !g_file_test(directory->c_str(), G_FILE_TEST_IS_DIR)) return {false, nullptr};
  // One that cannot be made is reported when the engine context is made.
  if (!ensure_directory(*directory)) return {true, nullptr};
  auto claim = DataDirectoryOwner::claim(*directory, identifier);
  if (!claim) fatal("Failed to setup app: " + claim.error().message);
  if (claim->outcome == DataDirectoryOwner::Outcome::kHandedOver) std::exit(0);
  return {true, std::move(claim->owner)};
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

}  // namespace

Result<Builder> Builder::create() {
  auto key = bridge::InvokeKey::generate();
  if (!key) return key.error();
  return Builder(std::move(key).value());
}

Status Builder::run(ShellContext context, int argc, char** argv) && {
  check_arguments(argc, argv);

  // The program name is the identifier, so the window's class and application id name the
  // desktop entry, and the automation session reports the same name.
  g_set_prgname(context.identifier.c_str());
  if (context.product_name) g_set_application_name(context.product_name->c_str());

  RunSettings settings;
  // Remote automation only when asked for exactly.
  settings.automation = g_strcmp0(g_getenv("SHELL_WEBVIEW_AUTOMATION"), "true") == 0;
  settings.data_directory = web_data_directory(StorageEnvironment::process(), context.identifier);

  // Before the toolkit: a start that hands over needs neither a display nor a bus.
  DataDirectoryClaim claim = claim_data_directory(settings, context.identifier, false);

  // What the engine's processes read from the environment is decided here, once per run, before
  // the toolkit or the engine starts any thread: the rendering variable, and with the sandbox the
  // media registry's place. Neither depends on the display.
  if (auto variable = decide_rendering(read_rendering_facts())) {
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
  if (!claim.settled) claim = claim_data_directory(settings, context.identifier, true);
  // Said once per run, by a start that stays, however many engine contexts there are.
  if (!sandbox.enabled) std::fprintf(stderr, "%s\n", sandbox.notice.c_str());

  auto application = std::make_unique<Application>(std::move(context), std::move(key_),
                                                   std::move(claim.owner), std::move(settings));
  application->run(argc > 0 ? argv[0] : "velmora");
  application.reset();
  std::exit(0);
}

}  // namespace velmora::shell
