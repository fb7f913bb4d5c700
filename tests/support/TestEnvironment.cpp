/*
 * The constructor records each variable's earlier value, or that it was unset, makes the folder
 * and points the variable at it; the destructor puts back or unsets each one.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <optional>

namespace testsupport {

IsolatedHome::IsolatedHome() {
  const std::pair<const char*, QString> vars[] = {
      {"XDG_CONFIG_HOME", ConfigHome()},
      {"XDG_DATA_HOME", DataHome()},
      {"XDG_RUNTIME_DIR", RuntimeDir()},
      {"LOCALAPPDATA", LocalAppData()},
  };
  for (const auto& [name, value] : vars) {
    std::optional<QByteArray> old;
    if (qEnvironmentVariableIsSet(name)) old = qgetenv(name);
    m_saved.emplace_back(QByteArray(name), old);
    QDir().mkpath(value);
    qputenv(name, QFile::encodeName(value));
  }
  // The runtime folder is limited to its owner, as the XDG base directory rules require of
  // XDG_RUNTIME_DIR.
  QFile::setPermissions(RuntimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

IsolatedHome::~IsolatedHome() {
  for (const auto& [name, old] : m_saved) {
    if (old)
      qputenv(name.constData(), *old);
    else
      qunsetenv(name.constData());
  }
}

}  // namespace testsupport
