#pragma once
// A scripted management peer on 127.0.0.1: it accepts one connection on a free port and runs a
// script against it on a thread of its own, recording every byte it receives. Each of its
// waits is bounded, so a client that never writes cannot keep a test alive.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport {

class PeerSocket {
 public:
  explicit PeerSocket(int fd) : m_fd(fd) {}
  void Send(const QByteArray& bytes) {
    if (m_fd >= 0) ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
  }
  // Reads until `want` bytes in all have arrived since the connection opened, or until the
  // limit passes or the client closes. Gives everything received so far.
  QByteArray ReadUntilCount(qsizetype want, std::chrono::milliseconds limit) {
    return ReadWhile([want](const QByteArray& all) { return all.size() < want; }, limit);
  }
  // Reads until `text` has arrived (counting from the start), or the limit passes.
  QByteArray ReadUntilText(const QByteArray& text, std::chrono::milliseconds limit) {
    return ReadWhile([text](const QByteArray& all) { return !all.contains(text); }, limit);
  }
  void Pause(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  QByteArray Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
  }

 private:
  QByteArray ReadWhile(const std::function<bool(const QByteArray&)>& more,
                       std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_fd >= 0 && more(Received())) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{m_fd, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      std::lock_guard lock(m_mutex);
      m_received.append(buffer, n);
    }
    return Received();
  }

  int m_fd;
  mutable std::mutex m_mutex;
  QByteArray m_received;
};

class ScriptedPeer {
 public:
  using Script = std::function<void(PeerSocket&)>;

  // How long the peer waits for the client to connect.
  static constexpr std::chrono::milliseconds kAcceptLimit{10000};  // accept limit: 10 s

  // Listens on `port`, or on a free port when it is 0; Port() is 0 when the port was taken.
  explicit ScriptedPeer(Script script, std::uint16_t port = 0) {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    ::listen(m_listener, 4);
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, script = std::move(script)] {
      pollfd entry{m_listener, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(kAcceptLimit.count())) <= 0) return;
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      PeerSocket socket(fd);
      script(socket);
      {
        std::lock_guard lock(m_mutex);
        m_received = socket.Received();
        m_accepted = true;
      }
      socket.Close();
    });
  }
  ~ScriptedPeer() {
    Finish();
    ::close(m_listener);
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::uint16_t Port() const { return m_port; }

  // A port that is free now (nothing listens on it).
  static std::uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
  }
  // Waits for the script to end (each of its steps is bounded) and gives what it received.
  QByteArray Finish() {
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_received;
  }
  bool Accepted() {
    Finish();
    std::lock_guard lock(m_mutex);
    return m_accepted;
  }

 private:
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  QByteArray m_received;
  bool m_accepted = false;
};

}  // namespace testsupport
