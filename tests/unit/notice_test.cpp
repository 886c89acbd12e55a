// The notice documents: the internal origin's page, following the desktop's appearance.

#include "shell/notice.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

constexpr const char* kDeclaration = R"(<meta name="color-scheme" content="light dark">)";

TEST(NoticeDocument, DeclaresTheColourSchemeAfterTheCharacterSetAndKeepsTheRest) {
  const std::string page =
      R"(<!doctype html><meta charset="utf-8"><title>Velmora</title><p>Velmora requires an )"
      R"(internet connection.</p>)";
  EXPECT_EQ(notice_document(page),
            std::string(R"(<!doctype html><meta charset="utf-8">)") + kDeclaration +
                R"(<title>Velmora</title><p>Velmora requires an internet connection.</p>)");
  // Without a character set it follows the doctype; without either it opens the document.
  EXPECT_EQ(notice_document("<!doctype html><p>x</p>"),
            std::string("<!doctype html>") + kDeclaration + "<p>x</p>");
  EXPECT_EQ(notice_document("<p>x</p>"), std::string(kDeclaration) + "<p>x</p>");
}

TEST(NoticeDocument, ReplacesTheParagraphWithEscapedText) {
  const std::string page = R"(<!doctype html><meta charset="utf-8"><title>T</title><p>old</p>)";
  EXPECT_EQ(notice_document(page, "A <b> & \"c\""),
            std::string(R"(<!doctype html><meta charset="utf-8">)") + kDeclaration +
                R"(<title>T</title><p>A &lt;b&gt; &amp; &quot;c&quot;</p>)");
  // A page without a paragraph gets one.
  EXPECT_EQ(notice_document("<title>T</title>", "new"),
            std::string(kDeclaration) + "<title>T</title><p>new</p>");
}

}  // namespace
}  // namespace velmora::shell
