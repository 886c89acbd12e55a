#pragma once

// Which of the engine's rendering paths fits the machine. The engine's default path assumes a GPU:
// without a DRM render node it emulates one on the CPU, and on NVIDIA's proprietary driver its
// DMA-BUF renderer often leaves the window blank. Decided once, before the engine starts, from
// facts read off the file system; the user's own choice always stands.

#include <optional>
#include <string>

#include "base/environment.h"

namespace velmora::shell {

struct RenderingFacts {
  bool render_node = false;         // a DRM render node exists under /dev/dri
  bool nvidia_proprietary = false;  // NVIDIA's kernel module is loaded
  // The user's own values of the engine's two rendering variables, when set at all.
  std::optional<std::string> user_disable_dmabuf;
  std::optional<std::string> user_disable_compositing;
};

// An environment variable the program sets for the engine and the processes it starts.
struct EngineVariable {
  std::string name;
  std::string value;
  bool operator==(const EngineVariable&) const = default;
};

inline constexpr const char* kDisableDmabufRenderer = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kDisableCompositingMode = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Nothing when the engine's default path stays.
std::optional<EngineVariable> decide_rendering(const RenderingFacts& facts);

// The facts of this machine: the render nodes under `dri_directory`, the modules under
// `module_directory`, the two variables from `environment`.
RenderingFacts read_rendering_facts(const Environment& environment,
                                    const std::string& dri_directory = "/dev/dri",
                                    const std::string& module_directory = "/sys/module");

}  // namespace velmora::shell
