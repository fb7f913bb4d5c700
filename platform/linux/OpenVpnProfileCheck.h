#pragma once
// The service side's check of a profile before OpenVPN runs it with the rights to make network
// devices. A profile lies in the user's folder and may have been written by anyone who could
// write there, so it is read as hostile: every line must be one that a client profile needs,
// with arguments that read no file, run no program, load no code, write no file and open no
// further management interface. The first line that is not is the reason the whole profile is
// refused.
//
// Lines are split into words as OpenVPN 2.6 splits them (blanks, double and single quotes,
// backslash escapes, "#" and ";" comments, a leading "--" on the option name, inline blocks
// "<tag>" ... "</tag>"), so that the option checked is the option OpenVPN will see.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace platform {

struct ProfileCheckResult {
  bool accepted = false;
  int refusedLine = 0;  // 1-based line of the refusal; 0 for a refusal of the whole file
  QString reason;       // what is wrong, for the service's log
  // For an accepted profile: its text, with the management line's password file replaced by
  // the service's private copy; the tunnel device type ("tun" or "tap"); whether the profile
  // opens the management interface (with a password).
  QByteArray content;
  QString deviceType;
  bool opensManagement = false;
};

// `configDir`: the folder the profile lies in; the one management line allowed names the
// password file kManagementPasswordFileName there. `privatePasswordFile`: what the accepted
// text names instead, the copy only the service can read.
ProfileCheckResult CheckClientProfile(QByteArrayView profile, const QString& configDir,
                                      const QString& privatePasswordFile);

// Splits one line into words as OpenVPN does; an empty list for a blank or comment line.
QStringList SplitProfileLine(QByteArrayView line);

// OpenVPN reads a profile in pieces of 255 bytes, so a longer line would reach it as two lines
// (the second one unchecked). Such lines are refused.
inline constexpr int kProfileLineLimit = 253;  // profile line limit: 253 bytes before CR LF
// A client profile with its certificates is a few kilobytes.
inline constexpr qint64 kProfileSizeLimit = 1 << 20;  // profile size limit: 1 MiB

}  // namespace platform
