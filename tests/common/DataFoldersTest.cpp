// The per-user data folders: where they are, and creating them.

#include "common/DataFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "tests/support/TestEnvironment.h"
#include "tests/support/QtPrinters.h"

namespace {

// Sets or unsets LOCALAPPDATA, XDG_DATA_HOME and HOME for a test, and puts them back after.
class Environment {
 public:
  // Records each variable as it was, keeping unset apart from set-to-empty, so the destructor can
  // restore exactly that state.
  Environment() {
    for (const char* name : kNames)
      m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                 : std::nullopt);
  }
  // Runs on scope exit even after a failed ASSERT returns early, so later tests see the original
  // environment.
  ~Environment() {
    for (const auto& [name, value] : m_saved) {
      if (value)
        qputenv(name, *value);
      else
        qunsetenv(name);
    }
  }
  // nullopt unsets the variable. An empty QString sets it to the empty value, which the code under
  // test treats as a case of its own.
  static void Set(const char* name, const std::optional<QString>& value) {
    if (value)
      qputenv(name, QFile::encodeName(*value));
    else
      qunsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
  std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

struct Paths {
  QString base, config, log, server;
};
// Reads all four folders with the environment as it is now; the three Get*Folder calls take the
// string to fill.
Paths Current() {
  Paths p;
  p.base = GetBaseFolder();
  GetConfigFolder(p.config);
  GetLogFolder(p.log);
  GetServerFolder(p.server);
  return p;
}

// Used for the case with HOME unset; empty when the user has no passwd entry.
QString PasswdHome() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr ? QFile::decodeName(pw->pw_dir) : QString();
}

TEST(DataFolders, PathsFollowTheEnvironment) {
  Environment env;
  struct Case {
    const char* name;
    std::optional<QString> localAppData, xdgDataHome, home;
    QString expectedRoot;
  };
  // Each case sets all three variables, so nothing from the previous case leaks into the next. For
  // example, LOCALAPPDATA "/l/local/" must give root "/l/local", with the program's folder joined
  // by a single slash.
  const Case cases[] = {
      {"LOCALAPPDATA first", QStringLiteral("/l/app data"), QStringLiteral("/x/data"),
       QStringLiteral("/h"), QStringLiteral("/l/app data")},
      {"LOCALAPPDATA with a final slash", QStringLiteral("/l/local/"), std::nullopt,
       QStringLiteral("/h"), QStringLiteral("/l/local")},
      {"XDG_DATA_HOME without LOCALAPPDATA", std::nullopt, QStringLiteral("/x/data"),
       QStringLiteral("/h"), QStringLiteral("/x/data")},
      {"empty LOCALAPPDATA counts as unset", QString(), QStringLiteral("/x/data"),
       QStringLiteral("/h"), QStringLiteral("/x/data")},
      {"HOME without either", std::nullopt, std::nullopt, QStringLiteral("/home/u"),
       QStringLiteral("/home/u/.local/share")},
      {"a relative XDG_DATA_HOME is ignored", std::nullopt, QStringLiteral("rel/data"),
       QStringLiteral("/home/u"), QStringLiteral("/home/u/.local/share")},
      {"no HOME: the password database", std::nullopt, std::nullopt, std::nullopt,
       PasswdHome() + QStringLiteral("/.local/share")},
  };
  for (const Case& c : cases) {
    Environment::Set("LOCALAPPDATA", c.localAppData);
    Environment::Set("XDG_DATA_HOME", c.xdgDataHome);
    Environment::Set("HOME", c.home);
    const Paths p = Current();
    const QString base = c.expectedRoot + QStringLiteral("/ZorvalentVPN");
    EXPECT_EQ(p.base, base) << c.name;
    EXPECT_EQ(p.config, base + QStringLiteral("/config")) << c.name;
    EXPECT_EQ(p.log, base + QStringLiteral("/log")) << c.name;
    EXPECT_EQ(p.server, base + QStringLiteral("/server")) << c.name;
    // Checks how root and subfolder are joined: no backslash, and no doubled slash such as the
    // trailing-slash case would give if the root were joined as written.
    EXPECT_FALSE(p.config.contains(QLatin1Char('\\')) || p.config.contains(QStringLiteral("//")))
        << c.name;
  }
}

TEST(DataFolders, CreateMakesAllFourAndToleratesExistingOnes) {
  testsupport::IsolatedHome home;
  CreateDataFolders();
  const Paths p = Current();
  // The base must lie under the isolated home's LocalAppData folder, which shows that variable
  // decided the root.
  EXPECT_TRUE(p.base.startsWith(home.LocalAppData()));
  for (const QString& folder : {p.base, p.config, p.log, p.server})
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();

  // A second start finds them, and what they hold stays.
  QFile kept(p.server + QStringLiteral("/list.xml"));
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.write("<x/>");
  kept.close();
  // A second call must succeed over existing folders without emptying them.
  CreateDataFolders();
  EXPECT_TRUE(QFileInfo::exists(p.server + QStringLiteral("/list.xml")));
}

// Unlike LOCALAPPDATA, a missing XDG_DATA_HOME is created along with the whole chain below it.
TEST(DataFolders, CreateMakesAMissingXdgDataHome) {
  testsupport::IsolatedHome home;
  Environment env;
  qunsetenv("LOCALAPPDATA");
  const QString data = home.Root() + QStringLiteral("/fresh/share");
  qputenv("XDG_DATA_HOME", QFile::encodeName(data));
  CreateDataFolders();
  EXPECT_TRUE(QFileInfo(data + QStringLiteral("/ZorvalentVPN/log")).isDir());
}

TEST(DataFolders, CreateLeavesAMissingOrUnusableLocalAppDataAlone) {
  testsupport::IsolatedHome home;
  Environment env;

  // A LOCALAPPDATA that does not exist must not be created, and neither may its parent "no".
  const QString missing = home.Root() + QStringLiteral("/no/such/folder");
  qputenv("LOCALAPPDATA", QFile::encodeName(missing));
  CreateDataFolders();
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_FALSE(QFileInfo::exists(home.Root() + QStringLiteral("/no")));

  // A regular file given as LOCALAPPDATA stays a file.
  const QString file = home.Root() + QStringLiteral("/a-file");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  qputenv("LOCALAPPDATA", QFile::encodeName(file));
  CreateDataFolders();
  EXPECT_TRUE(QFileInfo(file).isFile());

  if (::geteuid() != 0) {  // root writes into read-only folders regardless
    const QString readOnly = home.Root() + QStringLiteral("/read-only");
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // 0555 lets the folder be read and entered but not written, so creating anything inside fails;
    // the mode goes back to 0755 afterwards so the folder can be cleaned up.
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    qputenv("LOCALAPPDATA", QFile::encodeName(readOnly));
    CreateDataFolders();
    EXPECT_TRUE(QDir(readOnly).isEmpty());
    ::chmod(QFile::encodeName(readOnly).constData(), 0755);
  }
}

}  // namespace
