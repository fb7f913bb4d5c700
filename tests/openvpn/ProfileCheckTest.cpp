// The service's check of a profile, on a ladder of profile files (data/profiles): the ones a
// client needs pass, and every one that would make the root-run OpenVPN run a program, load
// code, read or write a file or open another management interface is refused at its line,
// however the line hides the option.

#include <gtest/gtest.h>

#include <QFile>

#include "platform/linux/OpenVpnProfileCheck.h"

namespace {

// Passed to every check. A management line naming kConfigDir's management.pw is rewritten to name
// kPrivatePassword, as the test at the end of the ladder shows.
const QString kConfigDir = QStringLiteral("/cfg");
const QString kPrivatePassword = QStringLiteral("/run/zorvalent-vpn/x.pw");

// Reads a profile from the test data folder. A missing file records a failure and returns empty
// bytes, so that rung fails on its expectations instead of aborting the run.
QByteArray Fixture(const char* name) {
  QFile file(QStringLiteral(ZV_TEST_DATA_DIR "/profiles/") + QLatin1String(name));
  if (!file.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
  return file.readAll();
}

// One rung: a fixture file, whether it must pass, and for a refusal its line and reason fragment.
struct Case {
  const char* file;
  bool accepted;
  int line;            // where the refusal points (0: the whole file)
  const char* reason;  // a piece of the reason
};

// Lets gtest print a failing parameter by its file name instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file; }

class ProfileLadder : public ::testing::TestWithParam<Case> {};

// Checks every fixture against the same config folder and private password path. A refused profile
// must also return no content, so nothing of it could be passed on to OpenVPN.
TEST_P(ProfileLadder, AcceptsWhatAClientNeedsAndRefusesTheRestAtItsLine) {
  const Case& c = GetParam();
  const platform::ProfileCheckResult result =
      platform::CheckClientProfile(Fixture(c.file), kConfigDir, kPrivatePassword);
  EXPECT_EQ(result.accepted, c.accepted) << result.reason.toStdString();
  if (!c.accepted) {
    EXPECT_EQ(result.refusedLine, c.line) << result.reason.toStdString();
    EXPECT_TRUE(result.reason.contains(QLatin1String(c.reason))) << result.reason.toStdString();
    // Empty content on refusal: callers cannot write out part of a refused profile.
    EXPECT_TRUE(result.content.isEmpty());
  }
}

// Reason fragments shared by many rungs, one for each kind of option the check forbids.
constexpr char kProgram[] = "runs a program";
constexpr char kCode[] = "loads code";
constexpr char kFiles[] = "reads or writes files";
constexpr char kReadsFile[] = "reads a file with the service's rights";
constexpr char kManagement[] = "management interface";

INSTANTIATE_TEST_SUITE_P(
    Files, ProfileLadder,
    ::testing::Values(
        Case{"ok-demo.ovpn", true, 0, ""},
        Case{"ok-provider-default.ovpn", true, 0, ""},
        Case{"ok-prepared.ovpn", true, 0, ""},
        Case{"ok-comments.ovpn", true, 0, ""},
        Case{"ok-leading-dashes.ovpn", true, 0, ""},
        Case{"ok-script-security-1.ovpn", true, 0, ""},
        Case{"ok-inline-data-looks-hostile.ovpn", true, 0, ""},
        Case{"ok-inline-tls-auth.ovpn", true, 0, ""},
        Case{"ok-crlf.ovpn", true, 0, ""},
        Case{"ok-bom.ovpn", true, 0, ""},
        Case{"ok-no-final-line-end.ovpn", true, 0, ""},
        Case{"ok-line-253-bytes.ovpn", true, 0, ""},
        Case{"ok-line-253-bytes-crlf.ovpn", true, 0, ""},

        Case{"bad-empty.ovpn", false, 0, "no tunnel device"},
        Case{"bad-only-comments.ovpn", false, 0, "no tunnel device"},
        Case{"bad-no-dev.ovpn", false, 0, "no tunnel device"},
        Case{"bad-zero-byte.ovpn", false, 0, "zero byte"},
        Case{"bad-up.ovpn", false, 4, kProgram},
        Case{"bad-down.ovpn", false, 4, kProgram},
        Case{"bad-route-up.ovpn", false, 4, kProgram},
        Case{"bad-ipchange.ovpn", false, 4, kProgram},
        Case{"bad-tls-verify.ovpn", false, 4, kProgram},
        Case{"bad-auth-user-pass-verify.ovpn", false, 4, kProgram},
        Case{"bad-setenv.ovpn", false, 4, kProgram},
        Case{"bad-plugin.ovpn", false, 4, kCode},
        Case{"bad-script-security-2.ovpn", false, 4, "allowed only as 0 | 1"},
        Case{"bad-script-security-3.ovpn", false, 4, "allowed only as 0 | 1"},
        Case{"bad-management-other-port.ovpn", false, 4, kManagement},
        Case{"bad-management-no-password.ovpn", false, 4, kManagement},
        Case{"bad-management-all-addresses.ovpn", false, 4, kManagement},
        Case{"bad-management-other-password.ovpn", false, 4, kManagement},
        Case{"bad-management-unix-socket.ovpn", false, 4, kManagement},
        Case{"bad-management-twice.ovpn", false, 5, "a second management interface"},
        Case{"bad-management-external-key.ovpn", false, 4, kManagement},
        Case{"bad-log.ovpn", false, 4, kFiles},
        Case{"bad-log-append.ovpn", false, 4, kFiles},
        Case{"bad-status.ovpn", false, 4, kFiles},
        Case{"bad-writepid.ovpn", false, 4, kFiles},
        Case{"bad-config.ovpn", false, 4, kFiles},
        Case{"bad-cd.ovpn", false, 4, kFiles},
        Case{"bad-daemon.ovpn", false, 4, kFiles},
        Case{"bad-dev-node.ovpn", false, 4, kFiles},
        Case{"bad-ca-file.ovpn", false, 4, kReadsFile},
        Case{"bad-cert-file.ovpn", false, 4, kReadsFile},
        Case{"bad-key-file.ovpn", false, 4, kReadsFile},
        Case{"bad-auth-user-pass-file.ovpn", false, 4, kReadsFile},
        Case{"bad-double-quoted.ovpn", false, 4, kProgram},
        Case{"bad-single-quoted.ovpn", false, 4, kCode},
        Case{"bad-escaped.ovpn", false, 4, kProgram},
        // OpenVPN keeps quotes inside an unquoted word; either reading is refused.
        Case{"bad-quote-inside-name.ovpn", false, 4, ""},
        Case{"bad-leading-dashes.ovpn", false, 4, kProgram},
        Case{"bad-leading-dashes-quoted.ovpn", false, 4, kCode},
        Case{"bad-indented.ovpn", false, 4, kProgram},
        Case{"bad-after-inline-close.ovpn", false, 6, kProgram},
        Case{"bad-inline-unclosed.ovpn", false, 5, "not closed"},
        Case{"bad-inline-connection.ovpn", false, 4, "<connection>"},
        Case{"bad-inline-with-argument.ovpn", false, 4, "<ca>"},
        Case{"bad-line-254-bytes.ovpn", false, 4, "longer than"},
        Case{"bad-line-splits-into-up.ovpn", false, 4, "longer than"},
        Case{"bad-crlf-up.ovpn", false, 4, kProgram},
        Case{"bad-dev-other.ovpn", false, 2, "tun or tap"}));

TEST(ProfileCheck, TheProgramsManagementLineNamesTheServicesPrivateCopyOfThePassword) {
  // The check returns the bytes to hand to OpenVPN, with the management line's password path
  // replaced.
  const QByteArray original = Fixture("ok-prepared.ovpn");
  const platform::ProfileCheckResult result =
      platform::CheckClientProfile(original, kConfigDir, kPrivatePassword);
  ASSERT_TRUE(result.accepted) << result.reason.toStdString();
  // The profile carries the management line, so opensManagement is set and its dev line gives
  // deviceType "tun".
  EXPECT_TRUE(result.opensManagement);
  EXPECT_EQ(result.deviceType, QStringLiteral("tun"));
  const QList<QByteArray> lines = result.content.split('\n');
  EXPECT_TRUE(lines.contains("management 127.0.0.1 19750 \"/run/zorvalent-vpn/x.pw\""));
  EXPECT_FALSE(result.content.contains("/cfg/management.pw"));
  // Every other line goes to OpenVPN as the profile had it.
  QByteArray rest = original;
  // The expected content is the original with just this one swap, so EXPECT_EQ proves every other
  // byte, line ends included, is kept.
  rest.replace("management 127.0.0.1 19750 \"/cfg/management.pw\"",
               "management 127.0.0.1 19750 \"/run/zorvalent-vpn/x.pw\"");
  EXPECT_EQ(result.content, rest);
}

TEST(ProfileCheck, AProfileWithoutTheManagementLineOpensNone) {
  const platform::ProfileCheckResult result =
      platform::CheckClientProfile(Fixture("ok-demo.ovpn"), kConfigDir, kPrivatePassword);
  ASSERT_TRUE(result.accepted);
  // Without a management line the result reports no management interface, though the profile is
  // still accepted.
  EXPECT_FALSE(result.opensManagement);
}

TEST(ProfileCheck, TheDeviceTypeFollowsTheProfile) {
  const platform::ProfileCheckResult result = platform::CheckClientProfile(
      "client\ndev tap3\nremote 203.0.113.1\n", kConfigDir, kPrivatePassword);
  ASSERT_TRUE(result.accepted);
  // "dev tap3" gives deviceType "tap": the number after the type is dropped.
  EXPECT_EQ(result.deviceType, QStringLiteral("tap"));
}

TEST(ProfileCheck, AProfileOverTheSizeLimitIsRefusedWhole) {
  QByteArray big = "client\ndev tun\n";
  while (big.size() <= platform::kProfileSizeLimit) big += "# padding padding padding padding\n";
  const platform::ProfileCheckResult result =
      platform::CheckClientProfile(big, kConfigDir, kPrivatePassword);
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.refusedLine, 0);
}

struct SplitCase {
  const char* line;
  // Empty for a line that yields no words.
  const char* words;  // joined with "|"
};

TEST(ProfileCheck, SplitsLinesAsOpenVpnDoes) {
  // Spaces, tabs and a trailing \r separate words; # or ; at the start of a word begins a comment.
  // Double quotes allow backslash escapes, single quotes do not, and outside quotes a backslash
  // keeps the next character, so "u\\p" splits to "up". Option names must therefore be judged
  // after splitting. A leading "--" stays in the word.
  const SplitCase cases[] = {
      {"", ""},
      {"   \t ", ""},
      {"# up /bin/sh", ""},
      {"  ; plugin x", ""},
      {"verb 3", "verb|3"},
      {"verb 3 # comment", "verb|3"},
      {"verb\t3\r", "verb|3"},
      {"remote \"a b\" 1194", "remote|a b|1194"},
      {"remote 'a \\ b'", "remote|a \\ b"},      // no escapes inside single quotes
      {"remote \"a \\\" b\"", "remote|a \" b"},    // escapes inside double quotes
      {"u\\p /bin/sh", "up|/bin/sh"},
      {"a\\ b c", "a b|c"},
      {"x \"#not a comment\"", "x|#not a comment"},
      {"x a#b", "x|a#b"},                             // a comment starts only a word
      {"--up x", "--up|x"},
  };
  // Words are joined with "|" to compare with the expected string; a line with no words gives an
  // empty string.
  for (const SplitCase& c : cases)
    EXPECT_EQ(platform::SplitProfileLine(QByteArrayView(c.line)).join(QLatin1Char('|')),
              QString::fromUtf8(c.words))
        << c.line;
}

}  // namespace
