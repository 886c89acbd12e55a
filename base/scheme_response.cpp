/*
 * Answers a WebKit custom-scheme request, either with a response built from a status, headers and
 * a body or with an error. The stream and response references made here are dropped on return.
 */
#include "base/scheme_response.h"

#include <libsoup/soup.h>

#include "base/gobject_ptr.h"

namespace velmora {

void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status,
                           const HeaderList& headers, std::string_view body) {
  // g_bytes_new copies the body, so the caller's view may end before the engine reads the stream.
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);

  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
    // Header names are compared without regard to case; if several match, the last one sets the
    // content type.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes them over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_scheme_request_with_error(WebKitURISchemeRequest* request, GQuark domain, int code,
                                      const char* message) {
  // The error belongs to this function and is freed on return.
  g_autoptr(GError) error = g_error_new_literal(domain, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

}  // namespace velmora
