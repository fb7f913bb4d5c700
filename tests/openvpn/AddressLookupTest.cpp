// The address lookups: the answer rule as a table, the address check against the demo provider
// (real HTTPS on 127.0.0.1), and the tunnel device's address over a fake and the real list.

#include <gtest/gtest.h>

#include "openvpn/AddressLookup.h"
#include "platform/PlatformFactory.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

namespace {

using testsupport::DemoProvider;
using namespace std::chrono_literals;

QString S(const char* text) { return QString::fromUtf8(text); }

const QString kAddressPath = S("/support/vpn/cgi-bin/remote.cgi");
constexpr char kBefore[] = "previous";

TEST(AddressLookup, AnswerRule) {
  const struct {
    const char* answer;
    const char* address;  // afterwards
    bool result;
  } cases[] = {
      {"REMOTE_ADDR:203.0.113.77", "203.0.113.77", true},
      {"REMOTE_ADDR:203.0.113.77\r\n", "203.0.113.77\r\n", true},  // the line end stays
      {"::203.0.113.77", "", false},  // leading colons skipped: one field only
      {"203.0.113.77", "", false},    // no colon: one field only
      {"", kBefore, false},           // no field at all: unchanged
      {":::", kBefore, false},
      {"a::b", "b", true},  // a run of colons is one separator
      {"a:b:c", "b", true},
      {":a:b", "b", true},
      {" a : b ", " b ", true},  // no trimming
      {"a:", "", false},
      {"\n", "", false},  // a line end is a field like any other
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    QString address = S(kBefore);
    EXPECT_EQ(addresslookup::ApplyAddressAnswer(S(c.answer), address), c.result);
    EXPECT_EQ(address, S(c.address));
  }
}

class AddressCheck : public ::testing::Test {
 protected:
  std::unique_ptr<platform::IHttpSession> Session(const DemoProvider& provider) {
    platform::HttpSessionOptions options;
    options.caBundle = provider.CaBundle();
    return platform::CreateHttpSession(options);
  }

  InstallSettings Install(const DemoProvider& provider) {
    InstallSettings install;
    install.webServerHost = provider.Host();
    install.caBundle = provider.CaBundle();
    return install;
  }

  // Short limits, so that a server that never answers costs a second.
  platform::HttpLimits Limits() {
    platform::HttpLimits limits = addresslookup::AddressCheckLimits();
    limits.stall = 1s;
    limits.total = 3s;
    return limits;
  }

  testsupport::IsolatedHome m_home;
};

// What the user sees for each answer of the address check.
TEST_F(AddressCheck, Answers) {
  const struct {
    const char* name;
    const char* served;  // fixture of tests/openvpn/data/address; nullptr: the demo's answer
    const char* how;     // the provider's way of answering; nullptr: a plain 200
    const char* address;
    bool result;
  } cases[] = {
      {"demo answer", nullptr, nullptr, "127.0.0.1", true},
      {"label and address", "label_address.txt", nullptr, "203.0.113.77", true},
      {"line end kept", "line_end.txt", nullptr, "203.0.113.77\r\n", true},
      {"two leading colons", "leading_colons.txt", nullptr, "", false},
      {"no colon", "no_colon.txt", nullptr, "", false},
      {"empty answer", "empty.txt", nullptr, kBefore, false},
      {"three fields", "three_fields.txt", nullptr, "b", true},
      {"UTF-8 text", "japanese.txt", nullptr, "２０３.０.１１３.７７", true},
      // Failed requests leave the address as it was; an error page is never shown as one.
      {"404 page", nullptr, "404", kBefore, false},
      {"500 page", nullptr, "500", kBefore, false},
      {"good answer, error status", "label_address.txt", "status=503", kBefore, false},
      {"reset", nullptr, "reset", kBefore, false},
      {"too long", nullptr, "huge", kBefore, false},
      {"never answers", nullptr, "silent", kBefore, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList arguments;
    if (c.served != nullptr)
      arguments << S("--serve") << kAddressPath + S("=" ZV_TEST_DATA_DIR "/address/") + S(c.served);
    if (c.how != nullptr) arguments << S("--behave") << kAddressPath + S("=") + S(c.how);
    DemoProvider provider;
    ASSERT_TRUE(provider.Start(arguments));
    QString address = S(kBefore);
    EXPECT_EQ(addresslookup::LookupPublicAddress(*Session(provider), Install(provider), address,
                                                 Limits()),
              c.result);
    EXPECT_EQ(address, S(c.address));
  }
}

TEST_F(AddressCheck, FetchRemoteText) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start(
      {S("--serve"), kAddressPath + S("=") + S(ZV_TEST_DATA_DIR "/address/japanese.txt")}));
  QString text = S(kBefore);
  EXPECT_TRUE(
      addresslookup::FetchRemoteText(*Session(provider), Install(provider), text, Limits()));
  EXPECT_EQ(text, S("アドレス:２０３.０.１１３.７７"));

  provider.Stop();  // nobody listens any more
  text = S(kBefore);
  EXPECT_FALSE(
      addresslookup::FetchRemoteText(*Session(provider), Install(provider), text, Limits()));
  EXPECT_EQ(text, S(kBefore));
}

// The plain forms read the installation file, as the managers call them.
TEST_F(AddressCheck, FromTheInstallation) {
  DemoProvider provider;
  ASSERT_TRUE(provider.Start());
  provider.UseAsInstallation();
  QString address;
  EXPECT_TRUE(addresslookup::LookupPublicAddress(address));
  EXPECT_EQ(address, S("127.0.0.1"));
  EXPECT_EQ(provider.Paths(), QStringList{kAddressPath});
}

class FakeAdapters : public platform::INetworkAdapters {
 public:
  explicit FakeAdapters(std::optional<std::vector<platform::NetworkAdapter>> list)
      : m_list(std::move(list)) {}
  std::optional<std::vector<platform::NetworkAdapter>> List() const override { return m_list; }

 private:
  std::optional<std::vector<platform::NetworkAdapter>> m_list;
};

TEST(TunnelDevice, Address) {
  using List = std::vector<platform::NetworkAdapter>;
  const List devices{{S("lo"), S("127.0.0.1")},
                     {S("eth0"), S("192.0.2.10")},
                     {S("zvtun0"), S("10.8.0.6")},
                     {S("zvtun0"), S("10.9.9.9")},  // a second entry of the same name
                     {S("zvtun1"), QString()}};
  const struct {
    const char* name;
    std::optional<List> list;
    const char* device;
    const char* address;
    bool result;
  } cases[] = {
      {"device with address", devices, "zvtun0", "10.8.0.6", true},
      {"device without address yet", devices, "zvtun1", "0.0.0.0", true},
      {"no such device", devices, "zvtun2", kBefore, false},
      {"names are exact", devices, "ZVTUN0", kBefore, false},
      {"no prefix match", devices, "zvtun", kBefore, false},
      {"no suffix match", devices, "zvtun0x", kBefore, false},
      {"empty list", List{}, "zvtun0", kBefore, false},
      {"list unavailable", std::nullopt, "zvtun0", kBefore, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString address = S(kBefore);
    EXPECT_EQ(addresslookup::GetTapAdapterAddress(FakeAdapters(c.list), S(c.device), address),
              c.result);
    EXPECT_EQ(address, S(c.address));
  }
}

// The real list of this machine: loopback is there, with its address, once.
TEST(TunnelDevice, RealAdapterList) {
  const auto list = platform::CreateNetworkAdapters()->List();
  ASSERT_TRUE(list.has_value());
  int loopbacks = 0;
  for (const auto& adapter : *list)
    if (adapter.name == S("lo")) ++loopbacks;
  EXPECT_EQ(loopbacks, 1);
  QString address;
  EXPECT_TRUE(addresslookup::GetTapAdapterAddress(S("lo"), address));
  EXPECT_EQ(address, S("127.0.0.1"));
}

}  // namespace
