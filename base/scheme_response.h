#pragma once

// Answers to the engine's custom-scheme requests, for both schemes of the program.

#include <webkit2/webkit2.h>

#include <string_view>

#include "base/text.h"

namespace velmora {

// Finishes a request with an in-memory response. Every header goes to the engine, and the
// "Content-Type" among them is also the response's content type: pages can read only headers.
void finish_scheme_request(WebKitURISchemeRequest* request, unsigned status,
                           const HeaderList& headers, std::string_view body);

// Finishes a request with no response: the page's fetch fails.
void finish_scheme_request_with_error(WebKitURISchemeRequest* request, GQuark domain, int code,
                                      const char* message);

}  // namespace velmora
