#pragma once
// ISingleInstance on Linux: an flock()ed file and a QLocalServer socket in a folder private to
// the user ($XDG_RUNTIME_DIR, else /tmp/<name>-<uid> made 0700). The kernel drops the lock when
// the holder dies, so a crashed copy never blocks the next start; the socket file it left is
// replaced by the next first copy.

#include <QLocalServer>
#include <QString>
#include <memory>

#include "platform/SingleInstance.h"

class LocalSocketSingleInstance : public ISingleInstance {
 public:
  // `runtimeDir` empty: the user's runtime folder as above.
  explicit LocalSocketSingleInstance(QString name, QString runtimeDir = {});
  ~LocalSocketSingleInstance() override;

  Claim TryClaim(std::function<void()> onShowRequest) override;
  bool AskRunningCopyToShow(std::chrono::milliseconds limit) override;

  QString SocketPath() const;
  QString LockPath() const;

 private:
  QString PrivateFolder() const;

  QString m_name;
  QString m_runtimeDir;
  int m_lockFd = -1;
  std::unique_ptr<QLocalServer> m_server;
  std::function<void()> m_onShowRequest;
};
