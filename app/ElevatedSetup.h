#pragma once
// The two steps of the set-up mode ("-a <folder>"), run elevated so that the OpenVPN service
// works from the invoking user's data folders and ordinary users may start and stop it.
// Neither reports to the user; the set-up mode ends with exit code 1 whatever they return.

#include <QString>

// Lets ordinary users start and stop the OpenVPN service. True when the right was granted.
bool GrantServiceControl();
// Points the OpenVPN service's config and log folders at `dataFolder`'s "config" and "log".
// True when written.
bool WriteOpenVPNPaths(const QString& dataFolder);
