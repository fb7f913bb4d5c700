// PrepareProfile on the user's real (private, temporary) data folders: the chosen server's
// profile becomes the only profile in the config folder, with the program's management lines
// and a fresh password file; a failure leaves no profile of an earlier attempt to be started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "common/DataFolders.h"
#include "openvpn/ServiceControl.h"
#include "tests/support/TestEnvironment.h"

namespace {

class PrepareProfileTest : public ::testing::Test {
 protected:
  // Creates the data folders before their paths are read into m_config and m_server, so Put can
  // write into both at once.
  void SetUp() override {
    CreateDataFolders();
    GetConfigFolder(m_config);
    GetServerFolder(m_server);
  }
  // Writes content to folder/name; for QFile, WriteOnly truncates, so an earlier file of that name
  // is replaced. ASSERT_TRUE in a void helper ends only this helper on failure, not the test.
  void Put(const QString& folder, const QString& name, const QByteArray& content) {
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // Gives an empty array for a missing or unreadable file, so through it an absent file and an
  // empty one look alike.
  QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Only regular files ending in .ovpn, hidden ones included, so a leftover ".hidden.ovpn" counts
  // as a profile and notes.txt does not.
  QStringList Profiles() const {
    return QDir(m_config).entryList({QStringLiteral("*.ovpn")}, QDir::Files | QDir::Hidden);
  }
  QByteArray ManagementLines() const {
    return "management 127.0.0.1 19750 \"" + m_config.toUtf8() +
           "/management.pw\"\nmanagement-hold\nmanagement-query-passwords\n";
  }

  testsupport::IsolatedHome m_home;
  QString m_config;
  QString m_server;
};

// The earlier profile and the hidden one must go while notes.txt stays; the dotted address maps to
// 203_0_113_1.ovpn.
TEST_F(PrepareProfileTest, TheServersProfileBecomesTheOnlyOneWithTheManagementLinesAndAPassword) {
  Put(m_server, QStringLiteral("203_0_113_1.ovpn"), "client\ndev tun\nremote 203.0.113.1 1194\n");
  Put(m_config, QStringLiteral("198_51_100_20.ovpn"), "an earlier attempt's profile\n");
  Put(m_config, QStringLiteral(".hidden.ovpn"), "left by another program\n");
  Put(m_config, QStringLiteral("notes.txt"), "not a profile\n");

  QByteArray password;
  ASSERT_TRUE(ovpnservice::PrepareProfile(QStringLiteral("203.0.113.1"), password));
  EXPECT_EQ(Profiles(), QStringList{QStringLiteral("203_0_113_1.ovpn")});
  EXPECT_TRUE(QFile::exists(m_config + QStringLiteral("/notes.txt")));
  // The server's profile is copied byte for byte, with the management lines appended at its end.
  EXPECT_EQ(Read(m_config + QStringLiteral("/203_0_113_1.ovpn")),
            "client\ndev tun\nremote 203.0.113.1 1194\n" + ManagementLines());

  // The password is fresh, long, and in a file only the user can read.
  EXPECT_GE(password.size(), 24);
  const QString passwordFile = m_config + QStringLiteral("/management.pw");
  EXPECT_EQ(Read(passwordFile), password + '\n');
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(passwordFile).constData(), &info), 0);
  // Masking with 07777 drops the file-type bits of st_mode, leaving only the owner's read and
  // write bits to compare.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  QByteArray second;
  // A second call for the same server must give another password, so the password cannot come from
  // the address alone.
  ASSERT_TRUE(ovpnservice::PrepareProfile(QStringLiteral("203.0.113.1"), second));
  EXPECT_NE(second, password);
}

TEST_F(PrepareProfileTest, LineEndsAreMadeUniform) {
  struct Case {
    const char* what;
    QByteArray source;
    QByteArray copied;
  };
  const Case cases[] = {
      {"CR LF", "client\r\ndev tun\r\n", "client\ndev tun\n"},
      {"bare LF", "client\ndev tun\n", "client\ndev tun\n"},
      {"no line end after the last line", "client\ndev tun", "client\ndev tun\n"},
      {"blank lines kept", "client\n\ndev tun\n", "client\n\ndev tun\n"},
      {"empty", "", ""},
  };
  // Each case overwrites host.ovpn and prepares again, so each round also checks that a repeat for
  // one server replaces the earlier copy. In the "empty" case no line end is added, only the
  // management lines.
  for (const Case& c : cases) {
    Put(m_server, QStringLiteral("host.ovpn"), c.source);
    QByteArray password;
    ASSERT_TRUE(ovpnservice::PrepareProfile(QStringLiteral("host"), password)) << c.what;
    EXPECT_EQ(Read(m_config + QStringLiteral("/host.ovpn")), c.copied + ManagementLines()) << c.what;
  }
}

TEST_F(PrepareProfileTest, AMissingServerProfileLeavesNoEarlierProfileBehind) {
  Put(m_config, QStringLiteral("198_51_100_20.ovpn"), "client\ndev tun\n");
  QByteArray password = "untouched";
  // The failed call must leave the caller's password unchanged.
  EXPECT_FALSE(ovpnservice::PrepareProfile(QStringLiteral("203.0.113.9"), password));
  EXPECT_EQ(password, "untouched");
  EXPECT_FALSE(QFile::exists(m_config + QStringLiteral("/198_51_100_20.ovpn")));
  // At most the new profile, empty, so that the service has nothing it could start.
  for (const QString& name : Profiles())
    EXPECT_TRUE(Read(m_config + QLatin1Char('/') + name).isEmpty()) << name.toStdString();
}

// Each name would leave the server folder, name a hidden file, be empty or hold a NUL. None may
// create a profile, and "outside" must stay empty, showing that "../../outside/x" wrote nothing
// there.
TEST_F(PrepareProfileTest, AnAddressThatCannotNameAFileIsRefused) {
  Put(m_server, QStringLiteral("x.ovpn"), "client\n");
  QDir(m_home.Root()).mkpath(QStringLiteral("outside"));
  for (const QString& server :
       {QString(), QStringLiteral("../x"), QStringLiteral("../../outside/x"), QStringLiteral("a/b"),
        QStringLiteral(".."), QStringLiteral(".hidden"), QStringLiteral("x") + QChar(0)}) {
    QByteArray password;
    EXPECT_FALSE(ovpnservice::PrepareProfile(server, password)) << server.toStdString();
    EXPECT_TRUE(Profiles().isEmpty()) << server.toStdString();
  }
  EXPECT_TRUE(QDir(m_home.Root() + QStringLiteral("/outside")).isEmpty());
}

TEST_F(PrepareProfileTest, ANameWithoutDotsIsUsedAsItIs) {
  // Every dot becomes an underscore before ".ovpn" is added; a name without dots only gains the
  // extension.
  EXPECT_EQ(ovpnservice::ProfileFileName(QStringLiteral("vpn-host")), QStringLiteral("vpn-host.ovpn"));
  EXPECT_EQ(ovpnservice::ProfileFileName(QStringLiteral("198.51.100.20")),
            QStringLiteral("198_51_100_20.ovpn"));
}

}  // namespace
