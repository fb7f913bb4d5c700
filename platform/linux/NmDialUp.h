#pragma once
// The dial-up facility over NetworkManager's D-Bus API.
//
// One profile named after the entry holds it (NmProfile.h tells how the records map onto it),
// restricted to the calling user (connection.permissions), so that an ordinary desktop user
// writes, dials and hangs up without administrator rights.
//
// Threads: every call blocks its caller on plain D-Bus calls (QDBus::Block, no event loop) and
// on condition variables. NetworkManager's signals are handled on a thread of the backend's
// own (ActiveWatcher lives there), so a dial never runs the caller's event loop and a worker's
// queued messages wait until the call returns. Disconnect events are signalled from that
// thread.
//
// Secrets: a saved password is a vpn secret with flags 0, kept by NetworkManager in the
// root-only system profile. A password that is not to be saved (flags 2) is handed over during
// the dial only, by a secret agent this backend registers for the activation; NetworkManager
// asks agents of the requesting process first, so no desktop agent is asked instead. Secrets
// cross D-Bus only: never a command line, never a log.

#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <QThread>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/DialUp.h"
#include "platform/linux/NmProfile.h"

namespace platform {

namespace nm {
class ActiveWatcher;
class SecretAgent;
}  // namespace nm

class NmDialUp final : public IDialUp {
 public:
  // Connects to the system bus that $DBUS_SYSTEM_BUS_ADDRESS names (else the standard one).
  explicit NmDialUp(const DialUpOptions& options);
  ~NmDialUp() override;
  NmDialUp(const NmDialUp&) = delete;
  NmDialUp& operator=(const NmDialUp&) = delete;

  std::uint32_t RecordVersion() const override;
  std::uint32_t EntryRecordSize() const override;
  std::optional<std::uint32_t> StoredEntrySize(const QString& name) override;
  bool GetEntryProperties(const QString& name, RasEntry& entry) override;
  bool SetEntryProperties(const QString& name, const RasEntry& entry) override;
  bool GetCredentials(const QString& name, RasCredentials& credentials) override;
  bool SetCredentials(const QString& name, const RasCredentials& credentials) override;
  bool GetEntryDialParams(RasDialParams& params, bool& passwordSaved) override;
  bool SetEntryDialParams(const RasDialParams& params, bool removePassword) override;
  DialResult Dial(const RasDialParams& params, std::atomic<DialHandle>& handle) override;
  void HangUp(DialHandle handle) override;
  bool NotifyOnDisconnect(DialHandle handle, std::shared_ptr<DialEvent> event) override;
  QString ErrorText(std::uint32_t code) const override;

  // The active connection's D-Bus path behind a handle; empty for an unknown one.
  QString ActivePath(DialHandle handle);
  // Whether the IKEv2 liveness watch of `handle` has had an answer through the tunnel; until
  // then it finds no peer gone. False for the other protocols and unknown handles.
  bool TunnelConfirmed(DialHandle handle);

 private:
  // A stored profile as last read.
  struct Stored {
    QString path;
    nm::Profile profile;
  };
  enum class Found { Yes, No, Failed };
  // A connection handed out as a handle.
  struct Connection {
    QString path;
    std::uint64_t generation = 0;
  };

  // `error` gets the dial error code of a failure (kDialErrorNoService when NetworkManager
  // does not answer).
  Found Find(const QString& name, bool withSecrets, Stored& stored, std::uint32_t& error);
  Found ReadAt(const QString& path, const QString& name, bool withSecrets, Stored& stored,
               std::uint32_t& error);
  // Writes `profile` over `existing` (nothing when they are equal), or adds it when there is
  // none. False, with the dial error code in `error`, when NetworkManager refused.
  bool Write(const Stored* existing, const nm::Profile& profile, std::uint32_t& error);
  QDBusMessage Call(const QString& path, const char* interface, const char* method,
                    const QList<QVariant>& arguments = {});
  DialHandle Remember(const QString& path, std::uint64_t generation);

  const DialUpOptions m_options;
  const QString m_user;     // the calling user's name: the profile's owner
  const QString m_busName;  // of this backend's own connection to the system bus
  QDBusConnection m_bus;
  QString m_agentId;
  QThread m_thread;
  nm::ActiveWatcher* m_watcher = nullptr;  // lives on m_thread
  nm::SecretAgent* m_agent = nullptr;      // lives on m_thread

  std::mutex m_dialMutex;  // one dial at a time

  std::mutex m_mutex;  // guards the members below
  QMap<QString, QString> m_paths;           // entry name -> profile path last found
  QMap<QString, QString> m_heldPasswords;   // entry name -> not saved, for the next dial
  std::map<DialHandle, Connection> m_connections;
  DialHandle m_lastHandle = 0;
};

}  // namespace platform
