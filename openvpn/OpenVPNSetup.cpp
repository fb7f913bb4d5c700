/*
 * Decides whether this account can use the OpenVPN service and, when it cannot, runs this program
 * again elevated in set-up mode. ExpectedSettings builds the three values from a local data
 * folder. IsOpenVPNConfigured compares the service's stored settings with them. CheckOpenVPNReady
 * combines that with the installation and the control right to decide when to call its set-up
 * action. WriteOpenVPNKeyValues is the elevated side, writing the same values for the folder it is
 * given.
 */
#include "openvpn/OpenVPNSetup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>

#include "common/DataFolders.h"
#include "common/InstallSettings.h"
#include "openvpn/OpenVpnLog.h"
#include "platform/PlatformFactory.h"

namespace ovpnsetup {

platform::OpenVpnServiceSettings ExpectedSettings(const QString& localAppData) {
  // Set-up mode passes the requesting user's folder explicitly, so the values are not taken from
  // the elevated process's own folder.
  const QString base = localAppData.isEmpty() ? GetLocalAppDataFolder() : localAppData;
  return {base + QStringLiteral("/ZorvalentVPN/config"), QStringLiteral("ovpn"),
          base + QStringLiteral("/ZorvalentVPN/log")};
}

bool MatchOpenVPNKey(const std::optional<platform::OpenVpnServiceSettings>& key) {
  return key.has_value() && *key == ExpectedSettings();
}

bool IsOpenVPNConfigured(const platform::IOpenVpnService& service) {
  if (!service.SettingsExist()) return true;
  return MatchOpenVPNKey(service.ReadSettings());
}

bool RunElevatedSetup() {
  const QString program = QCoreApplication::applicationFilePath();
  const QStringList setupArguments = {QStringLiteral("-a"), GetLocalAppDataFolder()};
  QProcess process;
  // As root no password prompt is needed; otherwise pkexec asks for the password before running
  // the same program with the same arguments.
  if (::geteuid() == 0) {
    process.start(program, setupArguments);
  } else {
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
      qCInfo(lcOpenVpn) << "pkexec is not installed; the OpenVPN set-up cannot run";
      return false;
    }
    process.start(pkexec, QStringList{program} + setupArguments);
  }
  if (!process.waitForStarted()) return false;
  // The 5-minute limit becomes 300000 ms here; on timeout the child is killed and then reaped.
  if (!process.waitForFinished(static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(kElevatedSetupLimit).count()))) {
    process.kill();
    process.waitForFinished(1000);  // reaping a killed child: 1 s
    return false;
  }
  // A crash, or any exit code other than 1, counts as a failed set-up.
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 1;
}

bool CheckOpenVPNReady(QWidget* owner, platform::IOpenVpnService& service,
                       const ReadyCheckActions& actions) {
  // The set-up runs first so that the install and control checks below read the service after any
  // change it made.
  if (!IsOpenVPNConfigured(service)) actions.runElevatedSetup();
  if (!service.IsInstalled()) {
    if (actions.warn)
      actions.warn(owner, QString::fromUtf16(kNotInstalledCaption),
                   QString::fromUtf16(kNotInstalledText));
    return false;
  }
  // A set-up that cannot give the right (the process backend for an ordinary user) would only
  // ask for a password in vain at every connect.
  if (!service.MayControl() && service.CanGrantControl()) actions.runElevatedSetup();
  return true;
}

bool CheckOpenVPNReady(QWidget* owner) {
  const auto service = platform::CreateOpenVpnService(InstallSettings::Load().openVpnExecutable);
  ReadyCheckActions actions;
  actions.warn = [](QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox::warning(parent, caption, text, QMessageBox::Ok);
  };
  return CheckOpenVPNReady(owner, *service, actions);
}

bool WriteOpenVPNKeyValues(const QString& localAppData, platform::IOpenVpnService& service) {
  if (!service.SettingsExist()) return false;
  return service.WriteSettings(ExpectedSettings(localAppData));
}

}  // namespace ovpnsetup
