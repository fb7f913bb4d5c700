/*
 * Controls the OpenVPN service as a systemd unit through systemctl, and can install a polkit rule
 * that lets local users start and stop it. QueryState, RequestStart and RequestStop each run one
 * systemctl command under a time limit. ListenerBelongsToService checks a port's listeners against
 * the processes in the unit's cgroup. Settings use the same file as the process backend.
 */
#include "platform/linux/SystemdOpenVpnService.h"

#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include "platform/linux/OpenVpnSettingsFile.h"
#include "platform/linux/ProcessInspection.h"
#include "platform/linux/ProcessOpenVpnService.h"

namespace platform {

SystemdOpenVpnService::SystemdOpenVpnService(QString openVpnExecutable, QString settingsFolder,
                                             SystemdPaths paths)
    : m_openVpnExecutable(std::move(openVpnExecutable)),
      m_settingsFolder(std::move(settingsFolder)),
      m_paths(std::move(paths)) {}

bool SystemdOpenVpnService::IsInstalled() const {
  // This ProcessOpenVpnService, built with an empty run folder, serves only to look up the
  // program, so both backends find openvpn the same way.
  const ProcessOpenVpnService finder(m_openVpnExecutable, m_settingsFolder, QString());
  return !finder.ResolvedExecutable().isEmpty() && SettingsExist() &&
         QFileInfo::exists(m_paths.unitFolder + QLatin1Char('/') + QLatin1String(kServiceUnitName));
}

bool SystemdOpenVpnService::SettingsExist() const {
  return QFileInfo::exists(settingsfile::PathIn(m_settingsFolder));
}

std::optional<OpenVpnServiceSettings> SystemdOpenVpnService::ReadSettings() const {
  return settingsfile::Read(settingsfile::PathIn(m_settingsFolder));
}

bool SystemdOpenVpnService::WriteSettings(const OpenVpnServiceSettings& settings) {
  return settingsfile::Write(settingsfile::PathIn(m_settingsFolder), settings);
}

// The rule grants only start and stop, only of this one unit, and only to a subject in a local,
// active session.
QByteArray SystemdOpenVpnService::PolkitRule() {
  return QByteArray(
      "// ZorvalentVPN: local users may start and stop its OpenVPN service, and nothing else.\n"
      "polkit.addRule(function(action, subject) {\n"
      "  if (action.id == \"org.freedesktop.systemd1.manage-units\" &&\n"
      "      action.lookup(\"unit\") == \"") + kServiceUnitName + QByteArray("\" &&\n"
      "      (action.lookup(\"verb\") == \"start\" || action.lookup(\"verb\") == \"stop\") &&\n"
      "      subject.local && subject.active) {\n"
      "    return polkit.Result.YES;\n"
      "  }\n"
      "});\n");
}

QString SystemdOpenVpnService::PolkitRulePath() const {
  return m_paths.polkitRuleFolder + QStringLiteral("/50-zorvalent-openvpn.rules");
}

bool SystemdOpenVpnService::MayControl() const {
  if (::geteuid() == 0) return true;
  QFile rule(PolkitRulePath());
  // For a non-root caller, control counts as granted only when the rule file holds exactly the
  // bytes PolkitRule makes. Any changed text counts as not granted.
  return rule.open(QIODevice::ReadOnly) && rule.read(64 << 10) == PolkitRule();
}

bool SystemdOpenVpnService::GrantControl() {
  // The rule is written whole through QSaveFile. This fails when the rule folder cannot be
  // written.
  QSaveFile rule(PolkitRulePath());
  if (!rule.open(QIODevice::WriteOnly)) return false;
  rule.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  rule.write(PolkitRule());
  return rule.commit();
}

SystemdOpenVpnService::Outcome SystemdOpenVpnService::Systemctl(const QStringList& arguments) const {
  QProcess process;
  process.start(m_paths.systemctl, arguments);
  Outcome outcome;
  // On timeout the child is killed and the outcome is returned without its fields set, so callers
  // see it as not finished.
  if (!process.waitForFinished(static_cast<int>(kSystemctlLimit.count()))) {
    process.kill();
    process.waitForFinished(1000);  // reaping a killed child: 1 s
    return outcome;
  }
  // A crash counts as not finished, even though the exit code is still read.
  outcome.finished = process.exitStatus() == QProcess::NormalExit;
  outcome.exitCode = process.exitCode();
  outcome.output = process.readAllStandardOutput();
  outcome.errors = process.readAllStandardError();
  return outcome;
}

std::optional<ServiceState> SystemdOpenVpnService::QueryState() {
  const Outcome outcome = Systemctl({QStringLiteral("show"), QStringLiteral("-p"),
                                     QStringLiteral("ActiveState"), QStringLiteral("--value"),
                                     QLatin1String(kServiceUnitName)});
  // Nothing is returned when systemctl cannot report the state.
  if (!outcome.finished || outcome.exitCode != 0) return std::nullopt;
  const QByteArray state = outcome.output.trimmed();
  if (state == "active") return ServiceState::Running;
  if (state == "inactive" || state == "failed") return ServiceState::Stopped;
  // Transitional states such as "activating" or "deactivating" map to Pending.
  return ServiceState::Pending;
}

ServiceRequestResult SystemdOpenVpnService::RequestStart() {
  // With --no-block, systemctl returns once the job is queued. Success therefore means accepted,
  // not running, and QueryState shows the progress.
  const Outcome outcome = Systemctl({QStringLiteral("start"), QStringLiteral("--no-block"),
                                     QLatin1String(kServiceUnitName)});
  if (outcome.finished && outcome.exitCode == 0) return {};
  // The reason is systemctl's error output, which is empty after a timeout.
  return {ServiceRequestResult::Refused, QString::fromUtf8(outcome.errors.trimmed())};
}

ServiceRequestResult SystemdOpenVpnService::RequestStop() {
  const Outcome outcome = Systemctl({QStringLiteral("stop"), QStringLiteral("--no-block"),
                                     QLatin1String(kServiceUnitName)});
  if (outcome.finished && outcome.exitCode == 0) return {};
  return {ServiceRequestResult::Refused, QString::fromUtf8(outcome.errors.trimmed())};
}

bool SystemdOpenVpnService::ListenerBelongsToService(std::uint16_t port) const {
  const std::vector<procfs::TcpListener> listeners = procfs::ListenersOnPort(port);
  if (listeners.empty()) return false;
  QList<pid_t> pids;
  QFile procs(m_paths.cgroupFolder + QLatin1Char('/') + QLatin1String(kServiceUnitName) +
              QStringLiteral("/cgroup.procs"));
  // cgroup.procs lists one pid per line. If it cannot be read, pids stays empty.
  if (procs.open(QIODevice::ReadOnly))
    for (const QByteArray& line : procs.read(64 << 10).split('\n'))
      if (const int pid = line.trimmed().toInt(); pid > 0) pids.append(pid);
  for (const procfs::TcpListener& listener : listeners) {
    // The unit runs as root: a listener of any other user is a squatter.
    if (listener.uid != 0) return false;
    // Where the unit's processes can be looked into (the caller is root), the socket must be
    // one of theirs; an ordinary user cannot look, and the owner check above is what it has.
    bool held = false;
    bool unknown = false;
    for (const pid_t pid : pids) {
      const std::optional<bool> holds = procfs::ProcessHoldsSocket(pid, listener.inode);
      if (!holds) unknown = true;
      else if (*holds) held = true;
    }
    // With no pids (an unreadable cgroup file), held and unknown both stay false, so root is
    // refused while a non-root caller passes on the uid check alone. A pid whose files cannot be
    // read sets unknown, which lets the listener pass.
    if (!held && !unknown && ::geteuid() == 0) return false;
  }
  return true;
}

QString SystemdOpenVpnService::TunnelDeviceName() const {
  return QString::fromLatin1(kTunnelDeviceName);
}

}  // namespace platform
