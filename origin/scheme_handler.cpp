#include "scheme_handler.h"

#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "base/gobject_ptr.h"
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
  g_autoptr(GError) error = g_error_new_literal(error_quark(), 0, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

void finish(WebKitURISchemeRequest* request, const Response& response) {
  GBytesPtr body(g_bytes_new(response.body.data(), response.body.size()));
  auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(body.get()));
  auto reply = adopt_gobject(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);

  // The content type goes among the headers as well: only those are visible to page scripts.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
      webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

Headers copy_headers(WebKitURISchemeRequest* request) {
  Headers out;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &out);
  return out;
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
  // The body is never read: it does not change the answer, and the engine crashes while reading
  // a body that refers to a Blob, which any page could send.
  Result<Request> record =
      make_request(uri, method != nullptr ? method : "GET", copy_headers(request), {});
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
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, state, delete_state);
  // Pages of https origins may then load from it without a mixed-content block.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
}

}  // namespace velmora::origin
