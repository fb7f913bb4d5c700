/*
 * Reads /proc for TCP listeners on a port, for whether a process holds a socket, and for a
 * process's liveness and command line. ListenersOnPort parses both the IPv4 and IPv6 tables with
 * ParseTcpListeners. ProcessHoldsSocket matches a listener's inode against a process's descriptor
 * links, which lets callers tie a listener to a process.
 */
#include "platform/linux/ProcessInspection.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <cerrno>
#include <csignal>

namespace platform::procfs {

namespace {

// /proc files report a size of zero; they are read until their end, up to a limit.
QByteArray ReadProcFile(const QString& path, qint64 limit) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray content;
  // Reading stops at the limit or at an empty read, so a longer file is cut at limit bytes. A file
  // that cannot be opened gives an empty array.
  while (content.size() < limit) {
    const QByteArray piece = file.read(limit - content.size());
    if (piece.isEmpty()) break;
    content += piece;
  }
  return content;
}

constexpr qint64 kTcpTableLimit = 8 << 20;  // /proc/net/tcp read limit: 8 MiB
constexpr qint64 kSmallProcFileLimit = 64 << 10;  // cmdline and stat read limit: 64 KiB

}  // namespace

std::vector<TcpListener> ParseTcpListeners(QByteArrayView table, std::uint16_t port) {
  std::vector<TcpListener> listeners;
  const QList<QByteArray> lines = table.toByteArray().split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {  // the first line is the heading
    QList<QByteArray> fields;
    for (const QByteArray& field : lines[i].split(' '))
      if (!field.isEmpty()) fields.append(field);
    // After splitting on runs of spaces the fields are slot, local address, remote address, state,
    // queues, timer, retransmits, uid, timeout, inode. So uid is field 7 and inode is field 9, and
    // short or blank lines are skipped.
    if (fields.size() < 10) continue;
    if (fields[3] != "0A") continue;  // TCP_LISTEN
    const QByteArray& local = fields[1];
    // The local address is a hex address, a colon and a hex port. For example, "00000000:0050"
    // gives port 0x50 = 80. Taking the last colon keeps this right for the longer IPv6 address.
    const qsizetype colon = local.lastIndexOf(':');
    if (colon < 0) continue;
    bool ok = false;
    const unsigned localPort = local.sliced(colon + 1).toUInt(&ok, 16);
    if (!ok || localPort != port) continue;
    bool uidOk = false;
    bool inodeOk = false;
    TcpListener listener;
    listener.port = port;
    listener.uid = static_cast<uid_t>(fields[7].toUInt(&uidOk));
    listener.inode = fields[9].toULongLong(&inodeOk);
    // A line whose uid or inode does not parse is dropped rather than reported with a zero value.
    if (uidOk && inodeOk) listeners.push_back(listener);
  }
  return listeners;
}

std::vector<TcpListener> ListenersOnPort(std::uint16_t port) {
  std::vector<TcpListener> all =
      ParseTcpListeners(ReadProcFile(QStringLiteral("/proc/net/tcp"), kTcpTableLimit), port);
  const std::vector<TcpListener> v6 =
      ParseTcpListeners(ReadProcFile(QStringLiteral("/proc/net/tcp6"), kTcpTableLimit), port);
  all.insert(all.end(), v6.begin(), v6.end());
  return all;
}

std::optional<bool> ProcessHoldsSocket(pid_t pid, unsigned long long inode) {
  const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
  // An unreadable fd folder gives nothing instead of false, so callers can tell "cannot look" from
  // "not held".
  if (::access(folder.toLocal8Bit().constData(), R_OK | X_OK) != 0) return std::nullopt;
  const QStringList entries =
      QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  const QByteArray wanted = "socket:[" + QByteArray::number(inode) + ']';
  for (const QString& entry : entries) {
    char target[128] = {};
    const QByteArray path = (folder + QLatin1Char('/') + entry).toLocal8Bit();
    // readlink does not add a terminator, so only the n bytes it returned are compared.
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    if (n > 0 && QByteArrayView(target, n) == wanted) return true;
  }
  return false;
}

bool IsProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing. EPERM means the process exists under another user, so it still counts.
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  // "pid (name) S ..." - the state follows the last ")", since a name may hold one.
  const QByteArray stat = ReadProcFile(QStringLiteral("/proc/%1/stat").arg(pid), kSmallProcFileLimit);
  const qsizetype close = stat.lastIndexOf(')');
  // close+2 skips the ") " before the state letter. Z marks a zombie and X a dead process.
  if (close < 0 || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

QByteArray CommandLine(pid_t pid) {
  return ReadProcFile(QStringLiteral("/proc/%1/cmdline").arg(pid), kSmallProcFileLimit);
}

}  // namespace platform::procfs
