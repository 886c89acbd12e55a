#pragma once

// The document the window shows in place of a page it cannot show: the program's own notice, with
// the heart, a heading, what happened, a "Try again" control and the promise to try by itself. It
// follows the desktop's appearance and speaks the member's language.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

enum class NoticeKind {
  kOffline,      // the service cannot be reached
  kCertificate,  // the connection could not be confirmed as secure (a certificate, a portal)
  kCrash,        // the page's web process ended
  kMemoryLimit,  // the page's web process was stopped at the memory limit
};

// A text in the member's language for its English original (the catalogue's message id).
using Translate = std::function<std::string(std::string_view)>;

struct NoticeTexts {
  std::string heading;
  std::vector<std::string> sentences;
  std::string by_itself;  // that the program tries again on its own
  std::string try_again;  // the control
};

// The texts of a notice, translated, with the failed page's `host` put in where a text names it.
NoticeTexts notice_texts(NoticeKind kind, std::string_view host, const Translate& translate);

// `page` with each {{name}} filled in: lang, icon, heading, sentences (one paragraph each),
// try_again and by_itself. Every text is HTML-escaped; a name it does not know is left out.
std::string fill_notice(std::string_view page, std::string_view lang, const NoticeTexts& texts,
                        std::string_view icon_uri);

// The host a member knows the failed page by (a punycode name in its own letters), or the whole
// address when it has none.
std::string host_of(std::string_view uri);

// The program's notice of `kind` for the failed page `uri`, in the language `lang` (a language
// tag) whose texts `translate` gives.
std::string notice_document(NoticeKind kind, std::string_view uri, std::string_view lang,
                            const Translate& translate);

}  // namespace velmora::shell
