#include "platform/linux/LocalSocketSingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShowAnswer[] = "ok\n";
// How long one connection attempt may take before the next try.
constexpr int kConnectStepMs = 200;
// Pause between tries while the running copy has the lock but is not listening yet.
constexpr unsigned long kRetryPauseMs = 50;

// A folder is private when it is a real folder (not a link), ours, and closed to others.
bool IsPrivateFolder(const QByteArray& path) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

LocalSocketSingleInstance::LocalSocketSingleInstance(QString name, QString runtimeDir)
    : m_name(std::move(name)), m_runtimeDir(std::move(runtimeDir)) {}

LocalSocketSingleInstance::~LocalSocketSingleInstance() {
  if (m_server) {
    m_server->close();
    m_server.reset();
  }
  if (m_lockFd >= 0) ::close(m_lockFd);
}

QString LocalSocketSingleInstance::PrivateFolder() const {
  if (!m_runtimeDir.isEmpty()) return m_runtimeDir;
  const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && IsPrivateFolder(QFile::encodeName(xdg)))
    return xdg;
  return QDir::tempPath() + QLatin1Char('/') + m_name + QLatin1Char('-') +
         QString::number(::getuid());
}

QString LocalSocketSingleInstance::SocketPath() const {
  return PrivateFolder() + QLatin1Char('/') + m_name + QStringLiteral(".sock");
}

QString LocalSocketSingleInstance::LockPath() const {
  return PrivateFolder() + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

ISingleInstance::Claim LocalSocketSingleInstance::TryClaim(std::function<void()> onShowRequest) {
  const QByteArray folder = QFile::encodeName(PrivateFolder());
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return Claim::Unavailable;
  // Someone else's folder, or one opened to others, could let them answer in our place.
  if (!IsPrivateFolder(folder)) return Claim::Unavailable;

  const QByteArray lockPath = QFile::encodeName(LockPath());
  const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Claim::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Claim::AlreadyHeld : Claim::Unavailable;
  }
  m_lockFd = fd;
  m_onShowRequest = std::move(onShowRequest);

  // Holding the lock makes any socket file left behind a dead copy's: replace it.
  const QString socketPath = SocketPath();
  QLocalServer::removeServer(socketPath);
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this] {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        // A request is one short line; anything else is dropped with the connection.
        if (peer->bytesAvailable() > 64) {
          peer->abort();
          return;
        }
        if (!peer->canReadLine()) return;
        if (peer->readLine() == kShowRequest) {
          if (m_onShowRequest) m_onShowRequest();
          peer->write(kShowAnswer);
          peer->flush();
        }
        peer->disconnectFromServer();
      });
    }
  });
  // Without a listener the claim still stands; later copies simply cannot reach us.
  m_server->listen(socketPath);
  return Claim::First;
}

bool LocalSocketSingleInstance::AskRunningCopyToShow(std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  const QString socketPath = SocketPath();
  while (true) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    const int step = static_cast<int>(std::min<qint64>(kConnectStepMs, deadline.remainingTime()));
    if (socket.waitForConnected(step)) {
      socket.write(kShowRequest);
      if (socket.waitForBytesWritten(step) &&
          socket.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))) &&
          socket.readLine() == kShowAnswer)
        return true;
      return false;
    }
    if (deadline.hasExpired()) return false;
    QThread::msleep(kRetryPauseMs);
  }
}
