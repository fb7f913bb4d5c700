#pragma once
// The system's dial-up VPN facility (PPTP, L2TP/IPsec, IKEv2) as the dial-up manager uses it:
// one stored entry with its credentials and dial parameters, a synchronous dial, hang-up, a
// text for an error code and a notice when a connection ends.
//
// The records keep the members, option words and declared sizes of the dial-up entry as plain
// values; a backend translates them to its own configuration at its boundary and back. On Linux
// the entry is one NetworkManager profile of the calling user (vpn plugins pptp, l2tp and
// strongswan). Every call may block (a dial for as long as the attempt takes) and may be made
// from any thread; none runs the caller's event loop.
//
// Secrets (passwords, the pre-shared key) are handed over in these records only: a backend never
// puts them on a command line or into a log.

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// ---- Records

// Declared size of the entry record at the level the program writes (ends with the network
// outage time); the backend reports this for its records.
inline constexpr std::uint32_t kRasEntrySize = 5680;
inline constexpr std::uint32_t kRasCredentialsSize = 1068;
// Declared size of the dial parameters by record version (see IDialUp::RecordVersion).
inline constexpr std::uint32_t kRasDialParamsSize = 2108;        // version 6.1 and later
inline constexpr std::uint32_t kRasDialParamsSizeBefore61 = 2104;

// Capacities of the text members, terminating zero excluded.
inline constexpr int kPhoneNumberCapacity = 128;
inline constexpr int kDeviceTypeCapacity = 16;
inline constexpr int kDeviceNameCapacity = 128;
inline constexpr int kCredentialCapacity = 256;  // user names, passwords, keys, entry name

// Protocol codes of RasEntry::dwVpnStrategy.
inline constexpr std::uint32_t VS_PptpOnly = 1;
inline constexpr std::uint32_t VS_L2tpOnly = 3;
inline constexpr std::uint32_t VS_Ikev2Only = 7;

// Encryption types of RasEntry::dwEncryptionType.
inline constexpr std::uint32_t ET_None = 0;
inline constexpr std::uint32_t ET_Require = 1;
inline constexpr std::uint32_t ET_RequireMax = 2;
inline constexpr std::uint32_t ET_Optional = 3;

// Bits of RasEntry::dwfOptions that a backend's translation looks at.
inline constexpr std::uint32_t RASEO_SpecificNameServers = 0x00000004;
inline constexpr std::uint32_t RASEO_RemoteDefaultGateway = 0x00000010;
inline constexpr std::uint32_t RASEO_SwCompression = 0x00000200;
inline constexpr std::uint32_t RASEO_RequireEncryptedPw = 0x00000400;
inline constexpr std::uint32_t RASEO_RequireMsEncryptedPw = 0x00000800;
inline constexpr std::uint32_t RASEO_RequireDataEncryption = 0x00001000;
inline constexpr std::uint32_t RASEO_RequireEAP = 0x00020000;
inline constexpr std::uint32_t RASEO_RequirePAP = 0x00040000;
inline constexpr std::uint32_t RASEO_RequireSPAP = 0x00080000;
inline constexpr std::uint32_t RASEO_RequireCHAP = 0x08000000;
inline constexpr std::uint32_t RASEO_RequireMsCHAP = 0x10000000;
inline constexpr std::uint32_t RASEO_RequireMsCHAP2 = 0x20000000;

// RasCredentials::dwMask bits.
inline constexpr std::uint32_t RASCM_UserName = 0x1;
inline constexpr std::uint32_t RASCM_Password = 0x2;
inline constexpr std::uint32_t RASCM_PreSharedKey = 0x10;

struct RasEntry {
  std::uint32_t dwSize = 0;
  std::uint32_t dwfOptions = 0;
  QString szLocalPhoneNumber;  // the server's address
  std::uint32_t dwfNetProtocols = 0;
  std::uint32_t dwFramingProtocol = 0;
  QString szDeviceType;
  QString szDeviceName;
  std::uint32_t dwSubEntries = 0;
  std::uint32_t dwType = 0;
  std::uint32_t dwfOptions2 = 0;
  std::uint32_t dwRedialCount = 0;
  std::uint32_t dwRedialPause = 0;
  // Protocol of the entry: 0 none stored, else one of the VS_ codes.
  std::uint32_t dwVpnStrategy = 0;
  std::uint32_t dwEncryptionType = 0;
  std::array<std::uint8_t, 4> ipaddrDns{};     // bytes a, b, c, d
  std::array<std::uint8_t, 4> ipaddrDnsAlt{};  // bytes a, b, c, d

  bool operator==(const RasEntry&) const = default;
};

struct RasCredentials {
  std::uint32_t dwSize = 0;
  std::uint32_t dwMask = 0;  // which of the members below are meant (RASCM_ bits)
  QString szUserName;
  QString szPassword;  // the password, or the pre-shared key with RASCM_PreSharedKey

  bool operator==(const RasCredentials&) const = default;
};

struct RasDialParams {
  std::uint32_t dwSize = 0;
  QString szEntryName;
  QString szUserName;
  QString szPassword;
  std::uint32_t dwIfIndex = 0;

  bool operator==(const RasDialParams&) const = default;
};

// ---- Connections

// A dial-up connection; 0 stands for none.
using DialHandle = std::uint64_t;

struct DialResult {
  std::uint32_t error = 0;  // 0: connected; else a code for IDialUp::ErrorText
  DialHandle handle = 0;    // may be non-zero after a failure: a partial connection to hang up
};

// Error codes of a dial. A backend reports the facility's own reason for a failed activation as
// kDialErrorReasonBase + that reason; the codes from kDialErrorNoPppSupport on are its own.
inline constexpr std::uint32_t kDialErrorReasonBase = 1000;
inline constexpr std::uint32_t kDialErrorNoPppSupport = 2001;   // PPTP/L2TP without kernel PPP
inline constexpr std::uint32_t kDialErrorNoService = 2002;      // the facility cannot be reached
inline constexpr std::uint32_t kDialErrorNoEntry = 2003;        // no stored entry to dial
inline constexpr std::uint32_t kDialErrorNoBaseNetwork = 2004;  // no active network to dial over
inline constexpr std::uint32_t kDialErrorRefused = 2005;        // the facility refused the request
inline constexpr std::uint32_t kDialErrorUnusableEntry = 2006;  // the entry cannot be dialled

// Signalled once, when a connection has ended; never reset. Any thread may wait on it.
class DialEvent {
 public:
  void Signal() {
    {
      std::lock_guard lock(m_mutex);
      m_signalled = true;
    }
    m_changed.notify_all();
  }
  // True when signalled within `timeout`.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_signalled; });
  }
  bool IsSignalled() {
    std::lock_guard lock(m_mutex);
    return m_signalled;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_signalled = false;
};

class IDialUp {
 public:
  virtual ~IDialUp() = default;

  // The layout version of the records this facility speaks, as major * 256 + minor.
  virtual std::uint32_t RecordVersion() const = 0;
  // The size the facility declares for its entry record.
  virtual std::uint32_t EntryRecordSize() const = 0;

  // ---- The stored entry `name`.
  // The declared size of the stored entry; nothing when there is none.
  virtual std::optional<std::uint32_t> StoredEntrySize(const QString& name) = 0;
  // Reads the stored entry into `entry`. False when there is none (or it cannot be read);
  // `entry` is then untouched.
  virtual bool GetEntryProperties(const QString& name, RasEntry& entry) = 0;
  // Creates or replaces the entry with `entry`. False when it could not be written.
  virtual bool SetEntryProperties(const QString& name, const RasEntry& entry) = 0;
  // Fills the members of `credentials` that its dwMask asks for from the stored entry. A
  // password that is not saved reads as empty.
  virtual bool GetCredentials(const QString& name, RasCredentials& credentials) = 0;
  // Stores the members that credentials.dwMask names.
  virtual bool SetCredentials(const QString& name, const RasCredentials& credentials) = 0;
  // Fills `params` for the entry params.szEntryName; `passwordSaved` tells whether the entry
  // holds a saved password (then params.szPassword carries it).
  virtual bool GetEntryDialParams(RasDialParams& params, bool& passwordSaved) = 0;
  // Stores the dial parameters. With `removePassword` the saved password is removed and the
  // password of `params` is kept for the next dial only.
  virtual bool SetEntryDialParams(const RasDialParams& params, bool removePassword) = 0;

  // ---- Connections.
  // Dials the entry params.szEntryName with the account of `params`; returns when the
  // connection is up or the attempt has failed. As soon as the attempt exists its handle is
  // stored into `handle` (before the call returns), so that another thread can see the attempt
  // and end it with HangUp: the dial then returns with an error. The result repeats the handle.
  virtual DialResult Dial(const RasDialParams& params, std::atomic<DialHandle>& handle) = 0;
  // Ends the connection or the attempt (a dial under way on another thread returns); waits
  // until it is down. An unknown or ended handle is ignored.
  virtual void HangUp(DialHandle handle) = 0;
  // `event` is signalled when the connection `handle` ends for whatever reason (hang-up,
  // lost link, a dead peer). A connection that has already ended signals it at once. False
  // when `handle` is unknown.
  virtual bool NotifyOnDisconnect(DialHandle handle, std::shared_ptr<DialEvent> event) = 0;
  // The text for a dial error code in the user's words; empty when there is none.
  virtual QString ErrorText(std::uint32_t code) const = 0;
};

// What the Linux backend needs to know beyond the records.
struct DialUpOptions {
  // The CA certificate (PEM file) that IKEv2 servers' certificates are checked against; empty:
  // the system's trusted certificates.
  QString ikeCaCertificate;
};

}  // namespace platform
