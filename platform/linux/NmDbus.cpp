/*
 * Converts between the backend's Profile and NetworkManager's a{sa{sv}} settings dictionary, and
 * sorts refused D-Bus calls into dial error codes. ToSettings writes the sections connection, vpn,
 * ipv4 and user. FromSettings reads them back, takes the vpn secrets from a separate GetSecrets
 * answer, and uses defaults for absent keys. RegisterTypes must run before any of these maps cross
 * QtDBus.
 */
#include "platform/linux/NmDbus.h"

#include <QDBusArgument>
#include <QStringList>
#include <cstring>
#include <mutex>

#include "platform/DialUp.h"

namespace platform::nm {

namespace {

const QString kVpnSetting = QStringLiteral("vpn");

// Looks up `key` and converts it with qdbus_cast, so a value still held as a QDBusArgument (as
// nested maps arrive from the bus) converts as well as a plain variant. A missing key yields
// `fallback`.
template <typename T>
T Take(const QVariantMap& map, const char* key, T fallback = T()) {
  const auto it = map.find(QLatin1String(key));
  if (it == map.end()) return fallback;
  return qdbus_cast<T>(*it);
}

// ipv4.dns carries each address as a 32-bit number in network byte order.
quint32 ToWire(const Ipv4& address) {
  quint32 value = 0;
  // The four bytes are copied as they lie, with no byte swap, and FromWire reverses this exactly.
  std::memcpy(&value, address.data(), sizeof value);
  return value;
}

Ipv4 FromWire(quint32 value) {
  Ipv4 address{};
  std::memcpy(address.data(), &value, sizeof value);
  return address;
}

// "user:NAME" with or without the trailing reserved part, as NetworkManager hands it back.
QString NormalPermission(const QString& entry) {
  // An entry such as "user:NAME:x" splits into three parts and is rebuilt by PermissionFor from
  // NAME alone. Any entry that does not start with "user" is kept as it is.
  const QStringList parts = entry.split(QLatin1Char(':'));
  if (parts.size() >= 2 && parts[0] == QLatin1String("user")) return PermissionFor(parts[1]);
  return entry;
}

}  // namespace

void RegisterTypes() {
  // call_once makes the registration run once even when several threads build backends at the same
  // time.
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<StringMap>();
    qDBusRegisterMetaType<Settings>();
    qDBusRegisterMetaType<QList<uint>>();
    qDBusRegisterMetaType<QList<QVariantMap>>();
  });
}

Settings ToSettings(const Profile& p) {
  Settings s;
  QVariantMap connection{{QStringLiteral("id"), p.id},
                         {QStringLiteral("uuid"), p.uuid},
                         {QStringLiteral("type"), kVpnSetting},
                         {QStringLiteral("autoconnect"), p.autoconnect}};
  if (!p.permissions.isEmpty()) connection.insert(QStringLiteral("permissions"), p.permissions);
  s.insert(QStringLiteral("connection"), connection);

  QVariantMap vpn{{QStringLiteral("service-type"), p.serviceType},
                  {QStringLiteral("data"), QVariant::fromValue(StringMap(p.data))}};
  // Secrets are sent only when there are some. Write clears the stored ones separately when a
  // profile must hold none.
  if (!p.secrets.isEmpty())
    vpn.insert(QStringLiteral("secrets"), QVariant::fromValue(StringMap(p.secrets)));
  // A timeout of zero or less is left out, so NetworkManager applies its own default.
  if (p.timeout > 0) vpn.insert(QStringLiteral("timeout"), p.timeout);
  s.insert(kVpnSetting, vpn);

  QVariantMap ipv4{{QStringLiteral("method"), QStringLiteral("auto")},
                   {QStringLiteral("ignore-auto-dns"), p.ignoreAutoDns},
                   {QStringLiteral("never-default"), p.neverDefault}};
  // Each server goes through ToWire into a uint list, so two servers give a two-element au.
  if (!p.dns.isEmpty()) {
    QList<uint> dns;
    for (const Ipv4& server : p.dns) dns.append(ToWire(server));
    ipv4.insert(QStringLiteral("dns"), QVariant::fromValue(dns));
  }
  s.insert(QStringLiteral("ipv4"), ipv4);

  if (!p.userData.isEmpty())
    s.insert(QStringLiteral("user"),
             QVariantMap{{QStringLiteral("data"), QVariant::fromValue(StringMap(p.userData))}});
  return s;
}

Profile FromSettings(const Settings& settings, const Settings& secrets) {
  Profile p;
  const QVariantMap connection = settings.value(QStringLiteral("connection"));
  p.id = Take<QString>(connection, "id");
  p.uuid = Take<QString>(connection, "uuid");
  p.autoconnect = Take<bool>(connection, "autoconnect", true);  // NetworkManager's default
  for (const QString& entry : Take<QStringList>(connection, "permissions"))
    p.permissions.append(NormalPermission(entry));

  const QVariantMap vpn = settings.value(kVpnSetting);
  p.serviceType = Take<QString>(vpn, "service-type");
  p.data = Take<StringMap>(vpn, "data");
  p.timeout = Take<int>(vpn, "timeout");
  p.secrets = Take<StringMap>(secrets.value(kVpnSetting), "secrets");

  const QVariantMap ipv4 = settings.value(QStringLiteral("ipv4"));
  p.ignoreAutoDns = Take<bool>(ipv4, "ignore-auto-dns");
  p.neverDefault = Take<bool>(ipv4, "never-default");
  // Each uint turns back into an address through FromWire, in the order ToSettings wrote them.
  for (const uint server : Take<QList<uint>>(ipv4, "dns")) p.dns.append(FromWire(server));

  p.userData = Take<StringMap>(settings.value(QStringLiteral("user")), "data");
  return p;
}

// True only for an exact name in this list. Time-outs and lost replies count as NetworkManager
// being absent too.
bool IsNoService(const QString& errorName) {
  static const QStringList kNames = {
      QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
      QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
      QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
      QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
      QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
      QStringLiteral("org.freedesktop.DBus.Error.Timeout"),
      QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
      QStringLiteral("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"),
      QStringLiteral("org.freedesktop.DBus.Error.Spawn.ExecFailed"),
  };
  return kNames.contains(errorName);
}

// Order matters: a missing service wins over everything else, the message text is checked before
// the unknown-connection names, and anything left over is reported as refused.
std::uint32_t DialErrorForCall(const QString& errorName, const QString& message) {
  if (IsNoService(errorName)) return kDialErrorNoService;
  // A VPN rides on the primary connection; without one the activation is refused at once
  // ("Could not find source connection.", "Source connection had no active device.", "Base
  // connection for VPN connection not active.").
  if (message.contains(QLatin1String("source connection"), Qt::CaseInsensitive) ||
      message.contains(QLatin1String("base connection"), Qt::CaseInsensitive))
    return kDialErrorNoBaseNetwork;
  if (errorName == QLatin1String("org.freedesktop.NetworkManager.UnknownConnection") ||
      errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
    return kDialErrorNoEntry;
  return kDialErrorRefused;
}

}  // namespace platform::nm
