// OVPNConnMgr end to end against a real OpenVPN server in a network namespace, through the
// process backend of the service (a real openvpn client on this machine, device "zvpn0").
// The poll and reconnection periods are shortened through the manager's test constructor; the
// management dialogue keeps its real fixed waits.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <csignal>

#include "common/DataFolders.h"
#include "common/Messages.h"
#include "common/ProfileStore.h"
#include "common/StatusTexts.h"
#include "openvpn/OVPNConnMgr.h"
#include "openvpn/OpenVPNSetup.h"
#include "platform/linux/ProcessOpenVpnService.h"
#include "tests/catalogue/support/DemoProvider.h"
#include "tests/common/TestWaits.h"
#include "tests/openvpn/lab/OpenVpnLab.h"
#include "tests/support/TestEnvironment.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr auto kConnectLimit = 40s;     // service restart, dialogue, first poll: 40 s
constexpr auto kEndLimit = 30s;         // a session's end, service stop included: 30 s
constexpr auto kPollPeriod = 1s;        // shortened from 10 s
constexpr auto kReconnectDelay = 3s;    // shortened from 30 s

class OVPNConnMgrLab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = OpenVpnLab::Missing(); !missing.isEmpty())
      GTEST_SKIP() << missing.toStdString();
    CreateDataFolders();
    EndLeftoverClients();
    ASSERT_TRUE(m_lab.Start());
    // The address check of the provider, on loopback: it answers with the caller's address.
    ASSERT_TRUE(m_provider.Start());
    m_provider.UseAsInstallation();

    m_service = std::make_shared<platform::ProcessOpenVpnService>(
        QStringLiteral("openvpn"), m_folders.path() + QStringLiteral("/etc"),
        m_folders.path() + QStringLiteral("/run"));
    QDir().mkpath(m_folders.path() + QStringLiteral("/etc"));
    ASSERT_TRUE(m_service->WriteSettings(ovpnsetup::ExpectedSettings()));
    m_boxes = std::make_shared<RecordingMessageBoxes>();
    PlaceServerProfile(QFile(m_lab.ClientProfile()).exists() ? ReadFile(m_lab.ClientProfile()) : QByteArray());
  }

  void TearDown() override {
    if (m_manager) {
      // Whatever the test left, the session ends and the thread stops.
      m_manager->PostThreadMessage(msg::DISCONNECT);
      WaitFor([&] { return !m_manager->m_hConnEvent; }, kEndLimit);
      m_manager->m_pMainDlg = nullptr;
      m_manager->m_pConnDlg = nullptr;
      m_manager->StopThread(std::chrono::seconds(20));
    }
    if (m_service) {
      m_service->RequestStop();
      WaitFor([&] { return m_service->LivePids().empty(); }, 10s);
    }
  }

  // An openvpn client of an earlier run of this program that was killed before its end: it
  // would hold the management port and the device name. Found by its run folder's prefix.
  static void EndLeftoverClients() {
    const QByteArray prefix = QDir::tempPath().toUtf8() + "/openvpn_lab_tests-";
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
      bool ok = false;
      const pid_t pid = entry.toInt(&ok);
      if (!ok || pid == ::getpid()) continue;
      const QByteArray cmdline = ReadFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
      if (cmdline.contains("openvpn") && cmdline.contains(prefix)) ::kill(pid, SIGKILL);
    }
  }

  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  void PlaceServerProfile(const QByteArray& profile) {
    QString serverFolder;
    GetServerFolder(serverFolder);
    QFile file(serverFolder + QLatin1Char('/') + ovpnservice::ProfileFileName(m_lab.ServerAddress()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(profile);
  }

  void StartManager() {
    OVPNConnMgr::Dependencies deps;
    deps.service = m_service;
    deps.messageBoxes = m_boxes;
    deps.timings.poll = kPollPeriod;
    deps.timings.reconnect = kReconnectDelay;
    m_manager = std::make_unique<OVPNConnMgr>(std::move(deps));
    m_manager->m_pMainDlg = &m_main;
    m_manager->m_pConnDlg = &m_page;
    m_manager->m_strServer = m_lab.ServerAddress();
    m_manager->m_strUser = QString::fromUtf8(kLabUser);
    m_manager->m_strPassword = QString::fromUtf8(kLabPassword);
    ASSERT_TRUE(m_manager->CreateThread());
  }

  // Serves the windows' calls while waiting.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testwaits::ProcessEventsUntil(done, limit);
  }

  // Connected and reported whole: the status, the clock and then the address.
  bool ConnectedReported() const {
    bool connected = false;
    for (const Received& r : m_main.All()) {
      if (r.number == msg::STATUS) connected = r.lParam == connstate::CONNECTED;
      if (connected && r.number == msg::ADDRESS) return true;
    }
    return false;
  }
  bool WaitForConnected(std::chrono::milliseconds limit = kConnectLimit) {
    return WaitFor([&] { return ConnectedReported(); }, limit);
  }

  IsolatedHome m_home;
  QTemporaryDir m_folders;
  OpenVpnLab m_lab;
  DemoProvider m_provider;
  std::shared_ptr<platform::ProcessOpenVpnService> m_service;
  std::shared_ptr<RecordingMessageBoxes> m_boxes;
  RecordingMainWindow m_main;
  RecordingPage m_page;
  std::unique_ptr<OVPNConnMgr> m_manager;
};

TEST_F(OVPNConnMgrLab, ConnectsThenADisconnectStopsTheService) {
  StartManager();
  m_manager->PostThreadMessage(msg::CONNECT, 0);
  ASSERT_TRUE(WaitForConnected());
  EXPECT_TRUE(m_page.AllInputs(false));
  EXPECT_EQ(m_page.Button(), QStringLiteral("接続を切る"));
  EXPECT_EQ(ProfileStore::GetProfileInt(settings::SECTION, settings::SERVICE_CHOICE, -1), 2);
  // Status busy, then connected, the clock started, then the public address as the check saw it.
  const std::vector<Received> all = m_main.All();
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all.front().text, status::Connecting());
  EXPECT_EQ(all.front().lParam, connstate::BUSY);
  const auto connected = std::find_if(all.begin(), all.end(), [](const Received& r) {
    return r.number == msg::STATUS && r.lParam == connstate::CONNECTED;
  });
  ASSERT_LE(std::distance(connected, all.end()), 3);
  ASSERT_EQ(std::distance(connected, all.end()), 3);
  EXPECT_EQ(connected[1].number, msg::CLOCK);
  EXPECT_EQ(connected[1].wParam, msg::CLOCK_START);
  EXPECT_EQ(connected[2].number, msg::ADDRESS);
  EXPECT_EQ(connected[2].text, QStringLiteral("127.0.0.1"));
  EXPECT_TRUE(m_boxes->Texts().empty());
  std::printf("timeline: connect requested at 0 ms, 接続中 at %lld ms (poll %lld ms)\n",
              static_cast<long long>(connected->at), static_cast<long long>(kPollPeriod.count()));

  // The page's disconnect.
  bool ended = false;
  const auto event = m_manager->m_hConnEvent.Get();
  ASSERT_TRUE(event);
  event->WhenSignalled(&m_main, [&] { ended = true; });
  m_main.Clear();
  m_manager->PostThreadMessage(msg::DISCONNECT, 0);
  ASSERT_TRUE(WaitFor([&] { return ended; }, kEndLimit));
  EXPECT_FALSE(m_manager->m_hConnEvent);
  EXPECT_TRUE(m_service->LivePids().empty());
  EXPECT_EQ(m_service->QueryState(), platform::ServiceState::Stopped);
  EXPECT_TRUE(m_page.AllInputs(true));
  EXPECT_EQ(m_page.Button(), QStringLiteral("接続する"));
  const std::vector<Received> end = m_main.All();
  ASSERT_EQ(end.size(), 3u);
  EXPECT_EQ(end[0].number, msg::CLOCK);
  EXPECT_EQ(end[0].wParam, msg::CLOCK_STOP);
  EXPECT_EQ(end[1].text, status::NotConnected());
  EXPECT_EQ(end[1].lParam, connstate::IDLE);
  EXPECT_EQ(end[2].number, msg::ADDRESS);
  EXPECT_EQ(end[2].text, QString());
  // The next tick finds the connection closed and stops the poll without a word.
  std::this_thread::sleep_for(kPollPeriod * 2);
  WaitFor([] { return false; }, 200ms);
  EXPECT_EQ(m_main.All().size(), 3u);
  EXPECT_EQ(m_manager->m_nPollTimer, 0u);
}

TEST_F(OVPNConnMgrLab, AWrongPasswordIsReportedOnceAndNeverRetried) {
  ProfileStore::WriteProfileInt(settings::SECTION, settings::DISCONNECT_AUTO_CONNECT, 1);
  StartManager();
  m_manager->m_strPassword = QStringLiteral("wrong");
  const qint64 start = m_main.Now();
  m_manager->PostThreadMessage(msg::CONNECT, 0);
  ASSERT_TRUE(WaitFor([&] { return m_main.SawStatus(status::NotConnected(), connstate::IDLE) &&
                                   m_page.AllInputs(true); },
                      kConnectLimit));
  const qint64 unlocked = m_main.Now();
  ASSERT_EQ(m_boxes->Texts().size(), 1u);
  EXPECT_EQ(m_boxes->Texts()[0], QStringLiteral("OpenVPN認証に失敗しました。"));
  EXPECT_EQ(m_boxes->Owners()[0], &m_main);
  EXPECT_TRUE(m_main.SawStatus(status::Connecting(), connstate::IDLE));
  EXPECT_FALSE(m_main.SawStatus(status::ConnectError(), connstate::IDLE));
  EXPECT_TRUE(m_page.AllInputs(true));
  std::printf("timeline: wrong password, page unlocked %lld ms after the request\n",
              static_cast<long long>(unlocked - start));
  // No automatic attempt follows, although the setting asks for one after a drop.
  WaitFor([] { return false; }, kReconnectDelay * 2);
  EXPECT_EQ(m_main.CountStatus(status::Connecting(), connstate::BUSY), 1);
  EXPECT_EQ(m_boxes->Texts().size(), 1u);
  EXPECT_EQ(m_manager->m_nReconnectTimer, 0u);
}

TEST_F(OVPNConnMgrLab, ADropIsFollowedByAnAutomaticReconnection) {
  ProfileStore::WriteProfileInt(settings::SECTION, settings::DISCONNECT_AUTO_CONNECT, 1);
  StartManager();
  m_manager->PostThreadMessage(msg::CONNECT, 0);
  ASSERT_TRUE(WaitForConnected());
  m_main.Clear();

  ASSERT_TRUE(m_lab.KillServer());
  ASSERT_TRUE(WaitFor([&] { return m_main.SawStatus(status::NotConnected(), connstate::IDLE); },
                      kEndLimit));
  const qint64 dropped = m_main.Now();
  // A drop is never shown in a message box: the attempt was connected once.
  EXPECT_TRUE(m_boxes->Texts().empty());
  EXPECT_TRUE(m_page.AllInputs(true));
  // The reconnection is scheduled right after the session's end has been reported.
  EXPECT_TRUE(WaitFor([&] { return m_manager->m_nReconnectTimer != 0; }, 2s));

  ASSERT_TRUE(m_lab.RestartServer());
  ASSERT_TRUE(WaitForConnected(kConnectLimit + kReconnectDelay));
  // The new attempt started no earlier than the reconnection delay after the drop.
  const std::vector<Received> after = m_main.Statuses();
  const auto busy = std::find_if(after.begin(), after.end(), [&](const Received& r) {
    return r.at >= dropped && r.text == status::Connecting() && r.lParam == connstate::BUSY;
  });
  ASSERT_NE(busy, after.end());
  EXPECT_GE(busy->at - dropped, kReconnectDelay.count() * 1000 - 200);
  EXPECT_TRUE(m_boxes->Texts().empty());
  EXPECT_TRUE(m_page.AllInputs(false));
}

// A profile that would make the root-run OpenVPN run a program is refused by the service: the
// attempt fails to start the service, the log says why, and the program never ran.
TEST_F(OVPNConnMgrLab, AHostileProfileIsRefused) {
  const QString marker = m_folders.path() + QStringLiteral("/ran");
  QByteArray profile = ReadFile(m_lab.ClientProfile());
  profile.replace("verb 3\n", "verb 3\nscript-security 2\nup \"/bin/touch " + marker.toUtf8() + "\"\n");
  PlaceServerProfile(profile);
  StartManager();
  const qint64 start = m_main.Now();
  m_manager->PostThreadMessage(msg::CONNECT, 0);
  ASSERT_TRUE(WaitFor([&] { return m_main.SawStatus(status::NotConnected(), connstate::IDLE); },
                      kConnectLimit));
  std::printf("timeline: refused profile, page unlocked %lld ms after the request\n",
              static_cast<long long>(m_main.Now() - start));
  ASSERT_EQ(m_boxes->Texts().size(), 1u);
  EXPECT_EQ(m_boxes->Texts()[0], QStringLiteral("OpenVPNサービスを開始できませんでした。"));
  EXPECT_TRUE(m_service->LivePids().empty());
  EXPECT_FALSE(QFile::exists(marker));
  QString logFolder;
  GetLogFolder(logFolder);
  const QByteArray log =
      ReadFile(logFolder + QLatin1Char('/') + ovpnservice::ProfileFileName(m_lab.ServerAddress()).chopped(5) +
               QStringLiteral(".log"));
  EXPECT_TRUE(log.contains("'script-security'")) << log.constData();
  EXPECT_TRUE(m_page.AllInputs(true));
}

}  // namespace
