#pragma once
// The per-user data folders, below "ZorvalentVPN" in the local application data folder:
//   config  the single active OpenVPN profile (the OpenVPN service's config folder)
//   log     the OpenVPN service's logs
//   server  the downloaded server profiles
// The local application data folder is $LOCALAPPDATA when set, else $XDG_DATA_HOME, else
// ~/.local/share. Every call reads the environment afresh; none fails, and no path ends in "/".
// With no folder to be found at all the paths are the suffix alone ("/ZorvalentVPN/config").

#include <QString>

QString GetLocalAppDataFolder();
void GetConfigFolder(QString& path);
void GetServerFolder(QString& path);
void GetLogFolder(QString& path);
QString GetBaseFolder();

// Creates the base, config, log and server folders, in this order, one at a time; a folder that
// exists or cannot be created is passed over silently.
void CreateDataFolders();
