/*
 * Holds one loopback TCP connection to the OpenVPN management interface and moves bytes over it,
 * paced by the fixed waits of ManagementTimings. Open connects, retrying only refused connects,
 * and runs the listener check before any byte is sent. It then reads the greeting and answers a
 * password prompt; after that, SendCommand and PollState send a line and read what follows. Every
 * byte read passes through ReadOnce into the one StreamScanner, so a refusal, a credential request
 * or a state line is noticed whichever call read it. m_fd is -1 when closed, and every I/O helper
 * checks it first.
 */
#include "openvpn/ManagementClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QThread>
#include <cerrno>

#include "openvpn/OpenVpnLog.h"

namespace ovpnmgmt {

namespace {

// A zero or negative wait skips the sleep, so a negative count never reaches the unsigned cast.
void Sleep(milliseconds wait) {
  if (wait.count() > 0) QThread::msleep(static_cast<unsigned long>(wait.count()));
}

// poll treats a negative timeout as "wait for ever"; clamping to 0 turns an already-passed limit
// into a single probe instead.
int ToPollTimeout(milliseconds limit) {
  return static_cast<int>(std::max<milliseconds::rep>(0, limit.count()));
}

}  // namespace

ManagementConnection::ManagementConnection(ManagementTimings timings) : m_timings(timings) {}

ManagementConnection::~ManagementConnection() { Close(); }

void ManagementConnection::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// Each attempt uses a fresh socket. Only ECONNREFUSED is retried, and only until connectRetryLimit
// passes: with 5000 ms and 50 ms between tries, that is about 100 attempts. Any other error ends
// the connect at once.
bool ManagementConnection::Connect(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The deadline starts before the first attempt, so it bounds the attempts and the sleeps
  // together.
  const QDeadlineTimer deadline(m_timings.connectRetryLimit);
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A connect on loopback is answered at once, accepted or refused; it never waits.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      m_fd = fd;
      return true;
    }
    const int error = errno;
    ::close(fd);
    // The deadline is tested only after a failed attempt, so even a zero limit allows one try.
    if (error != ECONNREFUSED || deadline.hasExpired()) {
      qCInfo(lcOpenVpn) << "management connect to port" << port << "failed, errno" << error;
      return false;
    }
    Sleep(m_timings.connectRetryInterval);
  }
}

bool ManagementConnection::Open(std::uint16_t port, QByteArrayView password,
                                const ListenerCheck& listenerCheck) {
  Close();
  // A fresh scanner, so flags from an earlier connection (AuthFailed is never cleared) do not
  // carry over.
  m_scanner = StreamScanner();
  if (!Connect(port)) return false;
  // Nothing, not even the management password, goes to a listener that is not ours.
  if (listenerCheck && !listenerCheck(port)) {
    qCWarning(lcOpenVpn) << "the listener on port" << port
                         << "does not belong to the OpenVPN service; nothing was sent";
    Close();
    return false;
  }
  Sleep(m_timings.afterConnect);
  // One read of up to kReplyBufferSize bytes. If nothing arrives within replyReadLimit, or the
  // peer closes, the open fails.
  if (ReadOnce(kReplyBufferSize, m_timings.replyReadLimit) != ReadResult::Data) {
    Close();
    return false;
  }
  // The prompt has no line end, so it stays in the scanner's partial line, where AtPasswordPrompt
  // finds it.
  if (m_scanner.AtPasswordPrompt()) {
    QByteArray line = password.toByteArray() + '\n';
    const bool sent = SendAll(line);
    // Overwrites the copy of the password once it has been sent, whether or not the send
    // succeeded.
    line.fill('\0');
    if (!sent) {
      Close();
      return false;
    }
    Sleep(m_timings.afterCommand);
    // Drains everything that arrives within successive 1 ms probes. A closed peer stops the loop,
    // and PasswordAccepted still decides.
    while (Readable(m_timings.probe)) {
      if (ReadOnce(kReplyBufferSize, m_timings.probe) == ReadResult::Closed) break;
    }
    if (!m_scanner.PasswordAccepted()) {
      qCWarning(lcOpenVpn) << "the management interface refused its password";
      Close();
      return false;
    }
  } else if (!password.isEmpty()) {
    qCWarning(lcOpenVpn) << "the management interface did not ask for its password";
    Close();
    return false;
  }
  Sleep(m_timings.afterGreeting);
  return true;
}

// send may write only part of the buffer, so it loops. A send interrupted by EINTR is retried; 0
// or an error returns false with part of the line possibly sent. Empty input returns true without
// sending.
bool ManagementConnection::SendAll(QByteArrayView bytes) {
  if (m_fd < 0) return false;
  qsizetype sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a send to a peer that has gone gives EPIPE here instead of a SIGPIPE that
    // would end the whole program.
    const ssize_t n = ::send(m_fd, bytes.data() + sent, static_cast<size_t>(bytes.size() - sent),
                             MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += n;
  }
  return true;
}

bool ManagementConnection::Readable(milliseconds limit) const {
  if (m_fd < 0) return false;
  pollfd entry{m_fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, ToPollTimeout(limit));
  } while (ready < 0 && errno == EINTR);
  // POLLHUP and POLLERR count as readable, so the following recv reports Closed rather than
  // Nothing.
  return ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

ManagementConnection::ReadResult ManagementConnection::ReadOnce(std::size_t size,
                                                                milliseconds limit,
                                                                QByteArray* chunk) {
  if (m_fd < 0) return ReadResult::Closed;
  if (!Readable(limit)) return ReadResult::Nothing;
  QByteArray buffer(static_cast<qsizetype>(size), '\0');
  ssize_t n = 0;
  do {
    n = ::recv(m_fd, buffer.data(), size, 0);
  } while (n < 0 && errno == EINTR);
  // A recv of 0 is an orderly shutdown by the peer, so it is treated like an error.
  if (n <= 0) return ReadResult::Closed;
  buffer.truncate(n);
  m_scanner.Feed(buffer);
  if (chunk != nullptr) *chunk = buffer;
  return ReadResult::Data;
}

// Only the last chunk counts. If nothing is readable after the wait, `last` stays empty and the
// command counts as failed.
bool ManagementConnection::SendCommand(QByteArrayView line) {
  if (!SendAll(line)) return false;
  Sleep(m_timings.afterCommand);
  QByteArray last;
  while (Readable(m_timings.probe)) {
    QByteArray chunk;
    if (ReadOnce(kReplyBufferSize, m_timings.probe, &chunk) != ReadResult::Data) return false;
    last = chunk;
  }
  return IsSuccessChunk(last);
}

PollOutcome ManagementConnection::PollState() {
  // What is already waiting is read first, so a refusal that came unasked gives AuthFailed before
  // anything is sent.
  if (Readable(m_timings.probe)) {
    if (ReadOnce(kPollBufferSize, m_timings.probe) == ReadResult::Closed) return PollOutcome::Lost;
  }
  if (m_scanner.AuthFailed()) return PollOutcome::AuthFailed;

  // Called before the send, so a reply that arrives in the same read as earlier lines is still
  // taken as the state line.
  m_scanner.ExpectStateReply();
  // Seven bytes: the command and a zero byte, which OpenVPN drops.
  static constexpr char kStateCommand[] = "state\n";
  if (!SendAll(QByteArrayView(kStateCommand, sizeof kStateCommand))) return PollOutcome::Lost;

  // The reply's first line may come in pieces; it is read until that line is complete.
  const QDeadlineTimer deadline(m_timings.replyReadLimit);
  while (!m_scanner.StateLine() && !m_scanner.AuthFailed()) {
    // remainingTime shrinks with each read, so the reads together never wait longer than
    // replyReadLimit.
    const auto left = milliseconds(std::max<qint64>(0, deadline.remainingTime()));
    const ReadResult result = ReadOnce(kPollBufferSize, left);
    if (result == ReadResult::Closed) return PollOutcome::Lost;
    if (result == ReadResult::Nothing) break;
  }
  // Silence for the whole limit: OpenVPN no longer answers.
  if (!m_scanner.StateLine() && !m_scanner.AuthFailed() && m_scanner.PartialLine().isEmpty())
    return PollOutcome::Lost;
  // A nonempty partial line with no complete state line is still classified, through ClassifyPoll.
  return ClassifyPoll(m_scanner);
}

void ManagementConnection::DiscardPending() {
  // Only one read of up to kReplyBufferSize bytes; anything beyond that stays pending.
  if (Readable(m_timings.probe)) ReadOnce(kReplyBufferSize, m_timings.probe);
}

}  // namespace ovpnmgmt
