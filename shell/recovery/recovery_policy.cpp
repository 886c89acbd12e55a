#include "shell/recovery/recovery_policy.h"

#include <utility>

namespace velmora::shell {

using Kind = RecoveryAction::Kind;

void RecoveryPolicy::append(RecoveryActions& to, RecoveryActions more) {
  for (auto& action : more) to.push_back(std::move(action));
}

RecoveryActions RecoveryPolicy::show(NoticeKind notice, const std::string& uri) {
  notice_loading_ = true;
  return {{Kind::kShowNotice, uri, notice}};
}

RecoveryActions RecoveryPolicy::arm(std::chrono::milliseconds delay) {
  timer_armed_ = true;
  return {{.kind = Kind::kArmTimer, .delay = delay}};
}

RecoveryActions RecoveryPolicy::cancel() {
  if (!timer_armed_) return {};
  timer_armed_ = false;
  return {{Kind::kCancelTimer}};
}

RecoveryActions RecoveryPolicy::load_started(std::string_view uri) {
  if (notice_loading_) return {};  // the notice itself
  RecoveryActions actions;
  // A load of the member's (a link, the history, a reload) ends the wait for a crashed page.
  if (crashed_uri_) {
    crashed_uri_.reset();
    append(actions, cancel());
  }
  // The member went elsewhere: that page has its own fate. A load of the failed page is a retry.
  if (failed_ && (uri.empty() || *failed_ != uri)) {
    failed_.reset();
    append(actions, cancel());
  }
  return actions;
}

RecoveryActions RecoveryPolicy::load_committed(Clock::time_point now) {
  if (notice_loading_) {
    notice_loading_ = false;
    return {};
  }
  // A real document arrived: the page is back, and so is the network.
  crash_.returned(now);
  if (!failed_) return {};
  failed_.reset();
  retries_.reset();
  return cancel();
}

RecoveryActions RecoveryPolicy::load_failed(LoadFailure failure, std::string_view uri) {
  if (failure == LoadFailure::kLeaveAlone) return {};
  NoticeKind notice =
      failure == LoadFailure::kNetwork ? NoticeKind::kOffline : NoticeKind::kCertificate;
  crashed_uri_.reset();
  failed_ = std::string(uri);
  RecoveryActions actions = show(notice, *failed_);
  append(actions, arm(retries_.next()));
  return actions;
}

RecoveryActions RecoveryPolicy::process_ended(ProcessEnd end, std::string_view uri, bool has_page,
                                              Clock::time_point now) {
  if (end == ProcessEnd::kByOwner) return {};
  // A notice stands for the failed page's address, which is what comes back.
  std::string target = failed_ ? *failed_ : std::string(uri);
  failed_.reset();
  crashed_uri_.reset();
  notice_loading_ = false;
  RecoveryActions actions = cancel();
  auto delay = crash_.terminated(now);
  if (delay.count() == 0) {
    // A process that died before its first page committed leaves nothing to reload: that page is
    // loaded again by its address.
    if (has_page || target.empty()) {
      actions.push_back({Kind::kReload});
    } else {
      actions.push_back({Kind::kLoad, target});
    }
    return actions;
  }
  if (!target.empty()) {
    append(actions,
           show(end == ProcessEnd::kMemoryLimit ? NoticeKind::kMemoryLimit : NoticeKind::kCrash,
                target));
  }
  crashed_uri_ = target;
  append(actions, arm(delay));
  return actions;
}

RecoveryActions RecoveryPolicy::bring_back_crashed() {
  RecoveryActions actions = cancel();
  std::string uri = std::move(*crashed_uri_);
  crashed_uri_.reset();
  // The notice stands for the page's address; loading that address replaces it.
  if (uri.empty()) {
    actions.push_back({Kind::kReload});
  } else {
    actions.push_back({Kind::kLoad, uri});
  }
  return actions;
}

RecoveryActions RecoveryPolicy::retry_failed(bool loading) {
  if (loading) {
    // An attempt (or the notice) is under way; its outcome decides, the timer stays a fallback.
    return timer_armed_ ? RecoveryActions{} : arm(retries_.next());
  }
  RecoveryActions actions = cancel();
  actions.push_back({Kind::kLoad, *failed_});
  return actions;
}

RecoveryActions RecoveryPolicy::timer_fired(bool loading) {
  timer_armed_ = false;
  if (crashed_uri_) return bring_back_crashed();
  if (failed_) return retry_failed(loading);
  return {};
}

RecoveryActions RecoveryPolicy::network_back(bool loading) {
  return failed_ ? retry_failed(loading) : RecoveryActions{};
}

RecoveryActions RecoveryPolicy::try_again() {
  if (crashed_uri_) return bring_back_crashed();
  if (!failed_) return {};
  // At once, whatever the back-off and whatever attempt is under way.
  return retry_failed(false);
}

}  // namespace velmora::shell
