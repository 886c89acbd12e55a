#include "endpoints.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <utility>

namespace velmora::bridge {

namespace {

constexpr const char* kTextPlain = "text/plain";
constexpr const char* kJson = "application/json";
constexpr const char* kOctetStream = "application/octet-stream";

using HeaderList = std::vector<std::pair<const char*, std::string>>;

// Every answer of the scheme carries the CORS headers, or the page's fetch would fail; the content
// type goes among the headers too, since the page can read only those.
void finish(WebKitURISchemeRequest* request, guint status, HeaderList headers,
            const char* content_type, std::string_view body) {
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);

  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(soup_headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(soup_headers, "Access-Control-Expose-Headers", "Shell-Response");
  if (content_type != nullptr) {
    soup_message_headers_append(soup_headers, "Content-Type", content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  }
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes them over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_text(WebKitURISchemeRequest* request, guint status, std::string_view text) {
  finish(request, status, {}, kTextPlain, text);
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

void answer_by_scheme(WebKitURISchemeRequest* request, const InvokeResponse& response) {
  switch (response.kind) {
    case InvokeResponse::Kind::kOkJson:
      finish(request, 200, {{"Shell-Response", "ok"}}, kJson, response.json_text);
      break;
    case InvokeResponse::Kind::kOkRaw:
      finish(request, 200, {{"Shell-Response", "ok"}}, kOctetStream,
             {reinterpret_cast<const char*>(response.bytes.data()), response.bytes.size()});
      break;
    case InvokeResponse::Kind::kError:
      finish(request, 200, {{"Shell-Response", "error"}}, kJson, dump(response.error));
      break;
  }
}

void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void answer_by_message(WebKitWebView* view, const InvokeRequest& request,
                       const InvokeResponse& response) {
  uint32_t id = response.kind == InvokeResponse::Kind::kError ? request.error : request.callback;
  std::string value;
  switch (response.kind) {
    case InvokeResponse::Kind::kOkJson:
      value = response.json_text;
      break;
    case InvokeResponse::Kind::kOkRaw:
      value = dump(nlohmann::json(response.bytes));
      break;
    case InvokeResponse::Kind::kError:
      value = dump(response.error);
      break;
  }
  evaluate(view,
           "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " + value + ")");
}

Headers headers_of(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
  if (soup_headers == nullptr) return headers;
  soup_message_headers_foreach(
      soup_headers,
      [](const char* name, const char* value, gpointer data) {
        // The first of repeated headers wins, as in a lookup by name.
        static_cast<Headers*>(data)->emplace(name, value);
      },
      &headers);
  return headers;
}

Result<Bytes> body_of(WebKitURISchemeRequest* request) {
  Bytes body;
  auto stream = adopt_gobject(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  uint8_t buffer[16384];
  for (;;) {
    g_autoptr(GError) error = nullptr;
    gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &error);
    if (got < 0) return Error{error->message};
    if (got == 0) break;
    body.insert(body.end(), buffer, buffer + got);
  }
  return body;
}

}  // namespace

bool Endpoints::key_matches(const InvokeRequest& request) const {
  if (key_.matches(request.invoke_key)) return true;
  std::fputs("the invoke key of a bridge message did not match; the message was dropped\n", stderr);
  return false;
}

InvokeResponse Endpoints::dispatch(const InvokeRequest& request, const AttachedView& view) {
  return run_gate(authority_, schemes_, channels_, request, view.window, view.webview_label);
}

void handle_scheme_request(WebKitURISchemeRequest* request, Endpoints* endpoints,
                           AttachedView* view) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view verb = method != nullptr ? method : "GET";
  if (verb == "OPTIONS") {
    finish(request, 200, {{"Access-Control-Allow-Headers", "*"}}, nullptr, "");
    return;
  }
  if (verb != "POST") {
    finish_text(request, 405, "only POST and OPTIONS are allowed");
    return;
  }
  if (endpoints == nullptr || view == nullptr) {
    finish_text(request, 500, "failed to acquire webview reference");
    return;
  }
  endpoints->handle_post(request, *view);
}

void Endpoints::handle_post(WebKitURISchemeRequest* request, AttachedView& view) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto head = parse_scheme_head(path != nullptr ? path : "", headers_of(request));
  if (!head) {
    finish_text(request, 500, head.error().message);
    return;
  }
  // Only a request with this run's key has its body read: the engine's body reader takes the
  // program down on a body that refers to a Blob, and any frame can send one.
  if (!key_matches(head->invoke)) {
    view.unanswered.push_back(share_gobject(request));
    return;
  }
  auto body = body_of(request);
  if (!body) {
    finish_text(request, 500, body.error().message);
    return;
  }
  auto parsed = parse_scheme_body(std::move(*head), std::move(*body));
  if (!parsed) {
    finish_text(request, 500, parsed.error().message);
    return;
  }
  answer_by_scheme(request, dispatch(*parsed, view));
}

void Endpoints::handle_script_message(AttachedView& view, const std::string& text) {
  const char* uri = webkit_web_view_get_uri(view.view);
  auto parsed = parse_message_body(text, uri != nullptr ? uri : "");
  if (!parsed) {
    evaluate(view.view, "console.error(" + dump(parsed.error().message) + ")");
    return;
  }
  if (!key_matches(*parsed)) return;
  answer_by_message(view.view, *parsed, dispatch(*parsed, view));
}

}  // namespace velmora::bridge
