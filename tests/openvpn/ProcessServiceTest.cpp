// The process backend of the OpenVPN service against a stand-in openvpn (a shell script that
// logs its arguments and waits for SIGTERM): what it starts, what it refuses before starting
// anything, and that it only ever stops the processes it started.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>

#include "platform/linux/ProcessOpenVpnService.h"
#include "tests/common/TestWaits.h"

using namespace std::chrono_literals;
using platform::ServiceRequestResult;
using platform::ServiceState;

namespace {

// Limit for each wait below on the script starting, logging or ending; the waits are asserted
// true, so passing the limit fails the test.
constexpr auto kStateLimit = 10s;  // the stand-in starts or ends: 10 s

// Script given to the service as its openvpn program. It prints its arguments, which end up in the
// service's log, then loops until SIGTERM, when it prints "stopped" and exits 0.
constexpr char kFakeOpenVpn[] =
    "#!/bin/sh\n"
    "echo \"fake openvpn $*\"\n"
    "trap 'echo stopped; exit 0' TERM\n"
    "while :; do sleep 0.05; done\n";

class ProcessServiceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary root with etc, config and log folders. The service's run
  // folder, root/run, is not made here, so the 0700 mode checked below is the service's own.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_root = m_dir.path();
    for (const char* folder : {"etc", "config", "log"}) QDir(m_root).mkpath(QLatin1String(folder));
    m_openvpn = m_root + QStringLiteral("/openvpn");
    Put(m_openvpn, kFakeOpenVpn);
    // Owner-only read, write and execute; without the execute bit the service could not start the
    // script.
    QFile::setPermissions(m_openvpn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_service = std::make_unique<platform::ProcessOpenVpnService>(
        m_openvpn, m_root + QStringLiteral("/etc"), m_root + QStringLiteral("/run"));
    // Settings name the config folder, the profile extension and the log folder; IsInstalled below
    // also depends on the settings file this writes.
    ASSERT_TRUE(m_service->WriteSettings({Config(), QStringLiteral("ovpn"), Log()}));
  }
  // Stops whatever a test left running and waits for it, so no script outlives the temporary
  // folder; skipped when SetUp failed before the service existed.
  void TearDown() override {
    if (!m_service) return;
    m_service->RequestStop();
    testwaits::ProcessEventsUntil([&] { return m_service->QueryState() == ServiceState::Stopped; }, kStateLimit);
  }

  QString Config() const { return m_root + QStringLiteral("/config"); }
  QString Log() const { return m_root + QStringLiteral("/log"); }
  static void Put(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  static QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  void PutProfile(const QByteArray& extra = {}) {
    Put(Config() + QStringLiteral("/host.ovpn"),
        "client\ndev tun\nremote 203.0.113.1 1194\n" + extra + "management 127.0.0.1 19750 \"" +
            Config().toUtf8() + "/management.pw\"\nmanagement-hold\n");
    Put(Config() + QStringLiteral("/management.pw"), "secret-pw\n");
  }

  QTemporaryDir m_dir;
  QString m_root;
  QString m_openvpn;
  std::unique_ptr<platform::ProcessOpenVpnService> m_service;
};

TEST_F(ProcessServiceTest, StartsOneOpenVpnOnItsCheckedCopyAndStopsIt) {
  PutProfile();
  ASSERT_EQ(m_service->QueryState(), ServiceState::Stopped);
  const ServiceRequestResult started = m_service->RequestStart();
  ASSERT_EQ(started.kind, ServiceRequestResult::Accepted) << started.reason.toStdString();
  EXPECT_EQ(m_service->QueryState(), ServiceState::Running);
  // Exactly one process is running after the accepted start.
  ASSERT_EQ(m_service->LivePids().size(), 1u);

  // The program runs on the service's copy, with the device name and script level forced.
  const QString copy = m_root + QStringLiteral("/run/host.conf");
  // The log file takes the profile's base name, host.ovpn giving host.log.
  ASSERT_TRUE(testwaits::ProcessEventsUntil([&] { return Read(Log() + QStringLiteral("/host.log")).contains("fake openvpn"); },
                      kStateLimit));
  const QByteArray log = Read(Log() + QStringLiteral("/host.log"));
  // Arguments show that openvpn runs on the service's copy in run/host.conf, not on the user's
  // profile.
  EXPECT_TRUE(log.contains("--config " + copy.toUtf8())) << log.constData();
  EXPECT_TRUE(log.contains("--dev zvpn0")) << log.constData();
  EXPECT_TRUE(log.contains("--script-security 1")) << log.constData();
  const QString privatePassword = m_root + QStringLiteral("/run/host.pw");
  // The copy's management line names the service's private password file, which holds the user's
  // password unchanged.
  EXPECT_TRUE(Read(copy).contains("management 127.0.0.1 19750 \"" + privatePassword.toUtf8() + '"'));
  EXPECT_EQ(Read(privatePassword), "secret-pw\n");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(m_root + QStringLiteral("/run")).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // A second start while it runs starts nothing more.
  EXPECT_EQ(m_service->RequestStart().kind, ServiceRequestResult::Accepted);
  EXPECT_EQ(m_service->LivePids().size(), 1u);

  EXPECT_EQ(m_service->RequestStop().kind, ServiceRequestResult::Accepted);
  ASSERT_TRUE(testwaits::ProcessEventsUntil([&] { return m_service->QueryState() == ServiceState::Stopped; }, kStateLimit));
  EXPECT_TRUE(testwaits::ProcessEventsUntil([&] { return Read(Log() + QStringLiteral("/host.log")).contains("stopped"); },
                      kStateLimit));
  // Stopping removes the pid record.
  EXPECT_FALSE(QFile::exists(m_root + QStringLiteral("/run/host.pid")));
}

TEST_F(ProcessServiceTest, RefusesBeforeStartingAnything) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* reason;
  };
  const Case cases[] = {
      {"a hostile profile", [&] { PutProfile("up /bin/sh\n"); }, "line 4"},
      {"two profiles",
       [&] {
         PutProfile();
         Put(Config() + QStringLiteral("/other.ovpn"), "client\ndev tun\n");
       },
       "2 profiles"},
      {"no profile", [] {}, "no profile"},
      {"a profile that is a link",
       [&] {
         Put(m_root + QStringLiteral("/elsewhere.conf"), "client\ndev tun\n");
         QFile::link(m_root + QStringLiteral("/elsewhere.conf"), Config() + QStringLiteral("/host.ovpn"));
       },
       "cannot open host.ovpn"},
      {"a management password file that is a link",
       [&] {
         PutProfile();
         QFile::remove(Config() + QStringLiteral("/management.pw"));
         QFile::link(QStringLiteral("/etc/hostname"), Config() + QStringLiteral("/management.pw"));
       },
       "management.pw"},
      {"settings without a log folder",
       [&] {
         PutProfile();
         m_service->WriteSettings({Config(), QStringLiteral("ovpn"), QString()});
       },
       "settings are missing"},
  };
  for (const Case& c : cases) {
    // QDir::System also lists entries that are not plain files, so anything a case left behind is
    // cleared before the next one.
    for (const QString& name : QDir(Config()).entryList(QDir::Files | QDir::System))
      QFile::remove(Config() + QLatin1Char('/') + name);
    // Full settings are rewritten each round, since the last case writes settings without a log
    // folder.
    ASSERT_TRUE(m_service->WriteSettings({Config(), QStringLiteral("ovpn"), Log()}));
    c.arrange();
    const ServiceRequestResult result = m_service->RequestStart();
    // Every refusal must come before any process starts: no live pid and state Stopped.
    EXPECT_EQ(result.kind, ServiceRequestResult::Refused) << c.what;
    EXPECT_TRUE(result.reason.contains(QLatin1String(c.reason))) << c.what << ": " << result.reason.toStdString();
    EXPECT_TRUE(m_service->LivePids().empty()) << c.what;
    EXPECT_EQ(m_service->QueryState(), ServiceState::Stopped) << c.what;
  }
  // The user finds the refusal of a profile in the log the service would have written.
  PutProfile("plugin /tmp/evil.so\n");
  // Even when refused, the service writes the reason into log/host.log, named after the profile
  // though openvpn never ran.
  m_service->RequestStart();
  EXPECT_TRUE(Read(Log() + QStringLiteral("/host.log")).contains("not started: host.ovpn line 4"));
}

TEST_F(ProcessServiceTest, ARecordThatNamesAnotherProcessIsNeitherCountedNorSignalled) {
  // A pid file left by an earlier run whose process id now belongs to someone else (here: this
  // test itself, which would die of the SIGTERM).
  QDir().mkpath(m_root + QStringLiteral("/run"));
  // The record holds this test's own pid; a SIGTERM sent to it would end the test process, so
  // merely surviving proves no signal was sent.
  Put(m_root + QStringLiteral("/run/host.pid"), QByteArray::number(::getpid()) + '\n');
  EXPECT_EQ(m_service->QueryState(), ServiceState::Stopped);
  EXPECT_TRUE(m_service->LivePids().empty());
  // Stop is Accepted though it has nothing of its own to stop.
  EXPECT_EQ(m_service->RequestStop().kind, ServiceRequestResult::Accepted);
  // Still here; and the record of a live stranger is kept, a dead one's is dropped.
  EXPECT_TRUE(QFile::exists(m_root + QStringLiteral("/run/host.pid")));
  // A pid no process holds: reading the state drops such a record, unlike the live stranger's
  // above.
  Put(m_root + QStringLiteral("/run/host.pid"), "999999999\n");
  EXPECT_EQ(m_service->QueryState(), ServiceState::Stopped);
  EXPECT_FALSE(QFile::exists(m_root + QStringLiteral("/run/host.pid")));
}

TEST_F(ProcessServiceTest, IsInstalledWithTheProgramAndTheSettingsFile) {
  // IsInstalled needs both the program and etc/openvpn-service.conf, which WriteSettings wrote in
  // SetUp. Removing that file makes it false, and so does a program path that does not exist.
  EXPECT_TRUE(m_service->IsInstalled());
  QFile::remove(m_root + QStringLiteral("/etc/openvpn-service.conf"));
  EXPECT_FALSE(m_service->IsInstalled());
  const platform::ProcessOpenVpnService missing(m_root + QStringLiteral("/no-openvpn"),
                                                m_root + QStringLiteral("/etc"), m_root);
  EXPECT_FALSE(missing.IsInstalled());
}

}  // namespace
