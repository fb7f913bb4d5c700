// The start-at-log-on entry: the Exec value's quoting and the desktop file.

#include "platform/linux/XdgAutostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

namespace {

// An unreadable or missing file reads as an empty byte array, so the checks below fail on their
// contents instead of crashing.
QByteArray ReadRaw(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each path carries something the quoting has to survive: spaces, double quotes, backticks, `$`
// forms, backslashes (one of them at the very end), `%` field codes, non-ASCII text, control
// characters and shell punctuation.
const QString kPaths[] = {
    QStringLiteral("/usr/bin/zorvalent-vpn"),
    QStringLiteral("/opt/Zorvalent VPN/bin/ZorvalentVPN"),
    QStringLiteral("/home/u/say \"hi\"/vpn"),
    QStringLiteral("/x/`id`/vpn"),
    QStringLiteral("/x/$HOME/${PATH}/vpn"),
    QStringLiteral("/x/back\\slash\\n/vpn"),
    QStringLiteral("/x/trailing\\"),
    QStringLiteral("/x/100%/%f %u %%"),
    QStringLiteral("/x/50%"),
    QStringLiteral("/x/日本語/ゾルヴァレント"),
    QStringLiteral("/x/tab\there/new\nline/cr\r"),
    QStringLiteral("/x/'single' ;&|<>~*?#()"),
    QStringLiteral("/x/\\\"$`%"),
};

TEST(XdgAutostart, ExecValueGivesEveryPathBack) {
  for (const QString& path : kPaths) {
    const QString value = XdgAutostart::ExecValue(path);
    // The round trip must be exact: parsing the written value gives the original path character
    // for character.
    EXPECT_EQ(XdgAutostart::ProgramFromExecValue(value), path) << value.toStdString();
    // One line of the desktop file, one quoted argument.
    EXPECT_FALSE(value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
                 value.contains(QLatin1Char('\t')));
    // Control characters must come out as escapes, as `\n` does in the next test, or the value
    // would break the line.
    EXPECT_TRUE(value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')));
  }
}

// Worked case: "/a\b" has one backslash. Quoting makes it two, and the desktop string escape
// doubles each one, giving four. "%" becomes "%%" and gets no backslash at all.
TEST(XdgAutostart, ExecValueQuotesTheWayDesktopEntriesDo) {
  // A quoted argument escapes " ` $ \ with a backslash and % as %%; the string escapes of the
  // desktop file then double every backslash, so a literal backslash is four of them.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("/opt/Zorvalent VPN/vpn"), QStringLiteral("\"/opt/Zorvalent VPN/vpn\"")},
      {QStringLiteral("/a\"b"), QStringLiteral("\"/a\\\\\"b\"")},
      {QStringLiteral("/a`b$c"), QStringLiteral("\"/a\\\\`b\\\\$c\"")},
      {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"")},
      {QStringLiteral("/a%b"), QStringLiteral("\"/a%%b\"")},
      {QStringLiteral("/a\nb"), QStringLiteral("\"/a\\nb\"")},
  };
  for (const auto& [path, value] : cases) EXPECT_EQ(XdgAutostart::ExecValue(path), value);
}

// Anything that is not exactly one complete quoted argument gives an empty program. That covers an
// unquoted path, trailing arguments, two arguments, a missing closing quote, a lone quote and an
// empty value.
TEST(XdgAutostart, ForeignExecValuesGiveNoProgram) {
  for (const char* value : {"/usr/bin/vpn", "\"/usr/bin/vpn\" --hidden", "\"/a\" \"/b\"",
                            "\"/unterminated", "\"", ""})
    EXPECT_EQ(XdgAutostart::ProgramFromExecValue(QString::fromUtf8(value)), QString()) << value;
}

// Members are built in declaration order, so `home` exists before `file` reads its config home.
class XdgAutostartFile : public ::testing::Test {
 protected:
  testsupport::IsolatedHome home;
  XdgAutostart entry{QStringLiteral("ZorvalentVPN")};
  const QString file = home.ConfigHome() + QStringLiteral("/autostart/ZorvalentVPN.desktop");
};

TEST_F(XdgAutostartFile, SetEntryWritesTheQuotedPathAndReplacesAnOldEntry) {
  EXPECT_EQ(entry.EntryPath(), file);
  EXPECT_EQ(entry.EntryProgram(), QString());
  // Writing twice checks that the second entry replaces the first, with nothing appended.
  ASSERT_TRUE(entry.SetEntry(QStringLiteral("/old/vpn")));
  const QString path = QStringLiteral("/opt/Zorvalent VPN/ゾル/ZorvalentVPN");
  ASSERT_TRUE(entry.SetEntry(path));

  const QByteArray text = ReadRaw(file);
  const QList<QByteArray> lines = text.split('\n');
  EXPECT_EQ(lines.value(0), QByteArray("[Desktop Entry]"));
  EXPECT_TRUE(lines.contains("Type=Application"));
  // Characters outside ASCII are written as their UTF-8 bytes, not backslash-escaped.
  EXPECT_TRUE(lines.contains("Exec=\"/opt/Zorvalent VPN/\xe3\x82\xbe\xe3\x83\xab/ZorvalentVPN\""))
      << text.constData();
  EXPECT_FALSE(text.contains("/old/vpn"));
  EXPECT_EQ(entry.EntryProgram(), path);
}

TEST_F(XdgAutostartFile, RemoveEntryIsTrueWhetherOrNotThereIsOne) {
  // Removing an entry that is not there still reports success, both before any entry exists and
  // after one is gone.
  EXPECT_TRUE(entry.RemoveEntry());
  ASSERT_TRUE(entry.SetEntry(QStringLiteral("/usr/bin/vpn")));
  EXPECT_TRUE(entry.RemoveEntry());
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_EQ(entry.EntryProgram(), QString());
  EXPECT_TRUE(entry.RemoveEntry());
}

TEST_F(XdgAutostartFile, SetEntryIntoAnUnwritablePlaceFails) {
  // The config home is a file.
  const QString notAFolder = home.Root() + QStringLiteral("/not-a-folder");
  QFile f(notAFolder);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // `XDG_CONFIG_HOME` is put back right after, because the later cases use the entry path under
  // the isolated config home.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(notAFolder));
  EXPECT_FALSE(entry.SetEntry(QStringLiteral("/usr/bin/vpn")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.ConfigHome()));

  // The entry's name is taken by a folder.
  ASSERT_TRUE(QDir().mkpath(file));
  EXPECT_FALSE(entry.SetEntry(QStringLiteral("/usr/bin/vpn")));
  // The folder is removed so that the next case fails on the permission alone.
  ASSERT_TRUE(QDir().rmdir(file));

  if (::geteuid() != 0) {  // root writes into read-only folders regardless
    const QString autostart = QFileInfo(file).path();
    ASSERT_TRUE(QDir().mkpath(autostart));
    // Write permission is taken from the autostart folder and set back to 0755 afterwards.
    ASSERT_EQ(::chmod(QFile::encodeName(autostart).constData(), 0555), 0);
    EXPECT_FALSE(entry.SetEntry(QStringLiteral("/usr/bin/vpn")));
    ::chmod(QFile::encodeName(autostart).constData(), 0755);
  }
  // None of the failed attempts may leave a file at the entry's path.
  EXPECT_FALSE(QFileInfo(file).isFile());
}

}  // namespace
