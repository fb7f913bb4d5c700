#pragma once
// The OpenVPN installation as the program sees it: a machine-wide service that runs one OpenVPN
// process for the profile in its config folder, the machine-wide settings that name that
// folder, its file extension and its log folder, and the right of ordinary users to start and
// stop the service.
//
// The service side never trusts a profile: before it starts OpenVPN (which runs with the
// rights to make network devices) it checks every line against what a client profile needs and
// refuses the whole profile otherwise. The tunnel device it makes has a name of its own
// (TunnelDeviceName), so the program never mistakes another tunnel for its own.

#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

// The three machine-wide values. An empty text stands for a value that is missing.
struct OpenVpnServiceSettings {
  QString configDir;  // the folder whose profiles the service runs
  QString configExt;  // their extension, without the dot ("ovpn")
  QString logDir;     // where the service writes one log per profile

  bool operator==(const OpenVpnServiceSettings&) const = default;
};

enum class ServiceState {
  Stopped,
  Running,
  Pending,  // on its way between the two
};

// The answer to a start or stop request. A refusal carries the reason in the system's own
// words for the log; the service writes the same into its log folder when it refuses a profile.
struct ServiceRequestResult {
  enum Kind {
    Accepted,  // the request is under way or done; query the state to know when
    Refused,   // nothing was started: a profile was refused, or the service cannot be reached
  } kind = Accepted;
  QString reason;
};

class IOpenVpnService {
 public:
  virtual ~IOpenVpnService() = default;

  // --- Installation and settings (the settings file is the service's definition: without it
  // the service is not installed and the settings count as not there at all).

  // The openvpn program and the service's definition are present.
  virtual bool IsInstalled() const = 0;
  // Whether the settings file exists.
  virtual bool SettingsExist() const = 0;
  // The settings as the file holds them; nothing when the file does not exist or cannot be
  // read. A value missing from the file reads as empty.
  virtual std::optional<OpenVpnServiceSettings> ReadSettings() const = 0;
  // Replaces the three values (needs the rights of the set-up mode). Before: any file or none;
  // after: the file holds exactly these values. False when it could not be written.
  virtual bool WriteSettings(const OpenVpnServiceSettings& settings) = 0;

  // --- Rights.

  // The calling user may start, stop and query the service.
  virtual bool MayControl() const = 0;
  // Whether the set-up mode can give ordinary users that right here.
  virtual bool CanGrantControl() const = 0;
  // Gives ordinary users the right to start and stop the service (set-up mode only). True when
  // the right is in place afterwards.
  virtual bool GrantControl() = 0;

  // --- Control. None of these waits for the service to reach a state: the caller polls.

  // Nothing when the state cannot be asked.
  virtual std::optional<ServiceState> QueryState() = 0;
  // A service that already runs accepts and stays as it is.
  virtual ServiceRequestResult RequestStart() = 0;
  // A stopped service accepts and stays as it is.
  virtual ServiceRequestResult RequestStop() = 0;

  // --- What belongs to the service.

  // True when every TCP listener on `port` of this machine belongs to a process of the
  // service (and at least one exists). The management client asks this before it sends its
  // first byte, so that no password or credential goes to a process squatting on the port.
  virtual bool ListenerBelongsToService(std::uint16_t port) const = 0;
  // The name of the network device the service's OpenVPN makes.
  virtual QString TunnelDeviceName() const = 0;
};

// The file name of the management password that a profile's management line may name; it
// lies in the config folder beside the profile, readable by its owner only.
inline constexpr char kManagementPasswordFileName[] = "management.pw";
// The management port, on 127.0.0.1.
inline constexpr std::uint16_t kManagementPort = 19750;

}  // namespace platform
