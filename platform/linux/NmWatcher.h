#pragma once
// The dial-up backend's listening side: what NetworkManager reports about active connections,
// kept for the callers that wait on it, and the secret agent that hands a password that is not
// saved to NetworkManager during a dial.
//
// QtDBus delivers NetworkManager's signals to ActiveWatcher on the backend's own thread (the
// object lives there), never on a caller's: a caller blocks on a condition variable while the
// dial runs, so its own event loop and queued messages wait untouched.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHostAddress>
#include <QVariantMap>
#include <QObject>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/DialUp.h"

namespace platform::nm {

class DnsLivenessProbe;

using Clock = std::chrono::steady_clock;

// The tunnel's own address and the DNS servers it handed out, from the properties of the VPN's
// IP4Config object (AddressData, NameserverData, and the older Nameservers).
struct TunnelAddresses {
  QHostAddress source;
  QList<QHostAddress> servers;
};
TunnelAddresses ParseIp4Config(const QVariantMap& properties);

class ActiveWatcher : public QObject {
  Q_OBJECT

 public:
  // How a dial's activation came out.
  enum class Outcome {
    Activated,  // the connection is up
    Ended,      // it failed or ended on the way; `reason` tells why
    NmGone,     // NetworkManager left the bus meanwhile
    TimedOut,   // still on its way at the deadline
  };
  struct Result {
    Outcome outcome = Outcome::TimedOut;
    std::uint32_t reason = 0;
  };

  explicit ActiveWatcher(QDBusConnection bus);
  ~ActiveWatcher() override;

  // ---- Any thread.
  // Counts NetworkManager's restarts: active connection paths are only unique within one run.
  std::uint64_t Generation() const;
  // A state read with a property call, for a path of which no signal has arrived yet.
  void Seed(const QString& path, std::uint32_t state);
  // Waits until the activation of `path` has come out, at most until `deadline`.
  Result WaitForOutcome(const QString& path, std::uint64_t generation, Clock::time_point deadline);
  // Waits until `path` is deactivated, at most until `deadline`; true when it is.
  bool WaitForEnd(const QString& path, std::uint64_t generation, Clock::time_point deadline);
  // `event` is signalled when `path` leaves "activated"; at once when it already has.
  void AddDisconnectEvent(const QString& path, std::uint64_t generation,
                          std::shared_ptr<DialEvent> event);

  // The door for a liveness watch of its own: NetworkManager keeps an IKEv2 connection
  // "activated" when the server sent DELETE or vanished (charon-nm has no dead-peer
  // detection). Whatever finds the peer gone calls this; the connection's disconnect events
  // fire as for any other end, and a later hang-up still deactivates it in NetworkManager.
  void PeerLost(const QString& path);
  // How many times a VPN plugin has reported a failed login (VPN.Plugin.Failure 0) so far.
  // NetworkManager ends such an attempt with reason "unknown" (the plugin reports the login
  // failure only as it stops), so a dial compares this before and after to tell a wrong
  // password from other failures.
  std::uint64_t LoginFailures() const;
  // Waits up to the VPN reason's grace for the count to pass `before`; true when it did. The
  // plugin's report travels from another sender than NetworkManager's state changes, so it
  // may be handled just after the attempt's end.
  bool WaitLoginFailureAfter(std::uint64_t before);
  // Whether the liveness watch of `path` has had an answer through the tunnel (from then on a
  // silent peer is found gone).
  bool TunnelConfirmed(const QString& path, std::uint64_t generation) const;

  // ---- This object's thread.
  // Starts asking through the tunnel of `path` whether its peer still answers
  // (DnsLivenessProbe); a peer found gone is PeerLost and deactivated at once, since
  // NetworkManager would otherwise keep the connection up while traffic leaves outside it.
  void WatchLiveness(const QString& path, std::uint64_t generation);

 public Q_SLOTS:
  // From QtDBus on this object's thread.
  void OnStateChanged(uint state, uint reason, const QDBusMessage& message);
  void OnVpnStateChanged(uint state, uint reason, const QDBusMessage& message);
  void OnServiceOwnerChanged(const QString& service, const QString& oldOwner,
                             const QString& newOwner);
  void OnPluginFailure(uint reason, const QDBusMessage& message);

 private:
  struct Active {
    std::uint32_t state = 0;
    std::uint32_t reason = 0;
    bool vpnEnded = false;  // the VPN reported failed or disconnected
    std::uint32_t vpnReason = 0;
    bool peerLost = false;
    bool tunnelConfirmed = false;
    std::vector<std::shared_ptr<DialEvent>> events;
  };

  static bool HasLeft(const Active& active);
  void FireLocked(Active& active);
  void ForgetOldLocked(const QString& path);
  bool StillWatched(const QString& path, std::uint64_t generation);
  void ReadTunnel(const QString& path, std::uint64_t generation, int attempt);
  void ReadTunnelConfig(const QString& path, std::uint64_t generation, int attempt,
                        const QString& configPath);
  void RetryTunnel(const QString& path, std::uint64_t generation, int attempt);
  void StopProbe(const QString& path);

  // The IP4Config of a fresh VPN may take a moment to be filled in.
  static constexpr int kTunnelReadTries = 10;
  static constexpr int kTunnelReadPauseMs = 300;
  // NetworkManager sends the active connection's last state first and the VPN's own, more
  // telling reason right after; a failed dial waits this long for it.
  static constexpr auto kVpnReasonGrace = std::chrono::milliseconds(250);

  QDBusConnection m_bus;
  std::map<QString, DnsLivenessProbe*> m_probes;  // this object's thread only

  // Connections that ended are kept for a while (a caller may ask about one right after), the
  // oldest forgotten beyond this many.
  static constexpr std::size_t kEndedKept = 64;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_generation = 1;
  std::uint64_t m_loginFailures = 0;
  std::map<QString, Active> m_active;
  std::deque<QString> m_ended;
};

// org.freedesktop.NetworkManager.SecretAgent for one dial at a time. Armed with the profile and
// the password just before the activation, disarmed right after it. It answers only
// NetworkManager, only for that profile's "vpn" setting, and only a first request: asked again
// (the password was wrong) it declines for good, so that no other agent of the session pops a
// password dialog in the middle of the program's own dial.
class SecretAgent : public QDBusVirtualObject {
  Q_OBJECT

 public:
  void Arm(const QString& connectionPath, const QString& networkManagerOwner,
           const QString& password);
  void Disarm();
  // How many times the password was handed over since the last Arm.
  int Answers() const;

  QString introspect(const QString& path) const override;
  // Called by QtDBus on this object's thread (the backend's, never a caller's).
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  mutable std::mutex m_mutex;
  bool m_armed = false;
  QString m_connectionPath;
  QString m_owner;
  QString m_password;
  int m_answers = 0;
};

}  // namespace platform::nm
