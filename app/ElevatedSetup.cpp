/*
 * Runs the elevated set-up steps against an OpenVPN service built from the installed OpenVPN
 * executable. WriteOpenVPNPaths first checks the data folder with IsAcceptableSetupFolder for the
 * invoking user, then passes it to ovpnsetup::WriteOpenVPNKeyValues. GrantServiceControl only
 * forwards to the service. The overloads without a service build a new service on each call, while
 * the others take the caller's service and user.
 */
#include "app/ElevatedSetup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include "common/InstallSettings.h"
#include "openvpn/OpenVPNSetup.h"
#include "platform/PlatformFactory.h"

namespace {

Q_LOGGING_CATEGORY(lcSetup, "zorvalent.app")

std::unique_ptr<platform::IOpenVpnService> MachineService() {
  return platform::CreateOpenVpnService(InstallSettings::Load().openVpnExecutable);
}

// Looks at the folder itself, never through a link.
bool IsFolderOf(const QString& path, uid_t user) {
  struct stat info {};
  // Any lstat failure, such as a missing path or no permission, counts as not being the user's
  // folder.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == user;
}

bool Exists(const QString& path) {
  struct stat info {};
  // lstat also sees a dangling link, so such a link counts as existing and is then refused by
  // IsFolderOf.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

uid_t InvokingUser() {
  bool ok = false;
  const uint uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
  // An unset or non-numeric PKEXEC_UID falls back to the real uid; for example, PKEXEC_UID="1000"
  // gives 1000.
  return ok ? static_cast<uid_t>(uid) : ::getuid();
}

bool IsAcceptableSetupFolder(const QString& dataFolder, uid_t user) {
  if (dataFolder.isEmpty() || !dataFolder.startsWith(QLatin1Char('/'))) return false;
  for (const QChar c : dataFolder)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
        c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
      return false;
  // No "." or ".." and no doubled separators: the path must say plainly where it points.
  if (QDir::cleanPath(dataFolder) != dataFolder) return false;
  if (!IsFolderOf(dataFolder, user)) return false;
  for (const QString& below : {QStringLiteral("/ZorvalentVPN"), QStringLiteral("/ZorvalentVPN/config"),
                               QStringLiteral("/ZorvalentVPN/log")}) {
    const QString path = dataFolder + below;
    // Only subfolders that already exist are checked, so a fresh folder owned by the user, with no
    // ZorvalentVPN yet, is accepted.
    if (Exists(path) && !IsFolderOf(path, user)) return false;
  }
  return true;
}

bool GrantServiceControl(platform::IOpenVpnService& service) { return service.GrantControl(); }

bool GrantServiceControl() {
  const auto service = MachineService();
  return GrantServiceControl(*service);
}

bool WriteOpenVPNPaths(const QString& dataFolder, platform::IOpenVpnService& service,
                       uid_t invokingUser) {
  if (!IsAcceptableSetupFolder(dataFolder, invokingUser)) {
    qCWarning(lcSetup) << "set-up refused: the folder is not an absolute, plain folder of the user"
                       << invokingUser;
    return false;
  }
  return ovpnsetup::WriteOpenVPNKeyValues(dataFolder, service);
}

bool WriteOpenVPNPaths(const QString& dataFolder) {
  const auto service = MachineService();
  return WriteOpenVPNPaths(dataFolder, *service, InvokingUser());
}
