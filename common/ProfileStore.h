#pragma once
// The per-user settings: one section "SETTINGS" of typed values in an INI file under the user's
// config home ($XDG_CONFIG_HOME, else ~/.config), at ZORVALENT/<program base name>.ini.
//
// Nothing is cached: every read opens the store afresh and every write is flushed to disk before
// it returns, so a value written by one thread is seen by the next read on any thread. A missing,
// unreadable or malformed value reads as the caller's default; a write replaces the one line of
// its key and keeps every other line of the file, whatever it holds, as it was. The file and its
// folder are readable by the user only.

#include <QString>

namespace settings {

// The one section every call names.
inline constexpr char SECTION[] = "SETTINGS";

// The keys, with the default that every reader passes.
inline constexpr char SERVICE_CHOICE[] = "SERVICE_CHOICE";  // -1: nothing chosen yet
inline constexpr char PROTO_CHOICE[] = "PROTO_CHOICE";      // 0
inline constexpr char SERVER_CHOICE[] = "SERVER_CHOICE";    // 0
inline constexpr char SAVE_ACCOUNT[] = "ces";               // 0: the save-account box
inline constexpr char USER_TEXT[] = "cts";                  // "": protected user name
inline constexpr char PASSWORD_TEXT[] = "css";              // "": protected password
inline constexpr char AUTO_CONNECT_APP_START[] = "AUTO_CONNECT_APP_START";    // 0
inline constexpr char DISCONNECT_AUTO_CONNECT[] = "DISCONNECT_AUTO_CONNECT";  // 0
inline constexpr char AUTO_START_APP[] = "AUTO_START_APP";                    // 0
inline constexpr char MAX_ENC[] = "MAX_ENC";  // 0; only exactly 1 counts as on

inline constexpr int SERVICE_CHOICE_DEFAULT = -1;

}  // namespace settings

namespace ProfileStore {

// The settings file of the running program (computed afresh on every call).
QString FilePath();

int GetProfileInt(const char* section, const char* key, int defaultValue);
bool WriteProfileInt(const char* section, const char* key, int value);
// Strings keep every UTF-16 unit exactly, lone surrogates and zero units included.
QString GetProfileString(const char* section, const char* key,
                         const QString& defaultValue = QString());
bool WriteProfileString(const char* section, const char* key, const QString& value);

}  // namespace ProfileStore
