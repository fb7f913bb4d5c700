/*
 * Every override takes the one mutex for its whole body, and the test reaches the same State
 * through Lock() and state(), so calling threads and the test never see half a change. Dial gives
 * each attempt a rising handle and, while holdDials is set, parks on a condition variable until
 * ReleaseDials or a HangUp naming that attempt wakes it. Only a successful dial becomes the
 * connection; NotifyOnDisconnect accepts an event for that handle alone, and Drop or a HangUp of
 * it signals the event after the mutex is released.
 */
#pragma once
// A dial-up facility in memory for the manager's tests: one stored entry with its credentials
// and dial parameters, dials that succeed or fail as the test says, and a drop on request.
// Every call is written to a journal that the test can read in order.

#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/DialUp.h"

namespace testsupport {

class FakeDialUp : public platform::IDialUp {
 public:
  // Read and changed by the test under Lock(), since the overrides read it on whichever thread
  // calls them.
  struct State {
    // While empty, StoredEntrySize, GetEntryProperties, GetCredentials and GetEntryDialParams all
    // fail; SetEntryProperties fills it.
    std::optional<platform::RasEntry> entry;
    // SetCredentials writes here when dwMask has RASCM_PreSharedKey, into user for any other
    // non-zero mask, and stores nothing for a mask of 0.
    platform::RasCredentials psk;
    platform::RasCredentials user;
    platform::RasDialParams params;
    // Set by SetEntryDialParams; GetEntryDialParams hands back the stored password only while this
    // is true.
    bool passwordSaved = false;
    bool removePassword = false;
    std::uint32_t version = 0x0A00;
    std::uint32_t entrySize = platform::kRasEntrySize;
    // The next dials' outcome: 0 connects; else the error code. A partial handle is left with
    // a failure when set.
    std::uint32_t dialError = 0;
    // With dialError set, keeps the attempt's handle in both the atomic and the result instead of
    // 0.
    bool partialHandle = false;
    // Dials wait until released (HangUp of the attempt also ends the wait).
    bool holdDials = false;
    std::map<std::uint32_t, QString> errorTexts;

    std::vector<platform::RasDialParams> dials;  // what each dial was given
    std::vector<platform::DialHandle> hungUp;
    QStringList journal;
  };

  // The state, shared with the test; read and change it under Lock().
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_mutex); }
  // Returns the reference without locking: hold Lock() while using it.
  State& state() { return m_state; }

  // Ends the current connection as a lost link would.
  void Drop() {
    // The event is copied under the mutex and signalled after it is released, so code run by
    // Signal can call back into the fake without blocking on m_mutex.
    std::shared_ptr<platform::DialEvent> event;
    {
      std::lock_guard lock(m_mutex);
      m_state.journal << QStringLiteral("drop");
      // From here NotifyOnDisconnect refuses the dropped handle, and a HangUp of it signals
      // nothing.
      m_connected = 0;
      event = m_event;
    }
    if (event) event->Signal();
  }
  // Lets held dials go on.
  void ReleaseDials() {
    std::lock_guard lock(m_mutex);
    m_state.holdDials = false;
    m_changed.notify_all();
  }
  // A dial is held: started and waiting for ReleaseDials.
  bool Holding() {
    // One flag for all dials: with two held at once, the first to wake clears it.
    std::lock_guard lock(m_mutex);
    return m_holding;
  }
  std::size_t DialCount() {
    std::lock_guard lock(m_mutex);
    return m_state.dials.size();
  }
  QStringList Journal() {
    std::lock_guard lock(m_mutex);
    return m_state.journal;
  }

  std::uint32_t RecordVersion() const override {
    std::lock_guard lock(m_mutex);
    return m_state.version;
  }
  std::uint32_t EntryRecordSize() const override {
    std::lock_guard lock(m_mutex);
    return m_state.entrySize;
  }
  std::optional<std::uint32_t> StoredEntrySize(const QString&) override {
    std::lock_guard lock(m_mutex);
    if (!m_state.entry) return std::nullopt;
    return m_state.entry->dwSize;
  }
  bool GetEntryProperties(const QString&, platform::RasEntry& entry) override {
    std::lock_guard lock(m_mutex);
    if (!m_state.entry) return false;
    entry = *m_state.entry;
    return true;
  }
  bool SetEntryProperties(const QString& name, const platform::RasEntry& entry) override {
    std::lock_guard lock(m_mutex);
    m_state.journal << QStringLiteral("entry %1").arg(name);
    m_state.entry = entry;
    return true;
  }
  bool GetCredentials(const QString&, platform::RasCredentials& credentials) override {
    std::lock_guard lock(m_mutex);
    if (!m_state.entry) return false;
    // The caller's mask picks the slot; only name and password are copied, so the mask the caller
    // set stays as it was.
    const platform::RasCredentials& stored =
        (credentials.dwMask & platform::RASCM_PreSharedKey) != 0 ? m_state.psk : m_state.user;
    credentials.szUserName = stored.szUserName;
    credentials.szPassword = stored.szPassword;
    return true;
  }
  bool SetCredentials(const QString&, const platform::RasCredentials& credentials) override {
    std::lock_guard lock(m_mutex);
    if ((credentials.dwMask & platform::RASCM_PreSharedKey) != 0) {
      m_state.journal << QStringLiteral("psk");
      m_state.psk = credentials;
    } else if (credentials.dwMask != 0) {
      m_state.journal << QStringLiteral("credentials");
      m_state.user = credentials;
    }
    return true;
  }
  bool GetEntryDialParams(platform::RasDialParams& params, bool& passwordSaved) override {
    std::lock_guard lock(m_mutex);
    if (!m_state.entry) return false;
    params.szUserName = m_state.params.szUserName;
    params.szPassword = m_state.passwordSaved ? m_state.params.szPassword : QString();
    params.dwIfIndex = m_state.params.dwIfIndex;
    passwordSaved = m_state.passwordSaved;
    return true;
  }
  bool SetEntryDialParams(const platform::RasDialParams& params, bool removePassword) override {
    std::lock_guard lock(m_mutex);
    m_state.journal << QStringLiteral("dial params");
    m_state.params = params;
    m_state.removePassword = removePassword;
    // Example: a password "x" with removePassword false gives passwordSaved true; with
    // removePassword true the password stays in params, but GetEntryDialParams returns it empty.
    m_state.passwordSaved = !removePassword && !params.szPassword.isEmpty();
    return true;
  }

  platform::DialResult Dial(const platform::RasDialParams& params,
                            std::atomic<platform::DialHandle>& handle) override {
    // A unique_lock because the hold below waits on m_changed, which releases and retakes it.
    std::unique_lock lock(m_mutex);
    m_state.journal << QStringLiteral("dial");
    m_state.dials.push_back(params);
    // Handles start at 1 and rise by one per dial, so 0 never names an attempt.
    const platform::DialHandle attempt = ++m_lastHandle;
    // Published before the hold so that another thread can HangUp this attempt while it waits.
    handle = attempt;
    if (m_state.holdDials) {
      m_holding = true;
      m_changed.notify_all();
      // m_ended holds only the last handle hung up, so a HangUp of some other handle meanwhile
      // does not end this wait.
      m_changed.wait(lock, [&] { return !m_state.holdDials || m_ended == attempt; });
      m_holding = false;
      if (m_ended == attempt) return {platform::kDialErrorReasonBase + 2, 0};  // hung up
    }
    if (m_state.dialError != 0) {
      // Example: dialError set and partialHandle false: the atomic goes back to 0 and the result
      // carries no handle.
      if (!m_state.partialHandle) handle = 0;
      return {m_state.dialError, m_state.partialHandle ? attempt : 0};
    }
    m_connected = attempt;
    return {0, attempt};
  }
  void HangUp(platform::DialHandle handle) override {
    std::shared_ptr<platform::DialEvent> event;
    {
      std::lock_guard lock(m_mutex);
      m_state.journal << QStringLiteral("hang up");
      m_state.hungUp.push_back(handle);
      m_ended = handle;
      if (m_connected == handle) {
        m_connected = 0;
        event = m_event;
      }
      m_changed.notify_all();
    }
    if (event) event->Signal();
  }
  bool NotifyOnDisconnect(platform::DialHandle handle,
                          std::shared_ptr<platform::DialEvent> event) override {
    std::lock_guard lock(m_mutex);
    // Only the live connection's handle is accepted; a second call replaces the stored event.
    if (handle == 0 || handle != m_connected) return false;
    m_event = std::move(event);
    return true;
  }
  QString ErrorText(std::uint32_t code) const override {
    std::lock_guard lock(m_mutex);
    const auto it = m_state.errorTexts.find(code);
    return it == m_state.errorTexts.end() ? QString() : it->second;
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state;
  platform::DialHandle m_lastHandle = 0;
  platform::DialHandle m_connected = 0;
  platform::DialHandle m_ended = 0;
  bool m_holding = false;
  std::shared_ptr<platform::DialEvent> m_event;
};

}  // namespace testsupport
