#pragma once
// The dial-up entry as a NetworkManager VPN profile, and back.
//
// The entry lives in one profile (connection.id = the entry's name) of the vpn plugins pptp,
// l2tp or strongswan. What the plugins need is derived from the entry record here; the record
// itself is kept verbatim in the profile's user data (setting "user", keys
// "com.zorvalent.entry.<member>") so that reading the entry back gives exactly what was
// written, even where the translation loses information (option bits with no NetworkManager
// meaning, the device name, the redial members). Secrets never go into user data: the
// password and the pre-shared key are vpn secrets that NetworkManager keeps in its root-only
// system profile.
//
// Everything here is pure: no D-Bus, no files. NmDbus.cpp puts a Profile on the wire.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

#include "platform/DialUp.h"

namespace platform::nm {

inline constexpr char kServicePptp[] = "org.freedesktop.NetworkManager.pptp";
inline constexpr char kServiceL2tp[] = "org.freedesktop.NetworkManager.l2tp";
inline constexpr char kServiceStrongswan[] = "org.freedesktop.NetworkManager.strongswan";

// NetworkManager's secret flags (vpn.data "<secret>-flags").
inline constexpr std::uint32_t kSecretSaved = 0;     // kept by NetworkManager, root-only
inline constexpr std::uint32_t kSecretNotSaved = 2;  // asked for at every activation

// The vpn.data and vpn.secrets keys that carry the account; everything else in vpn.data is
// derived from the entry at each write.
inline constexpr char kKeyUser[] = "user";
inline constexpr char kKeyPassword[] = "password";
inline constexpr char kKeyPasswordFlags[] = "password-flags";
inline constexpr char kKeyPsk[] = "ipsec-psk";
inline constexpr char kKeyPskFlags[] = "ipsec-psk-flags";

// The prefix of the user data keys that hold the record (NetworkManager allows letters,
// digits and "-_+/=" in dot-separated words).
inline constexpr char kUserDataPrefix[] = "com.zorvalent.entry.";
// Bumped when the meaning of a key changes; a profile with another layout is read as if it
// had no user data.
inline constexpr char kUserDataLayout[] = "1";

using Ipv4 = std::array<std::uint8_t, 4>;

// The parts of a NetworkManager connection that this backend writes and reads.
struct Profile {
  QString id;
  QString uuid;
  QStringList permissions;  // "user:<name>:" entries; empty: every user sees it
  bool autoconnect = false;
  QString serviceType;
  QMap<QString, QString> data;     // vpn.data
  QMap<QString, QString> secrets;  // vpn.secrets
  int timeout = 0;                 // vpn.timeout in seconds; 0 or less: NetworkManager's default
  bool ignoreAutoDns = false;      // ipv4.ignore-auto-dns
  QList<Ipv4> dns;                 // ipv4.dns
  bool neverDefault = false;       // ipv4.never-default
  QMap<QString, QString> userData;

  bool operator==(const Profile&) const = default;
};

// What a profile needs beyond the entry.
struct ProfileContext {
  QString uuid;           // of a new profile; a rewritten one keeps its own
  QString owner;          // the user the profile is restricted to
  QString caCertificate;  // IKEv2: the CA file the server's certificate is checked against
};

// The service type of a protocol code (VS_*); empty for any other code.
QString ServiceTypeFor(std::uint32_t vpnStrategy);
// The protocol code of a service type; 0 for one of no dial-up protocol.
std::uint32_t StrategyFor(const QString& serviceType);
// The connection.permissions entry that restricts a profile to `user`.
QString PermissionFor(const QString& user);

// The profile for `entry` named `name`. With `previous` (the stored profile) its uuid and
// account carry over: the user name, the password and its flags, and for L2TP the pre-shared
// key. Secrets the new protocol's plugin does not know are dropped, since the plugins refuse
// to start on an unknown secret.
Profile ProfileFromEntry(const QString& name, const RasEntry& entry, const ProfileContext& context,
                         const Profile* previous);

// The entry a profile holds: the record of its user data, members missing there derived from
// the profile's settings (a profile written by another program or edited by hand).
RasEntry EntryFromProfile(const Profile& profile);
// Only what the settings say, without the user data.
RasEntry DeriveEntry(const Profile& profile);

// The record as user data, and back. DecodeEntry overlays the members found in `userData` onto
// `entry` and tells whether the record's layout key was there.
QMap<QString, QString> EncodeEntry(const RasEntry& entry);
bool DecodeEntry(const QMap<QString, QString>& userData, RasEntry& entry);

// A text as a user data value (valid UTF-8 without NUL, as NetworkManager demands) and back,
// losslessly: backslash, NUL and lone surrogates are written as \\ and \uXXXX.
QString EscapeText(const QString& text);
QString UnescapeText(const QString& value);

// Why a profile cannot be dialled; empty when it can.
QString ProfileProblem(const Profile& profile);

// ---- The account in a profile.
QString UserOf(const Profile& profile);
std::uint32_t PasswordFlags(const Profile& profile);
// The saved password: one with flags 0; empty when there is none.
QString SavedPassword(const Profile& profile);
void SetUser(Profile& profile, const QString& user);
// Saves `password` (flags 0); an empty one removes the saved password.
void SetSavedPassword(Profile& profile, const QString& password);
// Flags 2 and no stored password.
void SetPasswordNotSaved(Profile& profile);
// The pre-shared key of an L2TP profile; empty for the other protocols.
QString PreSharedKey(const Profile& profile);
// False for a profile of another protocol than L2TP (which has no use for a key).
bool SetPreSharedKey(Profile& profile, const QString& key);

}  // namespace platform::nm
