#include "shell/rendering.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace velmora::shell {

namespace {

bool has_render_node(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    if (std::string_view(entry->d_name).starts_with("renderD")) return true;
  }
  return false;
}

}  // namespace

std::optional<EngineVariable> decide_rendering(const RenderingFacts& facts) {
  // Whatever the user set, even an empty or a "0" value, is the user's decision, not ours.
  if (facts.user_disable_dmabuf || facts.user_disable_compositing) return std::nullopt;
  if (facts.render_node && !facts.nvidia_proprietary) return std::nullopt;
  // The engine's non-DMA-BUF path keeps accelerated compositing and WebGL, on X11 and on Wayland,
  // and costs the emulated GPU's start-up and idle load nothing.
  return EngineVariable{kDisableDmabufRenderer, "1"};
}

RenderingFacts read_rendering_facts(const Environment& environment,
                                    const std::string& dri_directory,
                                    const std::string& module_directory) {
  RenderingFacts facts;
  facts.render_node = has_render_node(dri_directory);
  // The open-source nouveau driver is a module of another name; "nvidia" is NVIDIA's own.
  facts.nvidia_proprietary = access((module_directory + "/nvidia").c_str(), F_OK) == 0;
  facts.user_disable_dmabuf = environment.get(kDisableDmabufRenderer);
  facts.user_disable_compositing = environment.get(kDisableCompositingMode);
  return facts;
}

}  // namespace velmora::shell
