#pragma once
// The dial-up lab of the tests (nm-lab.sh beside this file): a real NetworkManager with its
// IKEv2, PPTP and L2TP plugins on a private system bus, and a strongSwan IKEv2 server that
// checks a user name and password, each in a network namespace of its own. A backend reaches
// NetworkManager by DBUS_SYSTEM_BUS_ADDRESS alone (Export() sets it for this process).
//
// The lab's namespaces have fixed names, so one lab runs on the machine at a time: Start()
// first takes a machine-wide lock (a file lock that a killed process drops with it), and the
// ctest cases that use the lab share a RESOURCE_LOCK. Needs ZV_SOURCE_DIR.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QMap>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>
#include <vector>

namespace testsupport {

// Runs a program to its end, at most `limitMs`; its standard output into `out` when given
// (else it goes where this process's goes). True when it exited with 0.
//
// fork and exec rather than QProcess: Qt 6.4 starts a child with vfork semantics (clone with
// CLONE_VM), which ThreadSanitizer takes for a fork of this very process, and it then refuses
// every thread the test starts afterwards ("starting new threads after multi-threaded fork").
inline bool RunProgram(const QStringList& command, int limitMs, QByteArray* out = nullptr) {
  std::vector<QByteArray> args;
  for (const QString& arg : command) args.push_back(arg.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (out != nullptr && ::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (out != nullptr) ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  QElapsedTimer elapsed;
  elapsed.start();
  if (out != nullptr) ::close(pipeFds[1]);
  // Until the program has ended, not until its output closes: a daemon it left running in the
  // background may hold that open.
  int status = 0;
  bool ended = false;
  char buffer[4096];
  while (!ended) {
    if (elapsed.elapsed() > limitMs) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      if (out != nullptr) ::close(pipeFds[0]);
      return false;
    }
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (out == nullptr) {
      if (!ended) QThread::msleep(10);  // the program is running
      continue;
    }
    pollfd readable{pipeFds[0], POLLIN, 0};
    while (::poll(&readable, 1, ended ? 0 : 10) > 0) {
      const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      out->append(buffer, static_cast<qsizetype>(got));
    }
  }
  if (out != nullptr) ::close(pipeFds[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline constexpr char kNmLabUser[] = "labuser";
// Quoting and UTF-8 on every way the password travels: D-Bus, the server's config.
inline constexpr char kNmLabPassword[] = "lab \"pass\\word\" パス";

class NmLab {
 public:
  static constexpr int kScriptLimitMs = 90000;  // one script run; a start takes about 4 s
  static constexpr int kLockLimitMs = 600000;   // another lab user may hold the lab that long

  // Why this machine cannot run the lab; empty when it can.
  static QString Missing() {
    if (::geteuid() != 0) return QStringLiteral("needs root");
    const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                           QStringLiteral("/usr/bin")};
    for (const char* tool : {"NetworkManager", "nmcli", "swanctl", "dbus-daemon", "ip", "openssl"})
      if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty() &&
          QStandardPaths::findExecutable(QLatin1String(tool), sbin).isEmpty())
        return QStringLiteral("needs %1 (scripts/setup.sh test)").arg(QLatin1String(tool));
    for (const char* file : {"/usr/lib/ipsec/charon", "/usr/lib/ipsec/charon-nm", "/dev/net/tun"})
      if (::access(file, F_OK) != 0) return QStringLiteral("needs %1").arg(QLatin1String(file));
    return {};
  }

  // WORK stays short: the bus socket's path must fit a unix socket address.
  explicit NmLab(QString work = QStringLiteral("/tmp/zvnm-t")) : m_work(std::move(work)) {}
  ~NmLab() { Stop(); }
  NmLab(const NmLab&) = delete;
  NmLab& operator=(const NmLab&) = delete;

  QString Work() const { return m_work; }

  bool Start(const QString& user = QString::fromUtf8(kNmLabUser),
             const QString& password = QString::fromUtf8(kNmLabPassword)) {
    if (!Lock()) return false;
    QString out;
    if (!Run({QStringLiteral("start"), m_work, user, password}, &out)) return false;
    m_env.clear();
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      if (!line.startsWith(QLatin1String("export "))) continue;
      const QString assignment = line.mid(7);
      const qsizetype eq = assignment.indexOf(QLatin1Char('='));
      if (eq > 0) m_env.insert(assignment.left(eq), assignment.mid(eq + 1));
    }
    m_running = m_env.contains(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"));
    return m_running;
  }

  // Ends the lab (leftovers of a killed run too) and lets the next user have it.
  void Stop() {
    if (m_running || m_lockFd >= 0) Run({QStringLiteral("stop"), m_work});
    m_running = false;
    Unlock();
  }

  // service | link | link-up | server-delete | server-silent | server-restart
  bool Drop(const QString& kind) { return Run({QStringLiteral("drop"), kind, m_work}); }

  // A value the start printed (DBUS_SYSTEM_BUS_ADDRESS, ZV_LAB_IKE_SERVER, ZV_LAB_CA, ...).
  QString Env(const char* name) const { return m_env.value(QLatin1String(name)); }
  // Puts those values into this process's environment.
  void Export() const {
    for (auto it = m_env.begin(); it != m_env.end(); ++it)
      qputenv(it.key().toUtf8().constData(), it.value().toUtf8());
  }

  // nmcli on the lab's bus; its standard output (empty when it failed).
  QString Nmcli(const QStringList& arguments) {
    QString out;
    if (!Run(QStringList{QStringLiteral("nmcli"), m_work} + arguments, &out)) return {};
    return out;
  }
  // nmcli on the lab's bus; whether it succeeded.
  bool NmcliSucceeds(const QStringList& arguments) {
    QString out;
    return Run(QStringList{QStringLiteral("nmcli"), m_work} + arguments, &out);
  }
  // A command in the client's network namespace; its standard output.
  QString InClient(const QStringList& command) {
    QString out;
    if (!Run(QStringList{QStringLiteral("client"), m_work} + command, &out)) return {};
    return out;
  }

  static QString Script() { return QStringLiteral(ZV_SOURCE_DIR "/tests/ras/lab/nm-lab.sh"); }

 private:
  bool Run(const QStringList& arguments, QString* out = nullptr) {
    QByteArray bytes;
    const bool ok = RunProgram(QStringList{QStringLiteral("bash"), Script()} + arguments,
                               kScriptLimitMs, out != nullptr ? &bytes : nullptr);
    if (out != nullptr) *out = QString::fromUtf8(bytes);
    return ok;
  }

  bool Lock() {
    if (m_lockFd >= 0) return true;
    m_lockFd = ::open("/run/lock/zorvalent-nm-lab.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (m_lockFd < 0) m_lockFd = ::open("/tmp/zorvalent-nm-lab.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (m_lockFd < 0) return false;
    QElapsedTimer waited;
    waited.start();
    while (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
      if (waited.elapsed() > kLockLimitMs) {
        Unlock();
        return false;
      }
      QThread::msleep(200);  // the other lab user's turn
    }
    return true;
  }
  void Unlock() {
    if (m_lockFd < 0) return;
    ::flock(m_lockFd, LOCK_UN);
    ::close(m_lockFd);
    m_lockFd = -1;
  }

  QString m_work;
  QMap<QString, QString> m_env;
  bool m_running = false;
  int m_lockFd = -1;
};

// The calling thread in the lab client's network namespace for the scope's life. Threads it
// starts meanwhile stay there: a dial-up backend made inside the scope probes through the lab's
// tunnel (its liveness watch), while D-Bus, a unix socket path, works from anywhere.
class NetnsScope {
 public:
  explicit NetnsScope(const QString& name) {
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target =
        ::open(("/var/run/netns/" + name.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
    m_entered = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
  }
  ~NetnsScope() {
    if (m_entered) ::setns(m_home, CLONE_NEWNET);
    if (m_home >= 0) ::close(m_home);
  }
  NetnsScope(const NetnsScope&) = delete;
  NetnsScope& operator=(const NetnsScope&) = delete;
  bool Entered() const { return m_entered; }

 private:
  int m_home = -1;
  bool m_entered = false;
};

}  // namespace testsupport
