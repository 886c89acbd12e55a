// Drives the start-up path with failures the real program cannot be made to meet from outside:
//   startup_probe context-fails   the context-building routine fails
//   startup_probe no-thread       the context thread cannot be created

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "app/context.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc == 2 && std::strcmp(argv[1], "context-fails") == 0) {
    return app::run(1, argv, [](origin::AssetTable) -> app::AppContext {
      throw std::runtime_error("the window URL did not parse");
    });
  }
  if (argc == 2 && std::strcmp(argv[1], "no-thread") == 0) {
    // No system grants a stack this large.
    app::build_on_context_thread(app::build_context, origin::AssetTable::embedded(), SIZE_MAX / 2);
    return 0;
  }
  return 2;
}
