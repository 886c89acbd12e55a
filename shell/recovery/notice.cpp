/*
 * Builds the HTML document shown in place of a page that cannot be shown. The address is first
 * reduced to a host fit for display, then the kind of notice and the way on choose English texts,
 * which are translated and given that host. Last, one pass over the embedded template puts the
 * texts, the language and the icon in place of its {{name}} marks. Texts stay plain until that
 * pass, which escapes them, so nothing before it may add markup or escape on its own.
 */
#include "shell/recovery/notice.h"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded.h"
#include "base/gobject_ptr.h"
#include "base/text.h"

namespace velmora::shell {

namespace {

constexpr std::string_view kTryAgain = "Try again";
constexpr std::string_view kHostMark = "{host}";

// Quotes are escaped along with &, < and >, so the result also fits inside a quoted attribute.
std::string escaped(std::string_view text) {
  GCharPtr out(g_markup_escape_text(text.data(), gssize(text.size())));
  return out.get();
}

std::string with_host(std::string text, std::string_view host) {
  // The search goes on behind the inserted host, so a host that itself held the mark could not
  // make the loop run forever.
  for (auto at = text.find(kHostMark); at != std::string::npos;
       at = text.find(kHostMark, at + host.size())) {
    text.replace(at, kHostMark.size(), host);
  }
  return text;
}

// Encoded at the first call and kept for the rest of the run, so the returned reference stays
// valid.
const std::string& icon_uri() {
  static const std::string uri = [] {
    auto png = assets::notice_icon_png;
    GCharPtr encoded(g_base64_encode(png.data(), png.size()));
    return std::string("data:image/png;base64,") + encoded.get();
  }();
  return uri;
}

}  // namespace

// The switch only picks string literals, so the views stay valid until they are translated. A kind
// that leaves by_itself empty, as kNotSent does, gets the sentence about going back whatever `way`
// says.
NoticeTexts notice_texts(NoticeKind kind, NoticeWay way, std::string_view host,
                         const Translate& translate) {
  std::vector<std::string_view> sentences;
  std::string_view heading, by_itself;
  switch (kind) {
    case NoticeKind::kOffline:
      heading = "No connection";
      sentences = {"Velmora requires an internet connection."};
      by_itself = "Velmora tries again by itself as soon as the network is back.";
      break;
    case NoticeKind::kCertificate:
      heading = "Connection not secure";
      sentences = {
          "Velmora could not confirm that the connection to {host} is secure, so nothing was sent.",
          "A hotel, airport or café network may ask you to sign in first: open a web browser to "
          "do so."};
      by_itself = "Velmora tries again by itself.";
      break;
    case NoticeKind::kCrash:
      heading = "Something went wrong";
      sentences = {"This page stopped unexpectedly."};
      by_itself = "Velmora brings it back by itself in a moment.";
      break;
    case NoticeKind::kMemoryLimit:
      heading = "Something went wrong";
      sentences = {"This page used too much memory and was stopped."};
      by_itself = "Velmora brings it back by itself in a moment.";
      break;
    case NoticeKind::kNotSent:
      heading = "Not sent";
      sentences = {"What you filled in could not be sent to {host}."};
      break;
    case NoticeKind::kNotAnswering:
      heading = "Not answering";
      sentences = {"{host} is not answering."};
      by_itself = "Velmora tries again by itself.";
      break;
  }
  // Nothing is repeated by itself: the control goes back to the page the member was on.
  if (way == NoticeWay::kBack || by_itself.empty())
    by_itself = "“Try again” takes you back to the page you were on.";
  // Translation comes before the host is filled in: `translate` is handed the fixed English text
  // with {host} still in it, the same for all hosts.
  NoticeTexts texts{with_host(translate(heading), host),
                    {},
                    with_host(translate(by_itself), host),
                    with_host(translate(kTryAgain), host)};
  for (auto sentence : sentences) texts.sentences.push_back(with_host(translate(sentence), host));
  return texts;
}

// Inserted values are not searched again, so a text containing {{ stays as it is. A name must
// match exactly, without spaces; an unknown one leaves nothing in its place.
std::string fill_notice(std::string_view page, std::string_view lang, const NoticeTexts& texts,
                        std::string_view icon_uri) {
  auto value = [&](std::string_view name) -> std::string {
    if (name == "lang") return escaped(lang);
    if (name == "icon") return escaped(icon_uri);
    if (name == "heading") return escaped(texts.heading);
    if (name == "try_again") return escaped(texts.try_again);
    if (name == "by_itself") return escaped(texts.by_itself);
    // The one value that brings its own markup: each sentence is escaped first and then wrapped in
    // a paragraph.
    if (name == "sentences") {
      std::string out;
      for (const auto& sentence : texts.sentences) out += "<p>" + escaped(sentence) + "</p>";
      return out;
    }
    return {};
  };
  std::string out;
  out.reserve(page.size() + icon_uri.size() + 512);
  size_t from = 0;
  while (true) {
    auto open = page.find("{{", from);
    auto close = open == std::string_view::npos ? open : page.find("}}", open + 2);
    // With no further mark, or one that is not closed, the rest of the page is copied unchanged
    // below.
    if (close == std::string_view::npos) break;
    out.append(page.substr(from, open - from));
    out += value(page.substr(open + 2, close - open - 2));
    from = close + 2;
  }
  out.append(page.substr(from));
  return out;
}

namespace {

// Cyrillic letters a reader takes for Latin ones in a lower-case host name (а for a, ӏ for l, …).
constexpr std::u32string_view kLatinLookingCyrillic =
    U"\u0430\u0441\u0501\u0435\u04bb\u0456\u0458\u04cf\u043e\u0440\u051b\u0455\u051d\u0445"
    U"\u0443\u04af\u044a\u044c\u04bd\u043f\u0433\u0475\u0461\u043a";

// What one dot-separated part of a host is written in. A part of digits and hyphens keeps
// looks_latin true with no scripts, so the flag means something only together with is_cyrillic().
struct Label {
  std::set<UScriptCode> scripts;  // apart from the characters common to all scripts
  bool looks_latin = true;        // every letter of it is a Cyrillic one that looks Latin
};

// Han with Katakana and Latin passes, Latin with Cyrillic does not, and neither does Hiragana with
// Hangul, as no single list holds both.
bool of_one_shown_combination(const std::set<UScriptCode>& scripts) {
  // Latin may go with the scripts a CJK language writes together, never with another alphabet.
  auto within = [&scripts](std::initializer_list<UScriptCode> allowed) {
    for (auto script : scripts) {
      if (std::find(allowed.begin(), allowed.end(), script) == allowed.end()) return false;
    }
    return true;
  };
  return scripts.size() <= 1 ||
         within({USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA}) ||
         within({USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_BOPOMOFO}) ||
         within({USCRIPT_LATIN, USCRIPT_HAN, USCRIPT_HANGUL});
}

bool is_cyrillic(const Label& label) {
  return label.scripts == std::set<UScriptCode>{USCRIPT_CYRILLIC};
}

}  // namespace

// Decides whether a host may appear in its Unicode form; one unsuitable label is enough to refuse
// the whole name. The labels are collected first because the verdict on each depends on the last
// one.
bool shown_in_unicode(std::string_view unicode_host) {
  std::string text(unicode_host);
  // Validation also refuses embedded NUL bytes, so the loop below, which ends at the first NUL,
  // sees the whole name.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return false;
  std::vector<Label> labels(1);
  for (const char* at = text.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    gunichar c = g_utf8_get_char(at);
    if (c == '.') {
      labels.emplace_back();
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode script = uscript_getScript(UChar32(c), &status);
    if (U_FAILURE(status)) return false;
    // Digits, hyphens and combining marks go with any script and must not count as a mixture.
    if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED) continue;
    labels.back().scripts.insert(script);
    if (kLatinLookingCyrillic.find(char32_t(c)) == std::u32string_view::npos) {
      labels.back().looks_latin = false;
    }
  }
  // A name under a Cyrillic top-level domain is read as Cyrillic; under any other, a label spelled
  // only with Cyrillic letters that look Latin passes for a Latin name (аррӏе for apple).
  bool read_as_cyrillic = is_cyrillic(labels.back());
  for (const auto& label : labels) {
    if (!of_one_shown_combination(label.scripts)) return false;
    // "аррӏе.com" is refused here: its last label is Latin and its first is all look-alikes. One
    // letter outside the table, such as ж, would let that label pass.
    if (!read_as_cyrillic && is_cyrillic(label) && label.looks_latin) return false;
  }
  return true;
}

std::string host_of(std::string_view uri) {
  std::string text(uri);
  GUriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  if (host == nullptr || *host == '\0') return text;
  std::string shown = host;
  // Only a host with an xn-- label has another form to show; if that is refused, the ASCII form
  // stays.
  if (g_hostname_is_ascii_encoded(host)) {
    GCharPtr unicode(g_hostname_to_unicode(host));
    if (unicode && shown_in_unicode(unicode.get())) shown = unicode.get();
  }
  // The parser hands over the address without its brackets; they go back on before the port is
  // added, to keep the colons apart, as in [::1]:8080.
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";  // an IPv6 address
  int port = g_uri_get_port(parsed.get());
  const char* scheme = g_uri_get_scheme(parsed.get());
  int usual = g_ascii_strcasecmp(scheme, "https") == 0  ? 443
              : g_ascii_strcasecmp(scheme, "http") == 0 ? 80
                                                        : -1;
  // Without a port in the address the parser gives -1. Schemes other than http and https have no
  // usual port here, so theirs is shown whenever it is given.
  if (port > 0 && port != usual) shown += ":" + std::to_string(port);
  return shown;
}

std::string notice_document(NoticeKind kind, NoticeWay way, std::string_view uri,
                            std::string_view lang, const Translate& translate) {
  return fill_notice(text_of(assets::notice_html), lang,
                     notice_texts(kind, way, host_of(uri), translate), icon_uri());
}

}  // namespace velmora::shell
