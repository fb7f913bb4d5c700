#include "ras/PhonebookEntry.h"

#include "ras/VPNConnMgr.h"

void CVPNConnMgr::LoadStoredEntry() {
  m_rasEntry = ras::RasEntry{};
  m_rasEntry.dwSize = ras::kRasEntrySize;
  m_pskCredentials = ras::RasCredentials{};
  m_userCredentials = ras::RasCredentials{};
  m_dialParams = ras::RasDialParams{};
  // Nothing on this system has stored the entry "ZorvalentVPN" yet: the dial-up backend that
  // writes it (and reads it back here, with its credentials, dial parameters and whether a
  // password is saved) comes with the dial-up connection. Until then every run finds no entry,
  // which is the first-run case: records zero, protocol code 0, and the members below untouched.
}
