#pragma once
// The client side of the OpenVPN management interface: one TCP connection to 127.0.0.1, paced
// by fixed waits rather than by parsing replies as they arrive (see ManagementTimings). What the
// bytes mean is decided in ManagementProtocol.h; this class only moves them.
//
// States: closed -> (Open) open -> (SendCommand...) -> (Close, or a failed send/read) closed.
// A connection that the peer closed stays "open" until Close; every send and read on it fails
// without touching the process (no SIGPIPE). Used by one thread only.

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <cstdint>
#include <functional>

#include "openvpn/ManagementProtocol.h"

namespace ovpnmgmt {

using std::chrono::milliseconds;

// The fixed waits of the dialogue and the limits of the waits that would otherwise be open.
struct ManagementTimings {
  // OpenVPN writes its greeting (or its password prompt) at once; the wait lets it all arrive.
  milliseconds afterConnect{1000};  // wait after connecting: 1000 ms
  milliseconds afterGreeting{100};  // wait after the greeting: 100 ms
  milliseconds afterCommand{500};   // wait between a command and its reply: 500 ms
  milliseconds probe{1};            // readiness probe: 1 ms
  // The management port opens 40 to 200 ms after the process starts; before that a connect is
  // refused. Refused connects are retried this long.
  milliseconds connectRetryLimit{5000};   // connect retry limit: 5 s
  milliseconds connectRetryInterval{50};  // between connect retries: 50 ms
  // A read that waits for a reply gives up after this long: an OpenVPN that does not answer a
  // "state" within it is taken for lost rather than left to block the manager for good.
  milliseconds replyReadLimit{5000};  // reply read limit: 5 s
};

inline constexpr std::size_t kReplyBufferSize = 2048;  // greeting and command replies: 2048 bytes
inline constexpr std::size_t kPollBufferSize = 1024;   // poll reads: 1024 bytes

class ManagementConnection {
 public:
  // Decides whether the process listening on 127.0.0.1:port is the one our OpenVPN service
  // started. Called after the connect and before the first byte is sent.
  using ListenerCheck = std::function<bool(std::uint16_t port)>;

  explicit ManagementConnection(ManagementTimings timings = {});
  ~ManagementConnection();
  ManagementConnection(const ManagementConnection&) = delete;
  ManagementConnection& operator=(const ManagementConnection&) = delete;

  // Closes any earlier connection, connects to 127.0.0.1:port (retrying refused connects for
  // connectRetryLimit), checks the listener, waits afterConnect and reads the greeting. When
  // the interface asks for a password it is answered with `password` and must be accepted.
  // Then waits afterGreeting. True when connected, checked, greeted and (if asked) accepted.
  // An interface that asks for no password while `password` is not empty is refused too: ours
  // always asks.
  bool Open(std::uint16_t port, QByteArrayView password, const ListenerCheck& listenerCheck);

  // Sends `line` as it is, waits afterCommand, reads what is waiting (one chunk per probe) and
  // gives IsSuccessChunk of the last chunk. False when the send or a read fails.
  bool SendCommand(QByteArrayView line);

  // One poll: what is waiting is read and scanned; a refused password gives AuthFailed before
  // anything is sent. Then "state\n" and a zero byte are sent and the reply is read until its
  // first line is complete (or replyReadLimit passes) and classified.
  PollOutcome PollState();

  // Reads what is waiting, if anything, and drops it.
  void DiscardPending();

  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // What has been seen on this connection: refused credentials, requests for them.
  StreamScanner& Scanner() { return m_scanner; }

  const ManagementTimings& Timings() const { return m_timings; }

 private:
  bool Connect(std::uint16_t port);
  bool SendAll(QByteArrayView bytes);
  // Reads once, up to `size` bytes, waiting at most `limit`; the bytes are fed to the scanner.
  // Empty when nothing arrived in time; false when the peer closed or the read failed.
  enum class ReadResult { Data, Nothing, Closed };
  ReadResult ReadOnce(std::size_t size, milliseconds limit, QByteArray* chunk = nullptr);
  bool Readable(milliseconds limit) const;

  ManagementTimings m_timings;
  int m_fd = -1;
  StreamScanner m_scanner;
};

}  // namespace ovpnmgmt
