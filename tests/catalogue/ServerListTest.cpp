// The server list read from its bytes: which documents load, and what each one yields.

#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "catalogue/ServerList.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/support/QtPrinters.h"

using catalogue::ServerCatalog;

namespace {

QByteArray Fixture(const char* name) {
  return testsupport::ReadFileBytes(QStringLiteral(ZV_TEST_DATA_DIR "/serverlist/") +
                                    QString::fromUtf8(name));
}

QStringList L(std::initializer_list<const char*> items) {
  QStringList list;
  for (const char* item : items) list.append(QString::fromUtf8(item));
  return list;
}

QString S(const char* text) { return QString::fromUtf8(text); }

ServerCatalog Catalog(QStringList services, QStringList names, QStringList addrs,
                      QStringList profiles, const char* dns1 = "203.0.113.53",
                      const char* dns2 = "203.0.113.54", const char* share = "share-key",
                      const char* orumina = "orumina-key") {
  return ServerCatalog{
      std::move(services), std::move(names), std::move(addrs), std::move(profiles), S(share),
      S(orumina),          S(dns1),          S(dns2)};
}

void ExpectSame(const ServerCatalog& actual, const ServerCatalog& expected) {
  EXPECT_EQ(actual.services, expected.services);
  EXPECT_EQ(actual.serverNames, expected.serverNames);
  EXPECT_EQ(actual.serverAddrs, expected.serverAddrs);
  EXPECT_EQ(actual.profileNames, expected.profileNames);
  EXPECT_EQ(actual.shareKey, expected.shareKey);
  EXPECT_EQ(actual.oruminaShareKey, expected.oruminaShareKey);
  EXPECT_EQ(actual.dnsPrimary, expected.dnsPrimary);
  EXPECT_EQ(actual.dnsSecondary, expected.dnsSecondary);
}

TEST(ServerList, DocumentsThatDoNotLoad) {
  const char* const fixtures[] = {
      "empty.xml",               // no body at all
      "not_xml.txt",             // text, not a document
      "truncated.xml",           // cut in mid-element: what parsed before the cut is not used
      "error_page.html",         // an HTML error page (<br> is not closed)
      "no_settings.xml",         // elements at the top without Settings
      "lowercase_settings.xml",  // names are case-sensitive
      "no_dns.xml",
      "dns_not_direct_child.xml",  // DNS must be a child of Settings
      "no_l2tp.xml",
  };
  for (const char* name : fixtures) {
    SCOPED_TRACE(name);
    pugi::xml_document document;
    EXPECT_FALSE(catalogue::ParseServerList(Fixture(name), document).has_value());
    EXPECT_FALSE(document.first_child()) << "the document is emptied after a failed parse";
  }
}

TEST(ServerList, DocumentsThatLoad) {
  const struct {
    const char* fixture;
    ServerCatalog expected;
  } cases[] = {
      {"sample.xml",
       Catalog(L({"ペルタス", "ザンクル", "オルミナ"}),
               L({"ペルタス 東京01", "ZANKL 東京01", "オルミナ 東京01", "オルミナ 大阪01"}),
               L({"198.51.100.11", "198.51.100.21", "203.0.113.1", "203.0.113.2"}),
               L({"203_0_113_1.ovpn", "203_0_113_2.ovpn"}))},
      // Zero servers is a valid list.
      {"no_servers.xml", Catalog({}, {}, {}, {})},
      // Absent attributes are empty values; a server keeps its place in both lists.
      {"missing_attributes.xml", Catalog(L({"オルミナ"}), L({"オルミナ 住所なし", "", "", ""}),
                                         L({"", "198.51.100.99", "", ""}), L({".ovpn"}),
                                         "203.0.113.53", "", "share-key", "")},
      {"empty_dns_l2tp.xml", Catalog({}, {}, {}, {}, "", "", "", "")},
      // Services are in the order of their first server, not in position order.
      {"orumina_first.xml",
       Catalog(L({"オルミナ", "ザンクル", "ペルタス"}),
               L({"オルミナ 東京01", "ZANKL 東京01", "ペルタス 東京01", "ZANKL 大阪01"}),
               L({"203.0.113.1", "198.51.100.21", "198.51.100.11", "198.51.100.22"}),
               L({"203_0_113_1.ovpn"}))},
      // Keys are plain case-sensitive substrings; look-alikes (lower case, full-width, half-width,
      // hiragana) belong to no service but stay in the list.
      {"keys_in_names.xml",
       Catalog(L({"ペルタス", "オルミナ", "ザンクル"}),
               L({"特別 オルミナ+ペルタス 共用", "予備サーバー", "zankl 小文字", "ＺＡＮＫＬ 全角",
                  "ﾍﾟﾙﾀｽ 半角", "おるみな ひらがな", "xZANKLx"}),
               L({"203.0.113.7", "198.51.100.40", "198.51.100.41", "198.51.100.42", "198.51.100.43",
                  "198.51.100.44", "198.51.100.45"}),
               L({"203_0_113_7.ovpn"}))},
      // Duplicates are kept, each with its own address; a repeated address repeats its profile.
      {"duplicates.xml",
       Catalog(L({"オルミナ"}), L({"オルミナ 東京01", "オルミナ 東京01", "オルミナ 大阪01"}),
               L({"203.0.113.1", "203.0.113.2", "203.0.113.1"}),
               L({"203_0_113_1.ovpn", "203_0_113_2.ovpn", "203_0_113_1.ovpn"}))},
      // Only URL children of ServerList children of the first Settings count, from every
      // ServerList in order; the first DNS and L2TP win; names are case-sensitive.
      {"layout_variants.xml",
       Catalog(L({"ザンクル", "オルミナ"}), L({"ZANKL 一覧1", "", "オルミナ 一覧2"}),
               L({"198.51.100.21", "", "203.0.113.10"}), L({"203_0_113_10.ovpn"}))},
      // Values as written: no trimming, no check of form; references are resolved.
      {"values_as_written.xml",
       Catalog(L({"ペルタス", "ザンクル"}), L({"  ペルタス 東京01  ", "ペルタス & ZANKL ああ"}),
               L({" 198.51.100.11 ", "host.example.jp"}), {}, "not-an-address", "203.0.113",
               "a<b>\"c'", "鍵🔑")},
      // Decoded as UTF-8 whatever the declaration says.
      {"declared_shift_jis.xml",
       Catalog(L({"オルミナ"}), L({"オルミナ 東京01"}), L({"203.0.113.1"}), L({"203_0_113_1.ovpn"}),
               "203.0.113.53", "203.0.113.54", "共有鍵", "k")},
      {"utf8_bom.xml", Catalog(L({"ペルタス"}), L({"ペルタス 東京01"}), L({"198.51.100.11"}), {},
                               "203.0.113.53", "203.0.113.54", "s", "o")},
      // Bytes that are not UTF-8 become U+FFFD and do not stop the load.
      {"invalid_utf8.xml",
       Catalog(L({"ペルタス"}), L({"ペルタス \uFFFD\uFFFD bad"}), L({"198.51.100.11"}), {},
               "203.0.113.53", "203.0.113.54", "s", "o")},
      // The DTD is never read: declared entities are not expanded (no billion laughs, no local
      // file, no remote fetch) and stay literal text.
      {"dtd_entities.xml", Catalog(L({"ペルタス"}), L({"ペルタス &lol9;"}), L({"&secret;"}), {},
                                   "203.0.113.53", "203.0.113.54", "&lol9;", "o")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    pugi::xml_document document;
    const std::optional<ServerCatalog> catalog =
        catalogue::ParseServerList(Fixture(c.fixture), document);
    ASSERT_TRUE(catalog.has_value());
    ExpectSame(*catalog, c.expected);
    EXPECT_EQ(catalog->serverNames.size(), catalog->serverAddrs.size());
    EXPECT_FALSE(document.first_child()) << "the tree is not kept after the parse";
  }
}

TEST(ServerList, OneDocumentObjectServesEveryLoad) {
  pugi::xml_document document;
  ASSERT_TRUE(catalogue::ParseServerList(Fixture("sample.xml"), document));
  ASSERT_FALSE(catalogue::ParseServerList(Fixture("truncated.xml"), document));
  const auto second = catalogue::ParseServerList(Fixture("duplicates.xml"), document);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->serverNames.size(), 3);
  EXPECT_EQ(second->services, L({"オルミナ"}));
}

// A list far larger than the provider's: every server is read, in order, with its service.
TEST(ServerList, HugeList) {
  constexpr int kServers = 60000;
  QByteArray body = "<?xml version=\"1.0\"?><VPN><Settings><ServerList>";
  for (int i = 0; i < kServers; ++i) {
    const char* service = i % 3 == 0 ? "ペルタス" : i % 3 == 1 ? "ZANKL" : "オルミナ";
    body += "<URL name=\"" + QByteArray(service) + " " + QByteArray::number(i) + "\" ipaddr=\"10." +
            QByteArray::number(i / 65536) + "." + QByteArray::number(i / 256 % 256) + "." +
            QByteArray::number(i % 256) + "\"/>";
  }
  body += "</ServerList><DNS primary=\"1.1.1.1\"/><L2TP sharekey=\"k\"/></Settings></VPN>";

  pugi::xml_document document;
  const auto catalog = catalogue::ParseServerList(body, document);
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->serverNames.size(), kServers);
  ASSERT_EQ(catalog->serverAddrs.size(), kServers);
  EXPECT_EQ(catalog->profileNames.size(), kServers / 3);
  EXPECT_EQ(catalog->services, L({"ペルタス", "ザンクル", "オルミナ"}));
  EXPECT_EQ(catalog->serverNames.last(), S("オルミナ 59999"));
  EXPECT_EQ(catalog->serverAddrs.last(), S("10.0.234.95"));
  EXPECT_EQ(catalog->profileNames.last(), S("10_0_234_95.ovpn"));
}

// Nesting a hundred thousand levels deep neither overflows the stack nor hides Settings.
TEST(ServerList, DeeplyNestedDocument) {
  constexpr int kDepth = 100000;
  QByteArray body;
  body.reserve(kDepth * 8 + 256);
  for (int i = 0; i < kDepth; ++i) body += "<d>";
  body +=
      "<Settings><ServerList><URL name=\"オルミナ 深層\" ipaddr=\"203.0.113.1\"/></ServerList>"
      "<DNS/><L2TP/></Settings>";
  for (int i = 0; i < kDepth; ++i) body += "</d>";
  pugi::xml_document document;
  const auto catalog = catalogue::ParseServerList(body, document);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->profileNames, L({"203_0_113_1.ovpn"}));
}

TEST(ServerList, ProfileFileNames) {
  const struct {
    const char* address;
    const char* name;
    bool safe;
  } cases[] = {
      {"198.51.100.7", "198_51_100_7.ovpn", true},
      {"", ".ovpn", true},  // a server without address
      {"vpn-1.example.jp", "vpn-1_example_jp.ovpn", true},
      {"a..b", "a__b.ovpn", true},
      {"..", "__.ovpn", true},
      // Addresses that would leave the server folder or change the download address.
      {"../../etc/passwd", "__/__/etc/passwd.ovpn", false},
      {"sub/dir", "sub/dir.ovpn", false},
      {"..\\..\\x", "__\\__\\x.ovpn", false},
      {"x?y=1#z", "x?y=1#z.ovpn", false},
      {"%2e%2e%2f", "%2e%2e%2f.ovpn", false},
      {"a b", "a b.ovpn", false},
      {"a\nb", "a\nb.ovpn", false},
      {"東京", "東京.ovpn", false},
      {"2001:db8::1", "2001:db8::1.ovpn", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const QString name = catalogue::ProfileFileName(S(c.address));
    EXPECT_EQ(name, S(c.name));
    EXPECT_EQ(catalogue::IsSafeProfileName(name), c.safe);
  }
  EXPECT_FALSE(catalogue::IsSafeProfileName(QString()));
  EXPECT_FALSE(catalogue::IsSafeProfileName(S(".")));
  EXPECT_FALSE(catalogue::IsSafeProfileName(S("..")));
  EXPECT_TRUE(catalogue::IsSafeProfileName(QString(251, QLatin1Char('a')) + S(".ovpn").left(4)));
  EXPECT_FALSE(catalogue::IsSafeProfileName(QString(252, QLatin1Char('a')) + S(".ovpn")));
}

TEST(ServerList, GetXmlAttribute) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string("<URL name=\"オルミナ\" ipaddr=\"\"/>"));
  const pugi::xml_node url = document.document_element();
  QString value = S("before");
  EXPECT_TRUE(catalogue::GetXmlAttribute(url, "name", value));
  EXPECT_EQ(value, S("オルミナ"));
  EXPECT_TRUE(catalogue::GetXmlAttribute(url, "ipaddr", value));
  EXPECT_EQ(value, QString());
  value = S("before");
  EXPECT_FALSE(catalogue::GetXmlAttribute(url, "missing", value));
  EXPECT_FALSE(catalogue::GetXmlAttribute(url, "Name", value));
  EXPECT_EQ(value, S("before"));
}

}  // namespace
