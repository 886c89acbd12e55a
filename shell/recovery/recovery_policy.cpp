#include "shell/recovery/recovery_policy.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <utility>

#include "base/gobject_ptr.h"

namespace velmora::shell {

using Kind = RecoveryAction::Kind;

namespace {

struct Site {
  std::string scheme;
  std::string domain;
};

std::optional<Site> site_of(std::string_view uri) {
  std::string text(uri);
  GUriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || *host == '\0') return std::nullopt;
  GCharPtr scheme(g_ascii_strdown(g_uri_get_scheme(parsed.get()), -1));
  GCharPtr lower(g_ascii_strdown(host, -1));
  // The public suffix list gives the registrable domain; an IP address, a single label or a
  // suffix itself is its own site.
  const char* base = soup_tld_get_base_domain(lower.get(), nullptr);
  return Site{scheme.get(), base != nullptr ? base : lower.get()};
}

}  // namespace

bool same_site(std::string_view a, std::string_view b) {
  auto first = site_of(a);
  auto second = site_of(b);
  return first && second && first->scheme == second->scheme && first->domain == second->domain;
}

void RecoveryPolicy::append(RecoveryActions& to, RecoveryActions more) {
  for (auto& action : more) to.push_back(std::move(action));
}

RecoveryActions RecoveryPolicy::unwire() {
  notice_ready_ = false;
  if (!notice_wired_) return {};
  notice_wired_ = false;
  return {{Kind::kUnwireNotice}};
}

RecoveryActions RecoveryPolicy::show(NoticeKind notice, NoticeWay way, const std::string& uri) {
  RecoveryActions actions = unwire();
  notice_loading_ = true;
  // Whatever the load did, it is not a page that finished.
  attempt_failed_ = true;
  actions.push_back({.kind = Kind::kShowNotice, .uri = uri, .notice = notice, .way = way});
  return actions;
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

RecoveryActions RecoveryPolicy::cancel_stall() {
  if (!stall_armed_) return {};
  stall_armed_ = false;
  return {{Kind::kCancelStall}};
}

RecoveryActions RecoveryPolicy::own(RecoveryActions actions) {
  for (const auto& action : actions) {
    if (action.kind == Kind::kLoad) own_ = action.uri;
    if (action.kind == Kind::kReload || action.kind == Kind::kGoBack ||
        action.kind == Kind::kGoForward) {
      own_ = std::string();
    }
  }
  return actions;
}

RecoveryActions RecoveryPolicy::navigation_decided(std::string_view uri, bool repeatable) {
  Initiator initiator;
  if (own_ && (own_->empty() || *own_ == uri)) {
    own_.reset();
    initiator = Initiator::kProgram;
  } else if (!current_) {
    // Before the view's first page, the navigation is the window's own address.
    initiator = Initiator::kProgram;
  } else {
    initiator = same_site(current_->uri, home_) ? Initiator::kSameSite : Initiator::kOtherSite;
  }
  // A few are enough: a page's frames navigate at most a handful at once.
  constexpr size_t kKept = 8;
  if (decided_.size() == kKept) decided_.erase(decided_.begin());
  decided_.push_back(Navigation{std::string(uri), repeatable, initiator});
  return {};
}

RecoveryActions RecoveryPolicy::form_resubmitted(std::string_view uri) {
  return own({{Kind::kLoad, std::string(uri)}});
}

RecoveryActions RecoveryPolicy::load_redirected(std::string_view uri) {
  if (!pending_) return load_progressed();
  pending_->uri = std::string(uri);
  for (auto it = decided_.rbegin(); it != decided_.rend(); ++it) {
    if (it->uri != uri) continue;
    pending_->repeatable = it->repeatable;  // a 303 after a form is a GET
    decided_.erase(std::next(it).base());
    break;
  }
  return load_progressed();
}

RecoveryActions RecoveryPolicy::load_started(std::string_view uri) {
  if (notice_loading_) return {};  // the notice itself
  RecoveryActions actions = unwire();
  attempt_failed_ = false;
  // The view's address may still be the page before when the load starts: the decision for the
  // address is taken when there is one, else the newest.
  pending_.reset();
  if (!decided_.empty()) {
    auto match = std::find_if(decided_.rbegin(), decided_.rend(),
                              [uri](const Navigation& n) { return n.uri == uri; });
    pending_ = match != decided_.rend() ? std::move(*match) : std::move(decided_.back());
    decided_.clear();
    uri = pending_->uri;
  }
  // A load of the member's (a link, the history, a reload) ends the wait for a crashed page.
  if (crashed_uri_) {
    crashed_uri_.reset();
    append(actions, cancel());
  }
  // The member went elsewhere: that page has its own fate. A load of the failed page is a retry.
  if (failed_ && (uri.empty() || failed_->navigation.uri != uri)) {
    failed_.reset();
    append(actions, cancel());
  }
  stall_armed_ = true;
  actions.push_back({.kind = Kind::kArmStall, .delay = stall_bound_});
  return actions;
}

RecoveryActions RecoveryPolicy::load_progressed() {
  if (!stall_armed_) return {};
  return {{.kind = Kind::kArmStall, .delay = stall_bound_}};
}

RecoveryActions RecoveryPolicy::load_committed(std::string_view uri, Clock::time_point now) {
  if (notice_loading_) {
    notice_loading_ = false;
    notice_ready_ = true;
    notice_wired_ = true;
    return {{Kind::kWireNotice}};
  }
  RecoveryActions actions = cancel_stall();
  current_ = pending_ ? *pending_ : Navigation{std::string(uri), true, Initiator::kOtherSite};
  current_->uri = std::string(uri);
  pending_.reset();
  crash_.returned(now);
  // The page is coming; how its load ends decides, not the timer.
  if (failed_) append(actions, cancel());
  return actions;
}

RecoveryPolicy::Navigation RecoveryPolicy::navigation_of(std::string_view uri) const {
  // The program's retry of a failed load stands for that load.
  if (failed_ && failed_->navigation.uri == uri && pending_ &&
      pending_->initiator == Initiator::kProgram) {
    return failed_->navigation;
  }
  if (pending_) return *pending_;
  if (current_ && current_->uri == uri) return *current_;  // failed after its commit
  // Nothing is known of it: it is not repeated as the program's own.
  return {std::string(uri), true, Initiator::kOtherSite};
}

RecoveryActions RecoveryPolicy::fail(NoticeKind retried, NoticeKind not_repeatable,
                                     std::string_view uri) {
  std::string shown(uri);  // `uri` may be the pending navigation's own
  Navigation navigation = navigation_of(shown);
  navigation.uri = shown;  // what is tried again is the address that failed
  pending_.reset();
  crashed_uri_.reset();
  if (!navigation.repeatable) {
    // A form that did not go: never sent again by itself, and the way back keeps what was typed.
    failed_ = Failure{std::move(navigation), not_repeatable, NoticeWay::kBack};
  } else if (navigation.initiator == Initiator::kOtherSite) {
    failed_ = Failure{std::move(navigation), retried, NoticeWay::kBack};
  } else {
    failed_ = Failure{std::move(navigation), retried, NoticeWay::kByItself};
    RecoveryActions actions = show(retried, NoticeWay::kByItself, shown);
    append(actions, arm(retries_.next()));
    return actions;
  }
  RecoveryActions actions = cancel();
  append(actions, show(failed_->notice, NoticeWay::kBack, shown));
  return actions;
}

RecoveryActions RecoveryPolicy::load_failed(LoadFailure failure, std::string_view uri) {
  attempt_failed_ = true;
  if (failure == LoadFailure::kLeaveAlone) return {};
  RecoveryActions actions = cancel_stall();
  append(actions,
         fail(failure == LoadFailure::kNetwork ? NoticeKind::kOffline : NoticeKind::kCertificate,
              NoticeKind::kNotSent, uri));
  return actions;
}

RecoveryActions RecoveryPolicy::stall_fired(bool loading) {
  stall_armed_ = false;
  if (!loading || !pending_) return {};
  // Nothing came for the whole bound: the notice replaces the load, which the engine then
  // cancels. A form may have reached the service, so it is never sent again by itself either.
  return fail(NoticeKind::kNotAnswering, NoticeKind::kNotAnswering, pending_->uri);
}

RecoveryActions RecoveryPolicy::load_finished() {
  if (attempt_failed_) return {};
  // A page that finished loading: the network and the service are back.
  retries_.reset();
  if (!failed_) return {};
  failed_.reset();
  return cancel();
}

RecoveryActions RecoveryPolicy::process_ended(ProcessEnd end, std::string_view uri, bool has_page,
                                              Clock::time_point now) {
  if (end == ProcessEnd::kByOwner) return {};
  RecoveryActions actions = cancel();
  append(actions, cancel_stall());
  append(actions, unwire());
  notice_loading_ = false;
  pending_.reset();
  crashed_uri_.reset();
  auto delay = crash_.terminated(now);
  std::optional<Failure> failed = std::move(failed_);
  failed_.reset();
  if (failed && failed->way == NoticeWay::kBack) {
    // The notice that waits for the member went with the process: it comes again.
    failed_ = failed;
    append(actions, show(failed->notice, NoticeWay::kBack, failed->navigation.uri));
    return actions;
  }
  NoticeKind notice =
      end == ProcessEnd::kMemoryLimit ? NoticeKind::kMemoryLimit : NoticeKind::kCrash;
  // A notice stands for the failed page's address, which is what comes back.
  std::string target = failed ? failed->navigation.uri : std::string(uri);
  if (!failed && current_ && !retried_by_itself(*current_)) {
    // The answer to a form, or another site's page: back only as the member chooses.
    crashed_uri_ = target;
    crashed_way_ = NoticeWay::kBack;
    append(actions, show(notice, NoticeWay::kBack, target));
    return actions;
  }
  crashed_way_ = NoticeWay::kByItself;
  if (delay.count() == 0) {
    // A process that died before its first page committed leaves nothing to reload: that page is
    // loaded again by its address.
    if (has_page || target.empty()) {
      actions.push_back({Kind::kReload});
    } else {
      actions.push_back({Kind::kLoad, target});
    }
    return own(std::move(actions));
  }
  if (!target.empty()) append(actions, show(notice, NoticeWay::kByItself, target));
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
  return own(std::move(actions));
}

RecoveryActions RecoveryPolicy::go_back(std::string past) {
  RecoveryActions actions = cancel();
  failed_.reset();
  crashed_uri_.reset();
  actions.push_back({Kind::kGoBack, std::move(past)});
  return own(std::move(actions));
}

RecoveryActions RecoveryPolicy::retry_failed(bool loading) {
  if (loading) {
    // An attempt (or the notice) is under way; its outcome decides, the timer stays a fallback.
    return timer_armed_ ? RecoveryActions{} : arm(retries_.next());
  }
  RecoveryActions actions = cancel();
  actions.push_back({Kind::kLoad, failed_->navigation.uri});
  return own(std::move(actions));
}

RecoveryActions RecoveryPolicy::timer_fired(bool loading) {
  timer_armed_ = false;
  if (crashed_uri_ && crashed_way_ == NoticeWay::kByItself) return bring_back_crashed();
  if (failed_ && failed_->way == NoticeWay::kByItself) return retry_failed(loading);
  return {};
}

RecoveryActions RecoveryPolicy::network_back(bool loading) {
  if (failed_ && failed_->way == NoticeWay::kByItself) return retry_failed(loading);
  return {};
}

RecoveryActions RecoveryPolicy::try_again(bool loading) {
  // Only the notice's own control, once it is there and nothing else is loading.
  if (!notice_ready_ || loading || (!crashed_uri_ && !failed_)) return {};
  return reload();
}

RecoveryActions RecoveryPolicy::reload() {
  // The answer to a form that crashed is passed by, with its notice (an entry at its address); a
  // failed load's notice is the entry after the page the member was on, whatever its address.
  if (crashed_uri_) {
    return crashed_way_ == NoticeWay::kBack ? go_back(*crashed_uri_) : bring_back_crashed();
  }
  if (failed_) return failed_->way == NoticeWay::kBack ? go_back() : retry_failed(false);
  // The answer to a form is asked for again without the form.
  if (current_ && !current_->repeatable) return own({{Kind::kLoad, current_->uri}});
  return own({{Kind::kReload}});
}

RecoveryActions RecoveryPolicy::go(bool back, bool there) {
  // A step to nowhere starts no navigation, so none that comes later is taken for the program's.
  if (!there) return {};
  // Any wait ends with the load the step starts.
  return own({{back ? Kind::kGoBack : Kind::kGoForward}});
}

}  // namespace velmora::shell
