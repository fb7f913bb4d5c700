/*
 * Translates between the dial-up entry records and NetworkManager VPN profiles, in both
 * directions. ProfileFromEntry builds a profile's vpn data keys from an entry and carries the
 * account, password flags and secrets over from the previous profile. It also stores a full copy
 * of the entry in user data. EntryFromProfile first derives an entry from the vpn keys, then lets
 * that stored copy override whatever fields it holds, so profiles written elsewhere still yield a
 * usable entry. The remaining functions read and change the account, password and pre-shared key
 * on a profile, and ProfileProblem finds settings that cannot dial.
 */
#include "platform/linux/NmProfile.h"

#include <QChar>

namespace platform::nm {

namespace {

// Fixed field values that DeriveEntry writes into every entry it builds, whatever the profile
// holds.
constexpr std::uint32_t kRasnpIp = 4;
constexpr std::uint32_t kRasfpPpp = 1;
constexpr std::uint32_t kRasetVpn = 2;

// Any of these bits being set means the entry lists its methods explicitly, and AllowedMethods
// then ignores the older encrypted-password words.
constexpr std::uint32_t kExplicitMethods = RASEO_RequirePAP | RASEO_RequireSPAP |
                                           RASEO_RequireCHAP | RASEO_RequireMsCHAP |
                                           RASEO_RequireMsCHAP2 | RASEO_RequireEAP;

// pppd's dead-peer detection for PPTP and L2TP: an LCP echo every 30 s, the link given up after
// 5 unanswered ones. Without these keys the plugins switch the echo off, and a server that dies
// silently leaves the connection "activated" for good.
constexpr char kLcpEchoInterval[] = "30";
constexpr char kLcpEchoFailure[] = "5";

// The one value the plugin keys treat as true; every comparison below is exact, so "Yes" or "true"
// read as not set.
const QString kYes = QStringLiteral("yes");

// User-data key for an entry member: the shared prefix followed by the member's own name, so
// DecodeEntry finds it under the same name.
QString Key(const char* member) {
  return QLatin1String(kUserDataPrefix) + QLatin1String(member);
}

// Only PPTP and L2TP run pppd, so only they get the refuse-*, compression and LCP echo keys.
bool IsPpp(std::uint32_t strategy) {
  return strategy == VS_PptpOnly || strategy == VS_L2tpOnly;
}

// An address with all four octets zero counts as unset, and such DNS slots are skipped.
bool IsZero(const Ipv4& address) {
  return address == Ipv4{};
}

// Which authentication methods pppd may use. Where the entry names methods (the RequirePAP ..
// RequireEAP bits) exactly those are allowed; otherwise the older words decide: an MS
// encrypted password allows MS-CHAP and MS-CHAP v2 only, an encrypted one anything but PAP.
// EAP is never offered unless named. RequireEncryptedPw rules PAP out in either case: a
// password sent in the clear is what that bit forbids.
struct Methods {
  bool pap = false;
  bool chap = false;
  bool mschap = false;
  bool mschapv2 = false;
  bool eap = false;
};

// Example: with only RequireMsEncryptedPw set, CHAP and PAP come out false and both MS-CHAP forms
// true. With only RequireEncryptedPw set, everything but PAP and EAP is allowed.
Methods AllowedMethods(std::uint32_t options) {
  Methods m;
  if ((options & kExplicitMethods) != 0) {
    m.pap = (options & RASEO_RequirePAP) != 0;
    m.chap = (options & RASEO_RequireCHAP) != 0;
    m.mschap = (options & RASEO_RequireMsCHAP) != 0;
    m.mschapv2 = (options & RASEO_RequireMsCHAP2) != 0;
    m.eap = (options & RASEO_RequireEAP) != 0;
  } else {
    const bool msOnly = (options & RASEO_RequireMsEncryptedPw) != 0;
    m.pap = !msOnly;
    m.chap = !msOnly;
    m.mschap = true;
    m.mschapv2 = true;
  }
  if ((options & RASEO_RequireEncryptedPw) != 0) m.pap = false;
  return m;
}

// A method counts as refused only when its refuse-* key equals "yes"; a missing key or any other
// value allows it.
Methods MethodsOf(const QMap<QString, QString>& data) {
  auto allowed = [&data](const char* key) { return data.value(QLatin1String(key)) != kYes; };
  return {allowed("refuse-pap"), allowed("refuse-chap"), allowed("refuse-mschap"),
          allowed("refuse-mschapv2"), allowed("refuse-eap")};
}

// Keys are only ever added, never removed, so this is called on fresh data. The compression keys
// go in as a pair, because DeriveEntry reads a missing one as compression being on.
void PutPppKeys(const RasEntry& entry, QMap<QString, QString>& data) {
  const Methods m = AllowedMethods(entry.dwfOptions);
  if (!m.pap) data.insert(QStringLiteral("refuse-pap"), kYes);
  if (!m.chap) data.insert(QStringLiteral("refuse-chap"), kYes);
  if (!m.mschap) data.insert(QStringLiteral("refuse-mschap"), kYes);
  if (!m.mschapv2) data.insert(QStringLiteral("refuse-mschapv2"), kYes);
  if (!m.eap) data.insert(QStringLiteral("refuse-eap"), kYes);
  if ((entry.dwfOptions & RASEO_SwCompression) == 0) {
    data.insert(QStringLiteral("nobsdcomp"), kYes);
    data.insert(QStringLiteral("nodeflate"), kYes);
  }
  data.insert(QStringLiteral("lcp-echo-interval"), QLatin1String(kLcpEchoInterval));
  data.insert(QStringLiteral("lcp-echo-failure"), QLatin1String(kLcpEchoFailure));
}

// MPPE for PPTP by the encryption type. pppd knows no "encryption if the server wants it":
// without require-mppe it never encrypts. So the optional level, and any level this code does
// not know, takes the strongest form rather than sending everything in the clear.
void PutMppeKeys(std::uint32_t encryptionType, QMap<QString, QString>& data) {
  switch (encryptionType) {
    case ET_None:
      return;
    case ET_Require:
      data.insert(QStringLiteral("require-mppe"), kYes);
      return;
    default:  // ET_RequireMax, ET_Optional and unknown levels
      data.insert(QStringLiteral("require-mppe-128"), kYes);
      return;
  }
}

// Decimal text, which ParseNumber reads back with base 0 (no leading zero, so never octal).
QString Number(std::uint32_t value) {
  return QString::number(value);
}

// Eight upper-case hex digits after "0x", e.g. 16 becomes "0x00000010"; ParseNumber's base 0
// accepts the prefix.
QString Word(std::uint32_t value) {
  return QStringLiteral("0x") + QStringLiteral("%1").arg(value, 8, 16, QLatin1Char('0')).toUpper();
}

QString AddressText(const Ipv4& a) {
  return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
}

// Base 0 takes "0x" hex, a leading-zero octal or decimal. Anything unparsable or above 32 bits
// fails and leaves `out` untouched, so the caller keeps its earlier value.
bool ParseNumber(const QString& text, std::uint32_t& out) {
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok, 0);
  if (!ok || value > 0xFFFFFFFFULL) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool ParseAddress(const QString& text, Ipv4& out) {
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  Ipv4 result{};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    const uint value = parts[i].toUInt(&ok, 10);
    if (!ok || value > 255) return false;
    result[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  }
  out = result;
  return true;
}

// strongSwan keeps the server under "address"; the pppd plugins keep it under "gateway".
QString GatewayOf(const Profile& profile) {
  return profile.data.value(
      QLatin1String(profile.serviceType == QLatin1String(kServiceStrongswan) ? "address"
                                                                            : "gateway"));
}

}  // namespace

// An unknown strategy gives an empty service type, which StrategyFor maps back to 0.
QString ServiceTypeFor(std::uint32_t vpnStrategy) {
  switch (vpnStrategy) {
    case VS_PptpOnly:
      return QLatin1String(kServicePptp);
    case VS_L2tpOnly:
      return QLatin1String(kServiceL2tp);
    case VS_Ikev2Only:
      return QLatin1String(kServiceStrongswan);
    default:
      return {};
  }
}

// 0 marks a service this code does not dial; ProfileProblem reports it.
std::uint32_t StrategyFor(const QString& serviceType) {
  if (serviceType == QLatin1String(kServicePptp)) return VS_PptpOnly;
  if (serviceType == QLatin1String(kServiceL2tp)) return VS_L2tpOnly;
  if (serviceType == QLatin1String(kServiceStrongswan)) return VS_Ikev2Only;
  return 0;
}

// An entry of connection.permissions limiting the profile to that user, "user:<name>:".
QString PermissionFor(const QString& user) {
  return QStringLiteral("user:%1:").arg(user);
}

// A previous profile keeps its uuid and timeout, so a rewrite changes the existing connection
// rather than making a new one. Without one, context.uuid is used and timeout is 0. An empty owner
// leaves permissions empty.
Profile ProfileFromEntry(const QString& name, const RasEntry& entry, const ProfileContext& context,
                         const Profile* previous) {
  Profile p;
  p.id = name;
  p.uuid = previous != nullptr && !previous->uuid.isEmpty() ? previous->uuid : context.uuid;
  if (!context.owner.isEmpty()) p.permissions = {PermissionFor(context.owner)};
  p.autoconnect = false;
  p.serviceType = ServiceTypeFor(entry.dwVpnStrategy);
  p.timeout = previous != nullptr ? previous->timeout : 0;

  // The server goes under whichever key GatewayOf reads back for the same service type.
  switch (entry.dwVpnStrategy) {
    case VS_PptpOnly:
      p.data.insert(QStringLiteral("gateway"), entry.szLocalPhoneNumber);
      PutPppKeys(entry, p.data);
      PutMppeKeys(entry.dwEncryptionType, p.data);
      break;
    case VS_L2tpOnly:
      // The plugin always runs pppd with "noccp", so MPPE cannot be negotiated over L2TP and
      // require-mppe would stall the link; the tunnel's encryption is IPsec's, always on.
      p.data.insert(QStringLiteral("gateway"), entry.szLocalPhoneNumber);
      PutPppKeys(entry, p.data);
      // The pre-shared key is always marked as stored by NetworkManager; its value comes only from
      // a previous profile or SetPreSharedKey.
      p.data.insert(QStringLiteral("ipsec-enabled"), kYes);
      p.data.insert(QLatin1String(kKeyPskFlags), Number(kSecretSaved));
      break;
    case VS_Ikev2Only:
      p.data.insert(QStringLiteral("address"), entry.szLocalPhoneNumber);
      p.data.insert(QStringLiteral("method"), QStringLiteral("eap"));
      // Only a server CA certificate in context is set; otherwise the certificate key is absent.
      p.data.insert(QStringLiteral("virtual"), kYes);
      if (!context.caCertificate.isEmpty())
        p.data.insert(QStringLiteral("certificate"), context.caCertificate);
      break;
    default:
      break;
  }

  // Zero slots are dropped, so a zero primary and a set alternate give a single server.
  // DeriveEntry then reads that server as the primary, until the stored copy restores the original
  // slots. Auto DNS is ignored only when at least one server remains.
  if ((entry.dwfOptions & RASEO_SpecificNameServers) != 0) {
    for (const Ipv4& server : {entry.ipaddrDns, entry.ipaddrDnsAlt})
      if (!IsZero(server)) p.dns.append(server);
    p.ignoreAutoDns = !p.dns.isEmpty();
  }
  // Routes go through the tunnel only when the entry asks for the remote default gateway.
  p.neverDefault = (entry.dwfOptions & RASEO_RemoteDefaultGateway) == 0;
  // The verbatim copy holds fields the vpn keys cannot express, such as redial counts and the
  // device name.
  p.userData = EncodeEntry(entry);

  // The account survives a rewrite of the entry; a fresh profile holds no password.
  p.data.insert(QLatin1String(kKeyPasswordFlags), Number(kSecretNotSaved));
  // Flags are copied only when the previous profile stored the key. Otherwise the not-saved
  // default above stands, rather than PasswordFlags' reading of a missing key as saved.
  if (previous != nullptr) {
    const QString user = UserOf(*previous);
    if (!user.isEmpty()) p.data.insert(QLatin1String(kKeyUser), user);
    if (previous->data.contains(QLatin1String(kKeyPasswordFlags)))
      p.data.insert(QLatin1String(kKeyPasswordFlags), Number(PasswordFlags(*previous)));
    const QString password = previous->secrets.value(QLatin1String(kKeyPassword));
    if (!password.isEmpty()) p.secrets.insert(QLatin1String(kKeyPassword), password);
    // The pre-shared key survives only when the entry is still L2TP; PreSharedKey already gives
    // nothing for other previous service types.
    const QString psk = PreSharedKey(*previous);
    if (entry.dwVpnStrategy == VS_L2tpOnly && !psk.isEmpty())
      p.secrets.insert(QLatin1String(kKeyPsk), psk);
  }
  return p;
}

// Builds the entry from vpn keys alone; profiles made outside this code still give size, type and
// protocol fields this way.
RasEntry DeriveEntry(const Profile& profile) {
  RasEntry e;
  e.dwSize = kRasEntrySize;
  e.dwfNetProtocols = kRasnpIp;
  e.dwFramingProtocol = kRasfpPpp;
  e.szDeviceType = QStringLiteral("vpn");
  e.dwSubEntries = 1;
  e.dwType = kRasetVpn;
  e.dwVpnStrategy = StrategyFor(profile.serviceType);
  e.szLocalPhoneNumber = GatewayOf(profile);

  std::uint32_t options = 0;
  if (profile.ignoreAutoDns && !profile.dns.isEmpty()) {
    options |= RASEO_SpecificNameServers;
    e.ipaddrDns = profile.dns.value(0);
    e.ipaddrDnsAlt = profile.dns.value(1);
  }
  if (!profile.neverDefault) options |= RASEO_RemoteDefaultGateway;

  const QMap<QString, QString>& data = profile.data;
  // Every method pppd may use becomes an explicit Require bit, so AllowedMethods reproduces the
  // same set on a rewrite. Example: refuse-pap plus refuse-eap yields RequireEncryptedPw, CHAP,
  // MsCHAP and MsCHAP2.
  if (IsPpp(e.dwVpnStrategy)) {
    if (data.value(QStringLiteral("nobsdcomp")) != kYes ||
        data.value(QStringLiteral("nodeflate")) != kYes)
      options |= RASEO_SwCompression;
    const Methods m = MethodsOf(data);
    if (m.pap) options |= RASEO_RequirePAP;
    else options |= RASEO_RequireEncryptedPw;
    if (m.chap) options |= RASEO_RequireCHAP;
    if (m.mschap) options |= RASEO_RequireMsCHAP;
    if (m.mschapv2) options |= RASEO_RequireMsCHAP2;
    if (m.eap) options |= RASEO_RequireEAP;
  }
  if (e.dwVpnStrategy == VS_PptpOnly) {
    // The 40-bit form has no level of its own and reads as plain Require.
    if (data.value(QStringLiteral("require-mppe-128")) == kYes) e.dwEncryptionType = ET_RequireMax;
    else if (data.value(QStringLiteral("require-mppe")) == kYes ||
             data.value(QStringLiteral("require-mppe-40")) == kYes)
      e.dwEncryptionType = ET_Require;
  } else if (e.dwVpnStrategy == VS_L2tpOnly) {
    // IPsec is the L2TP tunnel's encryption, so its presence reads as maximum strength.
    if (data.value(QStringLiteral("ipsec-enabled")) == kYes) e.dwEncryptionType = ET_RequireMax;
  } else if (e.dwVpnStrategy == VS_Ikev2Only) {
    e.dwEncryptionType = ET_RequireMax;
    const QString method = data.value(QStringLiteral("method"));
    // A missing method is taken as EAP, the one ProfileFromEntry writes.
    if (method.isEmpty() || method == QLatin1String("eap")) options |= RASEO_RequireEAP;
  }
  // Any encryption level other than none also sets the data-encryption bit.
  if (e.dwEncryptionType != ET_None) options |= RASEO_RequireDataEncryption;
  e.dwfOptions = options;
  return e;
}

// Fields in the stored copy override derived ones. A copy with another layout is ignored whole, so
// the entry stays as derived.
RasEntry EntryFromProfile(const Profile& profile) {
  RasEntry entry = DeriveEntry(profile);
  DecodeEntry(profile.userData, entry);
  return entry;
}

// Each member is one text key. Text members are escaped, flags are written as hex words, and
// addresses in dotted form.
QMap<QString, QString> EncodeEntry(const RasEntry& e) {
  return {
      {Key("layout"), QLatin1String(kUserDataLayout)},
      {Key("dwSize"), Number(e.dwSize)},
      {Key("dwfOptions"), Word(e.dwfOptions)},
      {Key("szLocalPhoneNumber"), EscapeText(e.szLocalPhoneNumber)},
      {Key("dwfNetProtocols"), Number(e.dwfNetProtocols)},
      {Key("dwFramingProtocol"), Number(e.dwFramingProtocol)},
      {Key("szDeviceType"), EscapeText(e.szDeviceType)},
      {Key("szDeviceName"), EscapeText(e.szDeviceName)},
      {Key("dwSubEntries"), Number(e.dwSubEntries)},
      {Key("dwType"), Number(e.dwType)},
      {Key("dwfOptions2"), Word(e.dwfOptions2)},
      {Key("dwRedialCount"), Number(e.dwRedialCount)},
      {Key("dwRedialPause"), Number(e.dwRedialPause)},
      {Key("dwVpnStrategy"), Number(e.dwVpnStrategy)},
      {Key("dwEncryptionType"), Number(e.dwEncryptionType)},
      {Key("ipaddrDns"), AddressText(e.ipaddrDns)},
      {Key("ipaddrDnsAlt"), AddressText(e.ipaddrDnsAlt)},
  };
}

// Returns false without touching `e` on a layout mismatch. Otherwise each missing or unparsable
// key leaves that field at its earlier value.
bool DecodeEntry(const QMap<QString, QString>& userData, RasEntry& e) {
  if (userData.value(Key("layout")) != QLatin1String(kUserDataLayout)) return false;
  auto number = [&userData](const char* member, std::uint32_t& out) {
    const auto it = userData.find(Key(member));
    if (it != userData.end()) ParseNumber(*it, out);
  };
  auto text = [&userData](const char* member, QString& out) {
    const auto it = userData.find(Key(member));
    if (it != userData.end()) out = UnescapeText(*it);
  };
  auto address = [&userData](const char* member, Ipv4& out) {
    const auto it = userData.find(Key(member));
    if (it != userData.end()) ParseAddress(*it, out);
  };
  number("dwSize", e.dwSize);
  number("dwfOptions", e.dwfOptions);
  text("szLocalPhoneNumber", e.szLocalPhoneNumber);
  number("dwfNetProtocols", e.dwfNetProtocols);
  number("dwFramingProtocol", e.dwFramingProtocol);
  text("szDeviceType", e.szDeviceType);
  text("szDeviceName", e.szDeviceName);
  number("dwSubEntries", e.dwSubEntries);
  number("dwType", e.dwType);
  number("dwfOptions2", e.dwfOptions2);
  number("dwRedialCount", e.dwRedialCount);
  number("dwRedialPause", e.dwRedialPause);
  number("dwVpnStrategy", e.dwVpnStrategy);
  number("dwEncryptionType", e.dwEncryptionType);
  address("ipaddrDns", e.ipaddrDns);
  address("ipaddrDnsAlt", e.ipaddrDnsAlt);
  return true;
}

QString EscapeText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == QLatin1Char('\\')) {
      out += QStringLiteral("\\\\");
    } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      out += c;
      out += text[++i];
    } else if (c.isSurrogate() || c.unicode() == 0) {
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out;
}

QString UnescapeText(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == QLatin1Char('\\') && i + 1 < value.size()) {
      if (value[i + 1] == QLatin1Char('\\')) {
        out += c;
        ++i;
        continue;
      }
      if (value[i + 1] == QLatin1Char('u') && i + 5 < value.size()) {
        bool ok = false;
        const uint unit = value.mid(i + 2, 4).toUInt(&ok, 16);
        if (ok) {
          out += QChar(static_cast<char16_t>(unit));
          i += 5;
          continue;
        }
      }
    }
    out += c;  // a stray backslash (a value edited by hand) stays as it is
  }
  return out;
}

// Returns empty when the profile can dial, otherwise the first problem found in this order: no
// known protocol, no server, then the PPP method and MPPE checks.
QString ProfileProblem(const Profile& profile) {
  const std::uint32_t strategy = StrategyFor(profile.serviceType);
  if (strategy == 0) return QStringLiteral("no dial-up protocol (service type '%1')").arg(profile.serviceType);
  if (GatewayOf(profile).isEmpty()) return QStringLiteral("no server address");
  if (IsPpp(strategy)) {
    const Methods m = MethodsOf(profile.data);
    if (!m.pap && !m.chap && !m.mschap && !m.mschapv2 && !m.eap)
      return QStringLiteral("every authentication method is refused");
    const bool mppe = profile.data.value(QStringLiteral("require-mppe")) == kYes ||
                      profile.data.value(QStringLiteral("require-mppe-128")) == kYes ||
                      profile.data.value(QStringLiteral("require-mppe-40")) == kYes;
    // MPPE keys are derived from MS-CHAP, so requiring MPPE with both MS-CHAP forms refused leaves
    // a link that cannot come up.
    if (mppe && !m.mschap && !m.mschapv2)
      return QStringLiteral("MPPE is required but MS-CHAP, which its keys come from, is refused");
  }
  return {};
}

QString UserOf(const Profile& profile) {
  return profile.data.value(QLatin1String(kKeyUser));
}

std::uint32_t PasswordFlags(const Profile& profile) {
  // A present but unparsable flags value is treated as missing.
  std::uint32_t flags = kSecretSaved;  // NetworkManager's meaning of a missing key
  const auto it = profile.data.find(QLatin1String(kKeyPasswordFlags));
  if (it != profile.data.end() && !ParseNumber(*it, flags)) flags = kSecretSaved;
  return flags;
}

QString SavedPassword(const Profile& profile) {
  // Any flags other than exactly saved, including combinations, hide the stored password.
  if (PasswordFlags(profile) != kSecretSaved) return {};
  return profile.secrets.value(QLatin1String(kKeyPassword));
}

// An empty user removes the key instead of storing an empty value.
void SetUser(Profile& profile, const QString& user) {
  if (user.isEmpty()) profile.data.remove(QLatin1String(kKeyUser));
  else profile.data.insert(QLatin1String(kKeyUser), user);
}

// Marks the password as saved even when it is empty. The empty case drops the secret, so a later
// SavedPassword gives empty.
void SetSavedPassword(Profile& profile, const QString& password) {
  profile.data.insert(QLatin1String(kKeyPasswordFlags), Number(kSecretSaved));
  if (password.isEmpty()) profile.secrets.remove(QLatin1String(kKeyPassword));
  else profile.secrets.insert(QLatin1String(kKeyPassword), password);
}

// The password is dropped with the flag change; a not-saved password is handed over only during
// the dial.
void SetPasswordNotSaved(Profile& profile) {
  profile.data.insert(QLatin1String(kKeyPasswordFlags), Number(kSecretNotSaved));
  profile.secrets.remove(QLatin1String(kKeyPassword));
}

QString PreSharedKey(const Profile& profile) {
  if (StrategyFor(profile.serviceType) != VS_L2tpOnly) return {};
  return profile.secrets.value(QLatin1String(kKeyPsk));
}

// Returns false and leaves the profile unchanged for anything but L2TP, the one protocol with a
// pre-shared key.
bool SetPreSharedKey(Profile& profile, const QString& key) {
  if (StrategyFor(profile.serviceType) != VS_L2tpOnly) return false;
  profile.data.insert(QLatin1String(kKeyPskFlags), Number(kSecretSaved));
  if (key.isEmpty()) profile.secrets.remove(QLatin1String(kKeyPsk));
  else profile.secrets.insert(QLatin1String(kKeyPsk), key);
  return true;
}

}  // namespace platform::nm
