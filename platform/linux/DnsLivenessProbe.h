#pragma once
// Whether an IKEv2 tunnel still carries traffic, asked through the tunnel itself.
//
// NetworkManager keeps an IKEv2 connection "activated" when the server vanished silently or
// sent DELETE and then died: charon-nm has no dead-peer detection, and it keeps retrying for
// minutes while traffic leaves outside the tunnel. So the backend asks the DNS servers the VPN
// handed out, from the virtual address, at intervals: any answer (a DNS reply of any kind, or
// the port-unreachable of a host with no DNS server) proves the path through the tunnel works.
// A run of unanswered attempts means the peer is gone, once the tunnel has answered at least
// once (a tunnel that never answers, e.g. behind a firewall that drops the queries, is left to
// NetworkManager's own reports rather than cut).
//
// Lives on the backend's thread: the socket and timers are made there. Unprivileged: a UDP
// socket, no raw ICMP.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>

class QSocketNotifier;

namespace platform::nm {

// A DNS query for the root's name servers: small, and answered by any resolver.
QByteArray DnsProbeQuery(std::uint16_t id);
// Whether `datagram` is a DNS response to the query `id` (any result code).
bool IsDnsResponseTo(const QByteArray& datagram, std::uint16_t id);

class DnsLivenessProbe : public QObject {
  Q_OBJECT

 public:
  struct Timing {
    // A working tunnel is asked this often: a 17-byte query, nothing for a provider to mind.
    std::chrono::milliseconds interval{10000};
    // One attempt waits this long for an answer through the tunnel.
    std::chrono::milliseconds timeout{1000};
    // Unanswered attempts in a row, one right after the other, that make the peer gone:
    // about interval + misses * timeout after the last answer, 13 s.
    int misses = 3;
  };

  // `confirmed` is called at the first answer, `lost` once when the peer is found gone (it may
  // deleteLater() the probe); both on this object's thread.
  DnsLivenessProbe(QHostAddress source, QList<QHostAddress> servers, Timing timing,
                   std::function<void()> confirmed, std::function<void()> lost,
                   std::uint16_t port = 53, QObject* parent = nullptr);
  ~DnsLivenessProbe() override;

  void Start();
  // Answers received so far (tests).
  int Answers() const { return m_answers; }

 private:
  void Attempt();
  void OnReadable(int fd);
  void OnTimeout();
  void CloseSockets();

  QHostAddress m_source;
  QList<QHostAddress> m_servers;
  Timing m_timing;
  std::function<void()> m_confirmed;
  std::function<void()> m_lost;
  std::uint16_t m_port;
  QTimer m_timer;
  QList<int> m_sockets;
  QList<QSocketNotifier*> m_notifiers;
  std::uint16_t m_id = 0;
  bool m_waiting = false;
  int m_missed = 0;
  int m_answers = 0;
  bool m_gone = false;
  bool m_silentLogged = false;
};

}  // namespace platform::nm
