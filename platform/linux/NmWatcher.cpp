/*
 * Follows NetworkManager's active connections over D-Bus and answers its password request for the
 * one connection being dialled. ActiveWatcher records, per active-connection path, what the state
 * handlers receive, under one mutex and condition variable that the Wait* calls block on. A
 * generation number rises whenever NetworkManager leaves the bus, so a waiter can tell a vanished
 * service from a slow one. Once a connection is up, WatchLiveness reads its IPv4 config through a
 * chain of asynchronous calls and starts a DNS liveness probe through the tunnel; the probe either
 * marks the tunnel confirmed or takes the connection down. SecretAgent must be armed with the
 * connection path, NetworkManager's bus owner and the password, and hands the password out once
 * per arming.
 */
#include "platform/linux/NmWatcher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>
#include <cstring>

#include "platform/linux/DnsLivenessProbe.h"
#include "platform/linux/NmDbus.h"

namespace platform::nm {

namespace {

// Overwrites every character with NUL, then empties the string.
void Wipe(QString& secret) {
  secret.fill(QChar(u'\0'));
  secret.clear();
}

}  // namespace

// Takes the first IPv4 address of AddressData as the source and every distinct IPv4 name server of
// NameserverData. The older Nameservers list is read only when the newer one yields none; IPv6
// entries are skipped in both.
TunnelAddresses ParseIp4Config(const QVariantMap& properties) {
  TunnelAddresses t;
  for (const QVariantMap& address :
       qdbus_cast<QList<QVariantMap>>(properties.value(QStringLiteral("AddressData")))) {
    const QHostAddress ip(address.value(QStringLiteral("address")).toString());
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
      t.source = ip;
      break;
    }
  }
  for (const QVariantMap& server :
       qdbus_cast<QList<QVariantMap>>(properties.value(QStringLiteral("NameserverData")))) {
    const QHostAddress ip(server.value(QStringLiteral("address")).toString());
    if (ip.protocol() == QAbstractSocket::IPv4Protocol && !t.servers.contains(ip)) t.servers.append(ip);
  }
  if (t.servers.isEmpty()) {
    // The older form: 32-bit numbers in network byte order.
    for (const uint wire : qdbus_cast<QList<uint>>(properties.value(QStringLiteral("Nameservers")))) {
      quint8 bytes[4];
      std::memcpy(bytes, &wire, sizeof bytes);
      const QHostAddress ip((quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) |
                            (quint32(bytes[2]) << 8) | quint32(bytes[3]));
      if (!t.servers.contains(ip)) t.servers.append(ip);
    }
  }
  return t;
}

// ---- ActiveWatcher

ActiveWatcher::ActiveWatcher(QDBusConnection bus) : m_bus(std::move(bus)) {}

// Probes are owned here through raw pointers; StopProbe and OnServiceOwnerChanged release them
// with deleteLater instead.
ActiveWatcher::~ActiveWatcher() {
  for (auto& [path, probe] : m_probes) delete probe;
}

std::uint64_t ActiveWatcher::Generation() const {
  std::lock_guard lock(m_mutex);
  return m_generation;
}

// A connection counts as gone once its state reaches deactivating or beyond, once its VPN reported
// failure or disconnection, or once the liveness probe lost the peer.
bool ActiveWatcher::HasLeft(const Active& active) {
  return active.state >= kActiveDeactivating || active.vpnEnded || active.peerLost;
}

void ActiveWatcher::FireLocked(Active& active) {
  for (const std::shared_ptr<DialEvent>& event : active.events) event->Signal();
  active.events.clear();
}

// Keeps the last kEndedKept ended paths in m_active so that late waiters still find their outcome.
// The oldest entry is erased only while it is still deactivated; an entry whose state changed
// since then stays.
void ActiveWatcher::ForgetOldLocked(const QString& path) {
  m_ended.push_back(path);
  while (m_ended.size() > kEndedKept) {
    const auto it = m_active.find(m_ended.front());
    if (it != m_active.end() && it->second.state == kActiveDeactivated) m_active.erase(it);
    m_ended.pop_front();
  }
}

// Records the state read when a dial began, but never overwrites an entry that a signal already
// created.
void ActiveWatcher::Seed(const QString& path, std::uint32_t state) {
  std::lock_guard lock(m_mutex);
  if (m_active.count(path) != 0) return;  // a signal was first: it is newer
  m_active[path].state = state;
  m_changed.notify_all();
}

// Returns NmGone when the generation changed, Activated when the connection is up and has not
// left, and Ended when it reached deactivated. A deadline reached with none of these keeps the
// Result's default outcome and no reason.
ActiveWatcher::Result ActiveWatcher::WaitForOutcome(const QString& path,
                                                    std::uint64_t generation,
                                                    Clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  Result result;
  m_changed.wait_until(lock, deadline, [&] {
    if (m_generation != generation) {
      result.outcome = Outcome::NmGone;
      return true;
    }
    const auto it = m_active.find(path);
    if (it == m_active.end()) return false;
    const Active& a = it->second;
    if (a.state == kActiveActivated && !HasLeft(a)) {
      result.outcome = Outcome::Activated;
      return true;
    }
    if (a.state == kActiveDeactivated) {
      result.outcome = Outcome::Ended;
      return true;
    }
    return false;
  });
  if (result.outcome != Outcome::Ended) return result;
  // The VPN's own reason is the more telling one where the two differ; it follows the active
  // connection's last state within the same turn of NetworkManager's main loop.
  const auto grace = std::min(deadline, Clock::now() + kVpnReasonGrace);
  m_changed.wait_until(lock, grace, [&] {
    const auto it = m_active.find(path);
    return m_generation != generation || it == m_active.end() || it->second.vpnEnded;
  });
  const auto it = m_active.find(path);
  if (it != m_active.end())
    result.reason = it->second.vpnEnded ? it->second.vpnReason : it->second.reason;
  return result;
}

// Returns true when the connection reached deactivated, was forgotten, or NetworkManager left the
// bus; it returns false only at the deadline.
bool ActiveWatcher::WaitForEnd(const QString& path, std::uint64_t generation,
                               Clock::time_point deadline) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_until(lock, deadline, [&] {
    if (m_generation != generation) return true;
    const auto it = m_active.find(path);
    return it == m_active.end() || it->second.state == kActiveDeactivated;
  });
}

// An event for a connection that already left, or for an older generation, is signalled at once,
// so a caller never waits for a hang-up that has already happened.
void ActiveWatcher::AddDisconnectEvent(const QString& path, std::uint64_t generation,
                                       std::shared_ptr<DialEvent> event) {
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_active.find(path);
    if (m_generation == generation && it != m_active.end() && !HasLeft(it->second)) {
      it->second.events.push_back(std::move(event));
      return;
    }
  }
  event->Signal();
}

// Called from the probe's lost callback. It signals the queued events and wakes the waiters, which
// from now on see HasLeft as true.
void ActiveWatcher::PeerLost(const QString& path) {
  std::lock_guard lock(m_mutex);
  const auto it = m_active.find(path);
  if (it == m_active.end()) return;
  it->second.peerLost = true;
  FireLocked(it->second);
  m_changed.notify_all();
}

std::uint64_t ActiveWatcher::LoginFailures() const {
  std::lock_guard lock(m_mutex);
  return m_loginFailures;
}

// `before` is the value LoginFailures gave before the attempt. Returns true when a login failure
// arrives within kVpnReasonGrace.
bool ActiveWatcher::WaitLoginFailureAfter(std::uint64_t before) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, kVpnReasonGrace, [&] { return m_loginFailures != before; });
}

// Only login failures are counted; other plugin failure reasons reach the waiters through the
// state signals.
void ActiveWatcher::OnPluginFailure(uint reason, const QDBusMessage&) {
  if (reason != kPluginFailureLoginFailed) return;
  std::lock_guard lock(m_mutex);
  ++m_loginFailures;
  m_changed.notify_all();
}

bool ActiveWatcher::TunnelConfirmed(const QString& path, std::uint64_t generation) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_active.find(path);
  return m_generation == generation && it != m_active.end() && it->second.tunnelConfirmed;
}

// operator[] creates the entry for a path first seen through a signal, and Seed then leaves that
// entry alone.
void ActiveWatcher::OnStateChanged(uint state, uint reason, const QDBusMessage& message) {
  {
    std::lock_guard lock(m_mutex);
    Active& a = m_active[message.path()];
    a.state = state;
    a.reason = reason;
    if (HasLeft(a)) FireLocked(a);
    if (state == kActiveDeactivated) ForgetOldLocked(message.path());
    m_changed.notify_all();
  }
  // Runs after the mutex is released, once the connection is deactivating or down.
  if (state >= kActiveDeactivating) StopProbe(message.path());
}

// Other VPN states are ignored. Only the first failure or disconnection reason is kept, and a
// repeat finds the event list already emptied.
void ActiveWatcher::OnVpnStateChanged(uint state, uint reason, const QDBusMessage& message) {
  if (state != kVpnFailed && state != kVpnDisconnected) return;
  std::lock_guard lock(m_mutex);
  Active& a = m_active[message.path()];
  if (!a.vpnEnded) {
    a.vpnEnded = true;
    a.vpnReason = reason;
  }
  FireLocked(a);
  m_changed.notify_all();
}

void ActiveWatcher::OnServiceOwnerChanged(const QString&, const QString& oldOwner,
                                          const QString&) {
  // A non-empty old owner means NetworkManager stopped or restarted, so every path known here is
  // stale and all waiting events fire.
  if (oldOwner.isEmpty()) return;  // NetworkManager arrived: nothing of ours was there
  {
    std::lock_guard lock(m_mutex);
    for (auto& [path, active] : m_active) FireLocked(active);
    m_active.clear();
    m_ended.clear();
    // Raising the generation makes each waiter holding the old number return at once. Pending
    // tunnel reads and AddDisconnectEvent also treat their paths as gone.
    ++m_generation;
    m_changed.notify_all();
  }
  for (auto& [path, probe] : m_probes) probe->deleteLater();
  m_probes.clear();
}

// ---- The liveness watch

bool ActiveWatcher::StillWatched(const QString& path, std::uint64_t generation) {
  std::lock_guard lock(m_mutex);
  const auto it = m_active.find(path);
  return m_generation == generation && it != m_active.end() && !HasLeft(it->second);
}

// Does nothing for a path that already has a probe. A second read chain still in flight is caught
// by the check in ReadTunnelConfig.
void ActiveWatcher::WatchLiveness(const QString& path, std::uint64_t generation) {
  if (m_probes.count(path) != 0) return;
  ReadTunnel(path, generation, 0);
}

void ActiveWatcher::RetryTunnel(const QString& path, std::uint64_t generation, int attempt) {
  // `attempt` counts from 0, so at most kTunnelReadTries reads are made, kTunnelReadPauseMs apart.
  if (attempt + 1 >= kTunnelReadTries) return;  // no tunnel addresses: NetworkManager's reports only
  QTimer::singleShot(kTunnelReadPauseMs, this,
                     [this, path, generation, attempt] { ReadTunnel(path, generation, attempt + 1); });
}

void ActiveWatcher::ReadTunnel(const QString& path, std::uint64_t generation, int attempt) {
  // Each read first checks StillWatched, so a connection that left, or a NetworkManager restart,
  // ends the retries.
  if (!StillWatched(path, generation)) return;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QLatin1String(kService), path, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("Get"));
  get << QString::fromLatin1(kActiveInterface) << QStringLiteral("Ip4Config");
  auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, path, generation, attempt](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusMessage reply = done->reply();
            const QString config =
                reply.type() == QDBusMessage::ReplyMessage
                    ? reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path()
                    : QString();
            // An empty path means the Get failed. "/" is the empty object path, which means the
            // connection has no IPv4 config yet.
            if (config.isEmpty() || config == QLatin1String("/")) {
              RetryTunnel(path, generation, attempt);
              return;
            }
            ReadTunnelConfig(path, generation, attempt, config);
          });
}

void ActiveWatcher::ReadTunnelConfig(const QString& path, std::uint64_t generation, int attempt,
                                     const QString& configPath) {
  QDBusMessage getAll = QDBusMessage::createMethodCall(
      QLatin1String(kService), configPath, QStringLiteral("org.freedesktop.DBus.Properties"),
      QStringLiteral("GetAll"));
  getAll << QStringLiteral("org.freedesktop.NetworkManager.IP4Config");
  auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(getAll), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, path, generation, attempt](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusMessage reply = done->reply();
            if (reply.type() != QDBusMessage::ReplyMessage) {
              RetryTunnel(path, generation, attempt);
              return;
            }
            const TunnelAddresses tunnel =
                ParseIp4Config(qdbus_cast<QVariantMap>(reply.arguments().value(0)));
            // A probe needs both a source address and a server to ask, so a config that is still
            // incomplete is read again.
            if (tunnel.source.isNull() || tunnel.servers.isEmpty()) {
              RetryTunnel(path, generation, attempt);
              return;
            }
            // Checked again after the asynchronous reply, because the connection may have left or
            // another read chain may already have started a probe.
            if (!StillWatched(path, generation) || m_probes.count(path) != 0) return;
            auto* probe = new DnsLivenessProbe(
                tunnel.source, tunnel.servers, {},
                [this, path] {
                  std::lock_guard lock(m_mutex);
                  const auto it = m_active.find(path);
                  if (it != m_active.end()) it->second.tunnelConfirmed = true;
                },
                [this, path] {
                  PeerLost(path);
                  // Ends the leak at once; the owner's hang-up then finds it down.
                  m_bus.asyncCall(QDBusMessage::createMethodCall(
                                      QLatin1String(kService), QLatin1String(kPath),
                                      QLatin1String(kManagerInterface),
                                      QStringLiteral("DeactivateConnection"))
                                  << QVariant::fromValue(QDBusObjectPath(path)));
                  StopProbe(path);
                },
                53, this);
            m_probes[path] = probe;
            probe->Start();
          });
}

void ActiveWatcher::StopProbe(const QString& path) {
  const auto it = m_probes.find(path);
  if (it == m_probes.end()) return;
  // Uses deleteLater because StopProbe is called from the probe's own lost callback, which must
  // not destroy the object it runs in.
  it->second->deleteLater();
  m_probes.erase(it);
}

// ---- SecretAgent

void SecretAgent::Arm(const QString& connectionPath, const QString& networkManagerOwner,
                      const QString& password) {
  // Must be called before activation. The owner is checked against each request's sender, and the
  // answer count is reset so the password can be given once more.
  std::lock_guard lock(m_mutex);
  m_armed = true;
  m_connectionPath = connectionPath;
  m_owner = networkManagerOwner;
  m_password = password;
  m_answers = 0;
}

void SecretAgent::Disarm() {
  std::lock_guard lock(m_mutex);
  m_armed = false;
  Wipe(m_password);
}

// The number of GetSecrets calls that received the password since the last Arm; the refusal below
// keeps it at 0 or 1.
int SecretAgent::Answers() const {
  std::lock_guard lock(m_mutex);
  return m_answers;
}

// Describes the four SecretAgent methods that handleMessage answers.
QString SecretAgent::introspect(const QString&) const {
  return QStringLiteral(
      "<interface name=\"org.freedesktop.NetworkManager.SecretAgent\">"
      "<method name=\"GetSecrets\">"
      "<arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
      "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
      "<arg name=\"setting_name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"hints\" type=\"as\" direction=\"in\"/>"
      "<arg name=\"flags\" type=\"u\" direction=\"in\"/>"
      "<arg name=\"secrets\" type=\"a{sa{sv}}\" direction=\"out\"/>"
      "</method>"
      "<method name=\"CancelGetSecrets\">"
      "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
      "<arg name=\"setting_name\" type=\"s\" direction=\"in\"/>"
      "</method>"
      "<method name=\"SaveSecrets\">"
      "<arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
      "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
      "</method>"
      "<method name=\"DeleteSecrets\">"
      "<arg name=\"connection\" type=\"a{sa{sv}}\" direction=\"in\"/>"
      "<arg name=\"connection_path\" type=\"o\" direction=\"in\"/>"
      "</method>"
      "</interface>");
}

// Accepts method calls that name no interface or the SecretAgent interface. The three methods that
// need no data get an empty reply, GetSecrets is answered below, and anything else returns false.
bool SecretAgent::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  if (!message.interface().isEmpty() &&
      message.interface() != QLatin1String(kSecretAgentInterface))
    return false;
  const QString member = message.member();
  if (member == QLatin1String("CancelGetSecrets") || member == QLatin1String("SaveSecrets") ||
      member == QLatin1String("DeleteSecrets")) {
    // Nothing is asked for interactively and nothing is ever stored by this agent.
    connection.send(message.createReply());
    return true;
  }
  if (member != QLatin1String("GetSecrets")) return false;

  const QList<QVariant> args = message.arguments();
  // The GetSecrets arguments in order are connection, connection_path, setting_name, hints and
  // flags; only the path, the setting and the flags are read.
  const QString path = args.value(1).value<QDBusObjectPath>().path();
  const QString setting = args.value(2).toString();
  const uint flags = args.value(4).toUInt();

  std::unique_lock lock(m_mutex);
  if (!m_armed || message.service() != m_owner) {
    lock.unlock();
    connection.send(message.createErrorReply(
        QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.NoSecrets"),
        QStringLiteral("no dial in progress")));
    return true;
  }
  if (path != m_connectionPath || setting != QLatin1String("vpn")) {
    lock.unlock();
    connection.send(message.createErrorReply(
        QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.NoSecrets"),
        QStringLiteral("not this agent's connection")));
    return true;
  }
  // A second request, or one flagged to ask for a new secret, means the given password was not
  // accepted. Replying UserCanceled stops NetworkManager from retrying with the same password.
  if ((flags & kGetSecretsRequestNew) != 0 || m_answers > 0) {
    lock.unlock();
    connection.send(message.createErrorReply(
        QStringLiteral("org.freedesktop.NetworkManager.SecretAgent.UserCanceled"),
        QStringLiteral("the password was already given")));
    return true;
  }
  ++m_answers;
  // The reply nests as setting "vpn", then key "secrets", then a map of "password" to the armed
  // password.
  const Settings secrets{
      {QStringLiteral("vpn"),
       QVariantMap{{QStringLiteral("secrets"),
                    QVariant::fromValue(StringMap{{QLatin1String(kKeyPassword), m_password}})}}}};
  lock.unlock();
  connection.send(message.createReply(QVariant::fromValue(secrets)));
  return true;
}

}  // namespace platform::nm
