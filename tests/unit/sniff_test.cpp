#include "origin/sniff.h"

#include <gtest/gtest.h>

namespace velmora::origin {
namespace {

using namespace std::string_view_literals;

TEST(LooksLikeHtml, FirstTagRule) {
  struct Case {
    std::string_view bytes;
    bool html;
  };
  const Case cases[] = {
      {"<!doctype html><title>x</title>", true},
      {"<!DOCTYPE HTML>", true},
      {"<!DoCtYpE hTmL>", true},
      {"<!doctype html5>", false},
      {" \t\n\f\r<html>", true},  // the white space that is skipped
      {"\v<html>", false},        // and one that is not
      {"x<html>", false},
      {"<html>", true},
      {"<html lang=en>", true},
      {"<html", false},  // nothing after the tag name
      {"<html\n>", false},
      {"<htmlx>", false},
      {"<a>", true},
      {"<A href=x>", true},
      {"<ab", false},
      {"<ab>", false},
      {"<b>", true},
      {"<br>", true},  // not hidden by the shorter "<B" before it
      {"<body>", true},
      {"<p>", true},
      {"<pre>", false},
      {"<h1>", true},
      {"<h2>", false},
      {"<title>", true},
      {"<script>", true},
      {"<iframe ", true},
      {"<!-- note -->", true},
      {"<!---->", false},
      {"<!--", false},
      {"", false},
      {"   ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_html(c.bytes), c.html) << c.bytes;
}

TEST(Sniff, LeadingSignatures) {
  struct Case {
    std::string_view bytes;
    std::optional<std::string_view> media_type;
  };
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
      {"\x89PNG\r\n"sv, std::nullopt},  // cut short
      {"\xff\xd8\xff\xe0\0\x10JFIF"sv, "image/jpeg"},
      {"GIF87a...", "image/gif"},
      {"GIF89a...", "image/gif"},
      {"GIF88a...", std::nullopt},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
      {"RIFF\x24\0\0\0WAVEfmt "sv, std::nullopt},
      {"%PDF-1.7\n", "application/pdf"},
      {"PK\x03\x04\x14\0"sv, "application/zip"},
      {"\x1f\x8b\x08\0"sv, "application/gzip"},
      {"wOFF\0\x01\0\0"sv, "font/woff"},
      {"wOF2\0\x01\0\0"sv, "font/woff2"},
      {"ID3\x04\0"sv, "audio/mpeg"},
      {"\xff\xfb\x90\x64"sv, "audio/mpeg"},
      {"OggS\0\x02"sv, "audio/ogg"},
      {"\0\0\0\x18"
       "ftypisom"sv,
       "video/mp4"},
      {"\x7f"
       "ELF\x02\x01"sv,
       "application/x-executable"},
      {"<?xml version=\"1.0\"?>", "application/xml"},
      {"#!/bin/sh\n", "application/x-shellscript"},
      {"\n\n<!doctype html>", "text/html"},
      {"plain words", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff(c.bytes), c.media_type) << ::testing::PrintToString(std::string(c.bytes));
  }
}

}  // namespace
}  // namespace velmora::origin
