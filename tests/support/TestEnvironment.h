#pragma once
// Test helpers shared by the GoogleTest suites.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace testsupport {

// Points XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and LOCALAPPDATA at fresh folders of a
// temporary directory for the object's lifetime, and puts the old values back afterwards.
class IsolatedHome {
 public:
  IsolatedHome();
  ~IsolatedHome();
  IsolatedHome(const IsolatedHome&) = delete;
  IsolatedHome& operator=(const IsolatedHome&) = delete;

  QString Root() const { return m_dir.path(); }
  QString ConfigHome() const { return m_dir.path() + QStringLiteral("/config"); }
  QString DataHome() const { return m_dir.path() + QStringLiteral("/data"); }
  QString RuntimeDir() const { return m_dir.path() + QStringLiteral("/run"); }
  QString LocalAppData() const { return m_dir.path() + QStringLiteral("/local"); }

 private:
  QTemporaryDir m_dir;
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

}  // namespace testsupport
