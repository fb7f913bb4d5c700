// The NetworkManager dial-up backend against a real NetworkManager, its strongSwan, PPTP and L2TP
// plugins and a strongSwan IKEv2 server in network namespaces (tests/ras/lab). Root only;
// skipped elsewhere. The machine has no kernel PPP, so PPTP and L2TP are written and read back
// but not connected.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <thread>

#include <signal.h>

#include "platform/linux/NmDialUp.h"
#include "tests/platform/support/EntryRecords.h"
#include "tests/ras/lab/NmLab.h"
#include "tests/support/QtPrinters.h"

using namespace platform;
using namespace std::chrono_literals;
using testsupport::NmLab;

namespace {

const QString kEntry = QStringLiteral("ZorvalentVPN");
const QString kUser = QString::fromUtf8(testsupport::kNmLabUser);
const QString kPassword = QString::fromUtf8(testsupport::kNmLabPassword);
const QString kPsk = QStringLiteral("pre \"shared\" key");

// How long the lab may take for what it does in a few hundred milliseconds: a dial, the end of
// a connection, the base link coming back.
constexpr auto kEventLimit = 15s;
// The liveness watch's verdict: about one probe interval (10 s) and three unanswered questions
// (1 s each).
constexpr auto kProbeVerdictLimit = 25s;
constexpr int kPollLimitMs = 15000;

RasEntry Entry(std::uint32_t strategy, std::uint32_t options, std::uint32_t encryption,
               const QString& server) {
  return testsupport::ManagerEntry(strategy, options, encryption, server);
}

// The オルミナ IKEv2 entry: EAP, DNS 0.0.0.0 twice (the server's own DNS stays).
RasEntry IkeEntry(const QString& server) {
  return Entry(VS_Ikev2Only, 0x05031214, ET_RequireMax, server);
}

double Ms(QElapsedTimer& timer) {
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The lab runs once per test program: the first case that needs it starts it, and it ends
// with the program (LabEnvironment).
class NmDialUpLab : public ::testing::Test {
 public:
  static void EndLab() {
    delete s_lab;
    s_lab = nullptr;
    s_started = false;
  }

 protected:
  static void StartLab() {
    if (s_lab != nullptr) return;
    s_lab = new NmLab;
    s_started = s_lab->Start();
    if (s_started) s_lab->Export();
  }

  void SetUp() override {
    const QString missing = NmLab::Missing();
    if (!missing.isEmpty()) GTEST_SKIP() << missing.toStdString();
    StartLab();
    ASSERT_TRUE(s_started) << "the lab did not start";
    Restore();
    m_server = s_lab->Env("ZV_LAB_IKE_SERVER");
    m_dialUp = MakeBackend();
  }
  void TearDown() override {
    m_dialUp.reset();
    if (s_started) Restore();
  }

  std::unique_ptr<NmDialUp> MakeBackend() {
    DialUpOptions options;
    options.ikeCaCertificate = s_lab->Env("ZV_LAB_CA");
    return std::make_unique<NmDialUp>(options);
  }

  // What the dial-up manager writes before each dial, in its order.
  void SaveEntry(const RasEntry& entry, const QString& password, bool removePassword,
                 const QString& psk = {}) {
    ASSERT_TRUE(m_dialUp->SetEntryProperties(kEntry, entry));
    ASSERT_TRUE(m_dialUp->SetCredentials(
        kEntry, {kRasCredentialsSize, RASCM_PreSharedKey, {}, psk}));
    ASSERT_TRUE(m_dialUp->SetCredentials(
        kEntry, {kRasCredentialsSize, RASCM_UserName | RASCM_Password, kUser, password}));
    ASSERT_TRUE(m_dialUp->SetEntryDialParams(Params(password), removePassword));
  }
  static RasDialParams Params(const QString& password) {
    return {kRasDialParamsSize, kEntry, kUser, password, 0};
  }

  // A profile field as nmcli reads it, secrets shown.
  QString Field(const char* field) {
    return s_lab->Nmcli({QStringLiteral("--show-secrets"), QStringLiteral("-g"),
                         QLatin1String(field), QStringLiteral("connection"),
                         QStringLiteral("show"), kEntry})
        .trimmed();
  }
  QStringList Active() {
    return s_lab->Nmcli({QStringLiteral("-g"), QStringLiteral("NAME"), QStringLiteral("connection"),
                         QStringLiteral("show"), QStringLiteral("--active")})
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QStringList ProfilesNamed(const QString& name) {
    QStringList uuids;
    for (const QString& line :
         s_lab->Nmcli({QStringLiteral("-t"), QStringLiteral("-f"), QStringLiteral("UUID,NAME"),
                       QStringLiteral("connection"), QStringLiteral("show")})
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      if (line.section(QLatin1Char(':'), 1) == name) uuids << line.section(QLatin1Char(':'), 0, 0);
    return uuids;
  }
  // The profile as NetworkManager keeps it on disk.
  QByteArray KeyFile() {
    QDir folder(s_lab->Work() + QStringLiteral("/cli/connections"));
    for (const QString& file : folder.entryList(QDir::Files)) {
      QFile f(folder.filePath(file));
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QByteArray content = f.readAll();
      if (content.contains("\nid=" + kEntry.toUtf8() + "\n")) return content;
    }
    return {};
  }
  bool WaitUntil(const std::function<bool()>& condition) {
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
      if (waited.elapsed() > kPollLimitMs) return false;
      QThread::msleep(50);
    }
    return true;
  }

  // Every case starts from a lab without the entry, with its link and server up.
  void Restore() {
    for (const QString& uuid : ProfilesNamed(kEntry))
      s_lab->Nmcli({QStringLiteral("connection"), QStringLiteral("delete"), uuid});
    s_lab->Drop(QStringLiteral("link-up"));
    s_lab->Drop(QStringLiteral("server-restart"));
    if (s_serverSilenced) {
      // charon-nm keeps retrying a silent peer for minutes and answers NetworkManager's
      // questions about secrets too late meanwhile; a fresh one starts with the next dial.
      s_lab->Drop(QStringLiteral("service"));
      s_serverSilenced = false;
    }
  }
  // The lab's drop, remembered where it leaves charon-nm busy.
  bool Drop(const char* kind) {
    if (QLatin1String(kind).startsWith(QLatin1String("server-"))) s_serverSilenced = true;
    const bool done = s_lab->Drop(QLatin1String(kind));
    // nm-lab.sh's server-kick ends the SAs and then finds the client's immediate attempt to
    // come back listed, which it takes for SAs it could not end: the kick itself has happened.
    if (!done && QLatin1String(kind) == QLatin1String("server-kick")) return true;
    return done;
  }

  DialResult Dial(const QString& password, std::atomic<DialHandle>& handle) {
    return m_dialUp->Dial(Params(password), handle);
  }

  static NmLab* s_lab;
  static bool s_started;
  static bool s_serverSilenced;
  std::unique_ptr<NmDialUp> m_dialUp;
  QString m_server;
};

NmLab* NmDialUpLab::s_lab = nullptr;
bool NmDialUpLab::s_started = false;
bool NmDialUpLab::s_serverSilenced = false;

class LabEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { NmDialUpLab::EndLab(); }
};
[[maybe_unused]] ::testing::Environment* const kLabEnvironment =
    ::testing::AddGlobalTestEnvironment(new LabEnvironment);

// ---- The entry

TEST_F(NmDialUpLab, EachProtocolIsWrittenAsItsPluginWantsAndReadsBackExactly) {
  struct Case {
    RasEntry entry;
    QString serviceType;
    QStringList data;     // "key = value" items nmcli must show in vpn.data
    QStringList notData;  // keys it must not show
  };
  RasEntry pptp = Entry(VS_PptpOnly, 0x3D111E14, ET_Optional, QStringLiteral("vpn1.example.net"));
  pptp.ipaddrDns = {203, 0, 113, 53};
  pptp.ipaddrDnsAlt = {203, 0, 113, 54};
  RasEntry pptpMax = Entry(VS_PptpOnly, 0x25111A14, ET_RequireMax, QStringLiteral("vpn1.example.net"));
  RasEntry l2tp = Entry(VS_L2tpOnly, 0x3D111A14, ET_RequireMax, QStringLiteral("192.0.2.7"));
  const std::vector<Case> cases = {
      {pptp, QStringLiteral("org.freedesktop.NetworkManager.pptp"),
       {QStringLiteral("gateway = vpn1.example.net"), QStringLiteral("require-mppe-128 = yes"),
        QStringLiteral("refuse-pap = yes"), QStringLiteral("refuse-eap = yes"),
        QStringLiteral("user = labuser")},
       {QStringLiteral("refuse-chap"), QStringLiteral("refuse-mschap"), QStringLiteral("nobsdcomp")}},
      {pptpMax, QStringLiteral("org.freedesktop.NetworkManager.pptp"),
       {QStringLiteral("require-mppe-128 = yes"), QStringLiteral("refuse-chap = yes"),
        QStringLiteral("refuse-mschap = yes")},
       {QStringLiteral("refuse-mschapv2")}},
      {l2tp, QStringLiteral("org.freedesktop.NetworkManager.l2tp"),
       {QStringLiteral("gateway = 192.0.2.7"), QStringLiteral("ipsec-enabled = yes"),
        QStringLiteral("ipsec-psk-flags = 0")},
       {QStringLiteral("require-mppe")}},
      {IkeEntry(m_server), QStringLiteral("org.freedesktop.NetworkManager.strongswan"),
       {QStringLiteral("address = ") + m_server, QStringLiteral("method = eap"),
        QStringLiteral("virtual = yes"), QStringLiteral("certificate = ") + s_lab->Env("ZV_LAB_CA")},
       {QStringLiteral("gateway"), QStringLiteral("ipsec-psk-flags")}},
  };
  QString uuid;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serviceType.toStdString());
    SaveEntry(c.entry, QStringLiteral("pw"), false,
              c.entry.dwVpnStrategy == VS_L2tpOnly ? kPsk : QString());
    RasEntry read;
    ASSERT_TRUE(m_dialUp->GetEntryProperties(kEntry, read));
    EXPECT_EQ(read, c.entry);
    EXPECT_EQ(m_dialUp->StoredEntrySize(kEntry), kRasEntrySize);

    EXPECT_EQ(Field("vpn.service-type"), c.serviceType);
    const QString data = Field("vpn.data");
    for (const QString& item : c.data) EXPECT_TRUE(data.contains(item)) << data.toStdString();
    for (const QString& key : c.notData) EXPECT_FALSE(data.contains(key)) << data.toStdString();
    // The caller's own profile, never started by NetworkManager by itself.
    EXPECT_EQ(Field("connection.permissions"), QStringLiteral("user\\:root"));  // ':' escaped by -g
    EXPECT_EQ(Field("connection.autoconnect"), QStringLiteral("no"));
    // One profile throughout: a rewrite keeps it, whatever the protocol.
    EXPECT_EQ(ProfilesNamed(kEntry).size(), 1);
    if (uuid.isEmpty()) uuid = Field("connection.uuid");
    EXPECT_EQ(Field("connection.uuid"), uuid);

    // The pre-shared key only where the plugin knows it (the others refuse to start on it).
    const QString secrets = Field("vpn.secrets");
    EXPECT_EQ(secrets.contains(QStringLiteral("ipsec-psk = ") + kPsk),
              c.entry.dwVpnStrategy == VS_L2tpOnly)
        << secrets.toStdString();
    RasCredentials psk{kRasCredentialsSize, RASCM_PreSharedKey, {}, {}};
    ASSERT_TRUE(m_dialUp->GetCredentials(kEntry, psk));
    EXPECT_EQ(psk.szPassword, c.entry.dwVpnStrategy == VS_L2tpOnly ? kPsk : QString());
  }
  // DNS and routes of the first entry as NetworkManager took them.
  SaveEntry(pptp, QStringLiteral("pw"), false);
  EXPECT_EQ(Field("ipv4.dns"), QStringLiteral("203.0.113.53,203.0.113.54"));
  EXPECT_EQ(Field("ipv4.ignore-auto-dns"), QStringLiteral("yes"));
  EXPECT_EQ(Field("ipv4.never-default"), QStringLiteral("no"));
  RasEntry split = pptp;
  split.dwfOptions &= ~(RASEO_RemoteDefaultGateway | RASEO_SpecificNameServers);
  ASSERT_TRUE(m_dialUp->SetEntryProperties(kEntry, split));
  EXPECT_EQ(Field("ipv4.never-default"), QStringLiteral("yes"));
  EXPECT_EQ(Field("ipv4.ignore-auto-dns"), QStringLiteral("no"));
  EXPECT_TRUE(Field("ipv4.dns").isEmpty());
}

TEST_F(NmDialUpLab, AMissingEntryReadsAsNoneAndIsNotDialled) {
  RasEntry untouched = IkeEntry(QStringLiteral("untouched"));
  RasEntry entry = untouched;
  EXPECT_FALSE(m_dialUp->StoredEntrySize(kEntry).has_value());
  EXPECT_FALSE(m_dialUp->GetEntryProperties(kEntry, entry));
  EXPECT_EQ(entry, untouched);
  RasCredentials credentials{kRasCredentialsSize, RASCM_UserName | RASCM_Password, {}, {}};
  EXPECT_FALSE(m_dialUp->GetCredentials(kEntry, credentials));
  EXPECT_FALSE(m_dialUp->SetCredentials(kEntry, credentials));
  RasDialParams params = Params({});
  bool saved = true;
  EXPECT_FALSE(m_dialUp->GetEntryDialParams(params, saved));
  EXPECT_FALSE(m_dialUp->SetEntryDialParams(params, true));
  std::atomic<DialHandle> handle{0};
  const DialResult result = Dial(kPassword, handle);
  EXPECT_EQ(result.error, kDialErrorNoEntry);
  EXPECT_EQ(handle.load(), 0u);
  // An entry without a protocol is no profile at all.
  EXPECT_FALSE(m_dialUp->SetEntryProperties(kEntry, Entry(0, 0x3D111E14, ET_Optional, m_server)));
  EXPECT_TRUE(ProfilesNamed(kEntry).isEmpty());
}

TEST_F(NmDialUpLab, ASavedPasswordIsKeptAndARemovedOneLeavesNoTrace) {
  SaveEntry(IkeEntry(m_server), kPassword, false);
  RasDialParams params = Params({});
  bool saved = false;
  ASSERT_TRUE(m_dialUp->GetEntryDialParams(params, saved));
  EXPECT_TRUE(saved);
  EXPECT_EQ(params.szUserName, kUser);
  EXPECT_EQ(params.szPassword, kPassword);
  RasCredentials user{kRasCredentialsSize, RASCM_UserName | RASCM_Password, {}, {}};
  ASSERT_TRUE(m_dialUp->GetCredentials(kEntry, user));
  EXPECT_EQ(user.szUserName, kUser);
  EXPECT_EQ(user.szPassword, kPassword);
  EXPECT_TRUE(Field("vpn.data").contains(QStringLiteral("password-flags = 0")));

  SaveEntry(IkeEntry(m_server), kPassword, true);
  params = Params({});
  ASSERT_TRUE(m_dialUp->GetEntryDialParams(params, saved));
  EXPECT_FALSE(saved);
  EXPECT_TRUE(params.szPassword.isEmpty());
  EXPECT_EQ(params.szUserName, kUser);
  EXPECT_TRUE(Field("vpn.data").contains(QStringLiteral("password-flags = 2")));
  EXPECT_TRUE(Field("vpn.secrets").isEmpty()) << Field("vpn.secrets").toStdString();
  const QByteArray onDisk = KeyFile();
  ASSERT_FALSE(onDisk.isEmpty());
  EXPECT_FALSE(onDisk.contains("password=")) << onDisk.constData();
  EXPECT_FALSE(onDisk.contains("lab \"pass")) << onDisk.constData();

  // The password of this dial still serves it, also when the dial is given none.
  std::atomic<DialHandle> handle{0};
  const DialResult result = Dial(QString(), handle);
  ASSERT_EQ(result.error, 0u) << m_dialUp->ErrorText(result.error).toStdString();
  m_dialUp->HangUp(result.handle);
  EXPECT_TRUE(Field("vpn.secrets").isEmpty());
}

// ---- Dials

struct PasswordWay {
  const char* name;
  bool removePassword;
};

void PrintTo(const PasswordWay& way, std::ostream* os) { *os << way.name; }

class NmDialUpLabDial : public NmDialUpLab, public ::testing::WithParamInterface<PasswordWay> {};

TEST_P(NmDialUpLabDial, ConnectsWatchesAndHangsUp) {
  const bool remove = GetParam().removePassword;
  SaveEntry(IkeEntry(m_server), kPassword, remove);
  std::atomic<DialHandle> handle{0};
  QElapsedTimer timer;
  timer.start();
  const DialResult result = Dial(kPassword, handle);
  const double dialMs = Ms(timer);
  ASSERT_EQ(result.error, 0u) << m_dialUp->ErrorText(result.error).toStdString();
  EXPECT_NE(result.handle, 0u);
  EXPECT_EQ(handle.load(), result.handle);
  EXPECT_TRUE(Active().contains(kEntry));
  // The tunnel is real: the server's pool address is on the client's side.
  EXPECT_TRUE(s_lab->InClient({QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("-br"),
                               QStringLiteral("addr")})
                  .contains(QStringLiteral("10.213.80.")));

  auto event = std::make_shared<DialEvent>();
  ASSERT_TRUE(m_dialUp->NotifyOnDisconnect(result.handle, event));
  EXPECT_FALSE(event->Wait(300ms)) << "signalled while connected";

  timer.restart();
  m_dialUp->HangUp(result.handle);
  const double hangUpMs = Ms(timer);
  // HangUp returns when the connection is down.
  EXPECT_FALSE(Active().contains(kEntry));
  EXPECT_TRUE(event->IsSignalled());
  std::printf("dial %.0f ms, hang-up %.0f ms\n", dialMs, hangUpMs);

  // Afterwards: an ended handle signals at once, a second hang-up is ignored, an unknown
  // handle is refused.
  auto late = std::make_shared<DialEvent>();
  EXPECT_TRUE(m_dialUp->NotifyOnDisconnect(result.handle, late));
  EXPECT_TRUE(late->IsSignalled());
  timer.restart();
  m_dialUp->HangUp(result.handle);
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_FALSE(m_dialUp->NotifyOnDisconnect(result.handle + 1000, std::make_shared<DialEvent>()));

  // The dial left the saving as it was.
  RasDialParams params = Params({});
  bool saved = !remove;
  ASSERT_TRUE(m_dialUp->GetEntryDialParams(params, saved));
  EXPECT_EQ(saved, !remove);
  EXPECT_EQ(Field("vpn.secrets").isEmpty(), remove);
}

TEST_P(NmDialUpLabDial, AWrongPasswordFailsWithATextAndNothingToHangUp) {
  SaveEntry(IkeEntry(m_server), QStringLiteral("wrong password"), GetParam().removePassword);
  std::atomic<DialHandle> handle{0};
  QElapsedTimer timer;
  timer.start();
  const DialResult result = Dial(QStringLiteral("wrong password"), handle);
  // NetworkManager says "unknown"; the plugin's own report makes it a login failure.
  EXPECT_EQ(result.error, kDialErrorReasonBase + 10);
  EXPECT_EQ(result.handle, 0u);
  EXPECT_EQ(handle.load(), 0u);
  const QString text = m_dialUp->ErrorText(result.error);
  EXPECT_EQ(text, QStringLiteral("ユーザー名またはパスワードが正しくありません。"));
  EXPECT_FALSE(Active().contains(kEntry));
  std::printf("wrong password: code %u after %lld ms: %s\n", result.error,
              static_cast<long long>(timer.elapsed()), text.toUtf8().constData());
}

INSTANTIATE_TEST_SUITE_P(Password, NmDialUpLabDial,
                         ::testing::Values(PasswordWay{"Saved", false}, PasswordWay{"NotSaved", true}),
                         [](const ::testing::TestParamInfo<PasswordWay>& row) {
                           return std::string(row.param.name);
                         });

// ---- Drops

class NmDialUpLabDrop : public NmDialUpLab, public ::testing::WithParamInterface<const char*> {};

TEST_P(NmDialUpLabDrop, SignalsTheDisconnectEvent) {
  SaveEntry(IkeEntry(m_server), kPassword, true);
  std::atomic<DialHandle> handle{0};
  const DialResult result = Dial(kPassword, handle);
  ASSERT_EQ(result.error, 0u) << m_dialUp->ErrorText(result.error).toStdString();
  auto event = std::make_shared<DialEvent>();
  ASSERT_TRUE(m_dialUp->NotifyOnDisconnect(result.handle, event));

  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(Drop(GetParam()));
  EXPECT_TRUE(event->Wait(kEventLimit)) << GetParam();
  std::printf("drop %s: event after %.0f ms (from the drop command's start)\n", GetParam(), Ms(timer));
  // The remains go quietly.
  timer.restart();
  m_dialUp->HangUp(result.handle);
  EXPECT_LT(timer.elapsed(), 11000);
}

// What NetworkManager reports itself: the VPN service dying, the base link going, and a server
// that sends DELETE and refuses the client's return.
INSTANTIATE_TEST_SUITE_P(Kinds, NmDialUpLabDrop,
                         ::testing::Values("service", "link", "server-kick"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           std::string name = row.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// ---- Peers that NetworkManager does not see go: the backend's own probe through the tunnel

class NmDialUpLabLiveness : public NmDialUpLab {
 protected:
  // A backend whose thread lives in the client's network namespace, where the tunnel is.
  void SetUp() override {
    NmDialUpLab::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    testsupport::NetnsScope inside(s_lab->Env("ZV_LAB_CLIENT_NETNS"));
    ASSERT_TRUE(inside.Entered());
    m_dialUp = MakeBackend();
  }

  // Connected, and the probe has had its first answer through the tunnel (a tunnel that never
  // answered is never cut).
  DialHandle Connect(std::shared_ptr<DialEvent> event) {
    SaveEntry(IkeEntry(m_server), kPassword, true);
    std::atomic<DialHandle> handle{0};
    const DialResult result = Dial(kPassword, handle);
    EXPECT_EQ(result.error, 0u) << m_dialUp->ErrorText(result.error).toStdString();
    EXPECT_TRUE(m_dialUp->NotifyOnDisconnect(result.handle, std::move(event)));
    EXPECT_TRUE(WaitUntil([&] { return m_dialUp->TunnelConfirmed(result.handle); }));
    return result.handle;
  }
};

class NmDialUpLabGonePeer : public NmDialUpLabLiveness,
                            public ::testing::WithParamInterface<const char*> {};

// A server that vanishes without a word, and one that sends DELETE and then is gone (charon-nm
// retries for minutes while the tunnel's routes are gone and traffic leaves in the clear).
TEST_P(NmDialUpLabGonePeer, IsFoundGoneAndTheConnectionEnded) {
  auto event = std::make_shared<DialEvent>();
  const DialHandle handle = Connect(event);
  ASSERT_NE(handle, 0u);
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(Drop(GetParam()));
  ASSERT_TRUE(event->Wait(kProbeVerdictLimit));
  std::printf("%s: event after %.0f ms\n", GetParam(), Ms(timer));
  // NetworkManager would have kept it "activated".
  EXPECT_TRUE(WaitUntil([&] { return !Active().contains(kEntry); }));
  m_dialUp->HangUp(handle);

  // A redial with the server back: charon-nm may still be busy with the vanished peer (for
  // minutes after a silent one) and not answer NetworkManager's question for the secrets in
  // time. That is not told as a missing password.
  ASSERT_TRUE(s_lab->Drop(QStringLiteral("server-restart")));
  std::atomic<DialHandle> again{0};
  timer.restart();
  const DialResult redial = Dial(kPassword, again);
  std::printf("redial after %s: code %u after %.0f ms: %s\n", GetParam(), redial.error, Ms(timer),
              m_dialUp->ErrorText(redial.error).toUtf8().constData());
  EXPECT_TRUE(redial.error == 0 || redial.error == kDialErrorReasonBase + 7) << redial.error;
  if (redial.handle != 0) m_dialUp->HangUp(redial.handle);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NmDialUpLabGonePeer,
                         ::testing::Values("server-silent", "server-stop"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           std::string name = row.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

TEST_F(NmDialUpLabLiveness, AServerThatDeletesAndTakesTheClientBackIsNoDrop) {
  auto event = std::make_shared<DialEvent>();
  const DialHandle handle = Connect(event);
  ASSERT_NE(handle, 0u);
  ASSERT_TRUE(Drop("server-delete"));
  // charon-nm sets the tunnel up again at once; the probe keeps finding it working.
  EXPECT_FALSE(event->Wait(kProbeVerdictLimit));
  EXPECT_TRUE(Active().contains(kEntry));
  m_dialUp->HangUp(handle);
  EXPECT_TRUE(event->IsSignalled());
}

// ---- Failures before and during the attempt

TEST_F(NmDialUpLab, PptpAndL2tpWithoutKernelPppFailAtOnceWithoutAskingNetworkManager) {
  const QByteArray saved = qgetenv("ZORVALENT_VPN_PPP_DEVICE");
  qputenv("ZORVALENT_VPN_PPP_DEVICE", "/nonexistent/ppp");
  const QString log = s_lab->Env("ZV_LAB_NM_LOG");
  auto activations = [&] {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count("Activation: starting connection") : -1;
  };
  for (const std::uint32_t strategy : {VS_PptpOnly, VS_L2tpOnly}) {
    SaveEntry(Entry(strategy, 0x3D111E14, ET_Optional, m_server), kPassword, true, kPsk);
    const auto before = activations();
    std::atomic<DialHandle> handle{0};
    QElapsedTimer timer;
    timer.start();
    const DialResult result = Dial(kPassword, handle);
    EXPECT_EQ(result.error, kDialErrorNoPppSupport) << strategy;
    EXPECT_LT(timer.elapsed(), 1000) << strategy;
    EXPECT_EQ(handle.load(), 0u);
    EXPECT_EQ(activations(), before) << strategy;
    EXPECT_TRUE(m_dialUp->ErrorText(result.error).contains(QLatin1String("PPP")));
  }
  // With a device that is there, NetworkManager is asked, and its plugin fails on this kernel.
  qputenv("ZORVALENT_VPN_PPP_DEVICE", "/dev/null");
  SaveEntry(Entry(VS_PptpOnly, 0x3D111E14, ET_Optional, m_server), kPassword, true);
  std::atomic<DialHandle> handle{0};
  const DialResult result = Dial(kPassword, handle);
  EXPECT_NE(result.error, 0u);
  EXPECT_NE(result.error, kDialErrorNoPppSupport);
  EXPECT_FALSE(m_dialUp->ErrorText(result.error).isEmpty()) << result.error;
  if (saved.isNull()) qunsetenv("ZORVALENT_VPN_PPP_DEVICE");
  else qputenv("ZORVALENT_VPN_PPP_DEVICE", saved);
}

TEST_F(NmDialUpLab, WithoutABaseNetworkTheDialIsRefusedAtOnce) {
  SaveEntry(IkeEntry(m_server), kPassword, true);
  ASSERT_TRUE(Drop("link"));
  const QString base = s_lab->Env("ZV_LAB_BASE_CONNECTION");
  ASSERT_TRUE(WaitUntil([&] { return !Active().contains(base); }));
  std::atomic<DialHandle> handle{0};
  QElapsedTimer timer;
  timer.start();
  const DialResult result = Dial(kPassword, handle);
  EXPECT_EQ(result.error, kDialErrorNoBaseNetwork);
  EXPECT_LT(timer.elapsed(), 2000);
  EXPECT_FALSE(m_dialUp->ErrorText(result.error).isEmpty());
}

TEST_F(NmDialUpLab, AHangUpFromAnotherThreadEndsTheDialUnderWay) {
  SaveEntry(IkeEntry(m_server), kPassword, true);
  ASSERT_TRUE(Drop("server-silent"));  // the attempt would take 60 s
  std::atomic<DialHandle> handle{0};
  DialResult result;
  std::thread dialling([&] { result = Dial(kPassword, handle); });
  const bool seen = WaitUntil([&] { return handle.load() != 0; });
  QElapsedTimer timer;
  timer.start();
  if (seen) m_dialUp->HangUp(handle.exchange(0));
  dialling.join();
  ASSERT_TRUE(seen) << "the attempt's handle never showed";
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_NE(result.error, 0u);
  EXPECT_EQ(result.handle, 0u);
  EXPECT_FALSE(Active().contains(kEntry));
  std::printf("hung up during the dial: code %u after %lld ms\n", result.error,
              static_cast<long long>(timer.elapsed()));
}

TEST_F(NmDialUpLab, AnUnreachableServerEndsWithTheTimeOut) {
  SaveEntry(IkeEntry(m_server), kPassword, true);
  // A short limit of the profile's own, which the next write keeps.
  ASSERT_TRUE(s_lab->NmcliSucceeds({QStringLiteral("connection"), QStringLiteral("modify"), kEntry,
                                    QStringLiteral("vpn.timeout"), QStringLiteral("4")}));
  SaveEntry(IkeEntry(m_server), kPassword, true);
  ASSERT_TRUE(Drop("server-silent"));
  std::atomic<DialHandle> handle{0};
  QElapsedTimer timer;
  timer.start();
  const DialResult result = Dial(kPassword, handle);
  EXPECT_EQ(result.error, kDialErrorReasonBase + 6) << m_dialUp->ErrorText(result.error).toStdString();
  EXPECT_GE(timer.elapsed(), 3500);
  EXPECT_LT(timer.elapsed(), 15000);
  if (result.handle != 0) m_dialUp->HangUp(result.handle);
}

// ---- Measurements (run on demand: --gtest_also_run_disabled_tests)

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

QString Row(const char* what, const std::vector<double>& values) {
  QStringList all;
  for (const double v : values) all << QString::number(v, 'f', 0);
  return QStringLiteral("%1: median %2 ms (%3)\n")
      .arg(QLatin1String(what))
      .arg(Median(values), 0, 'f', 0)
      .arg(all.join(QLatin1Char(' ')));
}

TEST_F(NmDialUpLab, DISABLED_MeasureDialHangUpAndDrops) {
  constexpr int kRounds = 7;
  {
    // Where the tunnel is, so that the liveness watch runs as on a desktop.
    testsupport::NetnsScope inside(s_lab->Env("ZV_LAB_CLIENT_NETNS"));
    ASSERT_TRUE(inside.Entered());
    m_dialUp = MakeBackend();
  }
  QString report;
  std::vector<double> dial, hangUp, up, down, agentDial, agentHangUp;

  // Dials and hangs up kRounds times, timing each.
  const auto timeDials = [&](std::vector<double>& dials, std::vector<double>& hangUps) {
    for (int i = 0; i < kRounds; ++i) {
      std::atomic<DialHandle> handle{0};
      QElapsedTimer timer;
      timer.start();
      const DialResult result = Dial(kPassword, handle);
      dials.push_back(Ms(timer));
      ASSERT_EQ(result.error, 0u);
      timer.restart();
      m_dialUp->HangUp(result.handle);
      hangUps.push_back(Ms(timer));
    }
  };
  SaveEntry(IkeEntry(m_server), kPassword, false);  // saved: nmcli needs no agent either
  timeDials(dial, hangUp);
  if (HasFatalFailure()) return;
  for (int i = 0; i < kRounds; ++i) {
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    ASSERT_TRUE(testsupport::RunProgram({QStringLiteral("nmcli"), QStringLiteral("--wait"),
                                         QStringLiteral("30"), QStringLiteral("connection"),
                                         QStringLiteral("up"), kEntry},
                                        30000, &output));
    up.push_back(Ms(timer));
    timer.restart();
    ASSERT_TRUE(testsupport::RunProgram({QStringLiteral("nmcli"), QStringLiteral("connection"),
                                         QStringLiteral("down"), kEntry},
                                        30000, &output));
    down.push_back(Ms(timer));
  }
  SaveEntry(IkeEntry(m_server), kPassword, true);  // not saved: through the agent
  timeDials(agentDial, agentHangUp);
  if (HasFatalFailure()) return;
  report += Row("Dial, saved password", dial) + Row("HangUp", hangUp) +
            Row("nmcli connection up (process)", up) + Row("nmcli connection down", down) +
            Row("Dial, password through the agent", agentDial) +
            Row("HangUp after an agent dial", agentHangUp);

  // Drop to event: from the start of the lab's drop command, and from its end.
  for (const char* kind : {"service", "link", "server-kick", "server-silent", "server-stop"}) {
    std::vector<double> fromStart, fromEnd;
    for (int i = 0; i < 3; ++i) {
      Restore();
      SaveEntry(IkeEntry(m_server), kPassword, true);
      std::atomic<DialHandle> handle{0};
      const DialResult result = Dial(kPassword, handle);
      ASSERT_EQ(result.error, 0u);
      auto event = std::make_shared<DialEvent>();
      ASSERT_TRUE(m_dialUp->NotifyOnDisconnect(result.handle, event));
      ASSERT_TRUE(WaitUntil([&] { return m_dialUp->TunnelConfirmed(result.handle); }));
      QElapsedTimer timer;
      timer.start();
      ASSERT_TRUE(Drop(kind));
      const double end = Ms(timer);
      ASSERT_TRUE(event->Wait(kProbeVerdictLimit)) << kind;
      const double at = Ms(timer);
      fromStart.push_back(at);
      fromEnd.push_back(std::max(0.0, at - end));
      m_dialUp->HangUp(result.handle);
    }
    report += Row((std::string("drop ") + kind + " -> event, from the command's start").c_str(),
                  fromStart) +
              Row((std::string("drop ") + kind + " -> event, from the command's end").c_str(),
                  fromEnd);
  }
  std::printf("\n%s", report.toUtf8().constData());
}

// ---- Without NetworkManager

// A system bus on which no NetworkManager runs, and one that is not there at all.
TEST(NmDialUpWithoutNetworkManager, EveryCallSaysSoQuickly) {
  if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
    GTEST_SKIP() << "needs dbus-daemon";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // dbus-daemon forks into the background and prints its pid; started without QProcess (see
  // testsupport::RunProgram).
  const QString socket = dir.filePath(QStringLiteral("bus"));
  QByteArray pidText;
  ASSERT_TRUE(testsupport::RunProgram(
      {QStringLiteral("dbus-daemon"), QStringLiteral("--session"), QStringLiteral("--fork"),
       QStringLiteral("--nopidfile"), QStringLiteral("--address=unix:path=") + socket,
       QStringLiteral("--print-pid=1")},
      10000, &pidText));
  const pid_t busPid = pidText.trimmed().toInt();
  ASSERT_GT(busPid, 0);
  const QByteArray address = QByteArray("unix:path=") + socket.toUtf8();
  const QByteArray saved = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
  for (const QByteArray& where : {address, QByteArray("unix:path=/nonexistent/bus")}) {
    SCOPED_TRACE(where.constData());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", where);
    NmDialUp dialUp({});
    QElapsedTimer timer;
    timer.start();
    std::atomic<DialHandle> handle{0};
    const DialResult result = dialUp.Dial({kRasDialParamsSize, kEntry, kUser, kPassword, 0}, handle);
    EXPECT_EQ(result.error, kDialErrorNoService);
    EXPECT_EQ(handle.load(), 0u);
    EXPECT_FALSE(dialUp.ErrorText(result.error).isEmpty());
    RasEntry entry;
    EXPECT_FALSE(dialUp.GetEntryProperties(kEntry, entry));
    EXPECT_FALSE(dialUp.SetEntryProperties(kEntry, IkeEntry(QStringLiteral("192.0.2.1"))));
    EXPECT_FALSE(dialUp.StoredEntrySize(kEntry).has_value());
    dialUp.HangUp(1);
    EXPECT_FALSE(dialUp.NotifyOnDisconnect(1, std::make_shared<DialEvent>()));
    EXPECT_LT(timer.elapsed(), 2000);
  }
  if (saved.isNull()) qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  else qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved);
  ::kill(busPid, SIGTERM);
}

}  // namespace
