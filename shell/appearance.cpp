/*
 * Follows the desktop's light or dark preference over a private session bus connection on its own
 * thread. listen() subscribes to the portal's change signal, asks once for the current value, then
 * alternates between dispatching messages and sleeping in poll. The reply and the signals both end
 * in Listener::post, which carries the result to the main thread. stop() ends the sleep through an
 * eventfd and joins the thread before closing that descriptor.
 */
#include "shell/appearance.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/task_pool.h"

namespace velmora::shell {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kReadTimeoutMs = 5000;

// A private libdbus connection has to be closed by its owner before the last reference goes;
// dropping the reference alone is not enough.
struct ConnectionCloser {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

// Unwraps variants (the portal answers Read with a variant inside a variant) down to a u32.
std::optional<uint32_t> read_u32(DBusMessageIter* iter) {
  // The bound allows up to three variants around the number. A Read reply takes three rounds:
  // variant, variant, u32. A signal's value, wrapped once, takes two.
  for (int depth = 0; depth < 4; ++depth) {
    int type = dbus_message_iter_get_arg_type(iter);
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return value;
    }
    if (type != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  return std::nullopt;
}

// Lives on the stack of listen(), and the bus callbacks get a bare pointer to it, so they must be
// detached before listen() returns.
struct Listener {
  AppearanceListener::Apply apply;

  void post(std::optional<bool> dark) {
    if (!dark) return;
    // The callback is copied into the task, because the task may run after this Listener is gone.
    post_to_main([apply = apply, value = *dark] { apply(value); });
  }
};

void on_read_reply(DBusPendingCall* pending, void* data) {
  auto* listener = static_cast<Listener*>(data);
  DBusMessage* reply = dbus_pending_call_steal_reply(pending);
  if (reply == nullptr) return;
  // An error reply, such as one for a portal that is not there, is dropped, so the appearance
  // stays as it is.
  if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    DBusMessageIter iter;
    if (dbus_message_iter_init(reply, &iter))
      listener->post(dark_from_color_scheme(read_u32(&iter)));
  }
  dbus_message_unref(reply);
}

DBusHandlerResult on_message(DBusConnection*, DBusMessage* message, void* data) {
  if (!dbus_message_is_signal(message, kSettings, "SettingChanged")) {
    // Leaves other messages to libdbus and its remaining handlers.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  DBusMessageIter iter;
  const char* ns = nullptr;
  const char* key = nullptr;
  if (!dbus_message_iter_init(message, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  dbus_message_iter_get_basic(&iter, &ns);
  if (!dbus_message_iter_next(&iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) {
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  dbus_message_iter_get_basic(&iter, &key);
  // The order matters: only after both names match does the iterator move on to the third
  // argument, the value. Both strings belong to the message and are not freed here.
  if (std::strcmp(ns, kNamespace) != 0 || std::strcmp(key, kKey) != 0 ||
      !dbus_message_iter_next(&iter)) {
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  static_cast<Listener*>(data)->post(dark_from_color_scheme(read_u32(&iter)));
  return DBUS_HANDLER_RESULT_HANDLED;
}

// Sleeps until the bus has something for us or `wake` is written to; no periodic wake-up, so an
// idle program costs the machine nothing here. False when the connection or the wait failed.
bool wait_for_traffic(DBusConnection* connection, int wake) {
  int bus = -1;
  if (!dbus_connection_get_unix_fd(connection, &bus)) return false;
  pollfd fds[] = {{bus, POLLIN, 0}, {wake, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  // A wake-up ends the listening even when bus traffic is waiting too.
  if (fds[1].revents != 0) return false;
  // Reads without blocking, since poll has already waited; the messages are handled by the next
  // dispatch in listen().
  return dbus_connection_read_write(connection, 0);
}

void listen(const std::atomic<bool>& stopping, int wake, AppearanceListener::Apply apply) {
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  Connection connection(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
  dbus_error_free(&error);
  if (!connection) return;
  // Shared-bus connections end the whole process on disconnect by default; losing the bus should
  // only end this thread's work.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);

  Listener listener{std::move(apply)};
  dbus_connection_add_filter(connection.get(), on_message, &listener, nullptr);

  // Subscribe before reading, so a change between the two is not lost.
  std::string rule = std::string("type='signal',interface='") + kSettings +
                     "',member='SettingChanged',path='" + kPortalPath + "'";
  // With no error argument the call does not wait for the bus to answer; the rule is only queued,
  // ahead of the Read call.
  dbus_bus_add_match(connection.get(), rule.c_str(), nullptr);

  DBusMessage* read = dbus_message_new_method_call(kPortalName, kPortalPath, kSettings, "Read");
  const char* ns = kNamespace;
  const char* key = kKey;
  DBusPendingCall* pending = nullptr;
  if (read != nullptr &&
      dbus_message_append_args(read, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key,
                               DBUS_TYPE_INVALID) &&
      dbus_connection_send_with_reply(connection.get(), read, &pending, kReadTimeoutMs) &&
      pending != nullptr) {
    // Nothing has been dispatched since the call was sent, so the reply cannot have been handled
    // before the callback is in place.
    dbus_pending_call_set_notify(pending, on_read_reply, &listener, nullptr);
  }
  if (read != nullptr) dbus_message_unref(read);

  do {
    // Empties the queue before sleeping: messages already read from the socket would not make poll
    // return.
    while (dbus_connection_dispatch(connection.get()) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    // Sends the queued match rule and Read call. Without it the thread could sleep waiting for a
    // reply to a request that never left.
    dbus_connection_flush(connection.get());
  } while (!stopping.load() && wait_for_traffic(connection.get(), wake));
  // Cancelled so that on_read_reply can no longer be called with the Listener about to go away;
  // the reference from sending is then released.
  if (pending != nullptr) {
    dbus_pending_call_cancel(pending);
    dbus_pending_call_unref(pending);
  }
  dbus_connection_remove_filter(connection.get(), on_message, &listener);
}

}  // namespace

std::optional<bool> dark_from_color_scheme(std::optional<uint32_t> value) {
  if (!value) return std::nullopt;
  return *value == 1;
}

void AppearanceListener::start(Apply apply) {
  // A second start while a thread is still held does nothing, and its callback is dropped.
  if (thread_.joinable()) return;
  stopping_ = false;
  wake_ = eventfd(0, EFD_CLOEXEC);
  // Without the eventfd the thread could not be woken to stop, so none is started.
  if (wake_ < 0) return;
  thread_ = std::thread(
      [this, apply = std::move(apply)]() mutable { listen(stopping_, wake_, std::move(apply)); });
}

// Can be called repeatedly or without a start: with no thread to join and the descriptor at -1,
// nothing is left to do.
void AppearanceListener::stop() {
  stopping_ = true;
  if (thread_.joinable()) {
    const uint64_t one = 1;
    // Nobody reads the eventfd, so it stays readable; a write that comes before the thread reaches
    // poll still wakes it.
    ssize_t ignored = write(wake_, &one, sizeof one);
    (void)ignored;
    thread_.join();
  }
  // Closed only after the join, since the thread polls this descriptor until it ends.
  if (wake_ >= 0) close(wake_);
  wake_ = -1;
}

}  // namespace velmora::shell
