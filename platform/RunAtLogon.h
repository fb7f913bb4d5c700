#pragma once
// The start-at-log-on entry "ZorvalentVPN" of the user's desktop session.

#include <QString>

class IRunAtLogon {
 public:
  virtual ~IRunAtLogon() = default;
  // Creates or replaces the entry so that the session starts `programPath` (an absolute path,
  // kept as one argument whatever characters it holds). False when it could not be written.
  virtual bool SetEntry(const QString& programPath) = 0;
  // Removes the entry; true also when there was none.
  virtual bool RemoveEntry() = 0;
  // The program path the entry starts, or empty when there is no entry.
  virtual QString EntryProgram() const = 0;
};
