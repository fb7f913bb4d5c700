#pragma once
// What /proc tells about processes and TCP listeners, for the OpenVPN service backends.

#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::procfs {

struct TcpListener {
  std::uint16_t port = 0;
  uid_t uid = 0;              // the user whose process created the socket
  unsigned long long inode = 0;  // the socket's inode, as /proc/<pid>/fd shows it
};

// The listening sockets (state 0A) in the text of /proc/net/tcp or /proc/net/tcp6 on `port`,
// whatever address they are bound to.
std::vector<TcpListener> ParseTcpListeners(QByteArrayView table, std::uint16_t port);
// Both tables of this machine's current network namespace.
std::vector<TcpListener> ListenersOnPort(std::uint16_t port);

// Whether process `pid` holds the socket `inode` among its open files; nothing when its files
// cannot be read (another user's process, or it has gone).
std::optional<bool> ProcessHoldsSocket(pid_t pid, unsigned long long inode);

// The process exists and has not yet ended (a zombie has ended).
bool IsProcessAlive(pid_t pid);
// The process's arguments, separated by zero bytes; empty when it cannot be read.
QByteArray CommandLine(pid_t pid);

}  // namespace platform::procfs
