// The installation settings: compiled-in defaults, and a file that overrides some of them.

#include "common/InstallSettings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/support/QtPrinters.h"

namespace {

class InstallSettingsTest : public ::testing::Test {
 protected:
  // Saves both whether the variable was set and its value, so TearDown can restore exactly one of
  // those two states and no test leaks its path into the next.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    m_hadVariable = qEnvironmentVariableIsSet("ZORVALENT_VPN_INSTALL_CONF");
    m_old = qgetenv("ZORVALENT_VPN_INSTALL_CONF");
  }
  void TearDown() override {
    if (m_hadVariable)
      qputenv("ZORVALENT_VPN_INSTALL_CONF", m_old);
    else
      qunsetenv("ZORVALENT_VPN_INSTALL_CONF");
  }
  // Sets only the variable, so the file it names need not exist, as in the missing.conf case.
  void Use(const QString& path) { qputenv("ZORVALENT_VPN_INSTALL_CONF", QFile::encodeName(path)); }
  // Writes the bytes exactly as given to one fixed file, truncating it, so each call replaces the
  // previous content; the loop in AValueIsTakenAsWritten relies on this to test one case at a
  // time.
  void UseText(const QByteArray& text) {
    const QString path = dir.filePath(QStringLiteral("install.conf"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    Use(path);
  }

  QTemporaryDir dir;

 private:
  bool m_hadVariable = false;
  QByteArray m_old;
};

// The compiled-in values a load must give when the file sets nothing; caBundle defaults to an
// empty QString.
void ExpectDefaults(const InstallSettings& s) {
  EXPECT_EQ(s.webServerHost, QStringLiteral("vpn.zorvalent.example"));
  EXPECT_EQ(s.faqSiteHost, QStringLiteral("faq.zorvalent.example"));
  EXPECT_EQ(s.infoSiteHost, QStringLiteral("info.zorvalent.example"));
  EXPECT_EQ(s.accountPassPhrase, QStringLiteral("Hq7TbWz3"));
  EXPECT_EQ(s.openVpnExecutable, QStringLiteral("openvpn"));
  EXPECT_EQ(s.caBundle, QString());
  EXPECT_EQ(s.bannerCodePage, QStringLiteral("CP932"));
}

// A set variable is returned unchanged, even for a path that does not exist; only when it is unset
// does the fixed path under /etc apply.
TEST_F(InstallSettingsTest, TheFileComesFromTheVariableElseFromEtc) {
  Use(QStringLiteral("/some/where/install.conf"));
  EXPECT_EQ(InstallSettings::FilePath(), QStringLiteral("/some/where/install.conf"));
  qunsetenv("ZORVALENT_VPN_INSTALL_CONF");
  EXPECT_EQ(InstallSettings::FilePath(), QStringLiteral("/etc/zorvalent-vpn/install.conf"));
}

// Three inputs that set no key: no file, a zero-byte file, and a group header with nothing under
// it.
TEST_F(InstallSettingsTest, AMissingOrEmptyFileGivesTheDefaults) {
  Use(dir.filePath(QStringLiteral("missing.conf")));
  ExpectDefaults(InstallSettings::Load());
  UseText("");
  ExpectDefaults(InstallSettings::Load());
  UseText("[install]\n");
  ExpectDefaults(InstallSettings::Load());
}

// Only the web server host and the pass phrase change; the test expects the other five fields to
// keep their defaults.
TEST_F(InstallSettingsTest, TheFileOverridesItsKeysOnlyAndOnlyInItsGroup) {
  Use(QStringLiteral(ZV_TEST_DATA_DIR "/install-partial.conf"));
  const InstallSettings s = InstallSettings::Load();
  EXPECT_EQ(s.webServerHost, QStringLiteral("vpn.test.example:8443"));
  EXPECT_EQ(s.accountPassPhrase, QStringLiteral("Zz9Other"));
  EXPECT_EQ(s.faqSiteHost, QStringLiteral("faq.zorvalent.example"));
  EXPECT_EQ(s.infoSiteHost, QStringLiteral("info.zorvalent.example"));
  EXPECT_EQ(s.openVpnExecutable, QStringLiteral("openvpn"));
  EXPECT_EQ(s.caBundle, QString());
  EXPECT_EQ(s.bannerCodePage, QStringLiteral("CP932"));
}

TEST_F(InstallSettingsTest, AValueIsTakenAsWritten) {
  // A pass phrase that came back altered would make every saved account unreadable.
  const std::pair<const char*, QString> cases[] = {
      {"a,b", QStringLiteral("a,b")},
      {"ab, cd", QStringLiteral("ab, cd")},
      {"a , b,c", QStringLiteral("a , b,c")},
      {"pass;word", QStringLiteral("pass;word")},
      {"p#1", QStringLiteral("p#1")},
      {"a=b", QStringLiteral("a=b")},
      {"back\\slash\\t", QStringLiteral("back\\slash\\t")},
      {"  blanks around  ", QStringLiteral("blanks around")},
      {"\" kept blanks \"", QStringLiteral(" kept blanks ")},
      {"say \"hi\" twice", QStringLiteral("say \"hi\" twice")},
      {"\xe6\x97\xa5\xe6\x9c\xac,\xe8\xaa\x9e", QStringLiteral("日本,語")},
      {"@Variant(x)", QStringLiteral("@Variant(x)")},
      {"", QString()},
  };
  // Each case expects the text verbatim except two: outer blanks are trimmed ("  blanks around  "
  // gives "blanks around"), and quotes around the whole value are dropped while the blanks inside
  // them are kept.
  for (const auto& [written, expected] : cases) {
    // CRLF line ends and a second key after the pass phrase check that the value stops at its line
    // end and the next key still loads.
    UseText(QByteArray("[install]\r\nAccountPassPhrase=") + written + "\r\nCaBundle=/etc/ssl/ca.pem\r\n");
    const InstallSettings s = InstallSettings::Load();
    EXPECT_EQ(s.accountPassPhrase, expected) << written;
    EXPECT_EQ(s.caBundle, QStringLiteral("/etc/ssl/ca.pem")) << "after " << written;
  }
}

}  // namespace
