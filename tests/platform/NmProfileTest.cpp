// The dial-up entry as a NetworkManager profile: what each protocol, encryption type and option
// word becomes, what reads back, and the D-Bus error and text tables around a dial.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/linux/NmDbus.h"
#include "platform/linux/NmDialErrors.h"
#include "platform/linux/NmProfile.h"
#include "platform/linux/PppSupport.h"
#include "tests/platform/support/EntryRecords.h"
#include "tests/support/QtPrinters.h"

using namespace platform;
using namespace platform::nm;

namespace {

// The option words the program writes.
constexpr std::uint32_t kDefault = 0x3D111E14;
// With this word in place of the default one, the PPTP and L2TP rows add refuse-chap and
// refuse-mschap, so MS-CHAP v2 is the only PPP method left.
constexpr std::uint32_t kMaxEncryption = 0x25111A14;  // MS-CHAP v2 only
constexpr std::uint32_t kOrumina = 0x3D111A14;
// Under IKEv2 this word gives the plain EAP profile; under PPTP it refuses every PPP method but
// EAP, and that profile fails ProfileProblem.
constexpr std::uint32_t kOruminaIkev2 = 0x05031214;  // EAP

// The fields are, in order, the uuid, the user name and the CA path. The user name becomes the
// permission "user:<name>:" and the path becomes the IKEv2 certificate key, but only when it is
// non-empty.
const ProfileContext kContext{QStringLiteral("0b0e7a0e-2f4d-4c59-9a3b-5e5f3c2a1d01"),
                              QStringLiteral("alice"), QStringLiteral("/etc/zv/ca.pem")};

// Builds a record through the shared test helper, with "vpn.example.net" as the server. It sets a
// device name that only the user-data record can carry back, and two DNS servers that the routing
// rows override per case.
RasEntry Entry(std::uint32_t strategy, std::uint32_t options, std::uint32_t encryption) {
  RasEntry e = testsupport::ManagerEntry(strategy, options, encryption,
                                         QStringLiteral("vpn.example.net"));
  e.szDeviceName = QStringLiteral("WAN Miniport");
  e.ipaddrDns = {203, 0, 113, 53};
  e.ipaddrDnsAlt = {203, 0, 113, 54};
  return e;
}

// Splits each "key=value" at its first '=', so "a=b=c" gives key "a" and value "b=c". A text with
// no '=' gives indexOf -1; left(-1) and mid(0) then both return the whole text. A repeated key
// keeps its last value.
QMap<QString, QString> Keys(std::initializer_list<const char*> pairs) {
  QMap<QString, QString> map;
  for (const char* pair : pairs) {
    const QString text = QString::fromUtf8(pair);
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    map.insert(text.left(eq), text.mid(eq + 1));
  }
  return map;
}

// What every PPP profile carries besides its protocol's own keys.
QMap<QString, QString> Ppp(QMap<QString, QString> keys) {
  // The map is taken by value, so the caller's map stays as it was; these fixed keys overwrite any
  // same key the caller passed.
  keys.insert(QStringLiteral("gateway"), QStringLiteral("vpn.example.net"));
  keys.insert(QStringLiteral("lcp-echo-interval"), QStringLiteral("30"));
  keys.insert(QStringLiteral("lcp-echo-failure"), QStringLiteral("5"));
  keys.insert(QStringLiteral("password-flags"), QStringLiteral("2"));
  return keys;
}

// An L2TP profile is a PPP profile plus the two IPsec keys, so its rows hold the PPP keys as well.
QMap<QString, QString> L2tp(QMap<QString, QString> keys) {
  keys.insert(QStringLiteral("ipsec-enabled"), QStringLiteral("yes"));
  keys.insert(QStringLiteral("ipsec-psk-flags"), QStringLiteral("0"));
  return Ppp(keys);
}

// IKEv2 carries none of the PPP keys; the certificate path matches kContext so that rows built
// with kContext compare equal.
QMap<QString, QString> Ikev2(bool withCa) {
  QMap<QString, QString> keys = Keys({"address=vpn.example.net", "method=eap", "virtual=yes",
                                      "password-flags=2"});
  if (withCa) keys.insert(QStringLiteral("certificate"), QStringLiteral("/etc/zv/ca.pem"));
  return keys;
}

struct Translation {
  const char* name;
  std::uint32_t strategy;
  std::uint32_t options;
  std::uint32_t encryption;
  QMap<QString, QString> data;
  bool dialable = true;
};

// gtest calls this to print a parameter on failure; the QMap inside has no printer of its own, so
// only the name is printed.
void PrintTo(const Translation& t, std::ostream* os) { *os << t.name; }

class EntryToProfile : public ::testing::TestWithParam<Translation> {};

// vpn.data exactly: a stray key makes a plugin refuse to start, a missing refuse-* key lets
// pppd fall back to a weaker method, a missing require-mppe sends everything in the clear.
TEST_P(EntryToProfile, WritesExactlyThePluginKeysTheWordsCallFor) {
  const Translation& t = GetParam();
  // A null previous profile means there is no earlier account, uuid or timeout to carry over.
  const Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                                     Entry(t.strategy, t.options, t.encryption), kContext, nullptr);
  // The service type follows from the strategy alone, the same way ServiceTypeFor maps it.
  EXPECT_EQ(p.serviceType, ServiceTypeFor(t.strategy));
  EXPECT_EQ(p.data, t.data);
  // A profile made from a record alone holds no secrets until a password or key is set.
  EXPECT_TRUE(p.secrets.isEmpty());
  // A row is dialable exactly when ProfileProblem returns an empty text; on a mismatch the problem
  // text is printed.
  EXPECT_EQ(ProfileProblem(p).isEmpty(), t.dialable) << ProfileProblem(p).toStdString();
}

// A profile without user data (written elsewhere or edited by hand) reads back as an entry
// whose translation is that same profile: the derivation loses nothing the plugins see.
TEST_P(EntryToProfile, ReadsBackWithoutUserDataToTheSamePluginKeys) {
  const Translation& t = GetParam();
  // "Nothing allowed" has no option word of its own to come back as.
  if (!t.dialable && t.options == RASEO_RequireSPAP) return;
  Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                               Entry(t.strategy, t.options, t.encryption), kContext, nullptr);
  // With the stored record gone, EntryFromProfile has to derive every member from vpn.data, the
  // DNS list and the route flag.
  p.userData.clear();
  const RasEntry derived = EntryFromProfile(p);
  EXPECT_EQ(derived.dwVpnStrategy, t.strategy);
  EXPECT_EQ(derived.szLocalPhoneNumber, QStringLiteral("vpn.example.net"));
  // Translating the derived record again must reproduce what NetworkManager uses. The uuid,
  // permissions and other fields taken from the context are not compared here.
  const Profile again = ProfileFromEntry(QStringLiteral("ZorvalentVPN"), derived, kContext, nullptr);
  EXPECT_EQ(again.data, p.data);
  EXPECT_EQ(again.dns, p.dns);
  EXPECT_EQ(again.ignoreAutoDns, p.ignoreAutoDns);
  EXPECT_EQ(again.neverDefault, p.neverDefault);
}

// The lambda names each case after its row, so row names must be unique and valid as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Words, EntryToProfile,
    ::testing::Values(
        // PPTP: MPPE by the encryption type, the optional level in its safe form.
        Translation{"PptpDefaultOptional", VS_PptpOnly, kDefault, ET_Optional,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes", "require-mppe-128=yes"}))},
        Translation{"PptpDefaultMax", VS_PptpOnly, kDefault, ET_RequireMax,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes", "require-mppe-128=yes"}))},
        Translation{"PptpDefaultRequire", VS_PptpOnly, kDefault, ET_Require,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes", "require-mppe=yes"}))},
        Translation{"PptpDefaultNone", VS_PptpOnly, kDefault, ET_None,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes"}))},
        Translation{"PptpUnknownLevelIsTheStrongest", VS_PptpOnly, kDefault, 9,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes", "require-mppe-128=yes"}))},
        Translation{"PptpMaxEncryptionMsChapV2Only", VS_PptpOnly, kMaxEncryption, ET_RequireMax,
                    Ppp(Keys({"refuse-pap=yes", "refuse-chap=yes", "refuse-mschap=yes",
                              "refuse-eap=yes", "require-mppe-128=yes"}))},
        Translation{"PptpMaxEncryptionOptional", VS_PptpOnly, kMaxEncryption, ET_Optional,
                    Ppp(Keys({"refuse-pap=yes", "refuse-chap=yes", "refuse-mschap=yes",
                              "refuse-eap=yes", "require-mppe-128=yes"}))},
        Translation{"PptpOrumina", VS_PptpOnly, kOrumina, ET_RequireMax,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes", "require-mppe-128=yes"}))},
        // EAP alone leaves MPPE without the MS-CHAP keys it is made from.
        Translation{"PptpEapOnlyCannotEncrypt", VS_PptpOnly, kOruminaIkev2, ET_RequireMax,
                    Ppp(Keys({"refuse-pap=yes", "refuse-chap=yes", "refuse-mschap=yes",
                              "refuse-mschapv2=yes", "require-mppe-128=yes"})),
                    false},
        Translation{"PptpWithoutCompression", VS_PptpOnly, kDefault & ~RASEO_SwCompression,
                    ET_RequireMax,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes", "require-mppe-128=yes",
                              "nobsdcomp=yes", "nodeflate=yes"}))},
        // Without any method bit the older words decide.
        Translation{"PptpMsEncryptedPasswordOnly", VS_PptpOnly,
                    RASEO_RequireMsEncryptedPw | RASEO_RequireEncryptedPw | RASEO_SwCompression,
                    ET_RequireMax,
                    Ppp(Keys({"refuse-pap=yes", "refuse-chap=yes", "refuse-eap=yes",
                              "require-mppe-128=yes"}))},
        Translation{"PptpEncryptedPasswordOnly", VS_PptpOnly,
                    RASEO_RequireEncryptedPw | RASEO_SwCompression, ET_None,
                    Ppp(Keys({"refuse-pap=yes", "refuse-eap=yes"}))},
        Translation{"PptpSpapOnlyHasNoMethod", VS_PptpOnly, RASEO_RequireSPAP, ET_None,
                    Ppp(Keys({"refuse-pap=yes", "refuse-chap=yes", "refuse-mschap=yes",
                              "refuse-mschapv2=yes", "refuse-eap=yes", "nobsdcomp=yes",
                              "nodeflate=yes"})),
                    false},
        // L2TP: IPsec always, never MPPE (the plugin runs pppd with noccp).
        Translation{"L2tpDefaultOptional", VS_L2tpOnly, kDefault, ET_Optional,
                    L2tp(Keys({"refuse-pap=yes", "refuse-eap=yes"}))},
        Translation{"L2tpDefaultMax", VS_L2tpOnly, kDefault, ET_RequireMax,
                    L2tp(Keys({"refuse-pap=yes", "refuse-eap=yes"}))},
        Translation{"L2tpMaxEncryption", VS_L2tpOnly, kMaxEncryption, ET_RequireMax,
                    L2tp(Keys({"refuse-pap=yes", "refuse-chap=yes", "refuse-mschap=yes",
                               "refuse-eap=yes"}))},
        Translation{"L2tpOrumina", VS_L2tpOnly, kOrumina, ET_RequireMax,
                    L2tp(Keys({"refuse-pap=yes", "refuse-eap=yes"}))},
        // IKEv2: EAP to the server's choice of inner method; the PPP bits mean nothing here.
        Translation{"Ikev2Orumina", VS_Ikev2Only, kOruminaIkev2, ET_RequireMax, Ikev2(true)},
        Translation{"Ikev2DefaultOptional", VS_Ikev2Only, kDefault, ET_Optional, Ikev2(true)}),
    [](const ::testing::TestParamInfo<Translation>& row) { return std::string(row.param.name); });

// An empty CA path leaves the certificate key out entirely rather than writing it empty.
TEST(ProfileBasics, IkeCaCertificateOnlyWhenGiven) {
  ProfileContext noCa = kContext;
  noCa.caCertificate.clear();
  const Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                                     Entry(VS_Ikev2Only, kOruminaIkev2, ET_RequireMax), noCa, nullptr);
  EXPECT_EQ(p.data, Ikev2(false));
}

// The id is the name passed in and the uuid comes from the context. The only permission is the
// context's user, in the "user:<name>:" form with its reserved empty last part. Autoconnect is
// off, and a timeout of 0 leaves the choice to NetworkManager's default.
TEST(ProfileBasics, ConnectionIsTheCallersOwnAndNeverStartsByItself) {
  const Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                                     Entry(VS_L2tpOnly, kDefault, ET_Optional), kContext, nullptr);
  EXPECT_EQ(p.id, QStringLiteral("ZorvalentVPN"));
  EXPECT_EQ(p.uuid, kContext.uuid);
  EXPECT_EQ(p.permissions, QStringList{QStringLiteral("user:alice:")});
  EXPECT_FALSE(p.autoconnect);
  EXPECT_EQ(p.timeout, 0);
}

// Strategy 0 maps to no service, and an IKEv2 entry with an empty server is also reported as not
// dialable.
TEST(ProfileBasics, UnknownProtocolHasNoServiceAndCannotBeDialled) {
  const Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"), Entry(0, kDefault, ET_None),
                                     kContext, nullptr);
  EXPECT_TRUE(p.serviceType.isEmpty());
  EXPECT_FALSE(ProfileProblem(p).isEmpty());
  RasEntry noServer = Entry(VS_Ikev2Only, kOruminaIkev2, ET_RequireMax);
  noServer.szLocalPhoneNumber.clear();
  EXPECT_FALSE(ProfileProblem(ProfileFromEntry(QStringLiteral("ZorvalentVPN"), noServer, kContext,
                                               nullptr))
                   .isEmpty());
}

// ---- DNS and the default route

struct Routing {
  // Expected results per option word and address pair: whether automatic DNS is ignored, the
  // server list in order, and never-default.
  const char* name;
  std::uint32_t options;
  Ipv4 dns;
  Ipv4 dnsAlt;
  bool ignoreAutoDns;
  QList<Ipv4> servers;
  bool neverDefault;
};

void PrintTo(const Routing& r, std::ostream* os) { *os << r.name; }

class DnsAndRoute : public ::testing::TestWithParam<Routing> {};

// Each row must give the same result under all three protocols, so DNS and routing do not depend
// on the protocol.
TEST_P(DnsAndRoute, FollowTheNameServerAndGatewayBits) {
  const Routing& r = GetParam();
  for (const std::uint32_t strategy : {VS_PptpOnly, VS_L2tpOnly, VS_Ikev2Only}) {
    // The zero-address cases rely on a default-built Ipv4 in the table, which overwrites the
    // helper's defaults.
    RasEntry e = Entry(strategy, r.options, ET_RequireMax);
    e.ipaddrDns = r.dns;
    e.ipaddrDnsAlt = r.dnsAlt;
    const Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"), e, kContext, nullptr);
    EXPECT_EQ(p.ignoreAutoDns, r.ignoreAutoDns) << strategy;
    EXPECT_EQ(p.dns, r.servers) << strategy;
    EXPECT_EQ(p.neverDefault, r.neverDefault) << strategy;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bits, DnsAndRoute,
    ::testing::Values(
        Routing{"BothServers", kDefault, {203, 0, 113, 53}, {198, 51, 100, 7}, true,
                {{203, 0, 113, 53}, {198, 51, 100, 7}}, false},
        Routing{"OnlyTheAlternate", kDefault, {}, {198, 51, 100, 7}, true, {{198, 51, 100, 7}}, false},
        // The オルミナ entries write 0.0.0.0 twice: the server's own DNS stays in use.
        Routing{"ZeroServersKeepTheServersOwn", kOrumina, {}, {}, false, {}, false},
        Routing{"BitClearIgnoresTheAddresses", kDefault & ~RASEO_SpecificNameServers,
                {203, 0, 113, 53}, {}, false, {}, false},
        Routing{"NoRemoteGatewayIsASplitTunnel", kDefault & ~RASEO_RemoteDefaultGateway,
                {203, 0, 113, 53}, {}, true, {{203, 0, 113, 53}}, true}),
    [](const ::testing::TestParamInfo<Routing>& row) { return std::string(row.param.name); });

// ---- The record in user data

TEST(EntryUserData, ReadsBackTheExactRecord) {
  // 3 protocols × 4 option words × 2 encryption types gives 24 ordinary records; with the odd one
  // and an all-default one, 26 records must round-trip.
  std::vector<RasEntry> entries;
  for (const std::uint32_t strategy : {VS_PptpOnly, VS_L2tpOnly, VS_Ikev2Only})
    for (const std::uint32_t options : {kDefault, kMaxEncryption, kOrumina, kOruminaIkev2})
      for (const std::uint32_t encryption : {ET_Optional, ET_RequireMax})
        entries.push_back(Entry(strategy, options, encryption));
  // Members the profile's settings cannot say, and texts that need care on the way.
  RasEntry odd = Entry(VS_Ikev2Only, 0xFFFFFFFF, 0xFFFFFFFF);
  // Extreme values: size 1, an arbitrary second option word, zero redials and the largest 32-bit
  // pause.
  odd.dwSize = 1;
  odd.dwfOptions2 = 0xDEADBEEF;
  odd.dwRedialCount = 0;
  odd.dwRedialPause = 4294967295u;
  odd.szDeviceType.clear();
  // A literal backslash-u sequence, a bare backslash, a high surrogate followed by 'x', a NUL, a
  // lone low surrogate and a valid surrogate pair. Each one needs escaping, or must be left alone,
  // for the name to come back unchanged.
  odd.szDeviceName = QStringLiteral("WAN \\u0041 \\ ミニポート ") + QChar(0xD800) +
                     QStringLiteral("x") + QChar(u'\0') + QChar(0xDC00) +
                     QString::fromUtf16(u"\U0001F600");
  odd.szLocalPhoneNumber = QStringLiteral("サーバー.example");
  // All-ones and all-zero addresses both have to survive, including the zero case that routing
  // reads as "no server".
  odd.ipaddrDns = {255, 255, 255, 255};
  odd.ipaddrDnsAlt = {};
  entries.push_back(odd);
  // A default-constructed record must also come back exactly.
  entries.push_back(RasEntry{});

  for (const RasEntry& entry : entries) {
    const Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"), entry, kContext, nullptr);
    // Whole-record equality holds only if user data restores the members that vpn.data cannot
    // express.
    EXPECT_EQ(EntryFromProfile(p), entry) << entry.dwVpnStrategy;
  }
}

// NetworkManager's rules for user data (nm_setting_user_check_key/_val): words of letters,
// digits and "-_+/=" joined by single dots, at least one dot, at most 255 bytes; a value valid
// UTF-8 without NUL, at most 8 KiB; at most 256 keys.
TEST(EntryUserData, KeysAndValuesAreOnesNetworkManagerAccepts) {
  // Checks the key grammar only; the 255-byte limit is checked separately on the UTF-8 bytes.
  static const QRegularExpression key(QStringLiteral("^[A-Za-z0-9_+/=-]+(\\.[A-Za-z0-9_+/=-]+)+$"));
  RasEntry e = Entry(VS_L2tpOnly, kDefault, ET_Optional);
  e.szDeviceName = QString(kDeviceNameCapacity, QChar(0xD800));  // every unit escaped
  e.szLocalPhoneNumber = QString(kPhoneNumberCapacity, QChar(u'\0'));
  const QMap<QString, QString> data = EncodeEntry(e);
  EXPECT_LE(data.size(), 256);
  for (auto it = data.begin(); it != data.end(); ++it) {
    EXPECT_TRUE(key.match(it.key()).hasMatch()) << it.key().toStdString();
    EXPECT_LE(it.key().toUtf8().size(), 255);
    EXPECT_TRUE(it.key().startsWith(QLatin1String(kUserDataPrefix)));
    const QByteArray value = it.value().toUtf8();
    // toUtf8 cannot encode a lone surrogate, so decoding the bytes back would differ from the
    // original if one slipped through unescaped.
    EXPECT_EQ(QString::fromUtf8(value), it.value()) << it.key().toStdString();  // no lone surrogates
    EXPECT_FALSE(value.contains('\0')) << it.key().toStdString();
    EXPECT_LE(value.size(), 8 * 1024) << it.key().toStdString();
  }
}

TEST(EntryUserData, FallsBackMemberByMemberToWhatTheSettingsSay) {
  Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"), Entry(VS_PptpOnly, kDefault, ET_Optional),
                               kContext, nullptr);
  // The baseline is what the settings alone yield, with the stored record removed.
  const RasEntry derived = [&] {
    Profile bare = p;
    bare.userData.clear();
    return EntryFromProfile(bare);
  }();
  const QString prefix = QLatin1String(kUserDataPrefix);

  // Another layout of the record is not read at all.
  Profile otherLayout = p;
  // An unknown layout number makes the whole record ignored, so the result equals the
  // settings-only derivation.
  otherLayout.userData[prefix + QStringLiteral("layout")] = QStringLiteral("2");
  EXPECT_EQ(EntryFromProfile(otherLayout), derived);

  // A member that is missing or unreadable comes from the settings; the others are the record's.
  Profile damaged = p;
  damaged.userData.remove(prefix + QStringLiteral("dwVpnStrategy"));
  // The value is not a number, so this member is unreadable.
  damaged.userData[prefix + QStringLiteral("dwfOptions")] = QStringLiteral("lots");
  // Only three parts, so it is not a readable address.
  damaged.userData[prefix + QStringLiteral("ipaddrDns")] = QStringLiteral("1.2.3");
  // 2^32 is one more than the largest 32-bit value, so reading it would overflow; it is treated as
  // unreadable.
  damaged.userData[prefix + QStringLiteral("dwRedialCount")] = QStringLiteral("4294967296");
  const RasEntry read = EntryFromProfile(damaged);
  EXPECT_EQ(read.dwVpnStrategy, derived.dwVpnStrategy);
  EXPECT_EQ(read.dwfOptions, derived.dwfOptions);
  EXPECT_EQ(read.ipaddrDns, derived.ipaddrDns);
  EXPECT_EQ(read.dwRedialCount, derived.dwRedialCount);
  // The members left intact still come from the record. The settings cannot give the device name
  // back.
  EXPECT_EQ(read.szDeviceName, QStringLiteral("WAN Miniport"));
  // PPTP with ET_Optional and with ET_RequireMax writes the same vpn.data, so ET_Optional here can
  // only have come from the record.
  EXPECT_EQ(read.dwEncryptionType, ET_Optional);
}

// A profile with no user data and only a few keys is read as its protocol, with defaults for
// everything else.
TEST(EntryUserData, AProfileMadeByHandReadsAsItsProtocol) {
  Profile byHand;
  byHand.id = QStringLiteral("ZorvalentVPN");
  byHand.serviceType = QLatin1String(kServiceL2tp);
  byHand.data = Keys({"gateway=192.0.2.10", "ipsec-enabled=yes", "user=bob"});
  const RasEntry e = EntryFromProfile(byHand);
  // The size comes from kRasEntrySize, the server from the gateway key, and the encryption type
  // defaults to ET_RequireMax.
  EXPECT_EQ(e.dwSize, kRasEntrySize);
  EXPECT_EQ(e.dwVpnStrategy, VS_L2tpOnly);
  EXPECT_EQ(e.szLocalPhoneNumber, QStringLiteral("192.0.2.10"));
  EXPECT_EQ(e.dwEncryptionType, ET_RequireMax);
  EXPECT_NE(e.dwfOptions & RASEO_RemoteDefaultGateway, 0u);

  // A service type outside the three known ones gives strategy 0.
  byHand.serviceType = QStringLiteral("org.freedesktop.NetworkManager.openvpn");
  EXPECT_EQ(EntryFromProfile(byHand).dwVpnStrategy, 0u);
}

// A raw text and the user-data value it must escape to.
struct Escape {
  QString text;
  QString value;
};

TEST(EntryUserData, TextEscapesOnlyWhatUserDataCannotHold) {
  const std::vector<Escape> cases = {
      {QStringLiteral("plain ASCII"), QStringLiteral("plain ASCII")},
      {QStringLiteral("日本語"), QStringLiteral("日本語")},
      {QString::fromUtf16(u"\U0001F600"), QString::fromUtf16(u"\U0001F600")},
      {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
      {QStringLiteral("\\u0041"), QStringLiteral("\\\\u0041")},
      {QStringLiteral("x") + QChar(0xD83D), QStringLiteral("x\\ud83d")},
      {QChar(0xDE00) + QStringLiteral("y"), QStringLiteral("\\ude00y")},
      {QString(QChar(u'\0')), QStringLiteral("\\u0000")},
  };
  // Each case must hold in both directions: the escape of the text and the unescape of the value.
  for (const Escape& c : cases) {
    EXPECT_EQ(EscapeText(c.text), c.value);
    EXPECT_EQ(UnescapeText(c.value), c.text) << c.value.toStdString();
  }
  // A value edited by hand with a stray backslash keeps it.
  for (const QString& odd : {QStringLiteral("\\"), QStringLiteral("a\\q"), QStringLiteral("\\u12"),
                             QStringLiteral("\\uZZZZ")})
    EXPECT_EQ(UnescapeText(odd), odd);
}

// ---- The account

TEST(ProfileAccount, SurvivesARewriteAndTheKeyOnlyWhereItBelongs) {
  // Builds an earlier version of the same entry, with its own uuid, timeout, user, saved password
  // and pre-shared key, to pass as the previous profile.
  Profile previous = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                                      Entry(VS_L2tpOnly, kDefault, ET_Optional), kContext, nullptr);
  previous.uuid = QStringLiteral("11111111-2222-3333-4444-555555555555");
  previous.timeout = 30;
  SetUser(previous, QStringLiteral("bob"));
  SetSavedPassword(previous, QStringLiteral("pass word"));
  // SetPreSharedKey reports whether it stored the key; on this L2TP profile it must succeed.
  ASSERT_TRUE(SetPreSharedKey(previous, QStringLiteral("shared key")));

  ProfileContext other = kContext;
  // The rewrite's context has a different uuid, yet the previous profile's uuid wins.
  other.uuid = QStringLiteral("99999999-9999-9999-9999-999999999999");
  // The account carries over even when the rewrite changes the protocol.
  for (const std::uint32_t strategy : {VS_L2tpOnly, VS_PptpOnly, VS_Ikev2Only}) {
    const Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                                       Entry(strategy, kDefault, ET_Optional), other, &previous);
    EXPECT_EQ(p.uuid, previous.uuid);
    EXPECT_EQ(p.timeout, 30);
    EXPECT_EQ(UserOf(p), QStringLiteral("bob"));
    EXPECT_EQ(PasswordFlags(p), kSecretSaved);
    EXPECT_EQ(SavedPassword(p), QStringLiteral("pass word"));
    // The PPTP and strongSwan plugins do not start with a secret they do not know.
    EXPECT_EQ(p.secrets.contains(QLatin1String(kKeyPsk)), strategy == VS_L2tpOnly) << strategy;
    EXPECT_EQ(PreSharedKey(p), strategy == VS_L2tpOnly ? QStringLiteral("shared key") : QString());
    // Neither the password nor the key may appear in any user-data value.
    for (const QString& value : p.userData) {
      EXPECT_FALSE(value.contains(QLatin1String("pass word")));
      EXPECT_FALSE(value.contains(QLatin1String("shared key")));
    }
  }
}

TEST(ProfileAccount, SavedAndNotSavedPassword) {
  Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                               Entry(VS_Ikev2Only, kOruminaIkev2, ET_RequireMax), kContext, nullptr);
  // A new profile gets kSecretNotSaved, matching the "2" in every PPP table row.
  EXPECT_EQ(PasswordFlags(p), kSecretNotSaved);  // a new entry holds no password
  EXPECT_TRUE(SavedPassword(p).isEmpty());

  // Saving a password sets the flags to "0", NetworkManager's "no flags".
  SetSavedPassword(p, QStringLiteral("secret"));
  EXPECT_EQ(p.data.value(QLatin1String(kKeyPasswordFlags)), QStringLiteral("0"));
  EXPECT_EQ(SavedPassword(p), QStringLiteral("secret"));

  // Marking the password as not saved writes "2" and removes any stored password.
  SetPasswordNotSaved(p);
  EXPECT_EQ(p.data.value(QLatin1String(kKeyPasswordFlags)), QStringLiteral("2"));
  EXPECT_FALSE(p.secrets.contains(QLatin1String(kKeyPassword)));

  // A password under any other flags is not a saved one.
  p.data[QLatin1String(kKeyPasswordFlags)] = QStringLiteral("1");
  p.secrets[QLatin1String(kKeyPassword)] = QStringLiteral("agent's");
  EXPECT_TRUE(SavedPassword(p).isEmpty());
  // NetworkManager reads a missing flags key as 0.
  p.data.remove(QLatin1String(kKeyPasswordFlags));
  EXPECT_EQ(SavedPassword(p), QStringLiteral("agent's"));

  // An empty password clears the secret instead of storing an empty one.
  SetSavedPassword(p, QString());
  EXPECT_FALSE(p.secrets.contains(QLatin1String(kKeyPassword)));
  // On this IKEv2 profile SetPreSharedKey refuses and adds nothing, so no secrets remain.
  EXPECT_FALSE(SetPreSharedKey(p, QStringLiteral("k")));
  EXPECT_TRUE(p.secrets.isEmpty());
}

// ---- On the wire

TEST(ProfileSettings, CarryEveryMemberThroughTheSettingsDictionary) {
  // With the remote default gateway bit cleared the profile is never-default, so the route flag
  // takes part in the round trip.
  Profile p = ProfileFromEntry(QStringLiteral("ZorvalentVPN"),
                               Entry(VS_L2tpOnly, kDefault & ~RASEO_RemoteDefaultGateway, ET_Optional),
                               kContext, nullptr);
  p.timeout = 45;
  SetUser(p, QStringLiteral("ユーザー"));
  SetSavedPassword(p, QStringLiteral("p"));
  SetPreSharedKey(p, QStringLiteral("k"));
  // ToSettings gives the nested dictionary that is sent over D-Bus.
  const Settings settings = ToSettings(p);
  EXPECT_FALSE(settings.contains(QStringLiteral("user")) && p.userData.isEmpty());
  // Builds the secrets argument from the same vpn group the settings carry.
  const Settings secrets{{QStringLiteral("vpn"), settings.value(QStringLiteral("vpn"))}};
  // FromSettings must rebuild every member, user data included.
  EXPECT_EQ(FromSettings(settings, secrets), p);

  // NetworkManager may hand a permission back without its reserved part.
  Settings bare = settings;
  // A permission read back without its trailing reserved part must compare equal to the full form.
  bare[QStringLiteral("connection")][QStringLiteral("permissions")] =
      QStringList{QStringLiteral("user:alice")};
  EXPECT_EQ(FromSettings(bare, secrets).permissions, p.permissions);
}

// One D-Bus error reply: its name, its message and the dial code expected.
struct CallError {
  const char* name;
  const char* message;
  std::uint32_t code;
};

// Bus failures map to "no service". The same UnknownConnection name maps to "no base network" or
// "no entry" depending on its message. Authorization and invalid-connection errors map to
// "refused".
TEST(CallErrors, TellsMissingServiceBaseNetworkEntryAndRefusal) {
  const std::vector<CallError> cases = {
      {"org.freedesktop.DBus.Error.ServiceUnknown", "The name is not activatable", kDialErrorNoService},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", "", kDialErrorNoService},
      {"org.freedesktop.DBus.Error.Disconnected", "Not connected to D-Bus server", kDialErrorNoService},
      {"org.freedesktop.DBus.Error.NoReply", "", kDialErrorNoService},
      {"org.freedesktop.NetworkManager.UnknownConnection", "Could not find source connection.",
       kDialErrorNoBaseNetwork},
      {"org.freedesktop.NetworkManager.UnknownDevice", "Source connection had no active device.",
       kDialErrorNoBaseNetwork},
      {"org.freedesktop.NetworkManager.ConnectionNotActive",
       "Base connection for VPN connection not active.", kDialErrorNoBaseNetwork},
      {"org.freedesktop.NetworkManager.UnknownConnection", "Connection '/x' is not available",
       kDialErrorNoEntry},
      {"org.freedesktop.DBus.Error.UnknownObject", "No such object path", kDialErrorNoEntry},
      {"org.freedesktop.NetworkManager.PermissionDenied", "Not authorized to control networking.",
       kDialErrorRefused},
      {"org.freedesktop.DBus.Error.AccessDenied", "Rejected send message", kDialErrorRefused},
      {"org.freedesktop.NetworkManager.Settings.InvalidConnection", "vpn.data: invalid",
       kDialErrorRefused},
  };
  for (const CallError& c : cases)
    EXPECT_EQ(DialErrorForCall(QLatin1String(c.name), QLatin1String(c.message)), c.code)
        << c.name << ": " << c.message;
}

// ---- Texts

TEST(ErrorTexts, EveryEndOfADialHasItsOwnSentence) {
  // Collects one code for each NetworkManager reason, offset by kDialErrorReasonBase, then the
  // program's own codes from the PPP-support error to the unusable-entry error.
  std::vector<std::uint32_t> codes;
  for (std::uint32_t reason = kReasonUnknown; reason <= kReasonDeviceRemoved; ++reason)
    codes.push_back(kDialErrorReasonBase + reason);
  for (std::uint32_t own = kDialErrorNoPppSupport; own <= kDialErrorUnusableEntry; ++own)
    codes.push_back(own);
  QStringList texts;
  for (const std::uint32_t code : codes) {
    const QString text = DialErrorText(code);
    // Each text must end with a Japanese full stop and must differ from every text before it, so
    // no two ends of a dial read alike.
    EXPECT_TRUE(text.endsWith(QChar(u'。'))) << code << ": " << text.toStdString();
    EXPECT_FALSE(texts.contains(text)) << code << " repeats " << text.toStdString();
    texts << text;
  }
  EXPECT_EQ(DialErrorText(kDialErrorReasonBase + kReasonLoginFailed),
            QStringLiteral("ユーザー名またはパスワードが正しくありません。"));
  EXPECT_TRUE(DialErrorText(kDialErrorNoPppSupport).contains(QLatin1String("PPP")));
  EXPECT_TRUE(DialErrorText(kDialErrorNoService).contains(QLatin1String("NetworkManager")));
}

TEST(ErrorTexts, NoneForACodeThatIsNotADialsEnd) {
  // Values just outside both ranges, along with 0, the largest 32-bit value and a few others, must
  // give no text.
  for (const std::uint32_t code : {0u, 1u, 691u, kDialErrorReasonBase - 1,
                                   kDialErrorReasonBase + kReasonDeviceRemoved + 1, 2000u, 2007u,
                                   0xFFFFFFFFu})
    EXPECT_TRUE(DialErrorText(code).isEmpty()) << code;
}

// ---- Kernel PPP

class PppProbeTest : public ::testing::Test {
 protected:
  // Writes a file under the temporary folder and returns its path; the open is only expected, so a
  // failure does not stop the test.
  QString Write(const QString& name, const QByteArray& content) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
  }
  // A probe whose four paths all lie in the empty temporary folder, so it finds nothing until a
  // test creates one of them.
  PppProbe Nothing() {
    PppProbe probe;
    probe.device = m_dir.filePath(QStringLiteral("ppp"));
    probe.procDevices = m_dir.filePath(QStringLiteral("devices"));
    probe.loadedModule = m_dir.filePath(QStringLiteral("sys-module-ppp_generic"));
    probe.modulesFolder = m_dir.filePath(QStringLiteral("modules"));
    return probe;
  }
  // Removed with everything in it when the test ends, so each test starts empty.
  QTemporaryDir m_dir;
};

TEST_F(PppProbeTest, FindsTheDeviceOrWhatCreatesIt) {
  // With no device, no device list, no loaded module and no modules folder, there is no support.
  EXPECT_FALSE(HasPppSupport(Nothing()));

  PppProbe device = Nothing();
  Write(QStringLiteral("ppp"), {});
  EXPECT_TRUE(HasPppSupport(device));
  // The device is removed so that the later steps test only the other signs.
  QFile::remove(device.device);

  Write(QStringLiteral("devices"), "Character devices:\n  1 mem\n108 ppp\n\nBlock devices:\n  8 sd\n");
  EXPECT_TRUE(HasPppSupport(Nothing()));
  // ppp listed only under block devices does not count; only the character-device section is read.
  Write(QStringLiteral("devices"), "Character devices:\n  1 mem\n\nBlock devices:\n108 ppp\n");
  EXPECT_FALSE(HasPppSupport(Nothing()));

  // A folder for the loaded module counts by itself.
  ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("sys-module-ppp_generic")));
  EXPECT_TRUE(HasPppSupport(Nothing()));
  ASSERT_TRUE(QDir(m_dir.filePath(QStringLiteral("sys-module-ppp_generic"))).removeRecursively());

  ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("modules")));
  Write(QStringLiteral("modules/modules.dep"),
        "kernel/drivers/net/ppp/ppp_async.ko.xz: kernel/drivers/net/ppp/ppp_generic.ko.xz\n");
  // The module counts only as the first entry of a modules.dep line, not as another module's
  // dependency.
  EXPECT_FALSE(HasPppSupport(Nothing())) << "only named as another module's dependency";
  Write(QStringLiteral("modules/modules.dep"),
        "kernel/drivers/net/ppp/ppp_generic.ko.xz: kernel/lib/crc-ccitt.ko.xz\n");
  EXPECT_TRUE(HasPppSupport(Nothing()));
  QFile::remove(m_dir.filePath(QStringLiteral("modules/modules.dep")));
  // A module built into the kernel, listed in modules.builtin, also counts.
  Write(QStringLiteral("modules/modules.builtin"), "kernel/drivers/net/ppp/ppp_generic.ko\n");
  EXPECT_TRUE(HasPppSupport(Nothing()));
}

// A probe set to device-only ignores the device list and every other sign; only the device path
// decides.
TEST_F(PppProbeTest, AGivenDevicePathIsTheOnlySign) {
  Write(QStringLiteral("devices"), "Character devices:\n108 ppp\n");
  PppProbe probe = Nothing();
  probe.deviceOnly = true;
  EXPECT_FALSE(HasPppSupport(probe));
  Write(QStringLiteral("ppp"), {});
  EXPECT_TRUE(HasPppSupport(probe));

  // When the variable is set, the system probe becomes device-only, and here the path it names
  // does not exist.
  qputenv("ZORVALENT_VPN_PPP_DEVICE", m_dir.filePath(QStringLiteral("elsewhere")).toUtf8());
  const PppProbe system = SystemPppProbe();
  // The variable is removed at once so that later tests see the real environment.
  qunsetenv("ZORVALENT_VPN_PPP_DEVICE");
  EXPECT_TRUE(system.deviceOnly);
  EXPECT_FALSE(HasPppSupport(system));
}

}  // namespace
