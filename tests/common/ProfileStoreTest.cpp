// The per-user settings store: defaults, round trips, damaged files, unwritable places, and
// reads that always see the file as it is now.

#include "common/ProfileStore.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "tests/support/TestEnvironment.h"
#include "tests/support/QtPrinters.h"

using namespace settings;

namespace {

QByteArray ReadRaw(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteRaw(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray Fixture(const char* name) {
  return ReadRaw(QStringLiteral(ZV_TEST_DATA_DIR "/") + QLatin1String(name));
}

mode_t ModeOf(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

QString Units(std::initializer_list<char16_t> units) {
  QString s;
  for (char16_t u : units) s += QChar(u);
  return s;
}

struct IntKey {
  const char* key;
  int defaultValue;
};
const IntKey kIntKeys[] = {
    {SERVICE_CHOICE, SERVICE_CHOICE_DEFAULT}, {PROTO_CHOICE, 0}, {SERVER_CHOICE, 0},
    {SAVE_ACCOUNT, 0}, {AUTO_CONNECT_APP_START, 0}, {DISCONNECT_AUTO_CONNECT, 0},
    {AUTO_START_APP, 0}, {MAX_ENC, 0},
};
const char* const kStringKeys[] = {USER_TEXT, PASSWORD_TEXT};

class ProfileStoreTest : public ::testing::Test {
 protected:
  testsupport::IsolatedHome home;
  const QString path = ProfileStore::FilePath();

  // Every key reads its default, except those listed.
  void ExpectDefaultsExcept(std::map<std::string, int> ints, std::map<std::string, QString> strings,
                            const std::string& where) {
    for (const auto& k : kIntKeys) {
      const auto it = ints.find(k.key);
      EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, k.key, k.defaultValue),
                it == ints.end() ? k.defaultValue : it->second)
          << where << ": " << k.key;
    }
    const QString missing = QStringLiteral("<missing>");
    for (const char* key : kStringKeys) {
      const auto it = strings.find(key);
      EXPECT_EQ(ProfileStore::GetProfileString(SECTION, key, missing),
                it == strings.end() ? missing : it->second)
          << where << ": " << key;
    }
  }
};

TEST_F(ProfileStoreTest, TheFileSitsInTheConfigHomeUnderTheCompanyName) {
  EXPECT_EQ(path, home.ConfigHome() + QStringLiteral("/ZORVALENT/") +
                      QCoreApplication::applicationName() + QStringLiteral(".ini"));
}

TEST_F(ProfileStoreTest, AFreshUserReadsEveryDefault) {
  ExpectDefaultsExcept({}, {}, "fresh");
  EXPECT_EQ(ProfileStore::GetProfileString(SECTION, USER_TEXT), QString());
  EXPECT_FALSE(QFileInfo::exists(path)) << "reading creates nothing";
}

TEST_F(ProfileStoreTest, IntegersRoundTrip) {
  for (int value : {0, 1, -1, 2, 5, 8192, -12345, INT_MIN, INT_MAX}) {
    ASSERT_TRUE(ProfileStore::WriteProfileInt(SECTION, SERVER_CHOICE, value));
    EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 77), value);
  }
  // Another section is another value.
  ASSERT_TRUE(ProfileStore::WriteProfileInt("OTHER", SERVER_CHOICE, 4));
  EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 77), INT_MAX);
  EXPECT_EQ(ProfileStore::GetProfileInt("OTHER", SERVER_CHOICE, 77), 4);
}

TEST_F(ProfileStoreTest, AnythingButAWhole32BitNumberReadsAsTheDefault) {
  const char* const texts[] = {"2147483648", "-2147483649", "4294967295", "abc", "1,2", "",
                               "0x10", "1.5", "5abc", "\xef\xbc\x95", "\"5\""};
  for (const char* text : texts) {
    WriteRaw(path, QByteArray("[SETTINGS]\nSERVER_CHOICE=") + text + "\n");
    EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 77), 77) << '"' << text << '"';
  }
  // A string is not an integer, nor an integer a string.
  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, SERVER_CHOICE, QStringLiteral("5")));
  EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 77), 77);
  ASSERT_TRUE(ProfileStore::WriteProfileInt(SECTION, USER_TEXT, 5));
  EXPECT_EQ(ProfileStore::GetProfileString(SECTION, USER_TEXT, QStringLiteral("d")),
            QStringLiteral("d"));
}

TEST_F(ProfileStoreTest, StringsKeepEveryUtf16UnitExactly) {
  QString everyUnit;  // all 65536 units, zero and surrogates in every arrangement included
  for (int u = 0; u < 0x10000; ++u) everyUnit += QChar(static_cast<char16_t>(u));
  QString scattered;  // a cipher-like jumble of 1023 units
  for (int i = 0; i < 1023; ++i) scattered += QChar(static_cast<char16_t>((i * 40503u + 17u) & 0xFFFF));

  const std::pair<const char*, QString> cases[] = {
      {"empty", QString()},
      {"ascii", QStringLiteral("pt12345")},
      {"japanese", QStringLiteral("パスワード")},
      {"lone high surrogate", Units({u'a', 0xD800, u'b'})},
      {"lone low surrogate", Units({0xDC00})},
      {"high surrogate last", Units({u'x', 0xDBFF})},
      {"reversed pair", Units({0xDC00, 0xD800})},
      {"non-BMP pair", Units({0xD83D, 0xDE00})},
      {"zero units", Units({0, 0, u'a', 0})},
      {"U+FFFF and U+FFFE", Units({0xFFFF, 0xFFFE, 0xFEFF})},
      {"INI and escape characters", QStringLiteral("a=b;c#d[e]\"f\\g\\u0041\\\\ ,h")},
      {"line breaks", QStringLiteral("a\nb\r\nc\td")},
      {"blanks at both ends", QStringLiteral("  x  ")},
      {"scattered", scattered},
      {"every unit", everyUnit},
  };
  for (const auto& [name, value] : cases) {
    ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, PASSWORD_TEXT, value)) << name;
    const QString back = ProfileStore::GetProfileString(SECTION, PASSWORD_TEXT, QStringLiteral("d"));
    EXPECT_EQ(back.size(), value.size()) << name;
    EXPECT_TRUE(back == value) << name;
  }
  // A stored empty text is a value, not a missing one.
  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, USER_TEXT, QString()));
  EXPECT_EQ(ProfileStore::GetProfileString(SECTION, USER_TEXT, QStringLiteral("d")), QString());
}

TEST_F(ProfileStoreTest, AWriteChangesOneValueAndKeepsTheOthers) {
  for (const auto& k : kIntKeys) ASSERT_TRUE(ProfileStore::WriteProfileInt(SECTION, k.key, 40));
  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, USER_TEXT, Units({0xD800, 0})));
  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, PASSWORD_TEXT, QStringLiteral("p")));
  ASSERT_TRUE(ProfileStore::WriteProfileInt(SECTION, MAX_ENC, 1));
  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, PASSWORD_TEXT, QStringLiteral("q")));
  std::map<std::string, int> ints;
  for (const auto& k : kIntKeys) ints[k.key] = 40;
  ints[MAX_ENC] = 1;
  ExpectDefaultsExcept(ints, {{USER_TEXT, Units({0xD800, 0})}, {PASSWORD_TEXT, QStringLiteral("q")}},
                       "after rewrites");
}

TEST_F(ProfileStoreTest, TheFileAndItsFolderArePrivateToTheUser) {
  const mode_t oldMask = ::umask(0);
  EXPECT_TRUE(ProfileStore::WriteProfileInt(SECTION, SERVER_CHOICE, 1));
  ::umask(oldMask);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(QFileInfo(path).path()), 0700u);

  // A file and folder that others could read are closed by the next write.
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(QFileInfo(path).path()).constData(), 0755), 0);
  EXPECT_TRUE(ProfileStore::WriteProfileString(SECTION, USER_TEXT, QStringLiteral("u")));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(QFileInfo(path).path()), 0700u);
}

// A damaged file: what it still holds validly, by key; every other key reads its default.
struct Damaged {
  const char* file;
  std::map<std::string, int> ints;
  std::map<std::string, QString> strings;
};

TEST_F(ProfileStoreTest, DamagedFilesReadSafelyAndAWriteLosesNothing) {
  const Damaged cases[] = {
      {"garbage-binary.ini", {}, {}},
      {"garbage-half-written.ini", {{SERVER_CHOICE, 3}, {SAVE_ACCOUNT, 1}}, {}},
      // "[other" opens no section: the line is passed over like any other broken one.
      {"garbage-unclosed-section.ini", {{PROTO_CHOICE, 1}, {MAX_ENC, 1}}, {}},
      {"garbage-lines.ini", {{SERVER_CHOICE, 3}}, {}},
      {"garbage-wrong-types.ini", {}, {}},
      {"garbage-utf16.ini", {}, {}},
      {"crlf.ini", {{SERVER_CHOICE, 3}}, {{USER_TEXT, QStringLiteral("pt1")}}},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.file);
    const QByteArray original = Fixture(c.file);
    ASSERT_FALSE(original.isEmpty());
    WriteRaw(path, original);
    ExpectDefaultsExcept(c.ints, c.strings, "before the write");

    // Two writes of keys the file may or may not hold validly.
    const bool intWritten = ProfileStore::WriteProfileInt(SECTION, AUTO_START_APP, 1);
    const bool stringWritten =
        ProfileStore::WriteProfileString(SECTION, PASSWORD_TEXT, Units({0xDFFF, u'z'}));
    const QByteArray after = ReadRaw(path);
    if (!intWritten || !stringWritten) {
      // A refused write leaves the file for a person to mend, byte for byte.
      EXPECT_FALSE(intWritten || stringWritten) << "one write refused, the other not";
      EXPECT_EQ(after, original);
      continue;
    }
    auto ints = c.ints;
    ints[AUTO_START_APP] = 1;
    auto strings = c.strings;
    strings[PASSWORD_TEXT] = Units({0xDFFF, u'z'});
    ExpectDefaultsExcept(ints, strings, "after the write");

    // Every line of the original that is not one of the two keys is still there, in order.
    QList<QByteArray> before = original.split('\n');
    QList<QByteArray> now = after.split('\n');
    auto ours = [](const QByteArray& l) {
      return l.startsWith("AUTO_START_APP=") || l.startsWith("css=") || l.isEmpty();
    };
    before.removeIf(ours);
    now.removeIf(ours);
    qsizetype at = 0;
    for (const QByteArray& line : now)
      if (at < before.size() && line == before[at]) ++at;
    EXPECT_EQ(at, before.size()) << "line lost: " << before.value(at).toPercentEncoding().constData();
    EXPECT_LE(now.size(), before.size() + 1) << "only a section header may have been added";
  }
}

TEST_F(ProfileStoreTest, AConfigHomeThatIsAFileRefusesWritesAndReadsDefaults) {
  const QString file = home.Root() + QStringLiteral("/not-a-folder");
  WriteRaw(file, "x");
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(file));
  EXPECT_FALSE(ProfileStore::WriteProfileInt(SECTION, SERVER_CHOICE, 3));
  EXPECT_FALSE(ProfileStore::WriteProfileString(SECTION, USER_TEXT, QStringLiteral("u")));
  ExpectDefaultsExcept({}, {}, "config home is a file");
  EXPECT_EQ(ReadRaw(file), QByteArray("x"));
}

// Runs `check` as an ordinary user: as root every folder is writable, so the check runs in a
// child that has given root up. The result is the child's exit status (0 = passed).
int RunUnprivileged(const std::function<int()>& check) {
  if (::geteuid() != 0) return check();
  const pid_t pid = ::fork();
  if (pid == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(90);
    ::_exit(check());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 91;
  return WEXITSTATUS(status);
}

TEST_F(ProfileStoreTest, AReadOnlyConfigHomeRefusesWritesAndReadsDefaults) {
  // The config home and the way to it are open to the unprivileged user, but not writable.
  const QString config = home.Root() + QStringLiteral("/readonly-config");
  ASSERT_TRUE(QDir().mkpath(config));
  ASSERT_EQ(::chmod(QFile::encodeName(home.Root()).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0555), 0);
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
  const int result = RunUnprivileged([] {
    if (ProfileStore::WriteProfileInt(SECTION, SERVER_CHOICE, 3)) return 1;
    if (ProfileStore::WriteProfileString(SECTION, USER_TEXT, QStringLiteral("u"))) return 2;
    if (ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 77) != 77) return 3;
    if (ProfileStore::GetProfileString(SECTION, USER_TEXT, QStringLiteral("d")) != QStringLiteral("d"))
      return 4;
    return 0;
  });
  EXPECT_EQ(result, 0) << "1, 2: a write succeeded; 3, 4: a read gave no default";
  EXPECT_FALSE(QFileInfo::exists(config + QStringLiteral("/ZORVALENT")));
  ::chmod(QFile::encodeName(config).constData(), 0755);
}

TEST_F(ProfileStoreTest, AnEditWithinTheSameTimestampTickIsSeen) {
  // The edit keeps the file's size and modification time, as an edit landing within the same
  // clock tick as the last write does: a store that trusted those would answer from memory.
  ASSERT_TRUE(ProfileStore::WriteProfileInt(SECTION, SERVER_CHOICE, 5));
  ASSERT_TRUE(ProfileStore::WriteProfileString(SECTION, USER_TEXT, QStringLiteral("pt1")));
  ASSERT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 0), 5);
  ASSERT_EQ(ProfileStore::GetProfileString(SECTION, USER_TEXT), QStringLiteral("pt1"));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);

  QByteArray bytes = ReadRaw(path);
  ASSERT_TRUE(bytes.contains("SERVER_CHOICE=5"));
  bytes.replace("SERVER_CHOICE=5", "SERVER_CHOICE=7");
  bytes.replace("\"pt1\"", "\"pt2\"");
  WriteRaw(path, bytes);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

  EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 0), 7);
  EXPECT_EQ(ProfileStore::GetProfileString(SECTION, USER_TEXT), QStringLiteral("pt2"));
  // And a removed file is gone for the next read.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 77), 77);
}

TEST_F(ProfileStoreTest, WritesFromOtherThreadsAreSeenAndNoneIsLost) {
  std::thread([] { ProfileStore::WriteProfileInt(SECTION, SERVER_CHOICE, 9); }).join();
  EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, SERVER_CHOICE, 0), 9);

  // The UI thread and both managers write independently; each write is of one value and must
  // not undo another thread's write of another value.
  const char* const keys[] = {SERVICE_CHOICE, PROTO_CHOICE, SERVER_CHOICE, MAX_ENC};
  constexpr int kRounds = 40;
  std::vector<std::thread> writers;
  for (const char* key : keys) {
    writers.emplace_back([key] {
      for (int i = 1; i <= kRounds; ++i) {
        ProfileStore::WriteProfileInt(SECTION, key, i);
        (void)ProfileStore::GetProfileInt(SECTION, SERVICE_CHOICE, 0);
      }
    });
  }
  writers.emplace_back([] {
    for (int i = 1; i <= kRounds; ++i)
      ProfileStore::WriteProfileString(SECTION, USER_TEXT, QString(i, QChar(0xD800)));
  });
  for (auto& t : writers) t.join();
  for (const char* key : keys) EXPECT_EQ(ProfileStore::GetProfileInt(SECTION, key, 0), kRounds) << key;
  EXPECT_EQ(ProfileStore::GetProfileString(SECTION, USER_TEXT), QString(kRounds, QChar(0xD800)));
}

}  // namespace
