// One running copy per user: the claim, the show request, claims left by dead copies, and
// runtime folders that cannot be trusted.

#include "platform/linux/LocalSocketSingleInstance.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "tests/common/TestWaits.h"

using namespace std::chrono_literals;
using Claim = ISingleInstance::Claim;

namespace {

constexpr char kName[] = "ZorvalentVPN";

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    ASSERT_TRUE(QDir().mkdir(runtime));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0700), 0);
  }
  std::unique_ptr<LocalSocketSingleInstance> Make(const QString& dir) {
    return std::make_unique<LocalSocketSingleInstance>(QString::fromLatin1(kName), dir);
  }
  std::unique_ptr<LocalSocketSingleInstance> Make() { return Make(runtime); }

  // Asks from another thread while this one serves the request on its event loop, as the
  // running copy's UI thread does.
  bool AskFromAnotherThread(std::chrono::milliseconds limit) {
    auto asker = Make();
    std::atomic<int> result{-1};
    std::thread t([&] { result = asker->AskRunningCopyToShow(limit) ? 1 : 0; });
    const bool finished =
        testwaits::ProcessEventsUntil([&] { return result.load() != -1; }, limit + 2s);
    t.join();
    EXPECT_TRUE(finished) << "the ask outlived its limit";
    return result.load() == 1;
  }

  QTemporaryDir tmp;
  const QString runtime = tmp.path() + QStringLiteral("/run");
};

TEST_F(SingleInstanceTest, TheFirstClaimHoldsUntilItsOwnerGoes) {
  auto first = Make();
  EXPECT_EQ(first->TryClaim([] {}), Claim::First);
  EXPECT_TRUE(QFileInfo::exists(first->LockPath()));
  EXPECT_TRUE(QFileInfo::exists(first->SocketPath()));
  EXPECT_TRUE(first->SocketPath().startsWith(runtime + QLatin1Char('/')));

  // A second object of the same process opens the lock file anew; flock() locks belong to the
  // open file, so it finds the claim taken just as another process would.
  auto second = Make();
  EXPECT_EQ(second->TryClaim([] {}), Claim::AlreadyHeld);
  EXPECT_EQ(Make()->TryClaim([] {}), Claim::AlreadyHeld);

  first.reset();
  EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("/ZorvalentVPN.sock")));
  auto third = Make();
  EXPECT_EQ(third->TryClaim([] {}), Claim::First);
}

TEST_F(SingleInstanceTest, ASecondCopyMakesTheFirstShowItself) {
  auto first = Make();
  int shown = 0;
  bool onThisThread = false;
  ASSERT_EQ(first->TryClaim([&] {
    ++shown;
    onThisThread = QThread::currentThread() == QCoreApplication::instance()->thread();
  }), Claim::First);

  EXPECT_TRUE(AskFromAnotherThread(3s));
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(onThisThread);
  EXPECT_TRUE(AskFromAnotherThread(3s));
  EXPECT_EQ(shown, 2);
}

TEST_F(SingleInstanceTest, AskingWithNobodyListeningFailsWithinItsLimit) {
  // No socket at all.
  QElapsedTimer clock;
  clock.start();
  EXPECT_FALSE(Make()->AskRunningCopyToShow(300ms));
  EXPECT_LT(clock.elapsed(), 1300);

  // A socket that accepts but never answers, like a copy that hangs.
  QLocalServer mute;
  QLocalServer::removeServer(Make()->SocketPath());
  ASSERT_TRUE(mute.listen(Make()->SocketPath()));
  clock.restart();
  EXPECT_FALSE(Make()->AskRunningCopyToShow(300ms));
  EXPECT_LT(clock.elapsed(), 1300);
}

// Claims in a child process that then dies without cleaning up: by SIGKILL, or by _exit,
// which skips every destructor. The kernel drops its lock; its socket file stays behind.
void ClaimInChildAndDie(const QString& runtime, bool kill) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    auto* held = new LocalSocketSingleInstance(QString::fromLatin1(kName), runtime);
    const char result = held->TryClaim([] {}) == Claim::First ? 'F' : 'x';
    (void)!::write(ready[1], &result, 1);
    if (kill) ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char result = 0;
  ASSERT_EQ(::read(ready[0], &result, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(result, 'F');
  if (kill) ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST_F(SingleInstanceTest, AClaimLeftByADeadCopyIsTakenOver) {
  for (const bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "SIGKILL" : "_exit");
    ClaimInChildAndDie(runtime, kill);
    ASSERT_TRUE(QFileInfo::exists(runtime + QStringLiteral("/ZorvalentVPN.sock")))
        << "the dead copy's socket file stays";

    // Nobody answers on the dead copy's socket.
    EXPECT_FALSE(Make()->AskRunningCopyToShow(200ms));

    auto next = Make();
    int shown = 0;
    ASSERT_EQ(next->TryClaim([&] { ++shown; }), Claim::First);
    EXPECT_TRUE(AskFromAnotherThread(3s)) << "the new first copy listens on the socket";
    EXPECT_EQ(shown, 1);
  }
}

TEST_F(SingleInstanceTest, AnUntrustworthyRuntimeFolderMakesTheClaimUnavailable) {
  // A link to a private folder.
  const QString link = tmp.path() + QStringLiteral("/link");
  ASSERT_TRUE(QFile::link(runtime, link));
  EXPECT_EQ(Make(link)->TryClaim([] {}), Claim::Unavailable);

  // A folder others may enter.
  const QString open = tmp.path() + QStringLiteral("/open");
  ASSERT_TRUE(QDir().mkdir(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
  EXPECT_EQ(Make(open)->TryClaim([] {}), Claim::Unavailable);

  // A file where the folder should be.
  const QString file = tmp.path() + QStringLiteral("/file");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_EQ(Make(file)->TryClaim([] {}), Claim::Unavailable);

  // Someone else's folder (only root can give a folder away).
  if (::geteuid() == 0) {
    const QString foreign = tmp.path() + QStringLiteral("/foreign");
    ASSERT_TRUE(QDir().mkdir(foreign));
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_EQ(Make(foreign)->TryClaim([] {}), Claim::Unavailable);
  }
  // None of them was written to.
  EXPECT_FALSE(QFileInfo::exists(runtime + QStringLiteral("/ZorvalentVPN.lock")));
  EXPECT_FALSE(QFileInfo::exists(open + QStringLiteral("/ZorvalentVPN.lock")));

  // A folder that does not exist yet is made, private.
  const QString fresh = tmp.path() + QStringLiteral("/fresh");
  EXPECT_EQ(Make(fresh)->TryClaim([] {}), Claim::First);
  struct stat st {};
  ASSERT_EQ(::lstat(QFile::encodeName(fresh).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
