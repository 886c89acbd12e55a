#include "origin/scheme_handler.h"

#include <memory>
#include <utility>

#include "base/gobject_ptr.h"
#include "base/scheme_response.h"
#include "origin/resolve.h"

namespace velmora::origin {

namespace {

// What every request of one context reads. Tasks hold a share of it, so a context that goes away
// while a request is being answered leaves them nothing dangling.
struct HandlerState {
  AssetTable assets;
  std::string window_origin;
  TaskPool& pool;
};

using SharedState = std::shared_ptr<const HandlerState>;

// A request on its way through the pool. It is only created, finished and released on the main
// thread; the worker merely passes it on.
struct Pending {
  GObjectPtr<WebKitURISchemeRequest> request;
  Response response;
};

GQuark error_quark() { return g_quark_from_static_string("velmora-internal-origin"); }

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  finish_scheme_request_with_error(request, error_quark(), 0, message);
}

void finish(WebKitURISchemeRequest* request, const Response& response) {
  finish_scheme_request(request, unsigned(response.status), response.headers, response.body);
}

void on_request(WebKitURISchemeRequest* raw_request, gpointer data) {
  const SharedState& state = *static_cast<SharedState*>(data);
  auto pending = std::make_shared<Pending>(Pending{share_gobject(raw_request), {}});
  WebKitURISchemeRequest* request = pending->request.get();

  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr) {
    finish_with_error(request, "Could not get uri.");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Headers and body never change the answer, so they are not copied; the body is not even read,
  // since the engine crashes reading a body that refers to a Blob, which any page could send.
  Result<Request> record = make_request(uri, method != nullptr ? method : "GET");
  if (!record) {
    finish_with_error(request, record.error().message.c_str());
    return;
  }

  state->pool.run([state, record = std::move(*record), pending = std::move(pending)]() mutable {
    pending->response = answer(state->assets, record, state->window_origin);
    // Moved on, so the last reference to the request is dropped on the main thread.
    post_to_main(
        [pending = std::move(pending)] { finish(pending->request.get(), pending->response); },
        G_PRIORITY_DEFAULT_IDLE);
  });
}

void delete_state(gpointer data) { delete static_cast<SharedState*>(data); }

}  // namespace

void register_internal_scheme(WebKitWebContext* context, const AssetTable& assets,
                              std::string window_origin, TaskPool& pool) {
  auto* state = new SharedState(
      std::make_shared<const HandlerState>(HandlerState{assets, std::move(window_origin), pool}));
  webkit_web_context_register_uri_scheme(context, kInternalScheme, on_request, state, delete_state);
  // Pages of https origins may then load from it without a mixed-content block.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kInternalScheme);
}

}  // namespace velmora::origin
