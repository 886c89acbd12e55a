/*
 * Declares the page scripts as views of constant bytes, which bridge/scripts.cpp turns into text
 * and assembles. The spans own nothing; they only point at the embedded data.
 */
#pragma once

// The page scripts in bridge/js/, embedded at build time.

#include <span>

namespace velmora::bridge::js {

extern const std::span<const unsigned char> ipc;
extern const std::span<const unsigned char> globals;
// A template: its invoke_key slot takes a value and its process_ipc_message slot takes the next
// script as raw text.
extern const std::span<const unsigned char> transport;
extern const std::span<const unsigned char> process_ipc_message;
extern const std::span<const unsigned char> metadata;
extern const std::span<const unsigned char> freeze_prototype;
// Also a template; it opens the combined script that ipc_function, core and event_dispatcher
// continue.
extern const std::span<const unsigned char> pattern;
extern const std::span<const unsigned char> ipc_function;
extern const std::span<const unsigned char> core;
extern const std::span<const unsigned char> event_dispatcher;
extern const std::span<const unsigned char> path_group;
extern const std::span<const unsigned char> event_group;
extern const std::span<const unsigned char> window_group;
extern const std::span<const unsigned char> zoom_hotkeys;
extern const std::span<const unsigned char> side_button;

}  // namespace velmora::bridge::js
