#include "common/DataFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <vector>

namespace {

constexpr char kDataFolder[] = "ZorvalentVPN";

// The home folder: $HOME, else the password database's entry for this user.
QString HomeFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty()) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
      result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] != '\0')
    return QFile::decodeName(result->pw_dir);
  return {};
}

QString WithoutFinalSeparators(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

QString Below(const QString& name) {
  return GetLocalAppDataFolder() + QLatin1Char('/') + QLatin1String(kDataFolder) +
         QLatin1Char('/') + name;
}

}  // namespace

QString GetLocalAppDataFolder() {
  // A folder given with a final separator must not put "//" into the paths built on it.
  const QString local = WithoutFinalSeparators(qEnvironmentVariable("LOCALAPPDATA"));
  if (!local.isEmpty()) return local;
  const QString xdg = WithoutFinalSeparators(qEnvironmentVariable("XDG_DATA_HOME"));
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
  const QString home = HomeFolder();
  return home.isEmpty() ? QString() : home + QStringLiteral("/.local/share");
}

QString GetBaseFolder() {
  return GetLocalAppDataFolder() + QLatin1Char('/') + QLatin1String(kDataFolder);
}

void GetConfigFolder(QString& path) { path = Below(QStringLiteral("config")); }
void GetServerFolder(QString& path) { path = Below(QStringLiteral("server")); }
void GetLogFolder(QString& path) { path = Below(QStringLiteral("log")); }

void CreateDataFolders() {
  // The XDG data home is the session's own folder and may not exist yet on a fresh account;
  // a folder named by $LOCALAPPDATA is taken as it is.
  if (qEnvironmentVariableIsEmpty("LOCALAPPDATA")) {
    const QString parent = GetLocalAppDataFolder();
    if (!parent.isEmpty()) QDir().mkpath(parent);
  }
  QString config, log, server;
  GetConfigFolder(config);
  GetLogFolder(log);
  GetServerFolder(server);
  for (const QString& folder : {GetBaseFolder(), config, log, server}) QDir().mkdir(folder);
}
