// The IKEv2 liveness probe against real UDP peers on loopback: one that answers and then falls
// silent, a host without a DNS server (port unreachable), one that never answers, and one that
// answers the wrong question. Short timings stand in for the 10 s / 1 s of a real tunnel.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/linux/DnsLivenessProbe.h"
#include "platform/linux/NmWatcher.h"

using namespace platform::nm;
using namespace std::chrono_literals;

namespace {

// A UDP peer on 127.0.0.1 with its own thread: answers the first `answers` queries (a DNS
// response with the query's id, or a reply with a wrong id / without the response bit), then
// swallows everything.
class Peer {
 public:
  enum class Reply { Good, WrongId, NotAResponse };

  Peer(int answers, Reply reply = Reply::Good) : m_left(answers), m_reply(reply) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
    timeval tick{0, 50000};  // 50 ms: lets the thread see the stop flag
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    m_thread = std::thread([this] { Serve(); });
  }
  ~Peer() {
    m_stop = true;
    m_thread.join();
    ::close(m_fd);
  }
  std::uint16_t Port() const { return m_port; }
  int Queries() const { return m_queries; }
  void Silence() { m_left = 0; }
  void Answer(int answers) { m_left = answers; }

 private:
  void Serve() {
    char buffer[512];
    while (!m_stop) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t got =
          ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (got < 12) continue;
      ++m_queries;
      if (m_left.load() <= 0) continue;
      --m_left;
      buffer[2] = static_cast<char>(buffer[2] | 0x80);  // QR: a response
      if (m_reply == Reply::WrongId) buffer[1] = static_cast<char>(buffer[1] ^ 0x5A);
      if (m_reply == Reply::NotAResponse) buffer[2] = static_cast<char>(buffer[2] & 0x7F);
      buffer[3] = 0x05;  // REFUSED: still an answer
      ::sendto(m_fd, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }

  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<int> m_left;
  Reply m_reply;
  std::atomic<int> m_queries{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// A port on 127.0.0.1 where nothing listens.
std::uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

const DnsLivenessProbe::Timing kFast{100ms, 100ms, 3};
const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

struct Run {
  std::unique_ptr<DnsLivenessProbe> probe;
  std::shared_ptr<std::atomic<int>> confirmed = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> lost = std::make_shared<std::atomic<int>>(0);
  QElapsedTimer lostAt;
};

std::unique_ptr<Run> StartProbe(std::uint16_t port) {
  auto run = std::make_unique<Run>();
  Run* raw = run.get();
  run->probe = std::make_unique<DnsLivenessProbe>(
      kLoopback, QList<QHostAddress>{kLoopback}, kFast, [raw] { ++*raw->confirmed; },
      [raw] {
        raw->lostAt.start();
        ++*raw->lost;
      },
      port);
  run->probe->Start();
  return run;
}

TEST(DnsProbeMessages, QueryAndTheAnswersThatCount) {
  const QByteArray query = DnsProbeQuery(0xBEEF);
  EXPECT_EQ(query, QByteArray("\xBE\xEF\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                              "\x00\x00\x02\x00\x01",
                              17));
  QByteArray answer = query;
  answer[2] = static_cast<char>(0x81);
  answer[3] = static_cast<char>(0x83);  // NXDOMAIN: an answer all the same
  EXPECT_TRUE(IsDnsResponseTo(answer, 0xBEEF));
  EXPECT_FALSE(IsDnsResponseTo(answer, 0xBEEE));
  EXPECT_FALSE(IsDnsResponseTo(query, 0xBEEF)) << "our own query echoed back";
  EXPECT_FALSE(IsDnsResponseTo(answer.left(11), 0xBEEF));
}

TEST(DnsLivenessProbe, APeerThatFallsSilentIsLostAfterTheMissesInARow) {
  Peer peer(1000);
  auto run = StartProbe(peer.Port());
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->probe->Answers() >= 3; }, 5000));
  EXPECT_EQ(*run->lost, 0);
  EXPECT_EQ(*run->confirmed, 1) << "told once, at the first answer";
  QElapsedTimer silent;
  silent.start();
  peer.Silence();
  ASSERT_TRUE(QTest::qWaitFor([&] { return *run->lost > 0; }, 5000));
  // At most one interval until the next question, then three unanswered ones.
  EXPECT_LT(silent.elapsed(), 100 + 3 * 100 + 400);
  EXPECT_GE(silent.elapsed(), 3 * 100 - 20);
  const int queries = peer.Queries();
  QTest::qWait(400);
  EXPECT_EQ(*run->lost, 1);
  EXPECT_EQ(peer.Queries(), queries) << "a lost peer is not asked again";
}

TEST(DnsLivenessProbe, AHostWithoutDnsServerStillProvesThePath) {
  auto run = StartProbe(ClosedPort());
  ASSERT_TRUE(QTest::qWaitFor([&] { return run->probe->Answers() >= 3; }, 5000));
  QTest::qWait(500);
  EXPECT_EQ(*run->lost, 0);
}

struct Unanswered {
  const char* name;
  int answers;
  Peer::Reply reply;
};

void PrintTo(const Unanswered& u, std::ostream* os) { *os << u.name; }

class DnsLivenessProbeUnanswered : public ::testing::TestWithParam<Unanswered> {};

// A tunnel that has never answered gives no verdict: cutting a working connection because its
// DNS server drops the queries would be worse than NetworkManager's silence.
TEST_P(DnsLivenessProbeUnanswered, NeverCutsATunnelThatNeverAnswered) {
  Peer peer(GetParam().answers, GetParam().reply);
  auto run = StartProbe(peer.Port());
  ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Queries() >= 3; }, 5000));
  QTest::qWait(600);
  EXPECT_EQ(*run->lost, 0);
  EXPECT_EQ(*run->confirmed, 0);
  EXPECT_EQ(run->probe->Answers(), 0);
  // It keeps asking at the working pace, not at the pace of a missed answer.
  const int queries = peer.Queries();
  QTest::qWait(1000);
  EXPECT_GE(peer.Queries(), queries + 3);
  EXPECT_LE(peer.Queries(), queries + 12);
}

// Routes can settle a moment after the connect: a first answer after a silent first round arms
// the watch, and a later silence is then a lost peer.
TEST(DnsLivenessProbe, ALateFirstAnswerArmsTheWatch) {
  Peer peer(0);
  auto run = StartProbe(peer.Port());
  ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Queries() >= 4; }, 5000));
  EXPECT_EQ(*run->confirmed, 0);
  peer.Answer(1000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return *run->confirmed == 1; }, 5000));
  peer.Silence();
  ASSERT_TRUE(QTest::qWaitFor([&] { return *run->lost > 0; }, 5000));
}

INSTANTIATE_TEST_SUITE_P(Replies, DnsLivenessProbeUnanswered,
                         ::testing::Values(Unanswered{"Silent", 0, Peer::Reply::Good},
                                           Unanswered{"WrongId", 1000, Peer::Reply::WrongId},
                                           Unanswered{"NotAResponse", 1000,
                                                      Peer::Reply::NotAResponse}),
                         [](const ::testing::TestParamInfo<Unanswered>& row) {
                           return std::string(row.param.name);
                         });

TEST(Ip4ConfigOfATunnel, GivesTheSourceAddressAndTheDnsServers) {
  const QVariantMap properties{
      {QStringLiteral("AddressData"),
       QVariant::fromValue(QList<QVariantMap>{
           {{QStringLiteral("address"), QStringLiteral("fd00::5")}, {QStringLiteral("prefix"), 64u}},
           {{QStringLiteral("address"), QStringLiteral("10.213.80.1")},
            {QStringLiteral("prefix"), 32u}}})},
      {QStringLiteral("NameserverData"),
       QVariant::fromValue(QList<QVariantMap>{
           {{QStringLiteral("address"), QStringLiteral("10.213.81.1")}},
           {{QStringLiteral("address"), QStringLiteral("10.213.81.1")}},
           {{QStringLiteral("address"), QStringLiteral("2001:db8::53")}},
           {{QStringLiteral("address"), QStringLiteral("10.213.81.2")}}})}};
  const TunnelAddresses t = ParseIp4Config(properties);
  EXPECT_EQ(t.source, QHostAddress(QStringLiteral("10.213.80.1")));
  EXPECT_EQ(t.servers, (QList<QHostAddress>{QHostAddress(QStringLiteral("10.213.81.1")),
                                             QHostAddress(QStringLiteral("10.213.81.2"))}));

  // The older Nameservers list: network byte order.
  quint32 wire = 0;
  const quint8 bytes[4] = {198, 51, 100, 7};
  std::memcpy(&wire, bytes, sizeof wire);
  const TunnelAddresses old = ParseIp4Config(
      {{QStringLiteral("Nameservers"), QVariant::fromValue(QList<uint>{wire})}});
  EXPECT_EQ(old.servers, QList<QHostAddress>{QHostAddress(QStringLiteral("198.51.100.7"))});
  EXPECT_TRUE(old.source.isNull());
}

}  // namespace
