#include "platform/linux/DnsLivenessProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>

Q_LOGGING_CATEGORY(lcLiveness, "zorvalent.platform")

namespace platform::nm {

namespace {

constexpr int kDnsHeaderSize = 12;
constexpr int kMaxDatagram = 1500;

bool ToSockaddr(const QHostAddress& address, std::uint16_t port, sockaddr_in& out) {
  bool ok = false;
  const quint32 ip = address.toIPv4Address(&ok);
  if (!ok) return false;
  std::memset(&out, 0, sizeof out);
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  out.sin_addr.s_addr = htonl(ip);
  return true;
}

}  // namespace

QByteArray DnsProbeQuery(std::uint16_t id) {
  QByteArray query(kDnsHeaderSize, '\0');
  query[0] = static_cast<char>(id >> 8);
  query[1] = static_cast<char>(id & 0xFF);
  query[2] = 0x01;  // RD: a resolver may ask upstream; any answer will do
  query[5] = 0x01;  // QDCOUNT 1
  query.append('\0');                // QNAME: the root
  query.append("\x00\x02\x00\x01", 4);  // QTYPE NS, QCLASS IN
  return query;
}

bool IsDnsResponseTo(const QByteArray& datagram, std::uint16_t id) {
  if (datagram.size() < kDnsHeaderSize) return false;
  const auto byte = [&](int i) { return static_cast<std::uint8_t>(datagram[i]); };
  const std::uint16_t answerId = static_cast<std::uint16_t>(byte(0) << 8 | byte(1));
  const bool isResponse = (byte(2) & 0x80) != 0;
  return isResponse && answerId == id;
}

DnsLivenessProbe::DnsLivenessProbe(QHostAddress source, QList<QHostAddress> servers,
                                   Timing timing, std::function<void()> confirmed,
                                   std::function<void()> lost, std::uint16_t port, QObject* parent)
    : QObject(parent),
      m_source(std::move(source)),
      m_servers(std::move(servers)),
      m_timing(timing),
      m_confirmed(std::move(confirmed)),
      m_lost(std::move(lost)),
      m_port(port),
      m_timer(this) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, &DnsLivenessProbe::OnTimeout);
}

DnsLivenessProbe::~DnsLivenessProbe() {
  CloseSockets();
}

void DnsLivenessProbe::CloseSockets() {
  qDeleteAll(m_notifiers);
  m_notifiers.clear();
  for (const int fd : m_sockets) ::close(fd);
  m_sockets.clear();
}

void DnsLivenessProbe::Start() {
  // One socket per server, bound to the tunnel's own address so that a query can never be
  // answered outside the tunnel, and connected so that the far host's port-unreachable shows.
  sockaddr_in local{};
  if (!ToSockaddr(m_source, 0, local)) return;
  for (const QHostAddress& server : m_servers) {
    sockaddr_in remote{};
    if (!ToSockaddr(server, m_port, remote)) continue;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      const int error = errno;
      qCInfo(lcLiveness) << "no probe socket for" << server << std::strerror(error);
      ::close(fd);
      continue;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, fd] { OnReadable(fd); });
    m_sockets.append(fd);
    m_notifiers.append(notifier);
  }
  if (m_sockets.isEmpty()) {
    qCInfo(lcLiveness) << "nothing to ask through the tunnel; the watch relies on NetworkManager";
    return;
  }
  // The first question soon, while the tunnel is known to be up: it tells whether this tunnel
  // answers probes at all.
  m_timer.start(m_timing.timeout);
}

void DnsLivenessProbe::Attempt() {
  m_id = static_cast<std::uint16_t>(QRandomGenerator::global()->generate());
  const QByteArray query = DnsProbeQuery(m_id);
  for (const int fd : m_sockets) (void)::send(fd, query.constData(), static_cast<size_t>(query.size()), 0);
  m_waiting = true;
  m_timer.start(m_timing.timeout);
}

void DnsLivenessProbe::OnReadable(int fd) {
  char buffer[kMaxDatagram];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    bool answered = false;
    if (got >= 0) {
      answered = IsDnsResponseTo(QByteArray(buffer, static_cast<qsizetype>(got)), m_id);
    } else if (errno == ECONNREFUSED) {
      // The far host said "no DNS here": it was reached through the tunnel all the same.
      answered = true;
    } else {
      return;  // EAGAIN: drained
    }
    if (answered && m_waiting && !m_gone) {
      m_waiting = false;
      m_missed = 0;
      if (++m_answers == 1 && m_confirmed) m_confirmed();
      m_timer.start(m_timing.interval);
    }
  }
}

void DnsLivenessProbe::OnTimeout() {
  if (m_gone) return;
  if (m_waiting) {
    m_waiting = false;
    if (++m_missed >= m_timing.misses) {
      if (m_answers == 0) {
        // Never answered (a firewall that drops the queries, a DNS server outside the tunnel,
        // or routes still settling after the connect): no verdict can come from here. Keep
        // asking at the working pace: the first answer arms the watch.
        if (!m_silentLogged)
          qCInfo(lcLiveness) << "the tunnel does not answer probes yet; the watch relies on NetworkManager until it does";
        m_silentLogged = true;
        m_missed = 0;
        m_timer.start(m_timing.interval);
        return;
      }
      CloseSockets();
      m_gone = true;
      qCInfo(lcLiveness) << "the tunnel's peer stopped answering";
      if (m_lost) m_lost();
      return;
    }
  }
  Attempt();
}

}  // namespace platform::nm
