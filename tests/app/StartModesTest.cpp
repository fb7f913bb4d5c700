// The real program started as a process: set-up mode, second copies, crashed copies, other
// users' copies and a hostile environment.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <memory>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace {

// Both limits bound every wait in this file, so a hung copy fails its test after 15 s instead of
// blocking the run.
constexpr int kStartLimitMs = 15000;  // a sanitizer build starts slowly on a busy machine
constexpr int kExitLimitMs = 15000;

class StartModes : public ::testing::Test {
 protected:
  // Every test gets its own folders, so the lock, socket and data folders of one test never meet
  // another's.
  testsupport::IsolatedHome m_home;

  // The same variables are also passed to each started copy through Environment.
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the copy open its window without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.ConfigHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.DataHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.RuntimeDir());
    // The copy makes its data folders under LOCALAPPDATA, as the folder checks further down show.
    env.insert(QStringLiteral("LOCALAPPDATA"), m_home.LocalAppData());
    return env;
  }

  std::unique_ptr<QProcess> Start(const QStringList& arguments,
                                  const QProcessEnvironment& env) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    // Only the copy's error output goes to the test's own stderr; standard output stays captured
    // by QProcess.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(ZV_PROGRAM_PATH), arguments);
    // This is EXPECT and not ASSERT, because gtest's ASSERT macros need a function that returns
    // void.
    EXPECT_TRUE(process->waitForStarted(kStartLimitMs));
    return process;
  }
  std::unique_ptr<QProcess> Start(const QStringList& arguments = {}) const {
    return Start(arguments, Environment());
  }

  // The copy that holds the claim listens on this socket in the isolated runtime folder.
  QString SocketPath() const { return m_home.RuntimeDir() + QStringLiteral("/ZorvalentVPN.sock"); }

  // A normal start holds the claim and listens once its window is up.
  static bool WaitForFile(const QString& path, const QProcess& process) {
    // Polls every 20 ms until the file appears. It gives false early once the copy has ended, and
    // also when the 15 s deadline passes.
    const QDeadlineTimer deadline(kStartLimitMs);
    while (!deadline.hasExpired()) {
      if (QFile::exists(path)) return true;
      if (process.state() == QProcess::NotRunning) return false;
      QThread::msleep(20);
    }
    return false;
  }

  // Ends a running copy the way a session does (SIGTERM) and returns its exit code.
  static int Terminate(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // NormalExit after SIGTERM means the copy caught the signal and ended on its own; a copy
    // killed by the signal is reported as a crash.
    EXPECT_TRUE(process.waitForFinished(kExitLimitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode();
  }

  // Used for copies that are expected to end on their own, without a signal.
  static int Finish(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(kExitLimitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return process.exitCode();
  }
};

TEST_F(StartModes, SetupModeExitsWithOneAndClaimsNothingEvenWhileACopyRuns) {
  // Set-up mode is tried with '-' and with '/', and with and without a folder argument.
  for (const QStringList& args : {QStringList{QStringLiteral("-a"), m_home.Root()},
                                  QStringList{QStringLiteral("/a"), m_home.Root()},
                                  QStringList{QStringLiteral("-a")}}) {
    auto setup = Start(args);
    EXPECT_EQ(Finish(*setup), 1) << args.join(QLatin1Char(' ')).toStdString();
  }
  // None of the set-up runs may leave the lock in the runtime folder.
  EXPECT_FALSE(QFile::exists(m_home.RuntimeDir() + QStringLiteral("/ZorvalentVPN.lock")));

  auto first = Start();
  ASSERT_TRUE(WaitForFile(SocketPath(), *first));
  // A set-up run while a first copy holds the claim still ends with 1 and leaves the first copy
  // running.
  auto setup = Start({QStringLiteral("-a"), m_home.Root()});
  EXPECT_EQ(Finish(*setup), 1);
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(Terminate(*first), 0);
}

TEST_F(StartModes, OddCommandLinesStartNormallyAndEndWithZero) {
  for (const QStringList& args :
       {QStringList{}, QStringList{QStringLiteral("-A")}, QStringList{QStringLiteral("-ab")},
        QStringList{QStringLiteral("/home/u/file.ovpn"), QStringLiteral("-a")},
        QStringList{QString::fromUtf8("\xe3\x82\xaa"), QString(), QStringLiteral("--")}}) {
    // Besides those shown, the rows cover a UTF-8 argument, an empty argument and a bare "--";
    // each must start the way a normal start does.
    auto copy = Start(args);
    ASSERT_TRUE(WaitForFile(SocketPath(), *copy)) << args.join(QLatin1Char(' ')).toStdString();
    // A normal start makes the data folders right after it holds the claim; "server" is the last.
    const QString base = m_home.LocalAppData() + QStringLiteral("/ZorvalentVPN/");
    // Waiting for "server" alone is enough, because it is made after "config" and "log".
    EXPECT_TRUE(WaitForFile(base + QStringLiteral("server"), *copy));
    for (const char* folder : {"config", "log", "server"})
      EXPECT_TRUE(QDir(m_home.LocalAppData() + QStringLiteral("/ZorvalentVPN/") +
                       QLatin1String(folder)).exists());
    EXPECT_EQ(Terminate(*copy), 0);
  }
}

TEST_F(StartModes, SecondCopyAsksTheFirstAndEndsWithZero) {
  auto first = Start();
  ASSERT_TRUE(WaitForFile(SocketPath(), *first));
  for (int i = 0; i < 2; ++i) {
    // "-A" is not set-up mode, so each of the two runs is a plain second copy: it reaches the
    // first copy and ends with 0.
    auto second = Start({QStringLiteral("-A")});
    EXPECT_EQ(Finish(*second), 0);
  }
  EXPECT_EQ(first->state(), QProcess::Running);
  EXPECT_EQ(Terminate(*first), 0);
}

TEST_F(StartModes, CopiesStartedAtTheSameInstantLeaveExactlyOneRunning) {
  std::vector<std::unique_ptr<QProcess>> copies;
  // The four starts follow each other without waiting, so they race for the claim.
  for (int i = 0; i < 4; ++i) copies.push_back(Start());
  int finished = 0;
  QProcess* survivor = nullptr;
  for (auto& copy : copies) {
    // Copies that end within 5 s lost the race. A copy still running after its wait is taken as
    // the survivor; if two were still running, the count of 3 below fails.
    if (copy->waitForFinished(5000)) {
      EXPECT_EQ(copy->exitCode(), 0);
      ++finished;
    } else {
      survivor = copy.get();
    }
  }
  EXPECT_EQ(finished, 3);
  ASSERT_NE(survivor, nullptr);
  EXPECT_EQ(Terminate(*survivor), 0);
}

TEST_F(StartModes, ACrashedCopyDoesNotBlockTheNextStart) {
  auto crashed = Start();
  ASSERT_TRUE(WaitForFile(SocketPath(), *crashed));
  ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);
  ASSERT_TRUE(crashed->waitForFinished(kExitLimitMs));
  ASSERT_TRUE(QFile::exists(SocketPath()));  // left behind

  auto next = Start();
  // After 1.5 s the new copy must still be running, which means it did not treat the stale socket
  // as a live first copy.
  QThread::msleep(1500);
  ASSERT_EQ(next->state(), QProcess::Running);
  // The new copy listens on a fresh socket: a further copy reaches it and ends.
  auto third = Start();
  EXPECT_EQ(Finish(*third), 0);
  EXPECT_EQ(Terminate(*next), 0);
}

TEST_F(StartModes, AnotherUsersCopyDoesNotBlock) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a copy as another user";
  // The user id named kNobody, used for the other user's copy.
  constexpr uid_t kNobody = 65534;
  // The other user's copy, with folders of its own; it runs first.
  const QString other = m_home.Root() + QStringLiteral("/other");
  // The other user must be able to pass through our private temporary folder.
  ASSERT_EQ(::chmod(QFile::encodeName(m_home.Root()).constData(), 0711), 0);
  // The empty entry makes `other` itself. Each folder is handed to kNobody so that this copy can
  // write its own files there.
  for (const char* sub : {"", "/run", "/config", "/local"}) {
    const QString dir = other + QLatin1String(sub);
    QDir().mkpath(dir);
    ASSERT_EQ(::chown(QFile::encodeName(dir).constData(), kNobody, kNobody), 0);
  }
  ::chmod(QFile::encodeName(other + QStringLiteral("/run")).constData(), 0700);
  QProcessEnvironment env = Environment();
  env.insert(QStringLiteral("HOME"), other);
  // The other copy's runtime folder is its own, so its socket lies under other/run and not in
  // ours.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other + QStringLiteral("/run"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), other + QStringLiteral("/config"));
  env.insert(QStringLiteral("LOCALAPPDATA"), other + QStringLiteral("/local"));
  QProcess otherCopy;
  otherCopy.setProcessEnvironment(env);
  otherCopy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  otherCopy.setChildProcessModifier([] {
    // The group is dropped before the user, because once the user id is no longer root, setgid
    // would fail. On failure the child ends with 99 and never runs the program as root.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
  });
  otherCopy.start(QStringLiteral(ZV_PROGRAM_PATH), {});
  ASSERT_TRUE(otherCopy.waitForStarted(kStartLimitMs));
  ASSERT_TRUE(WaitForFile(other + QStringLiteral("/run/ZorvalentVPN.sock"), otherCopy));

  auto mine = Start();
  // A copy of ours must still reach its own socket while the other user's copy runs.
  EXPECT_TRUE(WaitForFile(SocketPath(), *mine));
  EXPECT_EQ(Terminate(*mine), 0);
  EXPECT_EQ(Terminate(otherCopy), 0);
}

TEST_F(StartModes, MissingOrUnusableFoldersStillGiveANormalStart) {
  const QString file = m_home.Root() + QStringLiteral("/plain-file");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();

  struct Variant {
    const char* name;
    std::vector<std::pair<QString, QString>> set;
  };
  // The two kinds of unusable folder: a path naming a plain file, and paths that do not exist.
  const std::vector<Variant> variants = {
      {"folders are a plain file",
       {{QStringLiteral("LOCALAPPDATA"), file}, {QStringLiteral("XDG_CONFIG_HOME"), file}}},
      {"folders do not exist",
       {{QStringLiteral("LOCALAPPDATA"), m_home.Root() + QStringLiteral("/missing/a")},
        {QStringLiteral("XDG_CONFIG_HOME"), m_home.Root() + QStringLiteral("/missing/b")}}},
  };
  for (const Variant& v : variants) {
    QProcessEnvironment env = Environment();
    // These values override the ones that Environment set.
    for (const auto& [name, value] : v.set) env.insert(name, value);
    auto copy = Start({}, env);
    ASSERT_TRUE(WaitForFile(SocketPath(), *copy)) << v.name;
    EXPECT_EQ(Terminate(*copy), 0) << v.name;
  }
}

TEST_F(StartModes, NoFolderVariablesAndNoHomeStillGiveANormalStart) {
  // Run as a user whose home does not exist, so that nothing real is written when the program
  // falls back on the password database.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a copy as a user without a home";
  constexpr uid_t kNobody = 65534;
  // The 0711 mode lets kNobody pass through the private root to reach nobody-run.
  ASSERT_EQ(::chmod(QFile::encodeName(m_home.Root()).constData(), 0711), 0);
  const QString run = m_home.Root() + QStringLiteral("/nobody-run");
  QDir().mkpath(run);
  ASSERT_EQ(::chown(QFile::encodeName(run).constData(), kNobody, kNobody), 0);
  ::chmod(QFile::encodeName(run).constData(), 0700);

  QProcessEnvironment env = Environment();
  // Without these variables, the program must take its folders from the password database.
  for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"})
    env.remove(QLatin1String(name));
  // The runtime folder stays set, so the copy's socket path is known in advance.
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
  QProcess copy;
  copy.setProcessEnvironment(env);
  copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  copy.setChildProcessModifier([] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
  });
  copy.start(QStringLiteral(ZV_PROGRAM_PATH), {});
  ASSERT_TRUE(copy.waitForStarted(kStartLimitMs));
  ASSERT_TRUE(WaitForFile(run + QStringLiteral("/ZorvalentVPN.sock"), copy));
  EXPECT_EQ(Terminate(copy), 0);
}

}  // namespace
