// The set-up decisions: whether the service's settings are this user's, when the elevated
// set-up runs, what the check tells a user without OpenVPN, and which folders the set-up mode
// will point a root service at. The service and the set-up runner are fakes; the folders are
// real ones in a private temporary folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/ElevatedSetup.h"
#include "openvpn/OpenVPNSetup.h"
#include "tests/openvpn/support/FakeOpenVpnService.h"
#include "tests/support/TestEnvironment.h"

using platform::OpenVpnServiceSettings;
using testsupport::FakeOpenVpnService;

namespace {

QString S(const char* text) { return QString::fromUtf8(text); }

// --- MatchOpenVPNKey and IsOpenVPNConfigured

struct KeyCase {
  // Each case turns this user's expected settings into what the settings file would hold; nullopt
  // means there is no settings file at all.
  const char* what;
  std::function<std::optional<OpenVpnServiceSettings>(const OpenVpnServiceSettings& mine)> key;
  bool matches;
};

// IsolatedHome fixes LocalAppData, so the expected folders are known exactly.
TEST(OpenVpnSettingsMatch, ComparesAllThreeValuesExactly) {
  testsupport::IsolatedHome home;
  const OpenVpnServiceSettings mine = ovpnsetup::ExpectedSettings();
  // Expected values are the config and log folders inside the data folder under LocalAppData, with
  // the extension ovpn.
  ASSERT_EQ(mine.configDir, home.LocalAppData() + QStringLiteral("/ZorvalentVPN/config"));
  ASSERT_EQ(mine.configExt, QStringLiteral("ovpn"));
  ASSERT_EQ(mine.logDir, home.LocalAppData() + QStringLiteral("/ZorvalentVPN/log"));

  const QString other = QStringLiteral("/home/someone-else/.local/share/ZorvalentVPN");
  // MatchOpenVPNKey matches only when all three values are identical as text. Letter case, a
  // trailing separator, the extension's case and one differing folder each break the match, and
  // empty or absent settings never match.
  const KeyCase cases[] = {
      {"this user's values", [](auto m) { return m; }, true},
      {"another user's values",
       [&](auto) {
         return OpenVpnServiceSettings{other + S("/config"), S("ovpn"), other + S("/log")};
       },
       false},
      {"only log_dir differs", [&](auto m) { m.logDir = other + S("/log"); return m; }, false},
      {"only config_dir differs", [&](auto m) { m.configDir = other + S("/config"); return m; }, false},
      {"the extension in capitals", [](auto m) { m.configExt = S("OVPN"); return m; }, false},
      {"a folder in other letter case", [](auto m) { m.configDir = m.configDir.toUpper(); return m; }, false},
      {"a trailing separator", [](auto m) { m.configDir += QLatin1Char('/'); return m; }, false},
      {"values missing from the file", [](auto) { return OpenVpnServiceSettings{}; }, false},
      {"no settings file", [](auto) { return std::nullopt; }, false},
  };
  // Each key function receives a copy of this user's settings, so the cases cannot change one
  // another.
  for (const KeyCase& c : cases) EXPECT_EQ(ovpnsetup::MatchOpenVPNKey(c.key(mine)), c.matches) << c.what;
}

// The comparison must cover every character of a long path, not a shortened prefix.
TEST(OpenVpnSettingsMatch, LongFolderPathsAreComparedInFull) {
  testsupport::IsolatedHome home;
  // A data folder whose config path is 259 characters long, and one that differs only in its
  // last character.
  const QString suffix = QStringLiteral("/ZorvalentVPN/config");
  QString folder = home.Root() + QLatin1Char('/');
  // The padding is 259 minus the 20-character suffix minus the root and its separator, so folder
  // plus suffix comes to exactly 259.
  folder += QString(259 - suffix.size() - folder.size(), QLatin1Char('d'));
  ASSERT_EQ((folder + suffix).size(), 259);
  // Pointing LOCALAPPDATA at the long folder makes ExpectedSettings produce the long paths checked
  // here.
  qputenv("LOCALAPPDATA", QFile::encodeName(folder));
  const OpenVpnServiceSettings mine = ovpnsetup::ExpectedSettings();
  EXPECT_TRUE(ovpnsetup::MatchOpenVPNKey(mine));
  OpenVpnServiceSettings almost = mine;
  // Only the last character changes, from g to G, so the paths differ in letter case at their very
  // end.
  almost.configDir.back() = QLatin1Char('G');
  EXPECT_FALSE(ovpnsetup::MatchOpenVPNKey(almost));
  almost = mine;
  // The log folder one character shorter is a prefix of the real one and must still not match.
  almost.logDir.chop(1);
  EXPECT_FALSE(ovpnsetup::MatchOpenVPNKey(almost));
}

// IsOpenVPNConfigured is true with no settings file, or with a file holding exactly this user's
// values. A file that exists but cannot be read, or holds empty values, counts as not configured.
TEST(OpenVpnSettingsMatch, ConfiguredMeansThisUsersValuesOrNoSettingsFileAtAll) {
  testsupport::IsolatedHome home;
  struct Case {
    const char* what;
    bool exists;
    std::optional<OpenVpnServiceSettings> settings;
    bool configured;
  };
  const OpenVpnServiceSettings mine = ovpnsetup::ExpectedSettings();
  OpenVpnServiceSettings otherLog = mine;
  otherLog.logDir = QStringLiteral("/var/log/elsewhere");
  const Case cases[] = {
      {"no settings file: nothing to point anywhere", false, std::nullopt, true},
      {"this user's values", true, mine, true},
      {"another log folder", true, otherLog, false},
      {"a file that cannot be read", true, std::nullopt, false},
      {"an empty file", true, OpenVpnServiceSettings{}, false},
  };
  for (const Case& c : cases) {
    // A fresh fake per case so settings written in one case do not carry over.
    FakeOpenVpnService service;
    service.settingsExist = c.exists;
    service.settings = c.settings;
    EXPECT_EQ(ovpnsetup::IsOpenVPNConfigured(service), c.configured) << c.what;
  }
}

// --- CheckOpenVPNReady

struct ReadyRecord {
  // Counts set-up runs and warnings, and keeps the arguments of the last warning so the tests can
  // check owner, caption and text.
  int setups = 0;
  int warnings = 0;
  QWidget* owner = nullptr;
  QString caption;
  QString text;
};

// A set-up runner that does what the set-up mode would do to the fake service, or nothing when
// the user refuses the password prompt.
ovpnsetup::ReadyCheckActions Recording(ReadyRecord& record, FakeOpenVpnService& service,
                                       bool setupWorks) {
  ovpnsetup::ReadyCheckActions actions;
  // The lambdas hold record and service by reference, so both must outlive the returned actions;
  // each test keeps them alive through the check.
  actions.runElevatedSetup = [&record, &service, setupWorks] {
    ++record.setups;
    // A refused set-up changes nothing on the service and reports failure.
    if (!setupWorks) return false;
    // Settings are rewritten only where a settings file exists, matching WriteOpenVPNPaths, which
    // writes nothing where the service is not installed.
    if (service.SettingsExist()) service.WriteSettings(ovpnsetup::ExpectedSettings());
    service.GrantControl();
    return true;
  };
  actions.warn = [&record](QWidget* owner, const QString& caption, const QString& text) {
    ++record.warnings;
    record.owner = owner;
    record.caption = caption;
    record.text = text;
  };
  return actions;
}

// A set-up runs when the settings belong to someone else, or control is missing but can be
// granted. A refused set-up leads to a second attempt and the check still answers ready. A warning
// comes only when OpenVPN is not installed, after any set-up that ran.
TEST(CheckOpenVPNReady, DecidesOnSetUpAndWarningAsTheInstallationIs) {
  testsupport::IsolatedHome home;
  const OpenVpnServiceSettings mine = ovpnsetup::ExpectedSettings();
  const OpenVpnServiceSettings someoneElse{S("/home/x/.local/share/ZorvalentVPN/config"), S("ovpn"),
                                           S("/home/x/.local/share/ZorvalentVPN/log")};
  struct Case {
    const char* what;
    bool installed;
    bool settingsExist;
    OpenVpnServiceSettings settings;
    bool mayControl;
    bool canGrant;
    bool setupWorks;
    bool ready;
    int setups;
    int warnings;
  };
  const Case cases[] = {
      {"not installed: warned, no set-up", false, false, {}, false, true, true, false, 0, 1},
      {"configured and allowed: nothing asked", true, true, mine, true, true, true, true, 0, 0},
      {"another user's settings: one set-up", true, true, someoneElse, false, true, true, true, 1, 0},
      {"configured but not allowed: one set-up", true, true, mine, false, true, true, true, 1, 0},
      {"not allowed and nothing can grant it: no set-up", true, true, mine, false, false, true,
       true, 0, 0},
      {"set-up refused: asked again for the rights, still ready", true, true, someoneElse, false,
       true, false, true, 2, 0},
      {"settings of someone else but OpenVPN gone: set-up, then warned", false, true, someoneElse,
       false, true, true, false, 1, 1},
  };
  for (const Case& c : cases) {
    FakeOpenVpnService service;
    service.installed = c.installed;
    service.settingsExist = c.settingsExist;
    service.settings = c.settings;
    service.mayControl = c.mayControl;
    service.canGrant = c.canGrant;
    ReadyRecord record;
    auto* const owner = reinterpret_cast<QWidget*>(&record);  // only passed on, never used
    EXPECT_EQ(ovpnsetup::CheckOpenVPNReady(owner, service, Recording(record, service, c.setupWorks)),
              c.ready)
        << c.what;
    EXPECT_EQ(record.setups, c.setups) << c.what;
    EXPECT_EQ(record.warnings, c.warnings) << c.what;
    // Caption and text are checked only when a warning was shown; the owner must be the same
    // pointer the check received.
    if (record.warnings > 0) {
      EXPECT_EQ(record.owner, owner) << c.what;
      EXPECT_EQ(record.caption, QStringLiteral("OpenVPN検出エラー")) << c.what;
      EXPECT_EQ(record.text, QStringLiteral("OpenVPNをインストールしてください。")) << c.what;
    }
  }
}

// The first check's set-up writes this user's settings and grants control, so the second check
// finds nothing to do and the shared record still shows one set-up.
TEST(CheckOpenVPNReady, AfterASetUpTheNextCheckAsksNothing) {
  testsupport::IsolatedHome home;
  FakeOpenVpnService service;
  service.settings = OpenVpnServiceSettings{S("/elsewhere/config"), S("ovpn"), S("/elsewhere/log")};
  service.mayControl = false;
  ReadyRecord record;
  EXPECT_TRUE(ovpnsetup::CheckOpenVPNReady(nullptr, service, Recording(record, service, true)));
  EXPECT_TRUE(ovpnsetup::CheckOpenVPNReady(nullptr, service, Recording(record, service, true)));
  EXPECT_EQ(record.setups, 1);
}

// --- The set-up mode's folder argument

class SetupFolder : public ::testing::Test {
 protected:
  // Builds a tree of one acceptable data folder and, beside it, a folder with a tab in its name, a
  // link to the data folder, a plain file and a data folder whose config folder links elsewhere.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // Resolving the temporary folder's own links first means the only links under the root are the
    // ones made on purpose.
    m_root = QDir(m_dir.path()).canonicalPath();
    QDir(m_root).mkpath(QStringLiteral("home/local/ZorvalentVPN/config"));
    QDir(m_root).mkpath(QStringLiteral("home/local/ZorvalentVPN/log"));
    QDir(m_root).mkpath(QStringLiteral("tab\tfolder"));
    QFile::link(m_root + QStringLiteral("/home/local"), m_root + QStringLiteral("/link"));
    QFile file(m_root + QStringLiteral("/afile"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A data folder whose config folder is a link to somewhere else.
    QDir(m_root).mkpath(QStringLiteral("trap/ZorvalentVPN"));
    QFile::link(QStringLiteral("/etc"), m_root + QStringLiteral("/trap/ZorvalentVPN/config"));
  }
  QTemporaryDir m_dir;
  QString m_root;
};

// Only an absolute, existing, plain folder owned by the given user, with no dot segments, extra
// separators, control characters or links, and whose config folder is not a link, is accepted.
TEST_F(SetupFolder, OnlyAnAbsolutePlainFolderOfTheInvokingUserIsAccepted) {
  const uid_t me = ::geteuid();
  const QString good = m_root + QStringLiteral("/home/local");
  struct Case {
    const char* what;
    QString folder;
    // The uid the folder must belong to; me plus 4242 is a different uid from the one owning the
    // tree.
    uid_t user;
    bool accepted;
  };
  const Case cases[] = {
      {"the user's own data folder", good, me, true},
      {"empty", QString(), me, false},
      {"relative", QStringLiteral("home/local"), me, false},
      {"with ..", m_root + QStringLiteral("/home/../home/local"), me, false},
      {"with .", m_root + QStringLiteral("/home/./local"), me, false},
      {"doubled separator", m_root + QStringLiteral("/home//local"), me, false},
      {"trailing separator", good + QLatin1Char('/'), me, false},
      {"a line feed", good + QStringLiteral("\nconfig_dir=/etc"), me, false},
      {"a tab, in a folder that exists", m_root + QStringLiteral("/tab\tfolder"), me, false},
      {"an escape character", good + QChar(0x1b), me, false},
      {"a link to the folder", m_root + QStringLiteral("/link"), me, false},
      {"a file", m_root + QStringLiteral("/afile"), me, false},
      {"a folder that does not exist", m_root + QStringLiteral("/none"), me, false},
      {"someone else's folder", good, me + 4242, false},
      {"a config folder that is a link", m_root + QStringLiteral("/trap"), me, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsAcceptableSetupFolder(c.folder, c.user), c.accepted) << c.what;
}

// WriteOpenVPNPaths writes nothing for a refused folder or where no settings file exists. For an
// accepted folder it replaces all three values with the config and log folders under it and the
// ovpn extension.
TEST_F(SetupFolder, TheSetUpWritesOnlyForAnAcceptedFolderAndOnlyWhereTheServiceIsInstalled) {
  const QString good = m_root + QStringLiteral("/home/local");
  FakeOpenVpnService refusedFolder;
  EXPECT_FALSE(WriteOpenVPNPaths(m_root + QStringLiteral("/link"), refusedFolder, ::geteuid()));
  EXPECT_EQ(refusedFolder.writes, 0);

  FakeOpenVpnService notInstalled;
  notInstalled.settingsExist = false;
  EXPECT_FALSE(WriteOpenVPNPaths(good, notInstalled, ::geteuid()));
  EXPECT_EQ(notInstalled.writes, 0);

  FakeOpenVpnService service;
  // Old values elsewhere show that the whole settings record is replaced, not merged.
  service.settings = OpenVpnServiceSettings{S("/old/config"), S("ovpn"), S("/old/log")};
  EXPECT_TRUE(WriteOpenVPNPaths(good, service, ::geteuid()));
  EXPECT_EQ(service.settings,
            (OpenVpnServiceSettings{good + S("/ZorvalentVPN/config"), S("ovpn"), good + S("/ZorvalentVPN/log")}));
}

}  // namespace
