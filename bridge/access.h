#pragma once

// The access gate: the compiled-in resolved access table, the authority that owns it, the class of
// the calling page, command keys and the check every invoke passes before any command could run.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channel.h"
#include "bridge/request.h"

namespace velmora::bridge {

struct ResolvedCommand {
  std::string context;                // execution context: "local" or "remote"
  std::vector<std::string> windows;   // label patterns, "*" and "?" as wildcards
  std::vector<std::string> webviews;  // label patterns, "*" and "?" as wildcards
};

// The resolved grants and refusals by command key.
struct ResolvedAccessTable {
  std::map<std::string, std::vector<ResolvedCommand>> allowed_commands;
  std::map<std::string, std::vector<ResolvedCommand>> denied_commands;
  bool app_manifest = false;
};

// The table compiled into this program: it grants nothing.
ResolvedAccessTable compiled_access_table();

// Where a calling page comes from: the internal origin (local) or anywhere else (remote).
struct OriginClass {
  enum class Kind { kLocal, kRemote };

  static OriginClass local() { return {Kind::kLocal, {}}; }
  static OriginClass remote(std::string url) { return {Kind::kRemote, std::move(url)}; }
  bool is_local() const { return kind == Kind::kLocal; }

  Kind kind;
  std::string url;  // the page URL, for remote pages
};

// The custom URI schemes whose pages count as local besides the internal origin's. The program
// adds none, so it is always empty there; tests add some.
class SchemeRegistry {
 public:
  void add(std::string scheme);
  bool contains(std::string_view scheme) const;

 private:
  std::set<std::string, std::less<>> schemes_;
};

OriginClass classify_origin(std::string_view page_url, const SchemeRegistry& registry);

// A command key split into its parts. Plugin keys are "plugin:<group>|<command>"; any other key
// names an application command by the whole key.
struct CommandKey {
  bool plugin = false;
  std::string group;  // plugin commands only
  std::string name;
};

CommandKey parse_command_key(std::string_view key);

// The matching entries of the allowed commands, or nothing when the command is refused.
using Resolution = std::optional<std::vector<ResolvedCommand>>;

class AccessAuthority {
 public:
  explicit AccessAuthority(ResolvedAccessTable table) : table_(std::move(table)) {}
  AccessAuthority(const AccessAuthority&) = delete;
  AccessAuthority& operator=(const AccessAuthority&) = delete;

  Resolution resolve(std::string_view key, std::string_view window_label,
                     std::string_view webview_label, const OriginClass& origin) const;
  bool app_manifest() const;

  struct Verdict {
    Resolution resolution;
    bool app_manifest = false;
  };

  // Resolve for the calling window, and the flag. Invokes, the gate and windows all live on the
  // main thread, so the authority needs no lock.
  Verdict check(std::string_view key, std::string_view window_label, std::string_view webview_label,
                const OriginClass& origin) const;

 private:
  ResolvedAccessTable table_;
};

// Runs an invoke whose key already matched through the gate and answers it.
InvokeResponse run_gate(const AccessAuthority& authority, const SchemeRegistry& schemes,
                        const InvokeRequest& request, std::string_view window_label,
                        std::string_view webview_label);

}  // namespace velmora::bridge
