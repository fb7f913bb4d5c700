// The banner page read from its bytes, and where its picture is asked for.

#include <gtest/gtest.h>

#include "catalogue/BannerPage.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/support/QtPrinters.h"

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

std::optional<QString> Opt(const char* text) {
  return text == nullptr ? std::nullopt : std::optional<QString>(S(text));
}

catalogue::BannerPage ParseFixture(const char* name) {
  const QByteArray bytes = testsupport::ReadFileBytes(QStringLiteral(ZV_TEST_DATA_DIR "/banner/") +
                                                      QString::fromUtf8(name));
  EXPECT_FALSE(bytes.isEmpty()) << name;
  const std::optional<QByteArray> utf8 = catalogue::ConvertToUtf8(bytes, S("CP932"));
  EXPECT_TRUE(utf8.has_value());
  pugi::xml_document document;
  const catalogue::BannerPage page =
      catalogue::ParseBannerPage(utf8.value_or(QByteArray()), document);
  EXPECT_FALSE(document.first_child()) << "the document is emptied after the parse";
  return page;
}

TEST(BannerPage, Pages) {
  const struct {
    const char* fixture;
    const char* link;     // nullptr: no link
    const char* picture;  // nullptr: no picture
  } cases[] = {
      {"banner.html", "https://www.zorvalent.example/campaign/", "images/banner.png"},
      // The first link has no picture: the link counts, there is no picture.
      {"no_img_in_link.html", "https://www.zorvalent.example/news/", nullptr},
      // Only the first `a` is looked at, even when a later one holds the picture.
      {"img_in_second_link.html", "https://www.zorvalent.example/first/", nullptr},
      // The picture must be a child of the link.
      {"img_not_direct_child.html", "https://www.zorvalent.example/x/", nullptr},
      {"no_href.html", nullptr, "images/b.png"},
      {"img_without_src.html", "https://www.zorvalent.example/", ""},
      {"no_link.html", nullptr, nullptr},
      // HTML that is not well-formed XML yields no banner at all.
      {"not_xhtml.html", nullptr, nullptr},
      // Decoded from CP932: kanji, kana and half-width kana, references resolved.
      {"japanese_link.html", "https://www.zorvalent.example/キャンペーン/夏?件名=ｱｲｳ&x=1",
       "画像/バナー.png"},
      {"absolute_picture.html", "https://www.zorvalent.example/",
       "https://cdn.zorvalent.example/b.png"},
      // Declared entities are not expanded, external ones never read.
      {"entities.html", "&file;", "&big;.png"},
      // Bytes that CP932 does not have become U+FFFD; the page still reads.
      {"invalid_bytes.html", "https://x.example/\uFFFD\uFFFD", "b.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const catalogue::BannerPage page = ParseFixture(c.fixture);
    EXPECT_EQ(page.link, Opt(c.link));
    EXPECT_EQ(page.pictureSource, Opt(c.picture));
  }
}

TEST(BannerPage, ConvertToUtf8) {
  const struct {
    QByteArray bytes;
    const char* codePage;
    const char* text;  // nullptr: no conversion
  } cases[] = {
      {"\x82\xa0\x88\x9f", "CP932", "あ亜"},
      {"\xb1\xb2", "CP932", "ｱｲ"},       // half-width katakana, one byte each
      {"\x87\x40", "CP932", "①"},        // an NEC extension of CP932
      {"a\xa0z", "CP932", "a\uFFFDz"},   // 0xA0 is not assigned
      {"ab\x82", "CP932", "ab\uFFFD"},   // a lead byte cut off at the end
      {"\x82\x20", "CP932", "\uFFFD "},  // a lead byte without its trail
      {QByteArray(), "CP932", ""},
      {"\xe3\x81\x82", "UTF-8", "あ"},
      {"abc", "NO-SUCH-CODE-PAGE", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::optional<QByteArray> utf8 = catalogue::ConvertToUtf8(c.bytes, S(c.codePage));
    if (c.text == nullptr) {
      EXPECT_FALSE(utf8.has_value());
      continue;
    }
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(QString::fromUtf8(*utf8), S(c.text)) << c.bytes.toHex().constData();
  }
  // A page far larger than its first guess of room converts whole.
  const QByteArray kana(100000, '\xb1');
  EXPECT_EQ(QString::fromUtf8(catalogue::ConvertToUtf8(kana, S("CP932")).value()),
            QString(100000, QChar(0xFF71)));
}

TEST(BannerPage, BaseUrl) {
  const struct {
    const char* page;
    const char* base;
  } cases[] = {
      {"https://vpn.zorvalent.example/support/vpn/banner.html",
       "https://vpn.zorvalent.example/support/vpn/"},
      {"https://127.0.0.1:8443/support/vpn/banner.html", "https://127.0.0.1:8443/support/vpn/"},
      {"banner.html", ""},
      {"/banner.html", ""},  // the only "/" is the first character
      {"a/b", "a/"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogue::GetBannerBaseUrl(S(c.page)), S(c.base)) << c.page;
}

TEST(BannerPage, PictureAddresses) {
  const QString base = S("https://vpn.zorvalent.example/support/vpn/");
  const struct {
    const char* source;
    QStringList urls;
  } cases[] = {
      {"images/b.png", {S("https://vpn.zorvalent.example/support/vpn/images/b.png")}},
      {"../b.png", {S("https://vpn.zorvalent.example/support/vpn/../b.png")}},
      {"b.png?v=2", {S("https://vpn.zorvalent.example/support/vpn/b.png?v=2")}},
      // A network-path reference stays on the provider's server, as a path.
      {"//elsewhere.example/b.png",
       {S("https://vpn.zorvalent.example/support/vpn///elsewhere.example/b.png")}},
      {"", {}},  // no source, no picture
      {"https://cdn.zorvalent.example/b.png", {S("https://cdn.zorvalent.example/b.png")}},
      {"HTTPS://cdn.zorvalent.example/b.png", {S("HTTPS://cdn.zorvalent.example/b.png")}},
      // Schemes that are never asked for.
      {"http://cdn.zorvalent.example/b.png", {}},
      {"file:///etc/passwd", {}},
      {"ftp://cdn.zorvalent.example/b.png", {}},
      {"javascript:alert(1)", {}},
      {"C:/Windows/b.png", {}},
      {"https:///no-host.png", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogue::BannerPictureUrls(base, S(c.source)), c.urls) << c.source;
}

}  // namespace
