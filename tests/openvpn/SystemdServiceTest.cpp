// The systemd backend against a stand-in systemctl (a script that keeps the unit's state in a
// file and records every call): the calls it makes, how it reads the unit's states, and the
// stop and start waits of a connection attempt on top of it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "openvpn/ServiceControl.h"
#include "platform/linux/OpenVpnSettingsFile.h"
#include "platform/linux/SystemdOpenVpnService.h"

using namespace std::chrono_literals;
using platform::ServiceRequestResult;
using platform::ServiceState;

namespace {

// State file: the unit's ActiveState. "start" and "stop" move it on through "next-start" or
// "next-stop" when those exist (otherwise straight to active or inactive); "fail" makes every
// call exit 1 with a message.
constexpr char kFakeSystemctl[] =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "echo \"$*\" >> \"$dir/calls\"\n"
    "if [ -f \"$dir/fail\" ]; then echo 'Access denied' >&2; exit 1; fi\n"
    "case \"$1\" in\n"
    "  show) cat \"$dir/state\" ;;\n"
    "  start) if [ -f \"$dir/next-start\" ]; then cp \"$dir/next-start\" \"$dir/state\"; else echo active > \"$dir/state\"; fi ;;\n"
    "  stop) if [ -f \"$dir/next-stop\" ]; then cp \"$dir/next-stop\" \"$dir/state\"; else echo inactive > \"$dir/state\"; fi ;;\n"
    "esac\n";

class SystemdServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_root = m_dir.path();
    Put(QStringLiteral("systemctl"), kFakeSystemctl);
    QFile::setPermissions(Path(QStringLiteral("systemctl")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Put(QStringLiteral("state"), "inactive\n");
    platform::SystemdPaths paths;
    paths.systemctl = Path(QStringLiteral("systemctl"));
    paths.unitFolder = m_root;
    paths.polkitRuleFolder = m_root;
    paths.cgroupFolder = m_root;
    m_service = std::make_unique<platform::SystemdOpenVpnService>(
        QStringLiteral("/bin/sh"), m_root, paths);  // any executable stands for openvpn
  }
  QString Path(const QString& name) const { return m_root + QLatin1Char('/') + name; }
  void Put(const QString& name, const QByteArray& content) {
    QFile file(Path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  QStringList Calls() {
    QFile file(Path(QStringLiteral("calls")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  QTemporaryDir m_dir;
  QString m_root;
  std::unique_ptr<platform::SystemdOpenVpnService> m_service;
};

TEST_F(SystemdServiceTest, ReadsTheUnitsStates) {
  const std::pair<QByteArray, std::optional<ServiceState>> cases[] = {
      {"active\n", ServiceState::Running},     {"inactive\n", ServiceState::Stopped},
      {"failed\n", ServiceState::Stopped},     {"activating\n", ServiceState::Pending},
      {"deactivating\n", ServiceState::Pending}, {"reloading\n", ServiceState::Pending},
  };
  for (const auto& [state, expected] : cases) {
    Put(QStringLiteral("state"), state);
    EXPECT_EQ(m_service->QueryState(), expected) << state.constData();
  }
  EXPECT_EQ(Calls().value(0), QStringLiteral("show -p ActiveState --value zorvalent-openvpn.service"));
  Put(QStringLiteral("fail"), "");
  EXPECT_EQ(m_service->QueryState(), std::nullopt);
}

TEST_F(SystemdServiceTest, StartAndStopAskSystemdWithoutWaitingAndPassOnARefusal) {
  EXPECT_EQ(m_service->RequestStart().kind, ServiceRequestResult::Accepted);
  EXPECT_EQ(m_service->RequestStop().kind, ServiceRequestResult::Accepted);
  EXPECT_EQ(Calls(), (QStringList{QStringLiteral("start --no-block zorvalent-openvpn.service"),
                                  QStringLiteral("stop --no-block zorvalent-openvpn.service")}));
  Put(QStringLiteral("fail"), "");
  const ServiceRequestResult refused = m_service->RequestStart();
  EXPECT_EQ(refused.kind, ServiceRequestResult::Refused);
  EXPECT_EQ(refused.reason, QStringLiteral("Access denied"));
}

TEST_F(SystemdServiceTest, AConnectionAttemptsStopAndStartWaitForTheUnit) {
  const ovpnservice::ServiceWaits quick{20, 10ms};
  // Already stopped: no stop request at all.
  EXPECT_TRUE(ovpnservice::StopOpenVPNService(*m_service, quick));
  EXPECT_FALSE(Calls().join(QLatin1Char('\n')).contains(QLatin1String("stop")));
  // A start that passes through "activating".
  Put(QStringLiteral("next-start"), "activating\n");
  EXPECT_FALSE(ovpnservice::StartOpenVPNService(*m_service, quick));  // never becomes active
  Put(QStringLiteral("next-start"), "active\n");
  EXPECT_TRUE(ovpnservice::StartOpenVPNService(*m_service, quick));
  // A unit that fails while activating (its profile check refused the profile) never counts
  // as started.
  Put(QStringLiteral("state"), "inactive\n");
  Put(QStringLiteral("next-start"), "failed\n");
  EXPECT_FALSE(ovpnservice::StartOpenVPNService(*m_service, quick));
  // A stop that hangs in "deactivating" gives up after the last check.
  Put(QStringLiteral("state"), "active\n");
  Put(QStringLiteral("next-stop"), "deactivating\n");
  EXPECT_FALSE(ovpnservice::StopOpenVPNService(*m_service, quick));
}

TEST_F(SystemdServiceTest, InstalledWithTheUnitAndTheSettingsAndTheRuleGivesTheRight) {
  EXPECT_FALSE(m_service->IsInstalled());
  Put(QStringLiteral("openvpn-service.conf"), "config_dir=\nconfig_ext=ovpn\nlog_dir=\n");
  EXPECT_FALSE(m_service->IsInstalled());  // no unit yet
  Put(QStringLiteral("zorvalent-openvpn.service"), "[Service]\n");
  EXPECT_TRUE(m_service->IsInstalled());

  ASSERT_TRUE(m_service->GrantControl());
  QFile rule(m_service->PolkitRulePath());
  ASSERT_TRUE(rule.open(QIODevice::ReadOnly));
  const QByteArray text = rule.readAll();
  EXPECT_EQ(text, platform::SystemdOpenVpnService::PolkitRule());
  // The rule names this one unit and only its start and stop.
  EXPECT_TRUE(text.contains("\"zorvalent-openvpn.service\""));
  EXPECT_TRUE(text.contains("== \"start\"") && text.contains("== \"stop\""));
  EXPECT_TRUE(text.contains("subject.local && subject.active"));
}

}  // namespace
