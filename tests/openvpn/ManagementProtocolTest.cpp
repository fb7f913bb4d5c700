// The decisions of the management dialogue on raw bytes: state classification, the last-chunk
// rule, credential lines, and the notifications found in a stream cut anywhere.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>

#include "openvpn/ManagementProtocol.h"

using namespace ovpnmgmt;

namespace {

// One row of the state table: a raw reply to the state command, with or without its line end, and
// the outcome ClassifyStateLine must give for it.
struct StateCase {
  const char* reply;
  PollOutcome expected;
};

class ClassifyStateLineTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(ClassifyStateLineTest, GivesTheOutcome) {
  // Both sides are compared as their ToString text, so a mismatch prints outcome names, and the
  // reply itself is streamed to identify the failing row.
  EXPECT_EQ(ToString(ClassifyStateLine(GetParam().reply)), ToString(GetParam().expected))
      << GetParam().reply;
}

// Connected needs the second non-empty field to be exactly CONNECTED and the third exactly
// SUCCESS. Any other third field, RECONNECTING, EXITING, an unknown or differently written name,
// and a line with fewer than two non-empty fields all give Failed. Only the listed intermediate
// states give InProgress.
INSTANTIATE_TEST_SUITE_P(
    Table, ClassifyStateLineTest,
    ::testing::Values(
        StateCase{"1700000000,CONNECTED,SUCCESS,10.8.0.6,203.0.113.1,1194,,\r\n", PollOutcome::Connected},
        StateCase{"1700000000,CONNECTED,SUCCESS", PollOutcome::Connected},
        StateCase{"1700000000,CONNECTED,SUCCESS\r\n", PollOutcome::Connected},
        StateCase{"1700000000,CONNECTED,ERROR,10.8.0.6,203.0.113.1\r\n", PollOutcome::Failed},
        StateCase{"1700000000,CONNECTED,success,10.8.0.6\r\n", PollOutcome::Failed},
        StateCase{"1700000000,RECONNECTING,ping-restart,,,,,\r\n", PollOutcome::Failed},
        StateCase{"1700000000,EXITING,SIGTERM,,,,,\r\n", PollOutcome::Failed},
        StateCase{"1700000000,WAIT,,,,,,\r\n", PollOutcome::InProgress},
        StateCase{"1700000000,CONNECTING,,,,,,\r\n", PollOutcome::InProgress},
        StateCase{"1700000000,AUTH,,,,,,\r\n", PollOutcome::InProgress},
        StateCase{"1700000000,GET_CONFIG,,,,,,\r\n", PollOutcome::InProgress},
        StateCase{"1700000000,ASSIGN_IP,,10.8.0.6,,,,\r\n", PollOutcome::InProgress},
        // Steps of a healthy OpenVPN 2.6 attempt.
        StateCase{"1700000000,RESOLVE,,,,,,\r\n", PollOutcome::InProgress},
        StateCase{"1700000000,TCP_CONNECT,,,,,,\r\n", PollOutcome::InProgress},
        StateCase{"1700000000,ADD_ROUTES,,,,,,\r\n", PollOutcome::InProgress},
        StateCase{"1700000000,AUTH_PENDING,,,,,,\r\n", PollOutcome::InProgress},
        // Empty fields are skipped: the state is still the second field that has text.
        StateCase{"1700000000,,CONNECTED,SUCCESS,10.8.0.6\r\n", PollOutcome::Connected},
        StateCase{",,1700000000,,WAIT", PollOutcome::InProgress},
        // Names compare exactly.
        StateCase{"1700000000,connected,SUCCESS\r\n", PollOutcome::Failed},
        StateCase{"1700000000, CONNECTED,SUCCESS\r\n", PollOutcome::Failed},
        StateCase{"1700000000,WAITING,,\r\n", PollOutcome::Failed},
        // One field, none, or not a state reply at all.
        StateCase{"1700000000\r\n", PollOutcome::Failed}, StateCase{"", PollOutcome::Failed},
        StateCase{",,,,", PollOutcome::Failed},
        StateCase{"ERROR: unknown command, enter 'help' for more options\r\n", PollOutcome::Failed}));

// A chunk is a success only when it begins with SUCCESS in capitals. A success reply that follows
// another line, even a bare END, does not count. A word cut short, lower case and an empty chunk
// are all false.
TEST(SuccessChunk, OnlyTheBeginningOfTheLastChunkCounts) {
  // Each case pairs a chunk as it arrived from the socket with the verdict IsSuccessChunk must
  // give.
  struct Case {
    const char* chunk;
    bool success;
  } cases[] = {
      {"SUCCESS: hold release succeeded\r\n", true},
      {"SUCCESS: hold release succeeded\r\n>PASSWORD:Need 'Auth' username/password\r\n", true},
      {">PASSWORD:Need 'Auth' username/password\r\nSUCCESS: 'Auth' username entered\r\n", false},
      {"ERROR: no username is currently needed at this time\r\n", false},
      {"END\r\nSUCCESS: mute level changed\r\n", false},
      {"SUCCES", false},
      {"success: lower case\r\n", false},
      {"", false},
  };
  // The chunk is streamed on failure so the failing case can be found.
  for (const Case& c : cases) EXPECT_EQ(IsSuccessChunk(c.chunk), c.success) << c.chunk;
}

// The line is the keyword, the realm "Auth" in quotes, then the value in quotes with each
// backslash and double quote escaped by a backslash, ending in a single line feed. For example
// a"b\c, five characters, goes out as seven between the quotes.
TEST(CredentialLineTest, QuotesEscapesAndRefuses) {
  // A plain value needs no escaping and is copied between the quotes unchanged.
  EXPECT_EQ(CredentialLine(CredentialKind::UserName, QStringLiteral("demo")).value(),
            QByteArray("username \"Auth\" \"demo\"\n"));
  // A backslash and a double quote reach OpenVPN as they are.
  EXPECT_EQ(CredentialLine(CredentialKind::Password, QStringLiteral("a\"b\\c")).value(),
            QByteArray("password \"Auth\" \"a\\\"b\\\\c\"\n"));
  // Credentials go out as UTF-8.
  EXPECT_EQ(CredentialLine(CredentialKind::Password, QStringLiteral("パス")).value(),
            QByteArray("password \"Auth\" \"") + QStringLiteral("パス").toUtf8() + "\"\n");
  // A line end would start a second command; no quoting can carry it.
  for (const QString& bad : {QStringLiteral("a\nsignal SIGTERM"), QStringLiteral("a\rb"),
                             QString(QChar(0)), QStringLiteral("tab\there"), QString(QChar(0x7f))})
    EXPECT_FALSE(CredentialLine(CredentialKind::Password, bad).has_value());
  // The line limit, line feed included.
  const int room = static_cast<int>(kCredentialLineLimit) - int(sizeof "password \"Auth\" \"\"\n" - 1);
  // The fixed framing of a password line is 19 bytes, line feed included, so room is the limit
  // minus 19 and a value of exactly room characters still fits.
  EXPECT_TRUE(CredentialLine(CredentialKind::Password, QString(room, QLatin1Char('x'))).has_value());
  // One character more than room is refused, so the limit is inclusive and counts the line feed.
  EXPECT_FALSE(CredentialLine(CredentialKind::Password, QString(room + 1, QLatin1Char('x'))).has_value());
  // The limit applies after escaping: room/2+1 quotes become 2*(room/2+1) bytes, at least room+1,
  // so the line no longer fits.
  EXPECT_FALSE(CredentialLine(CredentialKind::Password, QString(room / 2 + 1, QLatin1Char('"'))).has_value());
}

// A stream as OpenVPN writes it around a refused password: the tail of an earlier state reply,
// the password's SUCCESS, then the notice and the exit.
const QByteArray kAroundNotice =
    "END\r\n"
    "SUCCESS: 'Auth' password entered, but not yet verified\r\n"
    ">PASSWORD:Verification Failed: 'Auth'\r\n"
    ">FATAL:auth failure\r\n";

// Every split point is tried, from 0 to the full size, so one of the two feeds may be empty. The
// scanner must carry a partial line across Feed calls and still see the notice.
TEST(StreamScannerTest, FindsTheRefusedPasswordWhereverTheStreamIsCut) {
  // A fresh scanner each round keeps an earlier round's detection from leaking into this one.
  for (qsizetype cut = 0; cut <= kAroundNotice.size(); ++cut) {
    StreamScanner scanner;
    scanner.Feed(QByteArrayView(kAroundNotice).first(cut));
    scanner.Feed(QByteArrayView(kAroundNotice).sliced(cut));
    EXPECT_TRUE(scanner.AuthFailed()) << "cut at " << cut;
  }
  // One byte at a time.
  StreamScanner bytewise;
  // One byte per Feed is the finest cut possible: every line is assembled from single bytes.
  for (const char c : kAroundNotice) bytewise.Feed(QByteArrayView(&c, 1));
  EXPECT_TRUE(bytewise.AuthFailed());
}

// The notice counts only at the start of a line, whatever complete lines came before it in the
// same feed.
TEST(StreamScannerTest, FindsTheNoticeBehindAnyLeadingLines) {
  const QByteArray notice = ">PASSWORD:Verification Failed: 'Auth'\r\n";
  const QByteArray lead = "END\r\n>INFO:OpenVPN Management Interface Version 5\r\nSUCCESS: mute level changed\r\n"
                          "1700000000,AUTH,,,,,,\r\n";
  // The notice after every prefix of whole lines, and glued to the end of each line.
  for (qsizetype end = lead.indexOf('\n'); end >= 0; end = lead.indexOf('\n', end + 1)) {
    StreamScanner scanner;
    scanner.Feed(lead.first(end + 1) + notice);
    EXPECT_TRUE(scanner.AuthFailed()) << "after " << end + 1 << " bytes";
  }
  // Not a notice: the text inside a line, or without its realm.
  StreamScanner inside;
  // Here the notice text follows other text on the same line, so it is not a notice.
  inside.Feed("1700000000,AUTH,>PASSWORD:Verification Failed: 'Auth'\r\n");
  // This line starts fresh after the previous CRLF; only its realm, not Auth, keeps it from
  // counting.
  inside.Feed(">PASSWORD:Verification Failed: 'Private Key'\r\n");
  EXPECT_FALSE(inside.AuthFailed());
}

// TakeCredentialRequest reports a request once and clears it, so the second call is false.
TEST(StreamScannerTest, CredentialRequestsAndThePasswordPrompt) {
  StreamScanner scanner;
  const QByteArray request = ">PASSWORD:Need 'Auth' username/password\r\n";
  // The same scanner is reused across all cuts, so each new request must be found again after the
  // previous one was taken.
  for (qsizetype cut = 0; cut <= request.size(); ++cut) {
    scanner.Feed(QByteArrayView(request).first(cut));
    scanner.Feed(QByteArrayView(request).sliced(cut));
    EXPECT_TRUE(scanner.TakeCredentialRequest()) << cut;
    EXPECT_FALSE(scanner.TakeCredentialRequest());
  }
  // The prompt has no line end: it is recognised once the bytes so far form it, not before.
  StreamScanner prompt;
  prompt.Feed("ENTER PASS");
  EXPECT_FALSE(prompt.AtPasswordPrompt());
  prompt.Feed("WORD:");
  EXPECT_TRUE(prompt.AtPasswordPrompt());
  // A SUCCESS line after the prompt marks the password as accepted.
  prompt.Feed("SUCCESS: password is correct\r\n>INFO:OpenVPN Management Interface Version 5\r\n");
  EXPECT_TRUE(prompt.PasswordAccepted());
  // A second prompt with no SUCCESS between means the password was refused: the scanner is still
  // at the prompt and nothing was accepted.
  StreamScanner wrong;
  wrong.Feed("ENTER PASSWORD:");
  wrong.Feed("ENTER PASSWORD:");
  EXPECT_TRUE(wrong.AtPasswordPrompt());
  EXPECT_FALSE(wrong.PasswordAccepted());
}

// ExpectStateReply marks where the reply to a state request begins.
TEST(ClassifyPollTest, ALeftoverEndDoesNotHideWhatFollows) {
  // A leftover END before the reply does not end it. An auth-failure notice counts whether it
  // arrived before or after the mark. A credential request or a password SUCCESS line ahead of the
  // state line still lets the state decide. A reply cut short is judged on the bytes present.
  struct Case {
    QByteArray before;  // what arrived before "state" was sent
    QByteArray reply;   // what arrived after
    PollOutcome expected;
  } cases[] = {
      {"", "1700000000,CONNECTED,SUCCESS,10.8.0.6,10.213.77.2,1194,,\r\nEND\r\n", PollOutcome::Connected},
      {"", "END\r\n1700000000,WAIT,,,,,,\r\n", PollOutcome::InProgress},
      {"END\r\n", ">PASSWORD:Need 'Auth' username/password\r\n1700000000,AUTH,,,,,,\r\nEND\r\n", PollOutcome::InProgress},
      {"END\r\n>PASSWORD:Verification Failed: 'Auth'\r\n", "", PollOutcome::AuthFailed},
      {"", "END\r\n>PASSWORD:Verification Failed: 'Auth'\r\n1700000000,EXITING,auth-failure\r\n", PollOutcome::AuthFailed},
      {"", "SUCCESS: 'Auth' password entered, but not yet verified\r\n1700000000,GET_CONFIG,,\r\n", PollOutcome::InProgress},
      {"", "1700000000,CONNEC", PollOutcome::Failed},  // cut short: what there is counts
  };
  // A fresh scanner per case: feed the earlier bytes, mark, then feed the reply.
  for (const Case& c : cases) {
    StreamScanner scanner;
    scanner.Feed(c.before);
    scanner.ExpectStateReply();
    scanner.Feed(c.reply);
    EXPECT_STREQ(ToString(ClassifyPoll(scanner)), ToString(c.expected)) << c.before.constData() << "|" << c.reply.constData();
  }
}

// Random bytes must never classify as Connected or AuthFailed; InProgress and Failed are both
// allowed.
TEST(ClassifyPollTest, GarbageIsNeverTakenForATunnel) {
  // The fixed seed makes every run see the same 300 inputs, so a failure can be reproduced.
  QRandomGenerator random(4711);
  for (int round = 0; round < 300; ++round) {
    // Sizes fall in 1 to 1499 bytes, since the upper bound of bounded is exclusive. A 1-byte input
    // gives an empty first half.
    QByteArray garbage(static_cast<qsizetype>(random.bounded(1, 1500)), '\0');
    for (char& c : garbage) c = static_cast<char>(random.bounded(256));
    StreamScanner scanner;
    // The mark falls at the middle, so garbage appears both before and after the expected reply.
    scanner.Feed(garbage.first(garbage.size() / 2));
    scanner.ExpectStateReply();
    scanner.Feed(garbage.sliced(garbage.size() / 2));
    const PollOutcome outcome = ClassifyPoll(scanner);
    EXPECT_NE(outcome, PollOutcome::Connected);
    EXPECT_NE(outcome, PollOutcome::AuthFailed);
  }
}

}  // namespace
