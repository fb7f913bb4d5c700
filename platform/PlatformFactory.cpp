/*
 * Each factory returns a new Linux implementation that the caller owns. Only the OpenVPN service
 * factory makes a choice, between a systemd and a process backend, guided by environment
 * variables.
 */
#include "platform/PlatformFactory.h"

#include <QFileInfo>

#include "platform/linux/CurlHttpClient.h"
#include "platform/linux/IfaddrsNetworkAdapters.h"
#include "platform/linux/LocalSocketSingleInstance.h"
#include "platform/linux/NmDialUp.h"
#include "platform/linux/OpenVpnSettingsFile.h"
#include "platform/linux/ProcessOpenVpnService.h"
#include "platform/linux/SystemdOpenVpnService.h"
#include "platform/linux/XdgAutostart.h"

namespace platform {

std::unique_ptr<ISingleInstance> CreateSingleInstance(const QString& name) {
  return std::make_unique<LocalSocketSingleInstance>(name);
}

std::unique_ptr<IRunAtLogon> CreateRunAtLogon() {
  return std::make_unique<XdgAutostart>(QStringLiteral("ZorvalentVPN"));
}

std::unique_ptr<IHttpSession> CreateHttpSession(const HttpSessionOptions& options) {
  return std::make_unique<CurlHttpSession>(options);
}

std::unique_ptr<INetworkAdapters> CreateNetworkAdapters() {
  return std::make_unique<IfaddrsNetworkAdapters>();
}

std::unique_ptr<IOpenVpnService> CreateOpenVpnService(const QString& openVpnExecutable) {
  const QString backend = qEnvironmentVariable("ZORVALENT_VPN_SERVICE_BACKEND");
  // An explicit "systemd" wins, and "process" forces the process backend. Any other value, or
  // none, picks systemd only when /run/systemd/system is a directory: unset on a systemd machine
  // gives systemd.
  const bool systemd = backend == QLatin1String("systemd") ||
                       (backend != QLatin1String("process") &&
                        QFileInfo(QStringLiteral("/run/systemd/system")).isDir());
  if (systemd)
    return std::make_unique<SystemdOpenVpnService>(openVpnExecutable, settingsfile::Folder());
  // The run folder is needed by the process backend only; an unset or empty variable falls back to
  // the default.
  QString runFolder = qEnvironmentVariable("ZORVALENT_VPN_RUN_DIR");
  if (runFolder.isEmpty()) runFolder = QStringLiteral("/run/zorvalent-vpn");
  return std::make_unique<ProcessOpenVpnService>(openVpnExecutable, settingsfile::Folder(),
                                                 runFolder);
}

std::unique_ptr<IDialUp> CreateDialUp(const DialUpOptions& options) {
  return std::make_unique<NmDialUp>(options);
}

}  // namespace platform
