/*
 * Converts dotted text into IPv4 bytes and moves the dial-up entry between the manager's records
 * and the dial-up facility. LoadStoredEntry reads the stored entry, both credential records and
 * the dial parameters after a catalogue load. BuildEntry then refills those records from the
 * request fields, the catalogue and the settings, keeping whatever a connect does not choose.
 * SaveEntry writes them back before OnConnect dials with m_dialParams.
 */
#include "ras/PhonebookEntry.h"

#include "common/ProfileStore.h"
#include "ras/VPNConnMgr.h"

namespace ras {

std::array<std::uint8_t, 4> DnsTextToBytes(const QString& text) {
  std::array<std::uint8_t, 4> bytes{};
  const QStringList parts = text.split(QLatin1Char('.'), Qt::SkipEmptyParts);
  for (int i = 0; i < parts.size() && i < 4; ++i) {
    // The value of the leading decimal digits, kept to its low eight bits as it grows, so a
    // long run of digits cannot overflow.
    unsigned value = 0;
    for (const QChar c : parts[i]) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
      value = (value * 10 + static_cast<unsigned>(c.unicode() - u'0')) & 0xFFu;
    }
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  }
  return bytes;
}

}  // namespace ras

namespace {

const QString kEntry = QString::fromLatin1(ras::kEntryName);

}  // namespace

void CVPNConnMgr::LoadStoredEntry() {
  platform::IDialUp& dialUp = DialUp();
  // Every record is cleared first, so nothing from an earlier load survives a missing or shorter
  // stored entry.
  m_rasEntry = ras::RasEntry{};
  m_pskCredentials = ras::RasCredentials{};
  m_userCredentials = ras::RasCredentials{};
  m_dialParams = ras::RasDialParams{};
  m_rasEntry.dwSize = ras::kRasEntrySize;

  // When the facility reports the stored entry's size, that size replaces the default dwSize.
  if (const std::optional<std::uint32_t> size = dialUp.StoredEntrySize(kEntry))
    m_rasEntry.dwSize = *size;
  // No stored entry (the first run): the records stay zero and m_bPasswordSaved as it was.
  if (!dialUp.GetEntryProperties(kEntry, m_rasEntry)) return;

  m_pskCredentials.dwSize = ras::kRasCredentialsSize;
  m_pskCredentials.dwMask = platform::RASCM_PreSharedKey;
  dialUp.GetCredentials(kEntry, m_pskCredentials);

  m_userCredentials.dwSize = ras::kRasCredentialsSize;
  m_userCredentials.dwMask = platform::RASCM_UserName | platform::RASCM_Password;
  dialUp.GetCredentials(kEntry, m_userCredentials);

  m_dialParams.dwSize = ras::DialParamsSize(dialUp.RecordVersion());
  m_dialParams.szEntryName = kEntry;
  bool passwordSaved = false;
  // m_bPasswordSaved changes only when the dial parameters were read. The results of the two
  // credential reads above are not checked.
  if (dialUp.GetEntryDialParams(m_dialParams, passwordSaved)) m_bPasswordSaved = passwordSaved;
}

void CVPNConnMgr::BuildEntry() {
  platform::IDialUp& dialUp = DialUp();
  // The record is sized for the facility's current version, not to the size read from a stored
  // entry.
  m_rasEntry.dwSize = dialUp.EntryRecordSize();
  m_rasEntry.dwfOptions = ras::kOptionsDefault;
  m_rasEntry.szLocalPhoneNumber = m_strServer;
  m_rasEntry.dwfNetProtocols = 4;    // IP
  m_rasEntry.dwFramingProtocol = 1;  // PPP
  m_rasEntry.szDeviceType = QStringLiteral("vpn");
  m_rasEntry.dwSubEntries = 1;
  m_rasEntry.dwType = 2;  // VPN
  m_rasEntry.dwfOptions2 = ras::kOptions2;
  m_rasEntry.dwRedialCount = 3;
  m_rasEntry.dwRedialPause = 60;  // seconds

  switch (m_nVpnStrategy) {
    case 1:
      m_rasEntry.szDeviceName = QStringLiteral("WAN Miniport (PPTP)");
      m_rasEntry.dwVpnStrategy = ras::VS_PptpOnly;
      break;
    case 3:
      m_rasEntry.szDeviceName = QStringLiteral("WAN Miniport (L2TP)");
      m_rasEntry.dwVpnStrategy = ras::VS_L2tpOnly;
      break;
    case 7:
      m_rasEntry.szDeviceName = QStringLiteral("WAN Miniport (IKEv2)");
      m_rasEntry.dwVpnStrategy = ras::VS_Ikev2Only;
      break;
    // Any other code keeps the device name and strategy from the stored entry or the previous
    // build. That strategy also decides the PSK branch below.
    default:
      break;  // device and protocol stay as they were
  }

  const int service = ProfileStore::GetProfileInt(settings::SECTION, settings::SERVICE_CHOICE,
                                                  settings::SERVICE_CHOICE_DEFAULT);
  const bool maxEncryption =
      ProfileStore::GetProfileInt(settings::SECTION, settings::MAX_ENC, 0) == 1;
  const auto catalogueDns = [this] {
    m_rasEntry.ipaddrDns = ras::DnsTextToBytes(m_strDnsPrimary);
    m_rasEntry.ipaddrDnsAlt = ras::DnsTextToBytes(m_strDnsSecondary);
  };
  // service is SERVICE_CHOICE, which OnConnect stores from the connection page just before calling
  // here. An unknown value leaves dwEncryptionType as it was.
  switch (service) {
    case 0:  // ペルタス
      m_rasEntry.dwEncryptionType = maxEncryption ? platform::ET_RequireMax : platform::ET_Optional;
      m_rasEntry.dwfOptions = maxEncryption ? ras::kOptionsMaxEncryption : ras::kOptionsDefault;
      catalogueDns();
      break;
    case 1:  // ザンクル
      m_rasEntry.dwEncryptionType = platform::ET_Optional;
      m_rasEntry.dwfOptions = ras::kOptionsDefault;
      catalogueDns();
      break;
    case 2:  // オルミナ: its servers hand out their own name servers
      m_rasEntry.dwEncryptionType = platform::ET_RequireMax;
      m_rasEntry.dwfOptions =
          m_nVpnStrategy == 7 ? ras::kOptionsOruminaIkev2 : ras::kOptionsOrumina;
      m_rasEntry.ipaddrDns = {};
      m_rasEntry.ipaddrDnsAlt = {};
      break;
    default:
      m_rasEntry.dwfOptions = ras::kOptionsDefault;
      catalogueDns();
      break;
  }

  // The PSK record is filled only for L2TP; otherwise it keeps what was loaded. The オルミナ key is
  // used only when the request itself chose strategy 3, not when L2TP came from the stored entry.
  if (m_rasEntry.dwVpnStrategy == ras::VS_L2tpOnly) {
    m_pskCredentials.dwSize = ras::kRasCredentialsSize;
    m_pskCredentials.dwMask = platform::RASCM_PreSharedKey;
    m_pskCredentials.szPassword =
        service == 2 && m_nVpnStrategy == 3 ? m_strOruminaShareKey : m_strShareKey;
  }

  // A saved password the user left untouched is dialled as the system holds it.
  const bool keepSaved = m_bPasswordSaved && !m_bPasswordEdited.load();
  m_userCredentials.dwSize = ras::kRasCredentialsSize;
  m_userCredentials.dwMask = platform::RASCM_UserName | platform::RASCM_Password;
  m_userCredentials.szUserName = m_strUser;
  // With keepSaved, the password fields keep what LoadStoredEntry read, so the facility dials with
  // the saved password.
  if (!keepSaved) m_userCredentials.szPassword = m_strPassword;

  const std::uint32_t version = dialUp.RecordVersion();
  m_dialParams.dwSize = ras::DialParamsSize(version);
  m_dialParams.szEntryName = kEntry;
  m_dialParams.szUserName = m_strUser;
  if (!keepSaved) m_dialParams.szPassword = m_strPassword;
  // Set only for version 0x601 and later, the versions that DialParamsSize gives the larger size.
  if (version >= 0x601) m_dialParams.dwIfIndex = 0;
}

void CVPNConnMgr::SaveEntry() {
  platform::IDialUp& dialUp = DialUp();
  // The size is refreshed before writing, since LoadStoredEntry may have left the stored entry's
  // size in the record.
  m_rasEntry.dwSize = dialUp.EntryRecordSize();
  dialUp.SetEntryProperties(kEntry, m_rasEntry);
  dialUp.SetCredentials(kEntry, m_pskCredentials);
  dialUp.SetCredentials(kEntry, m_userCredentials);
  // m_bRemovePassword tells the facility whether to forget the stored password. None of the write
  // results are checked here.
  dialUp.SetEntryDialParams(m_dialParams, m_bRemovePassword);
}
