// The program of the systemd unit "zorvalent-openvpn.service" (openvpn/service/):
//
//   zorvalent-openvpn-service check                    the profile would be started (exit 0) or
//                                                      is refused (exit 1, reason on stderr)
//   zorvalent-openvpn-service run [--openvpn PATH]     starts openvpn on the checked copy and
//                                                      stays until it ends; SIGTERM ends it
//   zorvalent-openvpn-service polkit-rule              prints the rule the installer puts in place
//
// The unit runs "check" before "run", so that a refused profile fails the unit while it is
// still activating and the program never sees it active. "run" is the process backend made the
// unit's main process: the same check, the same private copy in the unit's runtime folder
// ($RUNTIME_DIRECTORY), the same log in the user's log folder.

#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "platform/linux/OpenVpnProfileCheck.h"
#include "platform/linux/OpenVpnSettingsFile.h"
#include "platform/linux/ProcessOpenVpnService.h"
#include "platform/linux/SystemdOpenVpnService.h"

namespace {

void Say(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

QString RunFolder() {
  const QString fromSystemd = qEnvironmentVariable("RUNTIME_DIRECTORY");
  return fromSystemd.isEmpty() ? QStringLiteral("/run/zorvalent-openvpn") : fromSystemd;
}

int Check() {
  const auto settings = platform::settingsfile::Read(
      platform::settingsfile::PathIn(platform::settingsfile::Folder()));
  if (!settings || settings->configDir.isEmpty() || settings->configExt.isEmpty()) {
    Say(QStringLiteral("the service's settings are missing"));
    return 1;
  }
  const QStringList profiles = QDir(settings->configDir)
                                   .entryList({QStringLiteral("*.") + settings->configExt},
                                              QDir::Files | QDir::Hidden | QDir::System);
  if (profiles.size() != 1) {
    Say(QStringLiteral("the config folder holds %1 profiles; the service runs one").arg(profiles.size()));
    return 1;
  }
  QFile file(settings->configDir + QLatin1Char('/') + profiles.first());
  if (!file.open(QIODevice::ReadOnly) || file.size() > platform::kProfileSizeLimit) {
    Say(QStringLiteral("cannot read %1").arg(file.fileName()));
    return 1;
  }
  const platform::ProfileCheckResult checked =
      platform::CheckClientProfile(file.read(platform::kProfileSizeLimit), settings->configDir,
                                   RunFolder() + QStringLiteral("/check.pw"));
  if (!checked.accepted) {
    Say(QStringLiteral("%1 line %2: %3").arg(profiles.first()).arg(checked.refusedLine).arg(checked.reason));
    return 1;
  }
  return 0;
}

int Run(const QString& openVpn) {
  // The stop request arrives as SIGTERM; it is taken here, in order, instead of killing us
  // before openvpn has been asked to end.
  sigset_t wanted;
  sigemptyset(&wanted);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&wanted, s);
  sigprocmask(SIG_BLOCK, &wanted, nullptr);

  platform::ProcessOpenVpnService service(openVpn, platform::settingsfile::Folder(), RunFolder());
  const platform::ServiceRequestResult started = service.RequestStart();
  if (started.kind == platform::ServiceRequestResult::Refused) {
    Say(QStringLiteral("not started: ") + started.reason);
    return 1;
  }
  bool stopping = false;
  const timespec poll{1, 0};  // a look at the child even without a signal: 1 s
  while (!service.LivePids().empty()) {
    const int s = sigtimedwait(&wanted, nullptr, &poll);
    if ((s == SIGTERM || s == SIGINT || s == SIGHUP) && !stopping) {
      stopping = true;
      service.RequestStop();
    }
  }
  service.QueryState();  // drops the record of the ended process
  return stopping ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  const QString command = args.value(0);
  if (command == QLatin1String("check")) return Check();
  if (command == QLatin1String("polkit-rule")) {
    const QByteArray rule = platform::SystemdOpenVpnService::PolkitRule();
    std::fwrite(rule.constData(), 1, static_cast<size_t>(rule.size()), stdout);
    return 0;
  }
  if (command == QLatin1String("run")) {
    QString openVpn = QStringLiteral("openvpn");
    if (args.value(1) == QLatin1String("--openvpn") && args.size() > 2) openVpn = args[2];
    return Run(openVpn);
  }
  Say(QStringLiteral("usage: zorvalent-openvpn-service check | run [--openvpn PATH] | polkit-rule"));
  return 2;
}
