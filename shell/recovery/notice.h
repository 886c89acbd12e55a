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
  kOffline,       // the service cannot be reached
  kCertificate,   // the connection could not be confirmed as secure (a certificate, a portal)
  kCrash,         // the page's web process ended
  kMemoryLimit,   // the page's web process was stopped at the memory limit
  kNotSent,       // a form could not be sent (no connection, or not a secure one)
  kNotAnswering,  // the service took the request and sent nothing back
};

// What the notice's last line promises: that the program tries again by itself, or that "Try
// again" goes back to the page the member was on (nothing is repeated by itself).
enum class NoticeWay {
  kByItself,
  kBack,
};

// A text in the member's language for its English original (the catalogue's message id).
using Translate = std::function<std::string(std::string_view)>;

struct NoticeTexts {
  std::string heading;
  std::vector<std::string> sentences;
  std::string by_itself;  // that the program tries again on its own, or the way back
  std::string try_again;  // the control
};

// The texts of a notice, translated, with the failed page's `host` put in where a text names it.
NoticeTexts notice_texts(NoticeKind kind, NoticeWay way, std::string_view host,
                         const Translate& translate);

// `page` with each {{name}} filled in: lang, icon, heading, sentences (one paragraph each),
// try_again and by_itself. Every text is HTML-escaped; a name it does not know is left out.
std::string fill_notice(std::string_view page, std::string_view lang, const NoticeTexts& texts,
                        std::string_view icon_uri);

// The host a member knows the failed page by, as a careful browser shows it: a punycode name in its
// own letters unless a label of it mixes scripts (then in ASCII, so that a look-alike of the
// service's name cannot pass for it), with the port when it is not the scheme's default; the
// whole address when it has no host.
std::string host_of(std::string_view uri);

// Whether a host name's Unicode form is shown as it is: every label is of one script, apart from
// the characters common to all scripts, or of one of the combinations a language writes together
// (Latin with Han and the Japanese kana, with Han and Bopomofo, or with Han and Hangul); and no
// label outside a Cyrillic top-level domain is spelled only with Cyrillic letters that look Latin.
bool shown_in_unicode(std::string_view unicode_host);

// The program's notice of `kind` for the failed page `uri`, in the language `lang` (a language
// tag) whose texts `translate` gives.
std::string notice_document(NoticeKind kind, NoticeWay way, std::string_view uri,
                            std::string_view lang, const Translate& translate);

}  // namespace velmora::shell
