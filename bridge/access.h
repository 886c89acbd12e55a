#pragma once

// The access gate's data: the compiled-in resolved access table and the authority that owns it.

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::bridge {

struct ResolvedCommand {
  std::string context;  // execution context: "local" or "remote"
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  int scope_id = -1;
};

struct ScopeValues {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct ResolvedAccessTable {
  std::map<std::string, std::vector<ResolvedCommand>> allowed_commands;
  std::map<std::string, std::vector<ResolvedCommand>> denied_commands;
  std::map<int, ScopeValues> command_scopes;
  std::map<std::string, ScopeValues> global_scopes;
  bool app_manifest = false;
};

// The table compiled into this program: it grants nothing.
ResolvedAccessTable compiled_access_table();

class AccessAuthority {
 public:
  explicit AccessAuthority(ResolvedAccessTable table) : table_(std::move(table)) {}
  AccessAuthority(const AccessAuthority&) = delete;
  AccessAuthority& operator=(const AccessAuthority&) = delete;

 private:
  mutable std::mutex lock_;
  ResolvedAccessTable table_;
};

}  // namespace velmora::bridge
