#include "app/ElevatedSetup.h"

// The OpenVPN service layer these steps configure is not part of this program yet, so there is
// nothing to grant or to write: both steps report that they did nothing.
bool GrantServiceControl() { return false; }

bool WriteOpenVPNPaths(const QString& dataFolder) {
  Q_UNUSED(dataFolder);
  return false;
}
