// The management client against a scripted peer on loopback: the password answered first, the
// listener check before any byte, the fixed-wait commands, polls, and peers that misbehave.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <csignal>

#include "openvpn/ManagementClient.h"
#include "platform/linux/ProcessOpenVpnService.h"
#include "tests/openvpn/support/ScriptedPeer.h"

using namespace ovpnmgmt;
using namespace std::chrono_literals;
using testsupport::PeerSocket;
using testsupport::ScriptedPeer;

namespace {

// The dialogue's waits, shortened for a peer that answers at once. The order of events is the
// same as with the real waits; only the pauses are shorter.
ManagementTimings Fast() {
  ManagementTimings t;
  t.afterConnect = 30ms;
  t.afterGreeting = 5ms;
  t.afterCommand = 30ms;
  t.connectRetryLimit = 500ms;
  t.replyReadLimit = 300ms;
  return t;
}

const auto kAnyListener = [](std::uint16_t) { return true; };
constexpr auto kPeerReadLimit = 2000ms;  // how long the peer waits for a line: 2 s

const QByteArray kGreeting =
    ">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n"
    ">HOLD:Waiting for hold release:0\r\n";

// The start of every scripted session: prompt, password, greeting.
void Greet(PeerSocket& s, const QByteArray& password = "pw") {
  s.Send("ENTER PASSWORD:");
  if (s.ReadUntilText(password + "\n", kPeerReadLimit).endsWith(password + "\n"))
    s.Send("SUCCESS: password is correct\r\n" + kGreeting);
}

TEST(ManagementOpen, AnswersThePasswordPromptFirst) {
  ScriptedPeer peer([](PeerSocket& s) {
    Greet(s, "s3cret");
    s.ReadUntilText("hold off\n", kPeerReadLimit);
    s.Send("SUCCESS: hold flag set to OFF\r\n");
    s.ReadUntilCount(1000, 300ms);  // a reply followed by the peer's close would fail the command
  });
  ManagementConnection connection(Fast());
  ASSERT_TRUE(connection.Open(peer.Port(), "s3cret", kAnyListener));
  EXPECT_TRUE(connection.SendCommand("hold off\n"));
  connection.Close();
  EXPECT_EQ(peer.Finish(), QByteArray("s3cret\nhold off\n"));
}

TEST(ManagementOpen, RefusesWhatIsNotOurInterface) {
  {  // the password is refused: the prompt comes again
    ScriptedPeer peer([](PeerSocket& s) {
      s.Send("ENTER PASSWORD:");
      s.ReadUntilText("\n", kPeerReadLimit);
      s.Send("ENTER PASSWORD:");
      s.ReadUntilCount(100, 300ms);
    });
    ManagementConnection connection(Fast());
    EXPECT_FALSE(connection.Open(peer.Port(), "pw", kAnyListener));
    EXPECT_FALSE(connection.IsOpen());
  }
  {  // no prompt at all: a management interface without our password is not ours
    ScriptedPeer peer([](PeerSocket& s) {
      s.Send(kGreeting);
      s.ReadUntilCount(1, 300ms);
    });
    ManagementConnection connection(Fast());
    EXPECT_FALSE(connection.Open(peer.Port(), "pw", kAnyListener));
    EXPECT_EQ(peer.Finish(), QByteArray());
  }
  {  // silence, then close
    ScriptedPeer peer([](PeerSocket& s) { s.Close(); });
    ManagementConnection connection(Fast());
    EXPECT_FALSE(connection.Open(peer.Port(), "pw", kAnyListener));
  }
}

TEST(ManagementOpen, RetriesARefusedConnectUntilThePortOpens) {
  // A port that was free a moment ago and opens 150 ms later, as OpenVPN's does after it starts.
  const std::uint16_t port = ScriptedPeer::FreePort();
  std::unique_ptr<ScriptedPeer> late;
  std::thread opener([&] {
    std::this_thread::sleep_for(150ms);
    late = std::make_unique<ScriptedPeer>([](PeerSocket& s) { Greet(s); }, port);
  });
  ManagementConnection connection(Fast());
  const bool opened = connection.Open(port, "pw", kAnyListener);
  opener.join();
  if (late->Port() != port) GTEST_SKIP() << "the port was taken by someone else meanwhile";
  EXPECT_TRUE(opened);
}

// A process that squats on the port gets no byte: neither the management password nor any
// credential. The check is the real one: the listener belongs to no openvpn of our service.
TEST(ManagementOpen, ASquatterOnThePortGetsNothing) {
  QTemporaryDir run;
  const platform::ProcessOpenVpnService service(QStringLiteral("openvpn"), run.path(), run.path());
  ScriptedPeer peer([](PeerSocket& s) {
    s.Send("ENTER PASSWORD:");
    s.ReadUntilCount(1, 500ms);
  });
  ManagementConnection connection(Fast());
  EXPECT_FALSE(connection.Open(peer.Port(), "pw", [&](std::uint16_t port) {
    return service.ListenerBelongsToService(port);
  }));
  EXPECT_TRUE(peer.Accepted());
  EXPECT_EQ(peer.Finish(), QByteArray());
}

// The same with a squatter of another user, as an ordinary user on the machine would be.
TEST(ManagementOpen, ASquatterOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child only listens as "nobody", tells the port and waits to be ended.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 4);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);
    [[maybe_unused]] const ssize_t w = ::write(ports[1], &port, sizeof port);
    ::sleep(10);  // ended by the test long before: 10 s
    ::_exit(0);
  }
  ::close(ports[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ports[0]);
  QTemporaryDir run;
  const platform::ProcessOpenVpnService service(QStringLiteral("openvpn"), run.path(), run.path());
  EXPECT_FALSE(service.ListenerBelongsToService(port));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ManagementCommand, OnlyTheLastChunkCountsAndEachReplyIsRead) {
  ScriptedPeer peer([](PeerSocket& s) {
    Greet(s);
    s.ReadUntilText("hold release\n", kPeerReadLimit);
    // The success, and the request that follows it 40 ms later, within the command's wait:
    // one chunk, success first.
    s.Send("SUCCESS: hold release succeeded\r\n>PASSWORD:Need 'Auth' username/password\r\n");
    s.ReadUntilText("username", kPeerReadLimit);
    // A notification first: the command counts as failed even though SUCCESS follows.
    s.Send(">BYTECOUNT:0,0\r\nSUCCESS: 'Auth' username entered, but not yet verified\r\n");
    s.ReadUntilText("mute 1\n", kPeerReadLimit);
    s.Send("ERROR: unknown command\r\n");
    s.ReadUntilText("hold off\n", kPeerReadLimit);  // and no reply at all
    s.ReadUntilCount(1000, 200ms);
  });
  ManagementTimings timings = Fast();
  timings.afterCommand = 200ms;  // room for a peer thread slowed down by the sanitizers
  ManagementConnection connection(timings);
  ASSERT_TRUE(connection.Open(peer.Port(), "pw", kAnyListener));
  EXPECT_TRUE(connection.SendCommand("hold release\n"));
  EXPECT_TRUE(connection.Scanner().TakeCredentialRequest());
  EXPECT_FALSE(connection.SendCommand("username \"Auth\" \"demo\"\n"));
  EXPECT_FALSE(connection.SendCommand("mute 1\n"));
  EXPECT_FALSE(connection.SendCommand("hold off\n"));
}

TEST(ManagementCommand, SendsOnAClosedConnectionFailWithoutASignal) {
  ScriptedPeer peer([](PeerSocket& s) {
    Greet(s);
    s.Close();
  });
  ManagementConnection connection(Fast());
  ASSERT_TRUE(connection.Open(peer.Port(), "pw", kAnyListener));
  peer.Finish();
  // The first send may still be taken by the kernel; the peer's reset makes the next fail
  // with EPIPE, which without MSG_NOSIGNAL would end this test program by SIGPIPE.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(connection.SendCommand("signal SIGTERM\n"));
  EXPECT_EQ(connection.PollState(), PollOutcome::Lost);
}

TEST(ManagementPoll, SendsSevenBytesAndReadsTheReply) {
  ScriptedPeer peer([](PeerSocket& s) {
    Greet(s);
    const QByteArray start = s.ReadUntilCount(3, kPeerReadLimit);  // "pw\n"
    s.ReadUntilCount(start.size() + 7, kPeerReadLimit);
    // The reply's first line in two pieces.
    s.Send("1700000000,CONNECTED,SUC");
    s.Pause(40ms);
    s.Send("CESS,10.8.0.6,10.213.77.2,1194,,\r\n");
    s.Pause(20ms);
    s.Send("END\r\n");
    s.ReadUntilCount(start.size() + 14, kPeerReadLimit);
    s.Send("1700000000,WAIT,,,,,,\r\n");
    s.ReadUntilCount(1000, 200ms);
  });
  ManagementConnection connection(Fast());
  ASSERT_TRUE(connection.Open(peer.Port(), "pw", kAnyListener));
  EXPECT_EQ(connection.PollState(), PollOutcome::Connected);
  // The "END" of the first reply is read by the second poll's probe and passed over.
  EXPECT_EQ(connection.PollState(), PollOutcome::InProgress);
  connection.Close();
  EXPECT_EQ(peer.Finish(), QByteArray("pw\nstate\n\0state\n\0", 17));
}

TEST(ManagementPoll, APendingRefusalIsFoundBeforeAnythingIsSent) {
  ScriptedPeer peer([](PeerSocket& s) {
    Greet(s);
    s.ReadUntilCount(3, kPeerReadLimit);
    s.Send("END\r\n>PASSWORD:Verification Failed: 'Auth'\r\n");
    s.ReadUntilCount(1000, 300ms);
  });
  ManagementConnection connection(Fast());
  ASSERT_TRUE(connection.Open(peer.Port(), "pw", kAnyListener));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(connection.PollState(), PollOutcome::AuthFailed);
  connection.Close();
  EXPECT_EQ(peer.Finish(), QByteArray("pw\n"));
}

TEST(ManagementPoll, PeersThatMisbehave) {
  struct Case {
    const char* what;
    std::function<void(PeerSocket&)> reply;  // after the poll command arrived
    PollOutcome expected;
  } cases[] = {
      {"closes mid-line", [](PeerSocket& s) { s.Send("1700000000,CONNEC"); s.Pause(20ms); s.Close(); },
       PollOutcome::Lost},
      {"closes without a word", [](PeerSocket& s) { s.Close(); }, PollOutcome::Lost},
      {"says nothing", [](PeerSocket& s) { s.ReadUntilCount(1000, 600ms); }, PollOutcome::Lost},
      {"garbage without a line end",
       [](PeerSocket& s) { s.Send(QByteArray("\x01\xff\xfe garbage,,,\x80", 16)); s.ReadUntilCount(1000, 600ms); },
       PollOutcome::Failed},
      {"garbage lines", [](PeerSocket& s) { s.Send("\xff\xfe\r\n,,\r\n"); s.ReadUntilCount(1000, 600ms); },
       PollOutcome::Failed},
      {"an error", [](PeerSocket& s) { s.Send("ERROR: no state\r\n"); s.ReadUntilCount(1000, 600ms); },
       PollOutcome::Failed},
      {"refuses the password in the reply",
       [](PeerSocket& s) { s.Send("1700000000,AUTH,,,\r\n>PASSWORD:Verification Failed: 'Auth'\r\n"); s.Close(); },
       PollOutcome::AuthFailed},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer([&c](PeerSocket& s) {
      Greet(s);
      s.ReadUntilCount(3 + 7, kPeerReadLimit);
      c.reply(s);
    });
    ManagementConnection connection(Fast());
    ASSERT_TRUE(connection.Open(peer.Port(), "pw", kAnyListener)) << c.what;
    EXPECT_STREQ(ToString(connection.PollState()), ToString(c.expected)) << c.what;
    connection.Close();
    peer.Finish();
  }
}

}  // namespace
