// The notices: their texts through the translator, the template filled in, the page's host.

#include "shell/recovery/notice.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "template_msgids.h"

namespace velmora::shell {
namespace {

// The English texts are the catalogue's message ids: the English notice translates nothing.
std::string untranslated(std::string_view text) { return std::string(text); }

TEST(NoticeTexts, EachKindSaysItsOwnEnglishTexts) {
  struct Case {
    NoticeKind kind;
    NoticeWay way;
    NoticeTexts expected;
  };
  constexpr auto kByItself = NoticeWay::kByItself;
  constexpr auto kBack = NoticeWay::kBack;
  const char* const back = "“Try again” takes you back to the page you were on.";
  const Case cases[] = {
      {NoticeKind::kOffline,
       kByItself,
       {"No connection",
        {"Velmora requires an internet connection."},
        "Velmora tries again by itself as soon as the network is back.",
        "Try again"}},
      {NoticeKind::kCertificate,
       kByItself,
       {"Connection not secure",
        {"Velmora could not confirm that the connection to service.test is secure, so nothing "
         "was sent.",
         "A hotel, airport or café network may ask you to sign in first: open a web browser to do "
         "so."},
        "Velmora tries again by itself.",
        "Try again"}},
      {NoticeKind::kCrash,
       kByItself,
       {"Something went wrong",
        {"This page stopped unexpectedly."},
        "Velmora brings it back by itself in a moment.",
        "Try again"}},
      {NoticeKind::kMemoryLimit,
       kByItself,
       {"Something went wrong",
        {"This page used too much memory and was stopped."},
        "Velmora brings it back by itself in a moment.",
        "Try again"}},
      {NoticeKind::kNotAnswering,
       kByItself,
       {"Not answering",
        {"service.test is not answering."},
        "Velmora tries again by itself.",
        "Try again"}},
      // Nothing repeated by itself: the last line says where "Try again" goes instead.
      {NoticeKind::kNotSent,
       kBack,
       {"Not sent", {"What you filled in could not be sent to service.test."}, back, "Try again"}},
      {NoticeKind::kOffline,
       kBack,
       {"No connection", {"Velmora requires an internet connection."}, back, "Try again"}},
      {NoticeKind::kCrash,
       kBack,
       {"Something went wrong", {"This page stopped unexpectedly."}, back, "Try again"}},
      {NoticeKind::kNotAnswering,
       kBack,
       {"Not answering", {"service.test is not answering."}, back, "Try again"}},
  };
  for (const auto& c : cases) {
    NoticeTexts texts = notice_texts(c.kind, c.way, "service.test", untranslated);
    SCOPED_TRACE(c.expected.heading);
    EXPECT_EQ(texts.heading, c.expected.heading);
    EXPECT_EQ(texts.sentences, c.expected.sentences);
    EXPECT_EQ(texts.by_itself, c.expected.by_itself);
    EXPECT_EQ(texts.try_again, c.expected.try_again);
  }
}

TEST(NoticeTexts, EveryTextGoesThroughTheTranslatorAndTheHostIsPutInAfterwards) {
  const std::map<std::string, std::string, std::less<>> german = {
      {"Connection not secure", "Verbindung nicht sicher"},
      {"Velmora could not confirm that the connection to {host} is secure, so nothing was sent.",
       "{host}: nicht bestätigt, nichts gesendet ({host})."},
      {"Try again", "Erneut versuchen"},
  };
  std::vector<std::string> asked;
  Translate translate = [&](std::string_view id) {
    asked.emplace_back(id);
    auto found = german.find(id);
    return found != german.end() ? found->second : "?" + std::string(id);
  };
  NoticeTexts texts =
      notice_texts(NoticeKind::kCertificate, NoticeWay::kByItself, "a.test", translate);
  EXPECT_EQ(texts.heading, "Verbindung nicht sicher");
  ASSERT_EQ(texts.sentences.size(), 2u);
  // The host goes where the translation has it, as often as it has it; a text the catalogue does
  // not know is whatever the translator gives for it.
  EXPECT_EQ(texts.sentences[0], "a.test: nicht bestätigt, nichts gesendet (a.test).");
  EXPECT_EQ(texts.sentences[1].substr(0, 10), "?A hotel, ");
  EXPECT_EQ(texts.by_itself, "?Velmora tries again by itself.");
  EXPECT_EQ(texts.try_again, "Erneut versuchen");
  EXPECT_EQ(asked.size(), 5u);
  // A host that looks like the mark is put in once, not again and again.
  EXPECT_EQ(notice_texts(NoticeKind::kCertificate, NoticeWay::kByItself, "{host}", translate)
                .sentences[0],
            "{host}: nicht bestätigt, nichts gesendet ({host}).");
}

// The catalogues translate the template's message ids: every text a notice asks for must be one,
// and every one of them is asked for.
TEST(NoticeTexts, AskForExactlyTheMessageIdsOfTheCataloguesTemplate) {
  const std::set<std::string> msgids = template_msgids();
  ASSERT_FALSE(msgids.empty());
  std::set<std::string> asked;
  Translate record = [&](std::string_view id) {
    asked.emplace(id);
    EXPECT_TRUE(msgids.contains(std::string(id))) << id;
    return std::string(id);
  };
  for (auto kind : {NoticeKind::kOffline, NoticeKind::kCertificate, NoticeKind::kCrash,
                    NoticeKind::kMemoryLimit, NoticeKind::kNotSent, NoticeKind::kNotAnswering}) {
    for (auto way : {NoticeWay::kByItself, NoticeWay::kBack}) notice_texts(kind, way, "a", record);
  }
  EXPECT_EQ(asked, msgids);
}

TEST(FillNotice, FillsEachNameEscapedAndLeavesTheRest) {
  const NoticeTexts texts{"<h> & \"q\"", {"one <b>", "two & 'three'"}, "by <self>", "Try <it>"};
  struct Case {
    const char* page;
    const char* expected;
  };
  const Case cases[] = {
      {"<html lang=\"{{lang}}\">", "<html lang=\"de&quot;x\">"},
      {"<h1>{{heading}}</h1>", "<h1>&lt;h&gt; &amp; &quot;q&quot;</h1>"},
      {"{{sentences}}", "<p>one &lt;b&gt;</p><p>two &amp; &apos;three&apos;</p>"},
      {"<button>{{try_again}}</button><p>{{by_itself}}</p>",
       "<button>Try &lt;it&gt;</button><p>by &lt;self&gt;</p>"},
      {"<img src=\"{{icon}}\">", "<img src=\"data:x,&lt;&amp;\">"},
      // A name it does not know is left out; braces that close nothing stay text.
      {"a{{unknown}}b", "ab"},
      {"a {single} {{lang", "a {single} {{lang"},
      {"{{lang}}{{lang}}", "de&quot;xde&quot;x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_notice(c.page, "de\"x", texts, "data:x,<&"), c.expected) << c.page;
  }
}

TEST(HostOf, TheHostAMemberKnows) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://service.test/chat?x=1#y", "service.test"},
      {"https://xn--bcher-kva.example/", "bücher.example"},
      {"https://xn--zckzah9945czlbtz6h.jp/", "日本語テスト.jp"},
      {"https://xn--hxajbheg2az3al.test/", "παράδειγμα.test"},
      // A look-alike of a Latin name (a Cyrillic е, a Greek α) is shown as it is spelled.
      {"https://xn--vlmora-3of.dating/", "xn--vlmora-3of.dating"},
      {"https://xn--pypal-d9d.test/", "xn--pypal-d9d.test"},
      {"https://xn--80ak6aa92e.com/", "xn--80ak6aa92e.com"},  // аррӏе.com, all of it Cyrillic
      // A port other than the scheme's own is named.
      {"https://service.test:8443/chat", "service.test:8443"},
      {"https://service.test:443/", "service.test"},
      {"http://service.test:80/", "service.test"},
      {"http://service.test:443/", "service.test:443"},
      {"https://xn--vlmora-3of.dating:4443/", "xn--vlmora-3of.dating:4443"},
      {"http://127.0.0.1:38517/", "127.0.0.1:38517"},
      {"http://[::1]:8080/", "[::1]:8080"},
      {"about:blank", "about:blank"},
      {"not a uri", "not a uri"},
  };
  for (const auto& [uri, host] : cases) EXPECT_EQ(host_of(uri), host) << uri;
}

TEST(HostOf, ALabelOfOneScriptIsShownAndAMixtureIsNot) {
  const std::pair<const char*, bool> cases[] = {
      {"bücher.example", true},
      {"пример.рф", true},
      {"пример-2.рф", true},         // digits and hyphens belong to every script
      {"vеlmora.dating", false},     // Latin with a Cyrillic е
      {"abc.пример", true},          // each label on its own
      {"日本語テスト.jp", true},     // Han with katakana, as Japanese is written
      {"中文abc.test", true},        // Han with Latin
      {"한국어中文.test", true},     // Hangul with Han
      {"テスト한국.test", false},    // kana with Hangul
      {"αβγabc.test", false},        // Greek with Latin
      {"テストпример.test", false},  // katakana with Cyrillic
      // Cyrillic letters that all look Latin pass for a Latin name, unless the whole name is read
      // as Cyrillic.
      {"аррӏе.com", false},
      {"аррӏе.dating", false},
      {"www.соре.test", false},
      {"аррӏе.рф", true},
      {"пример.com", true},  // п, р, е look Latin, и and м do not
  };
  for (const auto& [host, shown] : cases) EXPECT_EQ(shown_in_unicode(host), shown) << host;
}

TEST(NoticeDocument, TheProgramsTemplateFilledWithTheKindsTexts) {
  for (auto kind : {NoticeKind::kOffline, NoticeKind::kCertificate, NoticeKind::kCrash,
                    NoticeKind::kMemoryLimit, NoticeKind::kNotSent, NoticeKind::kNotAnswering}) {
    std::string document =
        notice_document(kind, NoticeWay::kByItself, "https://service.test/x", "en", untranslated);
    NoticeTexts texts = notice_texts(kind, NoticeWay::kByItself, "service.test", untranslated);
    SCOPED_TRACE(texts.sentences[0]);
    EXPECT_EQ(document.find("{{"), std::string::npos);
    EXPECT_NE(document.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(document.find(R"(<meta name="color-scheme" content="light dark">)"),
              std::string::npos);
    EXPECT_NE(document.find("role=\"alert\""), std::string::npos);
    EXPECT_NE(document.find("<h1>" + texts.heading + "</h1>"), std::string::npos);
    EXPECT_NE(document.find("<p>" + texts.sentences[0] + "</p>"), std::string::npos);
    EXPECT_NE(document.find(">Try again</button>"), std::string::npos);
    EXPECT_NE(document.find(texts.by_itself), std::string::npos);
  }
  // The heart is the window icon's PNG, inline.
  std::string document =
      notice_document(NoticeKind::kOffline, NoticeWay::kByItself, "http://x/", "en", untranslated);
  constexpr std::string_view kIcon = "src=\"data:image/png;base64,";
  auto at = document.find(kIcon);
  ASSERT_NE(at, std::string::npos);
  at += kIcon.size();
  std::string encoded = document.substr(at, document.find('"', at) - at);
  gsize size = 0;
  guchar* png = g_base64_decode(encoded.c_str(), &size);
  ASSERT_GT(size, 24u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(png), 8), "\x89PNG\r\n\x1a\n");
  // 128 pixels square (the width and height of its header).
  EXPECT_EQ(png[19], 128);
  EXPECT_EQ(png[23], 128);
  g_free(png);
}

}  // namespace
}  // namespace velmora::shell
