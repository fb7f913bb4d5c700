#pragma once
// The command line as a list of parameters. One leading '-' is removed from each, so "-a" reads
// "a"; the first parameter also loses a leading '/', so the Windows-style "/a" means the same.
// Later parameters keep a leading '/': on this system that starts an absolute path (the
// set-up mode's folder), not an option. Nothing else is interpreted here.

#include <QString>
#include <QStringList>

class CQuennetCmdLine {
 public:
  void ParseParam(const QString& parameter);
  // Every argument after the program name.
  void Parse(int argc, char** argv);
  void Parse(const QStringList& arguments);

  QStringList m_listParams;
};
