#pragma once
// NetworkManager's D-Bus API as the dial-up backend uses it: names, the settings dictionary
// a{sa{sv}} of a profile, and what a refused call means for a dial.

#include <QDBusMetaType>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <cstdint>

#include "platform/linux/NmProfile.h"

namespace platform::nm {

using Settings = QMap<QString, QVariantMap>;  // a{sa{sv}}
using StringMap = QMap<QString, QString>;     // a{ss}

inline constexpr char kService[] = "org.freedesktop.NetworkManager";
inline constexpr char kPath[] = "/org/freedesktop/NetworkManager";
inline constexpr char kSettingsPath[] = "/org/freedesktop/NetworkManager/Settings";
inline constexpr char kAgentManagerPath[] = "/org/freedesktop/NetworkManager/AgentManager";
// NetworkManager calls every agent at this path.
inline constexpr char kSecretAgentPath[] = "/org/freedesktop/NetworkManager/SecretAgent";

inline constexpr char kManagerInterface[] = "org.freedesktop.NetworkManager";
inline constexpr char kSettingsInterface[] = "org.freedesktop.NetworkManager.Settings";
inline constexpr char kConnectionInterface[] = "org.freedesktop.NetworkManager.Settings.Connection";
inline constexpr char kActiveInterface[] = "org.freedesktop.NetworkManager.Connection.Active";
inline constexpr char kVpnInterface[] = "org.freedesktop.NetworkManager.VPN.Connection";
inline constexpr char kAgentManagerInterface[] = "org.freedesktop.NetworkManager.AgentManager";
inline constexpr char kSecretAgentInterface[] = "org.freedesktop.NetworkManager.SecretAgent";

// NMActiveConnectionState.
enum ActiveState : std::uint32_t {
  kActiveUnknown = 0,
  kActiveActivating = 1,
  kActiveActivated = 2,
  kActiveDeactivating = 3,
  kActiveDeactivated = 4,
};
// NMVpnConnectionState: the two that end an attempt or a connection.
inline constexpr std::uint32_t kVpnFailed = 6;
inline constexpr std::uint32_t kVpnDisconnected = 7;

// The VPN plugins' own interface (each plugin's service, at this path).
inline constexpr char kPluginPath[] = "/org/freedesktop/NetworkManager/VPN/Plugin";
inline constexpr char kPluginInterface[] = "org.freedesktop.NetworkManager.VPN.Plugin";
// NMVpnPluginFailure: the plugin's word for a refused user name or password.
inline constexpr std::uint32_t kPluginFailureLoginFailed = 0;

// NMSecretAgentGetSecretsFlags: set when a first answer did not do.
inline constexpr std::uint32_t kGetSecretsRequestNew = 0x2;

// Makes the container types above known to QtDBus; safe to call more than once.
void RegisterTypes();

// The settings of a profile, secrets included when it has any.
Settings ToSettings(const Profile& profile);
// A profile from GetSettings' answer and GetSecrets' answer for setting "vpn".
Profile FromSettings(const Settings& settings, const Settings& secrets);

// The dial error code (platform/DialUp.h) for a refused call, by the D-Bus error's name and
// message.
std::uint32_t DialErrorForCall(const QString& errorName, const QString& message);
// Whether a D-Bus error says that NetworkManager is not there to answer.
bool IsNoService(const QString& errorName);

}  // namespace platform::nm
