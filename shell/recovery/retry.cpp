#include "shell/recovery/retry.h"

#include <gio/gio.h>

#include <algorithm>

namespace velmora::shell {

namespace {

// The engine's own network error codes (its WebKitNetworkError domain).
constexpr int kEngineFailed = 399;
constexpr int kEngineTransport = 300;

bool network_io_error(int code) {
  switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_CONNECTION_CLOSED:  // also a reset by the peer
    case G_IO_ERROR_NOT_CONNECTED:
    case G_IO_ERROR_PROXY_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

LoadFailure classify_load_failure(std::string_view domain, int code) {
  // A certificate that is not accepted, a wrong host name, or a handshake that failed (a portal's
  // plain HTTP on the TLS port): nothing went to the other side, and it must never look like "no
  // connection".
  if (domain == "g-tls-error-quark") return LoadFailure::kTls;
  bool network = false;
  if (domain == "g-io-error-quark") {
    network = network_io_error(code);
  } else if (domain == "g-resolver-error-quark") {
    // Not found, a temporary failure or a resolver that cannot work: no name without a network.
    network = true;
  } else if (domain == "WebKitNetworkError") {
    network = code == kEngineTransport || code == kEngineFailed;
  } else if (domain == "WebKitInternal") {
    // Loads the engine fails on its own side, as when its network process goes away: trying again
    // later is what brings the page back.
    network = true;
  }
  // Everything else is left to the engine: malformed answers and redirect loops of the HTTP layer,
  // policy and download decisions, cancelled loads.
  return network ? LoadFailure::kNetwork : LoadFailure::kLeaveAlone;
}

std::chrono::milliseconds RetrySchedule::next() {
  auto delay = next_;
  next_ = std::min(next_ * 2, longest_);
  return delay;
}

std::chrono::milliseconds CrashRecovery::terminated(Clock::time_point now) {
  bool first = !terminated_before_ || (returned_at_ && now - *returned_at_ >= kStable);
  terminated_before_ = true;
  returned_at_.reset();
  if (first) {
    schedule_.reset();
    return std::chrono::milliseconds(0);
  }
  return schedule_.next();
}

void CrashRecovery::returned(Clock::time_point now) {
  if (terminated_before_ && !returned_at_) returned_at_ = now;
}

}  // namespace velmora::shell
