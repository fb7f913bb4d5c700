#pragma once
// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// ~/.config. Read afresh on every call.

#include <QString>

namespace platform {
QString ConfigHome();
}  // namespace platform
