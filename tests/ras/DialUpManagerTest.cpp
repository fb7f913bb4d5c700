// The dial-up manager against a dial-up facility in memory: the entry it writes for each
// service, protocol and setting, the connect, failure, disconnect, drop and redial paths on the
// manager's own thread, as the windows see them.

#include <gtest/gtest.h>

#include <memory>

#include "common/Messages.h"
#include "common/ProfileStore.h"
#include "common/StatusTexts.h"
#include "ras/VPNConnMgr.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/ras/support/FakeDialUp.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingWindows.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
using platform::RasDialParams;
using testsupport::FakeDialUp;
using testsupport::WaitUntil;

// See tests/ras/CatalogueLoadTest.cpp: Qt's dispatcher keeps ThreadSanitizer's view inside Qt.
const bool kQtDispatcher = qputenv("QT_NO_GLIB", "1");

// Shorthand used for every expected string; fromUtf8 keeps the non-ASCII status and button texts
// intact so they compare equal to what the manager reports.
QString S(const char* text) { return QString::fromUtf8(text); }

void SetSetting(const char* key, int value) {
  // An ASSERT inside a void helper only returns from this helper, so a failed write is recorded
  // but the calling test goes on to build with whatever the store already held.
  ASSERT_TRUE(ProfileStore::WriteProfileInt(settings::SECTION, key, value));
}

// A manager whose dial-up facility is `fake` (owned by the test), not started.
std::unique_ptr<CVPNConnMgr> MakeManager(const std::shared_ptr<FakeDialUp>& fake,
                                         std::shared_ptr<IMessageBoxes> boxes = nullptr) {
  // Every outside dependency the manager uses is supplied here: dial-up facility, message boxes,
  // public-address lookup and timings, so no real dial-up or network call is made.
  CVPNConnMgr::Dependencies deps;
  // Called once for each facility the manager asks for; the captured shared_ptr keeps the fake
  // alive for as long as any wrapper exists, and after the manager is gone.
  deps.dialUp = [fake]() -> std::unique_ptr<platform::IDialUp> {
    // The manager owns what it is given; this one forwards to the test's fake.
    struct Forward : platform::IDialUp {
      std::shared_ptr<FakeDialUp> f;
      std::uint32_t RecordVersion() const override { return f->RecordVersion(); }
      std::uint32_t EntryRecordSize() const override { return f->EntryRecordSize(); }
      std::optional<std::uint32_t> StoredEntrySize(const QString& n) override { return f->StoredEntrySize(n); }
      bool GetEntryProperties(const QString& n, platform::RasEntry& e) override { return f->GetEntryProperties(n, e); }
      bool SetEntryProperties(const QString& n, const platform::RasEntry& e) override { return f->SetEntryProperties(n, e); }
      bool GetCredentials(const QString& n, platform::RasCredentials& c) override { return f->GetCredentials(n, c); }
      bool SetCredentials(const QString& n, const platform::RasCredentials& c) override { return f->SetCredentials(n, c); }
      bool GetEntryDialParams(RasDialParams& p, bool& saved) override { return f->GetEntryDialParams(p, saved); }
      bool SetEntryDialParams(const RasDialParams& p, bool remove) override { return f->SetEntryDialParams(p, remove); }
      platform::DialResult Dial(const RasDialParams& p, std::atomic<platform::DialHandle>& h) override { return f->Dial(p, h); }
      void HangUp(platform::DialHandle h) override { f->HangUp(h); }
      bool NotifyOnDisconnect(platform::DialHandle h, std::shared_ptr<platform::DialEvent> e) override { return f->NotifyOnDisconnect(h, std::move(e)); }
      QString ErrorText(std::uint32_t c) const override { return f->ErrorText(c); }
    };
    auto forward = std::make_unique<Forward>();
    forward->f = fake;
    return forward;
  };
  // Without a recorder from the caller a fresh one is used, so the manager always has somewhere to
  // send boxes.
  deps.messageBoxes = boxes ? std::move(boxes) : std::make_shared<testsupport::RecordingMessageBoxes>();
  // Always succeeds with a fixed documentation address; the connect test expects exactly this text
  // in its "address" journal line.
  deps.lookupPublicAddress = [](QString& address) {
    address = QStringLiteral("198.51.100.7");
    return true;
  };
  // Short timings keep the session tests fast; their 600 ms sleeps are twice the 300 ms redial
  // delay, so a redial that was scheduled would already have dialled.
  deps.timings.poll = 40ms;
  deps.timings.pollWait = 10ms;
  deps.timings.redial = 300ms;
  // Returned without a thread; only DialUpSession calls CreateThread, so EntryRules drives
  // BuildEntry and friends directly on the test thread.
  return std::make_unique<CVPNConnMgr>(std::move(deps));
}

// ---- The entry: BuildEntry's rules on a manager that is not started.

class EntryRules : public ::testing::Test {
 protected:
  // Each test starts from the same typed request; the profile settings go to m_home, which as a
  // member is built before SetUp runs.
  void SetUp() override {
    m_mgr = MakeManager(m_fake);
    m_mgr->m_strServer = S("vpn3.example.net");
    m_mgr->m_strUser = S("alice");
    m_mgr->m_strPassword = S("typed");
    m_mgr->m_strShareKey = S("shared-key");
    m_mgr->m_strOruminaShareKey = S("orumina-key");
    m_mgr->m_strDnsPrimary = S("203.0.113.53");
    m_mgr->m_strDnsSecondary = S("198.51.100.1");
  }

  // Declared first so it is destroyed last, after the manager that reads and writes the profile
  // under it.
  testsupport::IsolatedHome m_home;
  std::shared_ptr<FakeDialUp> m_fake = std::make_shared<FakeDialUp>();
  std::unique_ptr<CVPNConnMgr> m_mgr;
};

// One table row: service choice, MAX_ENC setting and protocol are inputs; encryption, options, DNS
// and key are what BuildEntry must produce.
struct EntryCase {
  int service;
  int maxEnc;
  int strategy;
  std::uint32_t encryption;
  std::uint32_t options;
  bool catalogueDns;
  const char* key;  // the pre-shared key written; nullptr: the record is left alone
};

TEST_F(EntryRules, EncryptionOptionsDnsAndKeyByServiceSettingAndProtocol) {
  // The rows show MAX_ENC raising encryption only for service 0 and only at exactly 1, service 1
  // staying optional at any setting, service 2 always requiring maximum without catalogue DNS, and
  // a key written only for protocol 3, taken from the second key field on service 2.
  const EntryCase cases[] = {
      {0, 0, 1, platform::ET_Optional, 0x3D111E14, true, nullptr},
      {0, 1, 1, platform::ET_RequireMax, 0x25111A14, true, nullptr},
      {0, 0, 3, platform::ET_Optional, 0x3D111E14, true, "shared-key"},
      {0, 1, 3, platform::ET_RequireMax, 0x25111A14, true, "shared-key"},
      {0, 2, 1, platform::ET_Optional, 0x3D111E14, true, nullptr},  // only exactly 1 is on
      {1, 0, 1, platform::ET_Optional, 0x3D111E14, true, nullptr},
      {1, 1, 3, platform::ET_Optional, 0x3D111E14, true, "shared-key"},
      {2, 0, 7, platform::ET_RequireMax, 0x05031214, false, nullptr},
      {2, 1, 7, platform::ET_RequireMax, 0x05031214, false, nullptr},
      {2, 0, 1, platform::ET_RequireMax, 0x3D111A14, false, nullptr},
      {2, 0, 3, platform::ET_RequireMax, 0x3D111A14, false, "orumina-key"},
      {1, 0, 7, platform::ET_Optional, 0x3D111E14, true, nullptr},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "service " << c.service << " MAX_ENC " << c.maxEnc
                                    << " protocol " << c.strategy);
    SetSetting(settings::SERVICE_CHOICE, c.service);
    SetSetting(settings::MAX_ENC, c.maxEnc);
    // Cleared before every build, so a row expecting no key proves BuildEntry left the record
    // alone rather than that an earlier row's key lingered.
    m_mgr->m_pskCredentials = {};
    m_mgr->m_nVpnStrategy = c.strategy;
    m_mgr->BuildEntry();
    const platform::RasEntry& e = m_mgr->m_rasEntry;
    EXPECT_EQ(e.dwEncryptionType, c.encryption);
    EXPECT_EQ(e.dwfOptions, c.options);
    EXPECT_EQ(e.dwVpnStrategy, static_cast<std::uint32_t>(c.strategy));
    // Services 0 and 1 take the manager's DNS text parsed into bytes; service 2 leaves both
    // addresses zero.
    const std::array<std::uint8_t, 4> dns = c.catalogueDns ? std::array<std::uint8_t, 4>{203, 0, 113, 53}
                                                            : std::array<std::uint8_t, 4>{};
    const std::array<std::uint8_t, 4> alt = c.catalogueDns ? std::array<std::uint8_t, 4>{198, 51, 100, 1}
                                                            : std::array<std::uint8_t, 4>{};
    EXPECT_EQ(e.ipaddrDns, dns);
    EXPECT_EQ(e.ipaddrDnsAlt, alt);
    if (c.key != nullptr) {
      EXPECT_EQ(m_mgr->m_pskCredentials.szPassword, S(c.key));
      EXPECT_EQ(m_mgr->m_pskCredentials.dwMask, platform::RASCM_PreSharedKey);
      // The record's declared size is pinned by value, so a change in the record layout shows up
      // here.
      EXPECT_EQ(m_mgr->m_pskCredentials.dwSize, 1068u);
    } else {
      EXPECT_EQ(m_mgr->m_pskCredentials, platform::RasCredentials{});
    }
  }
}

TEST_F(EntryRules, FixedMembersAndDeviceByProtocol) {
  // Service 1 is used because its entry rules are fixed; only the protocol varies across the loop.
  SetSetting(settings::SERVICE_CHOICE, 1);
  const struct {
    int strategy;
    const char* device;
  } devices[] = {{1, "WAN Miniport (PPTP)"}, {3, "WAN Miniport (L2TP)"}, {7, "WAN Miniport (IKEv2)"}};
  for (const auto& d : devices) {
    m_mgr->m_nVpnStrategy = d.strategy;
    m_mgr->BuildEntry();
    EXPECT_EQ(m_mgr->m_rasEntry.szDeviceName, S(d.device));
  }
  // An unknown protocol leaves device and protocol as the last build left them.
  m_mgr->m_nVpnStrategy = 5;
  m_mgr->BuildEntry();
  const platform::RasEntry& e = m_mgr->m_rasEntry;
  EXPECT_EQ(e.szDeviceName, S("WAN Miniport (IKEv2)"));
  EXPECT_EQ(e.dwVpnStrategy, 7u);
  // Checked after the unknown protocol, which shows these members are written on every build
  // whatever the protocol.
  EXPECT_EQ(e.dwSize, platform::kRasEntrySize);
  EXPECT_EQ(e.szLocalPhoneNumber, S("vpn3.example.net"));
  EXPECT_EQ(e.dwfNetProtocols, 4u);
  EXPECT_EQ(e.dwFramingProtocol, 1u);
  EXPECT_EQ(e.szDeviceType, S("vpn"));
  EXPECT_EQ(e.dwSubEntries, 1u);
  EXPECT_EQ(e.dwType, 2u);
  EXPECT_EQ(e.dwfOptions2, 0x15u);
  EXPECT_EQ(e.dwRedialCount, 3u);
  EXPECT_EQ(e.dwRedialPause, 60u);
}

// Service -1 matches no known service: encryption keeps what the service 2 build left
// (RequireMax), while options and DNS take the values services 0 and 1 get.
TEST_F(EntryRules, UnknownServiceKeepsEncryptionAndTakesCatalogueDns) {
  SetSetting(settings::SERVICE_CHOICE, 2);
  m_mgr->m_nVpnStrategy = 7;
  m_mgr->BuildEntry();
  ASSERT_EQ(m_mgr->m_rasEntry.dwEncryptionType, platform::ET_RequireMax);
  ASSERT_TRUE(ProfileStore::WriteProfileInt(settings::SECTION, settings::SERVICE_CHOICE, -1));
  m_mgr->BuildEntry();
  EXPECT_EQ(m_mgr->m_rasEntry.dwEncryptionType, platform::ET_RequireMax);
  EXPECT_EQ(m_mgr->m_rasEntry.dwfOptions, 0x3D111E14u);
  EXPECT_EQ(m_mgr->m_rasEntry.ipaddrDns, (std::array<std::uint8_t, 4>{203, 0, 113, 53}));
}

// Each of the four parts is read from the start of its segment up to the first character that is
// not a digit; "300" gives 300 mod 256 = 44, "1x" gives 1 and "abc" gives 0.
TEST(DnsText, PartsAreCutAtDotsAndTakeTheirLeadingDigits) {
  const struct {
    const char* text;
    std::array<std::uint8_t, 4> bytes;
  } cases[] = {
      {"203.0.113.53", {203, 0, 113, 53}},
      {"203.0.113", {203, 0, 113, 0}},
      {"", {0, 0, 0, 0}},
      {"10..20...30", {10, 20, 30, 0}},       // a run of dots is one cut
      {".1.2.3.4", {1, 2, 3, 4}},             // so is a leading one
      {"1.2.3.4.5", {1, 2, 3, 4}},            // a fifth part is not read
      {"300.256.1x.abc", {44, 0, 1, 0}},      // low eight bits; digits up to the first other
      {" 8.8.8.8", {0, 8, 8, 8}},             // a blank is not a digit
      {"99999999999999999999.1.1.1", {255, 1, 1, 1}},  // 10^20 - 1: no overflow on long runs
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A free function, so the parsing is tested without a manager or settings.
    EXPECT_EQ(ras::DnsTextToBytes(S(c.text)), c.bytes);
  }
}

// With a saved password that was not edited, the stored text wins over the typed "typed"; editing
// switches both records to the typed text; without a saved password the typed text is always used.
TEST_F(EntryRules, SavedPasswordIsKeptUntilTheBoxIsEdited) {
  SetSetting(settings::SERVICE_CHOICE, 2);
  m_mgr->m_nVpnStrategy = 7;
  m_mgr->m_bPasswordSaved = true;
  m_mgr->m_userCredentials.szPassword = S("saved");
  m_mgr->m_dialParams.szPassword = S("saved");
  m_mgr->m_bPasswordEdited = false;
  m_mgr->BuildEntry();
  EXPECT_EQ(m_mgr->m_userCredentials.szPassword, S("saved"));
  EXPECT_EQ(m_mgr->m_dialParams.szPassword, S("saved"));
  EXPECT_EQ(m_mgr->m_userCredentials.szUserName, S("alice"));
  EXPECT_EQ(m_mgr->m_dialParams.szUserName, S("alice"));
  // The credential mask value is pinned by the test.
  EXPECT_EQ(m_mgr->m_userCredentials.dwMask, 3u);

  m_mgr->m_bPasswordEdited = true;
  m_mgr->BuildEntry();
  EXPECT_EQ(m_mgr->m_userCredentials.szPassword, S("typed"));
  EXPECT_EQ(m_mgr->m_dialParams.szPassword, S("typed"));

  m_mgr->m_bPasswordSaved = false;
  m_mgr->m_bPasswordEdited = false;
  m_mgr->m_strPassword = S("other");
  m_mgr->BuildEntry();
  EXPECT_EQ(m_mgr->m_dialParams.szPassword, S("other"));
}

// Record version 0x600 gives the smaller dial-parameter size and keeps dwIfIndex; 0x601 gives the
// larger size and clears dwIfIndex to 0.
TEST_F(EntryRules, DialParametersFollowTheRecordVersion) {
  SetSetting(settings::SERVICE_CHOICE, 0);
  m_mgr->m_nVpnStrategy = 1;
  m_mgr->m_dialParams.dwIfIndex = 9;
  {
    // Scoped so the lock is released before BuildEntry calls into the fake.
    auto lock = m_fake->Lock();
    m_fake->state().version = 0x600;
  }
  m_mgr->BuildEntry();
  EXPECT_EQ(m_mgr->m_dialParams.dwSize, 2104u);
  EXPECT_EQ(m_mgr->m_dialParams.dwIfIndex, 9u);
  EXPECT_EQ(m_mgr->m_dialParams.szEntryName, S("ZorvalentVPN"));
  {
    auto lock = m_fake->Lock();
    m_fake->state().version = 0x601;
  }
  m_mgr->BuildEntry();
  EXPECT_EQ(m_mgr->m_dialParams.dwSize, 2108u);
  EXPECT_EQ(m_mgr->m_dialParams.dwIfIndex, 0u);
}

// With nothing stored, the entry is zero apart from its declared size, which overwrites the
// strategy set just above, and the dial parameters are all zero.
TEST_F(EntryRules, LoadStoredEntryReadsRecordsOrLeavesThemZero) {
  // No stored entry: records zero but the declared size, m_bPasswordSaved untouched.
  m_mgr->m_bPasswordSaved = true;
  m_mgr->m_rasEntry.dwVpnStrategy = 3;
  m_mgr->LoadStoredEntry();
  platform::RasEntry expected;
  expected.dwSize = platform::kRasEntrySize;
  EXPECT_EQ(m_mgr->m_rasEntry, expected);
  EXPECT_EQ(m_mgr->m_dialParams, platform::RasDialParams{});
  EXPECT_TRUE(m_mgr->m_bPasswordSaved);

  // A stored L2TP entry with a saved password.
  m_mgr->m_bPasswordSaved = false;
  SetSetting(settings::SERVICE_CHOICE, 0);
  m_mgr->m_nVpnStrategy = 3;
  m_mgr->BuildEntry();
  m_mgr->SaveEntry();
  // A second manager on the same fake reads back what the first saved, so the round trip goes
  // through the facility, not through shared manager fields.
  auto other = MakeManager(m_fake);
  other->LoadStoredEntry();
  EXPECT_EQ(other->m_rasEntry, m_mgr->m_rasEntry);
  EXPECT_EQ(other->m_rasEntry.dwVpnStrategy, 3u);
  EXPECT_EQ(other->m_pskCredentials.szPassword, S("shared-key"));
  EXPECT_EQ(other->m_pskCredentials.dwMask, platform::RASCM_PreSharedKey);
  EXPECT_EQ(other->m_userCredentials.szUserName, S("alice"));
  EXPECT_EQ(other->m_userCredentials.szPassword, S("typed"));
  EXPECT_EQ(other->m_dialParams.szEntryName, S("ZorvalentVPN"));
  EXPECT_EQ(other->m_dialParams.dwSize, 2108u);
  EXPECT_TRUE(other->m_bPasswordSaved);

  // The same after a connect that chose not to keep the account.
  m_mgr->m_bRemovePassword = true;
  // Saving again with m_bRemovePassword set drops the saved password, which a third manager then
  // finds missing.
  m_mgr->SaveEntry();
  auto third = MakeManager(m_fake);
  third->LoadStoredEntry();
  EXPECT_FALSE(third->m_bPasswordSaved);
  EXPECT_TRUE(third->m_dialParams.szPassword.isEmpty());
}

// ---- The session on the manager's thread.

// The main window, writing every message into one journal with the page's and the fake's.
class JournalWindow : public MessageWindow<QObject> {
 public:
  // Turns the three message kinds into journal lines; status lines carry the text and lParam,
  // which is where the 8192 and -1 in the expected lines come from.
  explicit JournalWindow(std::function<void(QString)> note) {
    OnMessage(msg::STATUS, [note](const WindowMessage& m) {
      note(QStringLiteral("status %1 %2").arg(*m.text).arg(m.lParam));
      return 0;
    });
    OnMessage(msg::ADDRESS, [note](const WindowMessage& m) {
      note(QStringLiteral("address %1").arg(*m.text));
      return 0;
    });
    OnMessage(msg::CLOCK, [note](const WindowMessage& m) {
      note(m.wParam == msg::CLOCK_START ? QStringLiteral("clock start") : QStringLiteral("clock stop"));
      return 0;
    });
  }
};

class JournalPage : public testsupport::RecordingPage {
 public:
  explicit JournalPage(std::function<void(QString)> note) : m_note(std::move(note)) {}
  // The base call keeps RecordingPage's own record, which AllInputs reads, while the journal line
  // puts control changes in order with the window's messages.
  void EnableControl(int id, bool enable) override {
    RecordingPage::EnableControl(id, enable);
    m_note(QStringLiteral("%1 %2").arg(enable ? QStringLiteral("enable") : QStringLiteral("disable")).arg(id));
  }
  void SetControlText(int id, const QString& text) override {
    RecordingPage::SetControlText(id, text);
    m_note(QStringLiteral("button %1").arg(text));
  }

 private:
  std::function<void(QString)> m_note;
};

class DialUpSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // Auto-connect is off unless a test turns it on; it is written before the manager exists,
    // under the isolated home.
    SetSetting(settings::DISCONNECT_AUTO_CONNECT, 0);
    m_mgr = MakeManager(m_fake, m_boxes);
    m_mgr->m_pMainDlg = &m_main;
    m_mgr->m_pConnDlg = &m_page;
    // The windows are attached before the thread starts, so its first reports already have a
    // target.
    ASSERT_TRUE(m_mgr->CreateThread());
  }
  void TearDown() override {
    // Detached first so the thread stops writing into members that are about to be destroyed.
    m_mgr->m_pMainDlg = nullptr;
    m_mgr->m_pConnDlg = nullptr;
    // Lets a Dial call the fake is holding return, so the thread can reach its exit; StopThread is
    // then retried in 50 ms steps for up to 20 s.
    m_fake->ReleaseDials();
    EXPECT_TRUE(WaitUntil([this] { return m_mgr->StopThread(50ms); }, 20s));
  }

  // The request as the connection page writes it before it posts the connect.
  void Connect(int strategy = 3) {
    m_mgr->m_strServer = S("vpn3.example.net");
    m_mgr->m_nVpnStrategy = strategy;
    m_mgr->m_strUser = S("alice");
    m_mgr->m_strPassword = S("secret");
    m_mgr->m_bRemovePassword = false;
    // Cleared so a stop asked for by an earlier Disconnect does not carry over into this connect.
    m_mgr->m_bStopRequested = false;
    m_mgr->PostThreadMessage(msg::CONNECT);
  }
  void Disconnect() {
    // Set before the post so the thread sees a stop that was asked for and does not redial.
    m_mgr->m_bStopRequested = true;
    m_mgr->PostThreadMessage(msg::DISCONNECT);
  }
  void Note(const QString& line) {
    // The manager's thread writes through the window and page callbacks while the test thread
    // reads, so all journal access takes the lock and reads get a copy.
    std::lock_guard lock(m_mutex);
    m_journal << line;
  }
  QStringList Journal() {
    std::lock_guard lock(m_mutex);
    return m_journal;
  }
  void ClearJournal() {
    std::lock_guard lock(m_mutex);
    m_journal.clear();
  }
  bool WaitFor(const QString& line, std::chrono::milliseconds limit = 10s) {
    return WaitUntil([&] { return Journal().contains(line); }, limit);
  }
  bool Connected() {
    // Also waits for the poll timer to be set, so steps that read m_nPollTimer or disconnect see a
    // running session.
    return WaitFor(S("clock start")) && WaitUntil([this] { return m_mgr->m_nPollTimer.load() != 0; }, 5s);
  }

  testsupport::IsolatedHome m_home;
  std::mutex m_mutex;
  QStringList m_journal;
  std::shared_ptr<FakeDialUp> m_fake = std::make_shared<FakeDialUp>();
  std::shared_ptr<testsupport::RecordingMessageBoxes> m_boxes =
      std::make_shared<testsupport::RecordingMessageBoxes>();
  JournalWindow m_main{[this](QString line) { Note(line); }};
  JournalPage m_page{[this](QString line) { Note(line); }};
  // Declared last so it is destroyed before the windows and fake it refers to.
  std::unique_ptr<CVPNConnMgr> m_mgr;
};

TEST_F(DialUpSession, ConnectLocksStoresWritesReportsDialsThenReportsTheConnection) {
  // The page's selection, 1, wins over the stored 0; the manager writes it back, which is checked
  // below.
  m_page.SetServiceSelection(1);
  SetSetting(settings::SERVICE_CHOICE, 0);
  // The fake writes its calls into the same journal, so the order shows across all three.
  Connect(3);
  ASSERT_TRUE(Connected());
  QStringList expected = {S("button 接続を切る"), S("disable 1024"), S("disable 1023"),
                          S("disable 1027"),     S("disable 1026"), S("disable 1031"),
                          S("disable 1025"),     S("status デバイスに接続しています 0"),
                          S("status 接続中(L2TP) 8192"), S("address 198.51.100.7"),
                          S("clock start")};
  EXPECT_EQ(Journal(), expected);
  // The fake's own journal shows the entry, key, credentials and dial parameters all written
  // before the dial.
  EXPECT_EQ(m_fake->Journal(),
            (QStringList{S("entry ZorvalentVPN"), S("psk"), S("credentials"), S("dial params"), S("dial")}));
  EXPECT_EQ(ProfileStore::GetProfileInt(settings::SECTION, settings::SERVICE_CHOICE, -1), 1);
  {
    auto lock = m_fake->Lock();
    // The entry was written with the page's service (ザンクル: catalogue DNS, optional encryption).
    EXPECT_EQ(m_fake->state().entry->dwEncryptionType, platform::ET_Optional);
    ASSERT_EQ(m_fake->state().dials.size(), 1u);
    // The dial carried the password typed in Connect.
    EXPECT_EQ(m_fake->state().dials[0].szPassword, S("secret"));
  }
  EXPECT_TRUE(m_mgr->HasConnection());
  EXPECT_TRUE(m_boxes->Texts().empty());
}

TEST_F(DialUpSession, StatusNamesTheEntrysProtocol) {
  const struct {
    int strategy;
    const char* text;
  } cases[] = {{1, "status 接続中(PPTP) 8192"}, {7, "status 接続中(IKEv2) 8192"}};
  for (const auto& c : cases) {
    ClearJournal();
    Connect(c.strategy);
    ASSERT_TRUE(Connected());
    EXPECT_TRUE(Journal().contains(S(c.text))) << Journal().join(u'|').toStdString();
    Disconnect();
    // Waits for the poll timer to stop so the next row connects from idle.
    ASSERT_TRUE(WaitUntil([this] { return m_mgr->m_nPollTimer.load() == 0; }, 5s));
  }
}

TEST_F(DialUpSession, FailedDialShowsTheFacilitysTextHangsUpTheRemainsAndUnlocks) {
  {
    auto lock = m_fake->Lock();
    // The dial fails with 1010 and leaves a partial handle, which must be hung up exactly once.
    m_fake->state().dialError = 1010;
    m_fake->state().partialHandle = true;
    m_fake->state().errorTexts[1010] = S("ユーザー名またはパスワードが正しくありません。");
  }
  SetSetting(settings::DISCONNECT_AUTO_CONNECT, 1);
  Connect(7);
  ASSERT_TRUE(WaitFor(S("button 接続する")));
  const QStringList journal = Journal();
  const auto at = [&](const char* line) { return journal.indexOf(S(line)); };
  EXPECT_GE(at("status 接続できませんでした。 -1"), 0);
  // The failure status comes before control 1025 is enabled again.
  EXPECT_LT(at("status 接続できませんでした。 -1"), at("enable 1025"));
  EXPECT_EQ(m_boxes->Texts(), std::vector<QString>{S("ユーザー名またはパスワードが正しくありません。")});
  EXPECT_EQ(m_boxes->Captions(), std::vector<QString>{S("接続エラー")});
  EXPECT_EQ(m_boxes->Owners(), std::vector<IMessageWindow*>{&m_main});
  {
    auto lock = m_fake->Lock();
    EXPECT_EQ(m_fake->state().hungUp.size(), 1u);
  }
  EXPECT_FALSE(m_mgr->HasConnection());
  EXPECT_TRUE(m_page.AllInputs(true));
  // No redial after a failed dial, and the entry written for the attempt stays.
  QThread::msleep(600);
  // Auto-connect is on here, yet one dial after twice the redial delay shows a failed dial is not
  // redialled.
  EXPECT_EQ(m_fake->DialCount(), 1u);
  auto lock = m_fake->Lock();
  EXPECT_TRUE(m_fake->state().entry.has_value());
}

TEST_F(DialUpSession, FailureWithoutATextShowsNoBox) {
  {
    auto lock = m_fake->Lock();
    // No text is registered for 4242 and no partial handle is left, so neither a box nor a hang-up
    // follows.
    m_fake->state().dialError = 4242;
  }
  Connect(1);
  ASSERT_TRUE(WaitFor(S("button 接続する")));
  EXPECT_TRUE(Journal().contains(S("status 接続できませんでした。 -1")));
  EXPECT_TRUE(m_boxes->Texts().empty());
  auto lock = m_fake->Lock();
  EXPECT_TRUE(m_fake->state().hungUp.empty());
}

TEST_F(DialUpSession, RequestedDisconnectEndsWithoutARedial) {
  SetSetting(settings::DISCONNECT_AUTO_CONNECT, 1);
  Connect(7);
  ASSERT_TRUE(Connected());
  ClearJournal();
  Disconnect();
  ASSERT_TRUE(WaitUntil([this] { return m_mgr->m_nPollTimer.load() == 0; }, 5s));
  const QStringList journal = Journal();
  ASSERT_FALSE(journal.isEmpty());
  // A stop that was asked for reports the ending status first; the empty "address " line shows the
  // address being cleared.
  EXPECT_EQ(journal.first(), S("status 接続終了処理中 8192"));
  EXPECT_LT(journal.indexOf(S("status 接続終了処理中 8192")), journal.indexOf(S("status 未接続 -1")));
  EXPECT_TRUE(journal.contains(S("clock stop")));
  EXPECT_TRUE(journal.contains(S("address ")));
  EXPECT_FALSE(m_mgr->HasConnection());
  QThread::msleep(600);  // twice the redial delay
  EXPECT_EQ(m_fake->DialCount(), 1u);
  EXPECT_EQ(m_mgr->m_nReconnectTimer.load(), 0u);
}

TEST_F(DialUpSession, DropRedialsWithTheSameRequestWhenAsked) {
  SetSetting(settings::DISCONNECT_AUTO_CONNECT, 1);
  // Service 2 for the first dial; the page is switched to 0 after connecting, and the redial reads
  // the page again.
  m_page.SetServiceSelection(2);
  Connect(3);
  ASSERT_TRUE(Connected());
  ClearJournal();
  m_page.SetServiceSelection(0);  // taken afresh by the redial
  m_fake->Drop();
  ASSERT_TRUE(WaitFor(S("status 未接続 -1")));
  // A drop was not asked for, so the ending status never appears, and the inputs are enabled again
  // before the redial.
  EXPECT_FALSE(Journal().contains(S("status 接続終了処理中 8192")));
  EXPECT_TRUE(m_page.AllInputs(true));
  ASSERT_TRUE(WaitUntil([this] { return m_fake->DialCount() == 2; }, 5s));
  ASSERT_TRUE(Connected());
  auto lock = m_fake->Lock();
  const auto& dials = m_fake->state().dials;
  // The redial repeats the same dial parameters while the stored service follows the page's new
  // selection.
  EXPECT_EQ(dials[1], dials[0]);
  EXPECT_EQ(m_fake->state().entry->szLocalPhoneNumber, S("vpn3.example.net"));
  EXPECT_EQ(ProfileStore::GetProfileInt(settings::SECTION, settings::SERVICE_CHOICE, -1), 0);
}

TEST_F(DialUpSession, DropWithoutTheSettingLeavesTheManagerIdle) {
  Connect(7);
  ASSERT_TRUE(Connected());
  m_fake->Drop();
  ASSERT_TRUE(WaitFor(S("status 未接続 -1")));
  QThread::msleep(600);
  EXPECT_EQ(m_fake->DialCount(), 1u);
  // Neither timer is left running once the drop is handled without auto-connect.
  EXPECT_EQ(m_mgr->m_nReconnectTimer.load(), 0u);
  EXPECT_EQ(m_mgr->m_nPollTimer.load(), 0u);
}

TEST_F(DialUpSession, StrayTicksAndIdleDisconnectsChangeNothing) {
  // DISCONNECT while idle and ticks with ids that match no timer must change nothing.
  m_mgr->PostThreadMessage(msg::DISCONNECT);
  m_mgr->PostThreadMessage(msg::TIMER_TICK, 77);
  m_mgr->PostThreadMessage(msg::TIMER_TICK, 0);
  Connect(7);
  ASSERT_TRUE(Connected());
  const QStringList before = Journal();
  // An id that is not the poll timer's leaves the session untouched: the journal is unchanged and
  // no ending status appears.
  m_mgr->PostThreadMessage(msg::TIMER_TICK, m_mgr->m_nPollTimer.load() + 1000);
  QThread::msleep(200);
  EXPECT_EQ(Journal(), before);
  EXPECT_TRUE(m_mgr->HasConnection());
  EXPECT_FALSE(before.contains(S("status 接続終了処理中 8192")));
}

TEST_F(DialUpSession, RedialDueWhileConnectedLeavesTheConnectionAlone) {
  SetSetting(settings::DISCONNECT_AUTO_CONNECT, 1);
  Connect(7);
  ASSERT_TRUE(Connected());
  m_fake->Drop();
  // The drop schedules a redial; the user connects before it is due.
  ASSERT_TRUE(WaitUntil([this] { return m_mgr->m_nReconnectTimer.load() != 0; }, 5s));
  // The user connects again before the redial is due; the redial then finds the connection.
  ClearJournal();
  Connect(7);
  ASSERT_TRUE(Connected());
  ASSERT_TRUE(WaitUntil([this] { return m_mgr->m_nReconnectTimer.load() == 0; }, 5s));
  QThread::msleep(200);
  // Two dials, the first and the user's, show the due redial found the connection and did not
  // dial.
  EXPECT_EQ(m_fake->DialCount(), 2u);
  EXPECT_TRUE(m_mgr->HasConnection());
  EXPECT_EQ(Journal().count(S("status 未接続 -1")), 0);
}

TEST_F(DialUpSession, FinishSessionOnTheUiThreadEndsADialUnderWay) {
  {
    auto lock = m_fake->Lock();
    // The fake holds the dial, and the error text registered under kDialErrorReasonBase + 2 is
    // what the ended dial reports.
    m_fake->state().holdDials = true;
    m_fake->state().errorTexts[platform::kDialErrorReasonBase + 2] = S("切断されました。");
  }
  Connect(7);
  ASSERT_TRUE(WaitUntil([this] { return m_fake->Holding(); }, 5s));
  EXPECT_TRUE(m_mgr->HasConnection());  // the button now asks for a disconnect
  // The program closes: the page runs FinishSession on its own thread.
  m_mgr->FinishSession();
  // FinishSession clears the connection on the calling thread before the held dial returns.
  EXPECT_FALSE(m_mgr->HasConnection());
  ASSERT_TRUE(WaitFor(S("status 接続できませんでした。 -1")));
  auto lock = m_fake->Lock();
  EXPECT_EQ(m_fake->state().hungUp.size(), 1u);  // once, not again by the failed dial
}

}  // namespace
