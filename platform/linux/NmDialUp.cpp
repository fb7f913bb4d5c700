#include "platform/linux/NmDialUp.h"

#include <pwd.h>
#include <unistd.h>

#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QUuid>
#include <atomic>
#include <vector>

#include "platform/linux/NmDbus.h"
#include "platform/linux/NmDialErrors.h"
#include "platform/linux/NmWatcher.h"
#include "platform/linux/PppSupport.h"

Q_LOGGING_CATEGORY(lcNmDialUp, "zorvalent.platform")

namespace platform {

using namespace std::chrono_literals;

namespace {

// One D-Bus call to NetworkManager: it answers within milliseconds; a call that asks polkit
// first may take a second or two. Ten seconds tell a hung daemon.
constexpr int kCallLimitMs = 10000;
// NetworkManager's own limit for a VPN to come up when the profile sets none (vpn.timeout).
constexpr int kDefaultVpnTimeoutS = 60;
// The dial waits that long and this much more, for NetworkManager to report its own time-out.
constexpr auto kDialMargin = 15s;
// A hang-up: NetworkManager takes 70-110 ms; an IKEv2 plugin waits a few seconds for the
// server's answer to its DELETE when the server is gone.
constexpr auto kHangUpLimit = 10s;
// The backend's thread has nothing long-running; it ends at once.
constexpr unsigned long kThreadStopLimitMs = 5000;
// Handles kept after their connection ended (NotifyOnDisconnect then signals at once); the
// oldest are forgotten beyond this many.
constexpr std::size_t kHandlesKept = 256;

constexpr std::uint32_t kRecordVersion = 0x0A00;

QString CurrentUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr)
    return QString::fromLocal8Bit(found->pw_name);
  return QString::number(::geteuid());
}

QString NextBusName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("zorvalent-dialup-%1").arg(++counter);
}

QString SystemBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
  return address.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket") : address;
}

bool IsError(const QDBusMessage& reply) {
  return reply.type() != QDBusMessage::ReplyMessage;
}

std::uint32_t ErrorOf(const QDBusMessage& reply) {
  return nm::DialErrorForCall(reply.errorName(), reply.errorMessage());
}

bool FitsCredential(const QString& text) {
  return text.size() <= kCredentialCapacity;
}

void Wipe(QString& secret) {
  secret.fill(QChar(u'\0'));
  secret.clear();
}

}  // namespace

NmDialUp::NmDialUp(const DialUpOptions& options)
    : m_options(options),
      m_user(CurrentUserName()),
      m_busName(NextBusName()),
      m_bus(QDBusConnection::connectToBus(SystemBusAddress(), m_busName)) {
  nm::RegisterTypes();
  // Unique per backend: NetworkManager allows one agent per identifier and user.
  m_agentId = QStringLiteral("com.zorvalent.vpn.dialup.p%1.%2")
                  .arg(::getpid())
                  .arg(m_busName.section(QLatin1Char('-'), -1));

  m_watcher = new nm::ActiveWatcher(m_bus);
  auto* owner = new QDBusServiceWatcher(QLatin1String(nm::kService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, m_watcher);
  QObject::connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, m_watcher,
                   &nm::ActiveWatcher::OnServiceOwnerChanged);
  m_watcher->moveToThread(&m_thread);
  m_thread.setObjectName(QStringLiteral("NmDialUp"));
  m_thread.start();

  // QDBusConnection::connect takes its slot by name only.
  m_bus.connect(QLatin1String(nm::kService), QString(), QLatin1String(nm::kActiveInterface),
                QStringLiteral("StateChanged"), m_watcher,
                SLOT(OnStateChanged(uint, uint, QDBusMessage)));
  m_bus.connect(QLatin1String(nm::kService), QString(), QLatin1String(nm::kVpnInterface),
                QStringLiteral("VpnStateChanged"), m_watcher,
                SLOT(OnVpnStateChanged(uint, uint, QDBusMessage)));
  // From whichever plugin serves the dial (each has a bus name of its own).
  m_bus.connect(QString(), QLatin1String(nm::kPluginPath), QLatin1String(nm::kPluginInterface),
                QStringLiteral("Failure"), m_watcher, SLOT(OnPluginFailure(uint, QDBusMessage)));

  // QtDBus hands calls to an exported object on that object's thread: the agent must not live
  // on a caller's, which is blocked in the dial while NetworkManager asks for the password.
  m_agent = new nm::SecretAgent;
  m_agent->moveToThread(&m_thread);
  m_bus.registerVirtualObject(QLatin1String(nm::kSecretAgentPath), m_agent);
  if (!m_bus.isConnected())
    qCWarning(lcNmDialUp) << "no system bus at" << SystemBusAddress() << m_bus.lastError().message();
}

NmDialUp::~NmDialUp() {
  m_bus.unregisterObject(QLatin1String(nm::kSecretAgentPath));
  m_bus.disconnect(QLatin1String(nm::kService), QString(), QLatin1String(nm::kActiveInterface),
                   QStringLiteral("StateChanged"), m_watcher,
                   SLOT(OnStateChanged(uint, uint, QDBusMessage)));
  m_bus.disconnect(QLatin1String(nm::kService), QString(), QLatin1String(nm::kVpnInterface),
                   QStringLiteral("VpnStateChanged"), m_watcher,
                   SLOT(OnVpnStateChanged(uint, uint, QDBusMessage)));
  m_bus.disconnect(QString(), QLatin1String(nm::kPluginPath), QLatin1String(nm::kPluginInterface),
                   QStringLiteral("Failure"), m_watcher, SLOT(OnPluginFailure(uint, QDBusMessage)));
  // The watcher, its owner watch and the agent end on their own thread, where QtDBus delivers
  // to them.
  QMetaObject::invokeMethod(
      m_watcher,
      [watcher = m_watcher, agent = m_agent] {
        delete watcher;
        delete agent;
      },
      Qt::BlockingQueuedConnection);
  m_thread.quit();
  if (!m_thread.wait(kThreadStopLimitMs)) qCWarning(lcNmDialUp) << "backend thread did not end";
  m_bus = QDBusConnection(QString());
  QDBusConnection::disconnectFromBus(m_busName);
  std::lock_guard lock(m_mutex);
  for (QString& password : m_heldPasswords) Wipe(password);
}

// ---- Plumbing

QDBusMessage NmDialUp::Call(const QString& path, const char* interface, const char* method,
                            const QList<QVariant>& arguments) {
  QDBusMessage message = QDBusMessage::createMethodCall(
      QLatin1String(nm::kService), path, QLatin1String(interface), QLatin1String(method));
  message.setArguments(arguments);
  // Block: waits on the connection without an event loop of the caller's.
  return m_bus.call(message, QDBus::Block, kCallLimitMs);
}

NmDialUp::Found NmDialUp::ReadAt(const QString& path, const QString& name, bool withSecrets,
                                 Stored& stored, std::uint32_t& error) {
  const QDBusMessage settings = Call(path, nm::kConnectionInterface, "GetSettings");
  if (IsError(settings)) {
    error = ErrorOf(settings);
    return error == kDialErrorNoService ? Found::Failed : Found::No;
  }
  const auto map = qdbus_cast<nm::Settings>(settings.arguments().value(0));
  nm::Settings secretMap;
  if (withSecrets) {
    const QDBusMessage secrets =
        Call(path, nm::kConnectionInterface, "GetSecrets", {QStringLiteral("vpn")});
    if (IsError(secrets)) {
      // Without its secrets a profile cannot be rewritten without losing them.
      error = ErrorOf(secrets);
      return Found::Failed;
    }
    secretMap = qdbus_cast<nm::Settings>(secrets.arguments().value(0));
  }
  nm::Profile profile = nm::FromSettings(map, secretMap);
  if (profile.id != name) return Found::No;
  stored.path = path;
  stored.profile = std::move(profile);
  return Found::Yes;
}

NmDialUp::Found NmDialUp::Find(const QString& name, bool withSecrets, Stored& stored,
                               std::uint32_t& error) {
  error = 0;
  QString cached;
  {
    std::lock_guard lock(m_mutex);
    cached = m_paths.value(name);
  }
  if (!cached.isEmpty()) {
    const Found found = ReadAt(cached, name, withSecrets, stored, error);
    if (found != Found::No) return found;
  }

  const QDBusMessage list = Call(QLatin1String(nm::kSettingsPath), nm::kSettingsInterface,
                                 "ListConnections");
  if (IsError(list)) {
    error = ErrorOf(list);
    return Found::Failed;
  }
  // Of the profiles named `name` this user sees, the one restricted to this user; a shared one
  // (set up by an administrator) only when there is none of those.
  QString chosen;
  const QString mine = nm::PermissionFor(m_user);
  for (const QDBusObjectPath& path :
       qdbus_cast<QList<QDBusObjectPath>>(list.arguments().value(0))) {
    const QDBusMessage reply = Call(path.path(), nm::kConnectionInterface, "GetSettings");
    if (IsError(reply)) {
      if (nm::IsNoService(reply.errorName())) {
        error = kDialErrorNoService;
        return Found::Failed;
      }
      continue;  // another user's profile, or one removed meanwhile
    }
    const nm::Profile profile =
        nm::FromSettings(qdbus_cast<nm::Settings>(reply.arguments().value(0)), {});
    if (profile.id != name) continue;
    if (profile.permissions.contains(mine)) {
      chosen = path.path();
      break;
    }
    if (chosen.isEmpty()) chosen = path.path();
  }
  if (chosen.isEmpty()) return Found::No;
  const Found found = ReadAt(chosen, name, withSecrets, stored, error);
  if (found == Found::Yes) {
    std::lock_guard lock(m_mutex);
    m_paths.insert(name, chosen);
  }
  return found;
}

bool NmDialUp::Write(const Stored* existing, const nm::Profile& profile, std::uint32_t& error) {
  const QVariant settings = QVariant::fromValue(nm::ToSettings(profile));
  if (existing == nullptr) {
    const QDBusMessage reply =
        Call(QLatin1String(nm::kSettingsPath), nm::kSettingsInterface, "AddConnection", {settings});
    if (IsError(reply)) {
      error = ErrorOf(reply);
      qCWarning(lcNmDialUp) << "adding the profile failed:" << reply.errorName()
                            << reply.errorMessage();
      return false;
    }
    std::lock_guard lock(m_mutex);
    m_paths.insert(profile.id, reply.arguments().value(0).value<QDBusObjectPath>().path());
    return true;
  }
  if (existing->profile == profile) return true;
  // An update without any secret keeps every secret stored before (NetworkManager merges them
  // back in), so a profile that is to hold none loses them first.
  if (profile.secrets.isEmpty() && !existing->profile.secrets.isEmpty()) {
    const QDBusMessage cleared = Call(existing->path, nm::kConnectionInterface, "ClearSecrets");
    if (IsError(cleared)) {
      error = ErrorOf(cleared);
      qCWarning(lcNmDialUp) << "clearing the secrets failed:" << cleared.errorName()
                            << cleared.errorMessage();
      return false;
    }
  }
  const QDBusMessage reply = Call(existing->path, nm::kConnectionInterface, "Update", {settings});
  if (IsError(reply)) {
    error = ErrorOf(reply);
    qCWarning(lcNmDialUp) << "updating the profile failed:" << reply.errorName()
                          << reply.errorMessage();
    return false;
  }
  return true;
}

DialHandle NmDialUp::Remember(const QString& path, std::uint64_t generation) {
  std::lock_guard lock(m_mutex);
  const DialHandle handle = ++m_lastHandle;
  m_connections[handle] = {path, generation};
  while (m_connections.size() > kHandlesKept) m_connections.erase(m_connections.begin());
  return handle;
}

QString NmDialUp::ActivePath(DialHandle handle) {
  std::lock_guard lock(m_mutex);
  const auto it = m_connections.find(handle);
  return it == m_connections.end() ? QString() : it->second.path;
}

bool NmDialUp::TunnelConfirmed(DialHandle handle) {
  Connection connection;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(handle);
    if (it == m_connections.end()) return false;
    connection = it->second;
  }
  return m_watcher->TunnelConfirmed(connection.path, connection.generation);
}

// ---- The entry

std::uint32_t NmDialUp::RecordVersion() const {
  return kRecordVersion;
}

std::uint32_t NmDialUp::EntryRecordSize() const {
  return kRasEntrySize;
}

std::optional<std::uint32_t> NmDialUp::StoredEntrySize(const QString& name) {
  Stored stored;
  std::uint32_t error = 0;
  if (Find(name, false, stored, error) != Found::Yes) return std::nullopt;
  return kRasEntrySize;
}

bool NmDialUp::GetEntryProperties(const QString& name, RasEntry& entry) {
  Stored stored;
  std::uint32_t error = 0;
  if (Find(name, false, stored, error) != Found::Yes) return false;
  entry = nm::EntryFromProfile(stored.profile);
  return true;
}

bool NmDialUp::SetEntryProperties(const QString& name, const RasEntry& entry) {
  // The record's members cannot hold more; what does not fit is not the entry that was meant.
  if (entry.szLocalPhoneNumber.size() > kPhoneNumberCapacity ||
      entry.szDeviceType.size() > kDeviceTypeCapacity ||
      entry.szDeviceName.size() > kDeviceNameCapacity || name.isEmpty() ||
      name.size() > kCredentialCapacity)
    return false;
  if (nm::ServiceTypeFor(entry.dwVpnStrategy).isEmpty()) {
    qCWarning(lcNmDialUp) << "entry without a dial-up protocol:" << entry.dwVpnStrategy;
    return false;
  }
  Stored stored;
  std::uint32_t error = 0;
  const Found found = Find(name, true, stored, error);
  if (found == Found::Failed) return false;
  const nm::ProfileContext context{QUuid::createUuid().toString(QUuid::WithoutBraces), m_user,
                                   m_options.ikeCaCertificate};
  const nm::Profile profile = nm::ProfileFromEntry(
      name, entry, context, found == Found::Yes ? &stored.profile : nullptr);
  return Write(found == Found::Yes ? &stored : nullptr, profile, error);
}

bool NmDialUp::GetCredentials(const QString& name, RasCredentials& credentials) {
  const bool secrets = (credentials.dwMask & (RASCM_Password | RASCM_PreSharedKey)) != 0;
  Stored stored;
  std::uint32_t error = 0;
  if (Find(name, secrets, stored, error) != Found::Yes) return false;
  if ((credentials.dwMask & RASCM_UserName) != 0) credentials.szUserName = nm::UserOf(stored.profile);
  if ((credentials.dwMask & RASCM_PreSharedKey) != 0)
    credentials.szPassword = nm::PreSharedKey(stored.profile);
  else if ((credentials.dwMask & RASCM_Password) != 0)
    credentials.szPassword = nm::SavedPassword(stored.profile);
  return true;
}

bool NmDialUp::SetCredentials(const QString& name, const RasCredentials& credentials) {
  if (!FitsCredential(credentials.szUserName) || !FitsCredential(credentials.szPassword))
    return false;
  Stored stored;
  std::uint32_t error = 0;
  if (Find(name, true, stored, error) != Found::Yes) return false;
  nm::Profile profile = stored.profile;
  if ((credentials.dwMask & RASCM_UserName) != 0) nm::SetUser(profile, credentials.szUserName);
  if ((credentials.dwMask & RASCM_PreSharedKey) != 0) {
    // Only L2TP has a use for the key; the other plugins refuse to start on an unknown secret.
    nm::SetPreSharedKey(profile, credentials.szPassword);
  } else if ((credentials.dwMask & RASCM_Password) != 0) {
    nm::SetSavedPassword(profile, credentials.szPassword);
    std::lock_guard lock(m_mutex);
    if (m_heldPasswords.contains(name)) Wipe(m_heldPasswords[name]);
    m_heldPasswords.remove(name);
  }
  return Write(&stored, profile, error);
}

bool NmDialUp::GetEntryDialParams(RasDialParams& params, bool& passwordSaved) {
  Stored stored;
  std::uint32_t error = 0;
  if (Find(params.szEntryName, true, stored, error) != Found::Yes) return false;
  params.szUserName = nm::UserOf(stored.profile);
  params.szPassword = nm::SavedPassword(stored.profile);
  passwordSaved = !params.szPassword.isEmpty();
  return true;
}

bool NmDialUp::SetEntryDialParams(const RasDialParams& params, bool removePassword) {
  if (!FitsCredential(params.szUserName) || !FitsCredential(params.szPassword)) return false;
  Stored stored;
  std::uint32_t error = 0;
  if (Find(params.szEntryName, true, stored, error) != Found::Yes) return false;
  nm::Profile profile = stored.profile;
  nm::SetUser(profile, params.szUserName);
  {
    std::lock_guard lock(m_mutex);
    if (m_heldPasswords.contains(params.szEntryName)) Wipe(m_heldPasswords[params.szEntryName]);
    m_heldPasswords.remove(params.szEntryName);
    if (removePassword) m_heldPasswords.insert(params.szEntryName, params.szPassword);
  }
  if (removePassword) nm::SetPasswordNotSaved(profile);
  else nm::SetSavedPassword(profile, params.szPassword);
  return Write(&stored, profile, error);
}

// ---- Connections

DialResult NmDialUp::Dial(const RasDialParams& params, std::atomic<DialHandle>& handleOut) {
  std::lock_guard dialing(m_dialMutex);
  const QString& name = params.szEntryName;

  Stored stored;
  std::uint32_t error = 0;
  switch (Find(name, true, stored, error)) {
    case Found::Yes:
      break;
    case Found::No:
      return {kDialErrorNoEntry, 0};
    case Found::Failed:
      return {error, 0};
  }
  const QString problem = nm::ProfileProblem(stored.profile);
  if (!problem.isEmpty()) {
    qCWarning(lcNmDialUp) << "the entry cannot be dialled:" << problem;
    return {kDialErrorUnusableEntry, 0};
  }
  const std::uint32_t strategy = nm::StrategyFor(stored.profile.serviceType);
  if ((strategy == VS_PptpOnly || strategy == VS_L2tpOnly) && !HasPppSupport(SystemPppProbe()))
    return {kDialErrorNoPppSupport, 0};

  // The account of this dial goes into the profile: the user name always, the password as
  // saved when the entry saves it, else through the agent for this activation only.
  QString password = params.szPassword;
  if (password.isEmpty()) {
    std::lock_guard lock(m_mutex);
    password = m_heldPasswords.value(name);
  }
  nm::Profile profile = stored.profile;
  if (!params.szUserName.isEmpty()) nm::SetUser(profile, params.szUserName);
  bool throughAgent = false;
  if (!password.isEmpty()) {
    if (!nm::SavedPassword(profile).isEmpty()) {
      nm::SetSavedPassword(profile, password);
    } else {
      nm::SetPasswordNotSaved(profile);
      throughAgent = true;
    }
  }
  if (!Write(&stored, profile, error)) {
    Wipe(password);
    return {error, 0};
  }
  // Everything the plugin asks for is at hand: then "no secrets" can only mean that the plugin
  // did not answer NetworkManager's question for them within its 10 s (charon-nm still busy
  // with a peer that vanished, for minutes).
  const bool secretsAtHand =
      (!password.isEmpty() || !nm::SavedPassword(profile).isEmpty()) &&
      (strategy != VS_L2tpOnly || !nm::PreSharedKey(profile).isEmpty());

  // The agent answers NetworkManager's unique name only. (Asked with an explicit call:
  // QDBusConnectionInterface would run an event loop when the caller is the main thread.)
  QDBusMessage ownerCall = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
  ownerCall << QString::fromLatin1(nm::kService);
  const QDBusMessage ownerReply = m_bus.call(ownerCall, QDBus::Block, kCallLimitMs);
  const QString owner = IsError(ownerReply) ? QString() : ownerReply.arguments().value(0).toString();
  if (owner.isEmpty()) {
    Wipe(password);
    return {kDialErrorNoService, 0};
  }
  if (throughAgent) {
    m_agent->Arm(stored.path, owner, password);
    const QDBusMessage registered =
        Call(QLatin1String(nm::kAgentManagerPath), nm::kAgentManagerInterface,
             "RegisterWithCapabilities", {m_agentId, 0u});
    if (IsError(registered)) {
      m_agent->Disarm();
      Wipe(password);
      qCWarning(lcNmDialUp) << "registering the secret agent failed:" << registered.errorName()
                            << registered.errorMessage();
      return {ErrorOf(registered), 0};
    }
  }
  Wipe(password);

  const std::uint64_t generation = m_watcher->Generation();
  const std::uint64_t loginFailures = m_watcher->LoginFailures();
  const int vpnTimeout = profile.timeout > 0 ? profile.timeout : kDefaultVpnTimeoutS;
  const auto deadline = nm::Clock::now() + std::chrono::seconds(vpnTimeout) + kDialMargin;
  const QDBusMessage activated =
      Call(QLatin1String(nm::kPath), nm::kManagerInterface, "ActivateConnection",
           {QVariant::fromValue(QDBusObjectPath(stored.path)),
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/"))),
            QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))});
  DialResult result;
  if (IsError(activated)) {
    qCInfo(lcNmDialUp) << "activation refused:" << activated.errorName()
                       << activated.errorMessage();
    result = {ErrorOf(activated), 0};
  } else {
    const QString active = activated.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusMessage get = QDBusMessage::createMethodCall(
        QLatin1String(nm::kService), active, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QString::fromLatin1(nm::kActiveInterface) << QStringLiteral("State");
    const QDBusMessage current = m_bus.call(get, QDBus::Block, kCallLimitMs);
    if (!IsError(current))
      m_watcher->Seed(active, current.arguments().value(0).value<QDBusVariant>().variant().toUInt());

    // From here on the attempt is the caller's to see and to hang up from another thread:
    // the wait below then ends with the deactivation.
    const DialHandle handle = Remember(active, generation);
    handleOut.store(handle);
    const nm::ActiveWatcher::Result outcome = m_watcher->WaitForOutcome(active, generation, deadline);
    // An attempt that ended leaves nothing to hang up.
    auto ended = [&](std::uint32_t code) {
      DialHandle mine = handle;
      handleOut.compare_exchange_strong(mine, 0);
      return DialResult{code, 0};
    };
    switch (outcome.outcome) {
      case nm::ActiveWatcher::Outcome::Activated:
        result = {0, handle};
        // NetworkManager does not see an IKEv2 peer that is gone; the backend asks it itself.
        if (strategy == VS_Ikev2Only)
          QMetaObject::invokeMethod(
              m_watcher, [watcher = m_watcher, active, generation] {
                watcher->WatchLiveness(active, generation);
              },
              Qt::QueuedConnection);
        break;
      case nm::ActiveWatcher::Outcome::Ended: {
        // A wrong IKEv2 password reaches NetworkManager as "unknown"; the plugin said more. (One
        // dial runs at a time here, so a plugin's login failure meanwhile is this dial's.)
        std::uint32_t reason = outcome.reason;
        if (reason == nm::kReasonUnknown && m_watcher->WaitLoginFailureAfter(loginFailures))
          reason = nm::kReasonLoginFailed;
        // The agent asked means the plugin did answer: then the secrets really were short.
        if (reason == nm::kReasonNoSecrets && secretsAtHand &&
            (!throughAgent || m_agent->Answers() == 0))
          reason = nm::kReasonServiceStartTimeout;
        result = ended(kDialErrorReasonBase + reason);
        break;
      }
      case nm::ActiveWatcher::Outcome::NmGone:
        result = ended(kDialErrorNoService);
        break;
      case nm::ActiveWatcher::Outcome::TimedOut:
        // Still on its way: the caller hangs this up.
        result = {kDialErrorReasonBase + nm::kReasonConnectTimeout, handle};
        break;
    }
  }
  if (throughAgent) {
    const QDBusMessage unregistered =
        Call(QLatin1String(nm::kAgentManagerPath), nm::kAgentManagerInterface, "Unregister");
    if (IsError(unregistered))
      qCInfo(lcNmDialUp) << "unregistering the secret agent failed:" << unregistered.errorName();
    m_agent->Disarm();
  }
  return result;
}

void NmDialUp::HangUp(DialHandle handle) {
  Connection connection;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(handle);
    if (it == m_connections.end()) return;
    connection = it->second;
  }
  if (connection.generation != m_watcher->Generation()) return;  // NetworkManager restarted
  const auto deadline = nm::Clock::now() + kHangUpLimit;
  const QDBusMessage reply =
      Call(QLatin1String(nm::kPath), nm::kManagerInterface, "DeactivateConnection",
           {QVariant::fromValue(QDBusObjectPath(connection.path))});
  if (IsError(reply)) return;  // not active any more, or NetworkManager is gone
  if (!m_watcher->WaitForEnd(connection.path, connection.generation, deadline))
    qCWarning(lcNmDialUp) << "the connection did not end within the hang-up limit";
}

bool NmDialUp::NotifyOnDisconnect(DialHandle handle, std::shared_ptr<DialEvent> event) {
  if (!event) return false;
  Connection connection;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_connections.find(handle);
    if (it == m_connections.end()) return false;
    connection = it->second;
  }
  m_watcher->AddDisconnectEvent(connection.path, connection.generation, std::move(event));
  return true;
}

QString NmDialUp::ErrorText(std::uint32_t code) const {
  return nm::DialErrorText(code);
}

}  // namespace platform
