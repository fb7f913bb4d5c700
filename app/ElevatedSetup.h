#pragma once
// The two steps of the set-up mode ("-a <folder>"), run elevated so that the OpenVPN service
// works from the invoking user's data folders and ordinary users may start and stop it.
// Neither reports to the user; the set-up mode ends with exit code 1 whatever they return.

#include <sys/types.h>

#include <QString>

#include "platform/OpenVpnService.h"

// Lets ordinary users start and stop the OpenVPN service. True when the right is in place.
bool GrantServiceControl();
bool GrantServiceControl(platform::IOpenVpnService& service);
// Points the OpenVPN service's config and log folders at `dataFolder`'s "ZorvalentVPN/config"
// and "ZorvalentVPN/log", once the folder has passed IsAcceptableSetupFolder for the user who
// asked for the set-up. True when written.
bool WriteOpenVPNPaths(const QString& dataFolder);
bool WriteOpenVPNPaths(const QString& dataFolder, platform::IOpenVpnService& service,
                       uid_t invokingUser);

// The user who asked for the set-up: pkexec names the user in PKEXEC_UID; run directly, it is
// the caller.
uid_t InvokingUser();

// A folder the elevated set-up may point a root service at: an absolute path without control
// characters, naming an existing folder (not a link) of `user`, as are the "ZorvalentVPN",
// "config" and "log" folders below it where they exist already.
bool IsAcceptableSetupFolder(const QString& dataFolder, uid_t user);
