#pragma once
// The OpenVPN service as a systemd system unit, "zorvalent-openvpn.service", whose program is
// the service runner (OpenVpnServiceRunner.cpp): it checks the profile and runs openvpn as the
// process backend does, and ends it when the unit is stopped. Start, stop and state go through
// systemctl, which asks systemd over D-Bus; polkit decides whether the calling user may, and
// the set-up mode installs the rule that lets local users start and stop this one unit.

#include <QString>
#include <QStringList>
#include <chrono>

#include "platform/OpenVpnService.h"

namespace platform {

inline constexpr char kServiceUnitName[] = "zorvalent-openvpn.service";

struct SystemdPaths {
  QString systemctl = QStringLiteral("systemctl");
  QString unitFolder = QStringLiteral("/etc/systemd/system");
  QString polkitRuleFolder = QStringLiteral("/etc/polkit-1/rules.d");
  QString cgroupFolder = QStringLiteral("/sys/fs/cgroup/system.slice");
};

class SystemdOpenVpnService : public IOpenVpnService {
 public:
  SystemdOpenVpnService(QString openVpnExecutable, QString settingsFolder, SystemdPaths paths = {});

  bool IsInstalled() const override;
  bool SettingsExist() const override;
  std::optional<OpenVpnServiceSettings> ReadSettings() const override;
  bool WriteSettings(const OpenVpnServiceSettings& settings) override;

  bool MayControl() const override;
  bool CanGrantControl() const override { return true; }
  bool GrantControl() override;

  std::optional<ServiceState> QueryState() override;
  ServiceRequestResult RequestStart() override;
  ServiceRequestResult RequestStop() override;

  bool ListenerBelongsToService(std::uint16_t port) const override;
  QString TunnelDeviceName() const override;

  // The rule the set-up mode installs, and where.
  static QByteArray PolkitRule();
  QString PolkitRulePath() const;

 private:
  struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
  };
  Outcome Systemctl(const QStringList& arguments) const;

  QString m_openVpnExecutable;
  QString m_settingsFolder;
  SystemdPaths m_paths;
};

// systemctl answers at once with --no-block; a call that takes longer is given up.
inline constexpr std::chrono::milliseconds kSystemctlLimit{10000};  // systemctl call limit: 10 s

}  // namespace platform
