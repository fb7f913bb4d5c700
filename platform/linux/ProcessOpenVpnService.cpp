/*
 * Runs openvpn directly as a child of this root-run program instead of through a service manager.
 * RequestStart reads the settings and picks the single profile. It opens the log and the profile
 * through OpenInUserFolder, checks the profile, writes private copies into the run folder, spawns
 * openvpn and records its pid. Records and IsOurOpenVpn read those pid files back, so QueryState,
 * RequestStop, LivePids and ListenerBelongsToService act on what any earlier start recorded.
 */
#include "platform/linux/ProcessOpenVpnService.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <csignal>

#include "platform/linux/OpenVpnProfileCheck.h"
#include "platform/linux/OpenVpnSettingsFile.h"
#include "platform/linux/ProcessInspection.h"

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcPlatformOpenVpn, "zorvalent.platform")

constexpr qint64 kPasswordFileLimit = 256;  // management password file size limit: 256 bytes
constexpr qint64 kPidFileLimit = 32;        // pid file size limit: 32 bytes

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  // Takes ownership of fd; -1 means there is nothing to close.
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() { if (m_fd >= 0) ::close(m_fd); }
  // Copying is deleted so that one descriptor is never closed twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }

 private:
  int m_fd;
};

// A file in one of the user's folders, opened as its owner could open it: the folder itself
// and the file are taken as they are, never through a link; an existing file must be a plain
// file with one name, belonging to the folder's owner or to root.
struct UserFile {
  // Stays -1 on failure, with error set. On success the caller owns fd and must close it.
  int fd = -1;
  // The folder's owner and group, used to hand a log made by root to that user.
  uid_t folderUid = 0;
  gid_t folderGid = 0;
  QString error;
};

UserFile OpenInUserFolder(const QString& folder, const QString& name, int flags, mode_t mode = 0) {
  UserFile result;
  Fd dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat dirInfo {};
  if (!dir.ok() || ::fstat(dir.get(), &dirInfo) != 0) {
    result.error = QStringLiteral("cannot open the folder %1").arg(folder);
    return result;
  }
  // Opening relative to the already opened folder looks the file up in that very folder, even if
  // the folder's path is renamed or replaced meanwhile. O_NOCTTY keeps a terminal from becoming
  // the controlling terminal.
  const int fd = ::openat(dir.get(), QFile::encodeName(name).constData(),
                          flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    if (fd >= 0) ::close(fd);
    result.error = QStringLiteral("cannot open %1 in %2").arg(name, folder);
    return result;
  }
  // One link only, so the name is not a second name of a file kept elsewhere. A log just created
  // by root is owned by uid 0 and passes this check; StartProfile gives it to the folder's owner
  // afterwards.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      (info.st_uid != dirInfo.st_uid && info.st_uid != 0)) {
    ::close(fd);
    result.error = QStringLiteral("%1 in %2 is not a plain file of the folder's owner").arg(name, folder);
    return result;
  }
  result.fd = fd;
  result.folderUid = dirInfo.st_uid;
  result.folderGid = dirInfo.st_gid;
  return result;
}

// Reads until end of file or error, retrying after EINTR. It sets *tooLarge and stops as soon as
// more than limit bytes have arrived. For example, with limit 256 a 300-byte first read sets it.
// *tooLarge is reset first, so one flag can be reused across calls.
QByteArray ReadAll(int fd, qint64 limit, bool* tooLarge) {
  QByteArray content;
  char buffer[8192];
  *tooLarge = false;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, n);
    if (content.size() > limit) {
      *tooLarge = true;
      break;
    }
  }
  return content;
}

// Writes a private file of the service (root's folder), replacing any earlier one.
bool WritePrivateFile(const QString& path, const QByteArray& content) {
  ::unlink(QFile::encodeName(path).constData());
  Fd fd(::open(QFile::encodeName(path).constData(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return false;
  qsizetype written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.constData() + written,
                              static_cast<size_t>(content.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += n;
  }
  return true;
}

void AppendLine(int fd, const QString& line) {
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  // The result is ignored, because a log line is best effort.
  [[maybe_unused]] const ssize_t n = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Starts `argv` in a session of its own with its output going to `logFd`, an empty signal
// mask, default signal actions and no other inherited files. 0 on failure.
pid_t Spawn(const QList<QByteArray>& argv, int logFd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The child reads nothing: stdin is /dev/null.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, logFd, 1);
  posix_spawn_file_actions_adddup2(&actions, logFd, 2);
  // Closes every descriptor from 3 upward in the child, including logFd's own number after it has
  // been duplicated to 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // These signals are reset to their default actions in the child, whatever this process does with
  // them.
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGCHLD})
    sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // POSIX_SPAWN_SETSID puts openvpn in a new session, so signals sent to the caller's process
  // group or terminal do not reach it.
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF));
  std::vector<char*> args;
  for (const QByteArray& arg : argv) args.push_back(const_cast<char*>(arg.constData()));
  args.push_back(nullptr);
  // A fixed environment holding only PATH, so nothing from the caller's environment reaches
  // openvpn.
  char path[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  char* environment[] = {path, nullptr};
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a full path, which StartProfile takes
  // from ResolvedExecutable.
  const int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error == 0 ? pid : 0;
}

}  // namespace

ProcessOpenVpnService::ProcessOpenVpnService(QString openVpnExecutable, QString settingsFolder,
                                             QString runFolder)
    : m_openVpnExecutable(std::move(openVpnExecutable)),
      m_settingsFolder(std::move(settingsFolder)),
      m_runFolder(std::move(runFolder)) {}

QString ProcessOpenVpnService::ResolvedExecutable() const {
  // A name containing a slash is a path and must be executable. A bare name is looked up on PATH
  // first, then in the sbin folders, which PATH may lack.
  if (m_openVpnExecutable.contains(QLatin1Char('/')))
    return QFileInfo(m_openVpnExecutable).isExecutable() ? m_openVpnExecutable : QString();
  QString found = QStandardPaths::findExecutable(m_openVpnExecutable);
  if (found.isEmpty())
    found = QStandardPaths::findExecutable(
        m_openVpnExecutable, {QStringLiteral("/usr/local/sbin"), QStringLiteral("/usr/sbin"),
                              QStringLiteral("/sbin")});
  return found;
}

bool ProcessOpenVpnService::IsInstalled() const {
  return !ResolvedExecutable().isEmpty() && SettingsExist();
}

bool ProcessOpenVpnService::SettingsExist() const {
  return QFileInfo::exists(settingsfile::PathIn(m_settingsFolder));
}

std::optional<OpenVpnServiceSettings> ProcessOpenVpnService::ReadSettings() const {
  return settingsfile::Read(settingsfile::PathIn(m_settingsFolder));
}

bool ProcessOpenVpnService::WriteSettings(const OpenVpnServiceSettings& settings) {
  return settingsfile::Write(settingsfile::PathIn(m_settingsFolder), settings);
}

bool ProcessOpenVpnService::MayControl() const { return ::geteuid() == 0; }

QString ProcessOpenVpnService::TunnelDeviceName() const {
  return QString::fromLatin1(kTunnelDeviceName);
}

std::vector<ProcessOpenVpnService::Recorded> ProcessOpenVpnService::Records() const {
  std::vector<Recorded> records;
  const QDir run(m_runFolder);
  // Each *.pid file gives a record. A file whose content is not a positive integer is skipped.
  for (const QString& name : run.entryList({QStringLiteral("*.pid")}, QDir::Files)) {
    QFile file(run.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    bool ok = false;
    const pid_t pid = static_cast<pid_t>(file.read(kPidFileLimit).trimmed().toInt(&ok));
    if (!ok || pid <= 0) continue;
    // For example, "work.pid" gives base "work" and configCopy "<run folder>/work.conf", the path
    // StartProfile passed to --config.
    const QString base = name.chopped(4);
    records.push_back({pid, run.filePath(name), run.filePath(base + QStringLiteral(".conf"))});
  }
  return records;
}

bool ProcessOpenVpnService::IsOurOpenVpn(const Recorded& record) const {
  // Our own child that has ended is collected here, so that it does not linger as a zombie.
  ::waitpid(record.pid, nullptr, WNOHANG);
  if (!procfs::IsProcessAlive(record.pid)) return false;
  // A recorded id may since have gone to another process: only the openvpn that runs our copy
  // of the profile counts.
  const QList<QByteArray> args = procfs::CommandLine(record.pid).split('\0');
  // cmdline separates arguments with zero bytes. encodeName gives the same bytes Spawn passed, so
  // one argument must match the copy's path exactly.
  return args.contains(QFile::encodeName(record.configCopy));
}

std::vector<pid_t> ProcessOpenVpnService::LivePids() const {
  std::vector<pid_t> pids;
  for (const Recorded& record : Records())
    if (IsOurOpenVpn(record)) pids.push_back(record.pid);
  return pids;
}

std::optional<ServiceState> ProcessOpenVpnService::QueryState() {
  bool running = false;
  for (const Recorded& record : Records()) {
    if (IsOurOpenVpn(record))
      running = true;
    else if (!procfs::IsProcessAlive(record.pid))
      QFile::remove(record.pidFile);  // only a record whose process has ended is dropped
  }
  return running ? ServiceState::Running : ServiceState::Stopped;
}

ServiceRequestResult ProcessOpenVpnService::RequestStop() {
  for (const Recorded& record : Records())
    if (IsOurOpenVpn(record)) ::kill(record.pid, SIGTERM);
  return {};
}

ServiceRequestResult ProcessOpenVpnService::RequestStart() {
  // A live recorded openvpn means no second one is started.
  if (!LivePids().empty()) return {};  // already running
  const auto settings = ReadSettings();
  // Each of the three settings names a folder or an extension the start needs, so an empty one
  // refuses.
  if (!settings || settings->configDir.isEmpty() || settings->configExt.isEmpty() ||
      settings->logDir.isEmpty())
    return {ServiceRequestResult::Refused, QStringLiteral("the service's settings are missing")};
  const QStringList profiles =
      QDir(settings->configDir)
          .entryList({QStringLiteral("*.") + settings->configExt}, QDir::Files | QDir::Hidden | QDir::System);
  if (profiles.isEmpty())
    return {ServiceRequestResult::Refused, QStringLiteral("the config folder holds no profile")};
  // One tunnel device of our own name: a second profile could only fight over it.
  if (profiles.size() > 1)
    return {ServiceRequestResult::Refused,
            QStringLiteral("the config folder holds %1 profiles; the service runs one")
                .arg(profiles.size())};
  return StartProfile(*settings, profiles.first());
}

ServiceRequestResult ProcessOpenVpnService::StartProfile(const OpenVpnServiceSettings& settings,
                                                         const QString& name) {
  const auto refuse = [](const QString& reason) {
    qCWarning(lcPlatformOpenVpn).noquote() << "OpenVPN service:" << reason;
    return ServiceRequestResult{ServiceRequestResult::Refused, reason};
  };
  // For example, "work.conf" with extension "conf" gives 9 - 4 - 1 = 4 characters, so base is
  // "work".
  const QString base = name.left(name.size() - settings.configExt.size() - 1);

  // The log comes first, so that a refusal can be read where the user looks for OpenVPN's log.
  UserFile log = OpenInUserFolder(settings.logDir, base + QStringLiteral(".log"),
                                  O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (log.fd < 0) return refuse(log.error);
  Fd logFd(log.fd);
  // A log made by root belongs to the user whose folder it lies in.
  if (::geteuid() == 0 && ::fchown(logFd.get(), log.folderUid, log.folderGid) != 0)
    qCInfo(lcPlatformOpenVpn) << "cannot give the log to the folder's owner";

  // From here on every refusal is also written into the user's log.
  const auto refuseLogged = [&](const QString& reason) {
    AppendLine(logFd.get(), QStringLiteral("ZorvalentVPN OpenVPN service: not started: ") + reason);
    return refuse(reason);
  };

  UserFile profileFile = OpenInUserFolder(settings.configDir, name, O_RDONLY);
  if (profileFile.fd < 0) return refuseLogged(profileFile.error);
  Fd profileFd(profileFile.fd);
  bool tooLarge = false;
  const QByteArray profile = ReadAll(profileFd.get(), kProfileSizeLimit, &tooLarge);
  if (tooLarge) return refuseLogged(QStringLiteral("%1 is too large for a profile").arg(name));

  // An existing folder is accepted, and chmod then brings it to 0700 whatever mode it had.
  if (::mkdir(QFile::encodeName(m_runFolder).constData(), 0700) != 0 && errno != EEXIST)
    return refuseLogged(QStringLiteral("cannot make the run folder %1").arg(m_runFolder));
  ::chmod(QFile::encodeName(m_runFolder).constData(), 0700);
  const QString passwordCopy = m_runFolder + QLatin1Char('/') + base + QStringLiteral(".pw");
  const QString configCopy = m_runFolder + QLatin1Char('/') + base + QStringLiteral(".conf");
  const QString pidFile = m_runFolder + QLatin1Char('/') + base + QStringLiteral(".pid");

  const ProfileCheckResult checked = CheckClientProfile(profile, settings.configDir, passwordCopy);
  if (!checked.accepted) {
    return refuseLogged(checked.refusedLine > 0
                            ? QStringLiteral("%1 line %2: %3").arg(name).arg(checked.refusedLine).arg(checked.reason)
                            : QStringLiteral("%1: %2").arg(name, checked.reason));
  }
  // The management password file is opened from the config folder under the same ownership rules
  // and copied into the run folder. The bytes held in memory are then overwritten with zeros.
  if (checked.opensManagement) {
    UserFile passwordFile =
        OpenInUserFolder(settings.configDir, QLatin1String(kManagementPasswordFileName), O_RDONLY);
    if (passwordFile.fd < 0) return refuseLogged(passwordFile.error);
    Fd passwordFd(passwordFile.fd);
    QByteArray password = ReadAll(passwordFd.get(), kPasswordFileLimit, &tooLarge);
    const bool written = !tooLarge && WritePrivateFile(passwordCopy, password);
    password.fill('\0');
    if (!written) return refuseLogged(QStringLiteral("cannot copy the management password"));
  }
  // openvpn runs checked.content, the accepted copy, never the user's file itself.
  if (!WritePrivateFile(configCopy, checked.content))
    return refuseLogged(QStringLiteral("cannot write %1").arg(configCopy));

  const QString executable = ResolvedExecutable();
  if (executable.isEmpty()) return refuseLogged(QStringLiteral("the openvpn program is not installed"));
  // The options after the profile override it: the device gets the service's own name, and
  // no script may run whatever the profile said (it cannot say anything else: see the check).
  const QList<QByteArray> argv = {QFile::encodeName(executable),
                                  "--cd", QFile::encodeName(m_runFolder),
                                  "--config", QFile::encodeName(configCopy),
                                  "--dev-type", checked.deviceType.toLatin1(),
                                  "--dev", kTunnelDeviceName,
                                  "--script-security", "1"};
  // The child keeps its duplicates of the log descriptor. The parent's copy is closed when logFd
  // goes out of scope.
  const pid_t pid = Spawn(argv, logFd.get());
  if (pid <= 0) return refuseLogged(QStringLiteral("cannot start %1").arg(executable));
  // A process without a pid file would be unseen by QueryState and RequestStop, so it is stopped
  // at once.
  if (!WritePrivateFile(pidFile, QByteArray::number(pid) + '\n')) {
    ::kill(pid, SIGTERM);
    return refuseLogged(QStringLiteral("cannot record the process id"));
  }
  qCInfo(lcPlatformOpenVpn) << "OpenVPN service started openvpn, pid" << pid;
  return {};
}

bool ProcessOpenVpnService::ListenerBelongsToService(std::uint16_t port) const {
  // True only when the port has listeners and each one belongs to the effective user and is held
  // by one of the live recorded processes.
  const std::vector<procfs::TcpListener> listeners = procfs::ListenersOnPort(port);
  if (listeners.empty()) return false;
  const std::vector<pid_t> pids = LivePids();
  for (const procfs::TcpListener& listener : listeners) {
    if (listener.uid != ::geteuid()) return false;
    bool held = false;
    for (const pid_t pid : pids)
      if (procfs::ProcessHoldsSocket(pid, listener.inode).value_or(false)) held = true;
    if (!held) return false;
  }
  return true;
}

}  // namespace platform
