#pragma once
// IRunAtLogon on Linux: the desktop entry $XDG_CONFIG_HOME/autostart/<name>.desktop (else
// ~/.config/autostart), which desktop sessions start at log-on.

#include "platform/RunAtLogon.h"

class XdgAutostart : public IRunAtLogon {
 public:
  explicit XdgAutostart(QString name) : m_name(std::move(name)) {}

  bool SetEntry(const QString& programPath) override;
  bool RemoveEntry() override;
  QString EntryProgram() const override;

  QString EntryPath() const;

  // The Exec= value that starts the program at `path` with no arguments: the path as one quoted
  // argument, escaped for the Exec field and then for a desktop-entry string.
  static QString ExecValue(const QString& path);
  // The inverse of ExecValue for a value it made; empty for anything else.
  static QString ProgramFromExecValue(const QString& value);

 private:
  QString m_name;
};
