/*
 * Prepares the config folder for one connection and drives the service's stop and start.
 * PrepareProfile clears the old profiles and copies the server's downloaded profile under the name
 * ProfileFileName gives. It appends the management lines, then writes a fresh password both to the
 * file those lines name and to the caller's buffer. StopOpenVPNService and StartOpenVPNService
 * each send one request, then poll the state as ServiceWaits says.
 */
#include "openvpn/ServiceControl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include "common/DataFolders.h"
#include "openvpn/OpenVpnLog.h"

namespace ovpnservice {

namespace {

constexpr qint64 kSourceProfileLimit = 1 << 20;  // downloaded profile size limit: 1 MiB
constexpr int kPasswordBytes = 24;               // management password: 24 random bytes

// Wraps the UTF-8 text in double quotes, putting a backslash before each backslash or quote; for
// example the path a\b becomes "a\\b".
QByteArray Quoted(const QString& text) {
  QByteArray out("\"");
  for (const char c : text.toUtf8()) {
    if (c == '\\' || c == '"') out.append('\\');
    out.append(c);
  }
  return out.append('"');
}

// Writes the password file anew, readable and writable by the user alone. The service reads it
// with its own rights; nobody else may.
bool WritePasswordFile(const QString& path, const QByteArray& password) {
  const QByteArray name = QFile::encodeName(path);
  ::unlink(name.constData());
  // The unlink clears any earlier file or link so that O_EXCL can create the file anew. O_EXCL
  // with O_NOFOLLOW makes open fail rather than follow a link that appeared in between.
  const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const QByteArray line = password + '\n';
  const bool ok = ::write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
  ::close(fd);
  return ok;
}

}  // namespace

QString ProfileFileName(const QString& server) {
  QString name = server;
  name.replace(QLatin1Char('.'), QLatin1Char('_'));
  return name + QStringLiteral(".ovpn");
}

bool PrepareProfile(const QString& server, QByteArray& managementPassword) {
  QString configFolder;
  QString serverFolder;
  GetConfigFolder(configFolder);
  GetServerFolder(serverFolder);

  QDir config(configFolder);
  // Old profiles are removed before the address is checked, so every failure below leaves no
  // earlier profile for the service to start.
  for (const QString& old : config.entryList({QStringLiteral("*.ovpn")}, QDir::Files | QDir::Hidden | QDir::System))
    config.remove(old);

  // The address names a file: one that could leave the folder names none.
  if (server.isEmpty() || server.contains(QLatin1Char('/')) || server.contains(QChar(0)) ||
      server.startsWith(QLatin1Char('.'))) {
    qCWarning(lcOpenVpn) << "the server address cannot name a profile";
    return false;
  }
  const QString name = ProfileFileName(server);
  QFile target(config.filePath(name));
  if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    qCWarning(lcOpenVpn) << "cannot write the active profile" << target.fileName();
    return false;
  }
  QFile source(serverFolder + QLatin1Char('/') + name);
  // A profile larger than 1 MiB is refused rather than cut short.
  if (!source.open(QIODevice::ReadOnly) || source.size() > kSourceProfileLimit) {
    qCWarning(lcOpenVpn) << "cannot read the server's profile" << source.fileName();
    return false;
  }
  QByteArray text;
  // Splitting on \n and joining again turns CRLF ends into LF. A file ending in a line end gives a
  // trailing empty piece, so the join ends in two line ends, which the next step trims: "a\r\nb\n"
  // gives a\r, b and an empty piece, then "a\nb\n\n", then "a\nb\n".
  for (QByteArray line : source.read(kSourceProfileLimit).split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    text += line + '\n';
  }
  if (text.endsWith("\n\n")) text.chop(1);  // the split's empty piece after the last line end
  // An empty source gives one empty piece and so a lone line end, which is dropped.
  if (text == "\n") text.clear();

  const QString passwordFile =
      configFolder + QLatin1Char('/') + QLatin1String(platform::kManagementPasswordFileName);
  text += "management 127.0.0.1 " + QByteArray::number(platform::kManagementPort) + ' ' +
          Quoted(passwordFile) + '\n';
  text += "management-hold\n";
  text += "management-query-passwords\n";

  QByteArray random(kPasswordBytes, '\0');
  QRandomGenerator::system()->generate(random.begin(), random.end());
  // 24 random bytes give exactly 32 URL-safe Base64 characters with no padding.
  QByteArray password = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
  random.fill('\0');
  if (!WritePasswordFile(passwordFile, password)) {
    password.fill('\0');
    qCWarning(lcOpenVpn) << "cannot write the management password file";
    return false;
  }
  managementPassword = password;
  password.fill('\0');
  // The password file and the caller's value are already set here, so a failed profile write still
  // leaves them in place.
  return target.write(text) == text.size() && target.flush();
}

bool StopOpenVPNService(platform::IOpenVpnService& service, const ServiceWaits& waits) {
  const auto state = service.QueryState();
  // A state that cannot be read gives false without sending a request.
  if (!state) return false;
  if (*state == platform::ServiceState::Stopped) return true;
  const auto request = service.RequestStop();
  if (request.kind == platform::ServiceRequestResult::Refused) {
    qCWarning(lcOpenVpn).noquote() << "the OpenVPN service refused to stop:" << request.reason;
    return false;
  }
  // With the defaults this polls for about 10 s, and the first check comes right after the
  // request.
  for (int i = 0; i < waits.checks; ++i) {
    if (service.QueryState() == platform::ServiceState::Stopped) return true;
    QThread::msleep(static_cast<unsigned long>(waits.interval.count()));
  }
  return false;
}

bool StartOpenVPNService(platform::IOpenVpnService& service, const ServiceWaits& waits) {
  // Unlike stopping, a service that already runs still gets a start request.
  if (!service.QueryState()) return false;
  const auto request = service.RequestStart();
  if (request.kind == platform::ServiceRequestResult::Refused) {
    qCWarning(lcOpenVpn).noquote() << "the OpenVPN service did not start:" << request.reason;
    return false;
  }
  for (int i = 0; i < waits.checks; ++i) {
    if (service.QueryState() == platform::ServiceState::Running) return true;
    QThread::msleep(static_cast<unsigned long>(waits.interval.count()));
  }
  return false;
}

}  // namespace ovpnservice
