// The dial-up manager end to end: CVPNConnMgr on its own thread with the real NetworkManager
// backend, against the dial-up lab (tests/ras/lab: NetworkManager on a private bus and a
// strongSwan IKEv2 server, each in a namespace of its own) and the demo provider for the address
// check. The test's threads live in the lab client's network namespace, where the tunnel is, as
// a desktop program lives beside its NetworkManager. Root only; skipped elsewhere.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <ctime>
#include <memory>

#include "common/Messages.h"
#include "common/ProfileStore.h"
#include "common/StatusTexts.h"
#include "ras/VPNConnMgr.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/ras/lab/NmLab.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/RecordingWindows.h"
#include "tests/support/TestEnvironment.h"

namespace {

using namespace std::chrono_literals;
using testsupport::NmLab;
using testsupport::WaitUntil;

const bool kQtDispatcher = qputenv("QT_NO_GLIB", "1");

QString S(const char* text) { return QString::fromUtf8(text); }

// The lab, the namespace and the demo provider, once per test program.
struct LabWorld {
  NmLab lab;
  std::unique_ptr<testsupport::NetnsScope> netns;
  std::unique_ptr<testsupport::DemoProvider> provider;
  bool ready = false;
};
LabWorld* g_world = nullptr;

class WorldEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    if (g_world == nullptr) return;
    g_world->provider.reset();
    g_world->netns.reset();
    delete g_world;
    g_world = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const kWorldEnvironment =
    ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

class DialUpLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NmLab::Missing().isEmpty() || g_world != nullptr) return;
    g_world = new LabWorld;
    if (!g_world->lab.Start()) return;
    g_world->lab.Export();
    g_world->netns = std::make_unique<testsupport::NetnsScope>(g_world->lab.Env("ZV_LAB_CLIENT_NETNS"));
    if (!g_world->netns->Entered()) return;
    // Started inside the namespace: the address check answers on the lab client's loopback.
    g_world->provider = std::make_unique<testsupport::DemoProvider>();
    if (!g_world->provider->Start()) return;
    g_world->provider->UseAsInstallation(
        QStringLiteral("IkeCaCertificate=%1\n").arg(g_world->lab.Env("ZV_LAB_CA")));
    g_world->ready = true;
  }

  void SetUp() override {
    const QString missing = NmLab::Missing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(g_world != nullptr && g_world->ready) << "the lab did not start";
    g_world->lab.Drop(QStringLiteral("link-up"));
    g_world->lab.Drop(QStringLiteral("server-restart"));
    SetSetting(settings::DISCONNECT_AUTO_CONNECT, 0);
    SetSetting(settings::SERVICE_CHOICE, 2);
  }

  void TearDown() override {
    if (m_mgr) {
      m_mgr->FinishSession();  // as the program does when it closes
      m_mgr->m_pMainDlg = nullptr;
      m_mgr->m_pConnDlg = nullptr;
      EXPECT_TRUE(WaitUntil([this] { return m_mgr->StopThread(50ms); }, 60s));
    }
  }

  static void SetSetting(const char* key, int value) {
    ASSERT_TRUE(ProfileStore::WriteProfileInt(settings::SECTION, key, value));
  }

  // The manager as the program makes it (the real dial-up facility and address check), with
  // the redial delay given.
  void StartManager(std::chrono::milliseconds redial = 30s) {
    CVPNConnMgr::Dependencies deps;
    deps.messageBoxes = m_boxes;
    deps.timings.redial = redial;
    m_mgr = std::make_unique<CVPNConnMgr>(std::move(deps));
    m_mgr->m_pMainDlg = &m_main;
    m_mgr->m_pConnDlg = &m_page;
    ASSERT_TRUE(m_mgr->CreateThread());
  }

  void Connect(const QString& password = S(testsupport::kNmLabPassword)) {
    m_mgr->m_strServer = g_world->lab.Env("ZV_LAB_IKE_SERVER");
    m_mgr->m_nVpnStrategy = 7;
    m_mgr->m_strUser = S(testsupport::kNmLabUser);
    m_mgr->m_strPassword = password;
    m_mgr->m_bPasswordEdited = true;
    m_mgr->m_bRemovePassword = true;
    m_mgr->m_bStopRequested = false;
    m_mgr->PostThreadMessage(msg::CONNECT);
  }

  bool WaitConnected(std::chrono::milliseconds limit = 30s) {
    return WaitUntil([this] { return m_mgr->m_nPollTimer.load() != 0; }, limit);
  }
  // Milliseconds since the recorder started at which `text` was first reported, -1 if never.
  qint64 StatusAt(const QString& text, int state, qint64 after = 0) const {
    for (const testsupport::Received& r : m_main.Statuses())
      if (r.at >= after && r.text == text && r.lParam == state) return r.at;
    return -1;
  }
  bool WaitStatus(const QString& text, int state, qint64 after, std::chrono::milliseconds limit) {
    return WaitUntil([&] { return StatusAt(text, state, after) >= 0; }, limit);
  }
  QString LastAddress() const {
    QString address;
    for (const testsupport::Received& r : m_main.All())
      if (r.number == msg::ADDRESS) address = r.text;
    return address;
  }

  testsupport::IsolatedHome m_home;
  testsupport::RecordingMainWindow m_main;
  testsupport::RecordingPage m_page;
  std::shared_ptr<testsupport::RecordingMessageBoxes> m_boxes =
      std::make_shared<testsupport::RecordingMessageBoxes>();
  std::unique_ptr<CVPNConnMgr> m_mgr;
};

TEST_F(DialUpLab, DialsShowsAddressAndClockThenDisconnectsWithoutRedial) {
  SetSetting(settings::DISCONNECT_AUTO_CONNECT, 1);
  StartManager(2s);
  Connect();
  ASSERT_TRUE(WaitConnected());
  const qint64 dialling = StatusAt(status::Connecting(), connstate::BUSY);
  const qint64 connected = StatusAt(status::ConnectedIkev2(), connstate::CONNECTED);
  ASSERT_GE(dialling, 0);
  ASSERT_GT(connected, dialling);
  std::printf("connect press to 接続中(IKEv2): %lld ms\n", static_cast<long long>(connected - dialling));
  EXPECT_EQ(LastAddress(), S("127.0.0.1"));  // what the demo provider's address check saw
  bool clockStarted = false;
  for (const testsupport::Received& r : m_main.All())
    clockStarted |= r.number == msg::CLOCK && r.wParam == msg::CLOCK_START;
  EXPECT_TRUE(clockStarted);
  EXPECT_EQ(m_page.Button(), S("接続を切る"));
  EXPECT_TRUE(m_page.AllInputs(false));
  EXPECT_TRUE(m_boxes->Texts().empty());

  // The watch keeps the connection while it stands.
  QThread::msleep(1500);
  EXPECT_TRUE(m_mgr->HasConnection());

  const qint64 before = m_main.Now();
  m_mgr->m_bStopRequested = true;
  m_mgr->PostThreadMessage(msg::DISCONNECT);
  ASSERT_TRUE(WaitStatus(status::NotConnected(), connstate::IDLE, before, 15s));
  const qint64 ending = StatusAt(status::Disconnecting(), connstate::CONNECTED, before);
  ASSERT_GE(ending, 0);
  EXPECT_LT(ending, StatusAt(status::NotConnected(), connstate::IDLE, before));
  EXPECT_TRUE(m_page.AllInputs(true));
  EXPECT_EQ(m_page.Button(), S("接続する"));
  // No redial, though the setting is on: the user asked for the end.
  QThread::msleep(3000);
  EXPECT_FALSE(m_mgr->HasConnection());
  EXPECT_EQ(StatusAt(status::Connecting(), connstate::BUSY, before), -1);
}

TEST_F(DialUpLab, WrongPasswordShowsTheErrorBox) {
  StartManager();
  Connect(S("not the password"));
  ASSERT_TRUE(WaitStatus(status::DialFailed(), connstate::IDLE, 0, 30s));
  ASSERT_TRUE(WaitUntil([this] { return m_page.AllInputs(true); }, 5s));
  ASSERT_EQ(m_boxes->Texts().size(), 1u);
  EXPECT_FALSE(m_boxes->Texts()[0].isEmpty());
  EXPECT_EQ(m_boxes->Captions()[0], status::ConnectError());
  std::printf("wrong password: %s\n", qPrintable(m_boxes->Texts()[0]));
  EXPECT_FALSE(m_mgr->HasConnection());
  EXPECT_EQ(m_page.Button(), S("接続する"));
}

// Each way a connection can end without the user: the windows go idle within the kind's
// latency and, with DISCONNECT_AUTO_CONNECT on, a redial follows the redial delay later.
TEST_F(DialUpLab, DropsEndTheSessionAndRedialWhenAsked) {
  SetSetting(settings::DISCONNECT_AUTO_CONNECT, 1);
  const struct {
    const char* kind;
    QStringList restore;  // what brings the peer back before the redial
    std::chrono::milliseconds redial;
    std::chrono::milliseconds limit;  // drop to "未接続"
  } drops[] = {
      // The real 30-second redial, after a server that vanished without a word (found by the
      // tunnel probe). charon-nm goes on retrying the dead server for minutes and refuses new
      // attempts meanwhile ("no secrets"); the lab replaces it, so that the redial can connect.
      {"server-silent", {S("server-restart"), S("service")}, 30s, 40s},
      {"service", {}, 3s, 10s},
      {"link", {S("link-up")}, 3s, 20s},
  };
  for (const auto& d : drops) {
    SCOPED_TRACE(d.kind);
    StartManager(d.redial);
    Connect();
    ASSERT_TRUE(WaitConnected());
    // A connection that has carried traffic: the tunnel probe has had its first answer (a
    // tunnel that never answered is never cut by it).
    QThread::msleep(2500);
    const qint64 before = m_main.Now();
    ASSERT_TRUE(g_world->lab.Drop(QString::fromLatin1(d.kind)));
    ASSERT_TRUE(WaitStatus(status::NotConnected(), connstate::IDLE, before, d.limit));
    const qint64 idle = StatusAt(status::NotConnected(), connstate::IDLE, before);
    std::printf("drop %s: 未接続 after %lld ms\n", d.kind, static_cast<long long>(idle - before));
    EXPECT_EQ(StatusAt(status::Disconnecting(), connstate::CONNECTED, before), -1);
    for (const QString& step : d.restore) ASSERT_TRUE(g_world->lab.Drop(step));

    ASSERT_TRUE(WaitStatus(status::Connecting(), connstate::BUSY, idle, d.redial + 10s));
    const qint64 redial = StatusAt(status::Connecting(), connstate::BUSY, idle);
    std::printf("drop %s: redial after %lld ms\n", d.kind, static_cast<long long>(redial - idle));
    EXPECT_GE(redial - idle, d.redial.count() - 100);
    ASSERT_TRUE(WaitStatus(status::ConnectedIkev2(), connstate::CONNECTED, redial, 60s))
        << "the redial did not connect; boxes: " << m_boxes->Texts().size();

    m_mgr->m_bStopRequested = true;
    m_mgr->PostThreadMessage(msg::DISCONNECT);
    ASSERT_TRUE(WaitStatus(status::NotConnected(), connstate::IDLE, redial, 15s));
    TearDown();
    m_mgr.reset();
    m_main.Clear();
  }
}

// A figure, not a check (run with --gtest_also_run_disabled_tests): the CPU time this process
// spends in a minute while connected, when the 500 ms watch and the tunnel probe are all that
// runs, against a minute without a connection.
TEST_F(DialUpLab, DISABLED_MeasureWatchCpu) {
  const auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  StartManager();
  QThread::sleep(2);
  double start = cpuMs();
  QThread::sleep(60);
  const double idle = cpuMs() - start;
  Connect();
  ASSERT_TRUE(WaitConnected());
  QThread::sleep(2);
  start = cpuMs();
  QThread::sleep(60);
  const double connected = cpuMs() - start;
  std::printf("CPU per minute: idle %.1f ms, connected %.1f ms\n", idle, connected);
}

}  // namespace
