#pragma once
// The program's string table: the fixed texts that windows and managers refer to by number.

#include <QString>

namespace res {

enum StringId : unsigned {
  IDS_ABOUTBOX = 101,          // the about item of the window menu
  IDS_APP_TITLE = 102,         // caption of the main window and of its questions
  IDS_CONFIRM_DISCONNECT = 103,
  IDS_DISCONNECT_BUTTON = 104,  // caption of the connect button while connected
  IDS_DISCONNECTING = 105,      // status while a requested disconnect runs
  IDS_ENTER_ACCOUNT = 109,
  IDS_BAD_USER_NAME = 113,
  IDS_USER_NAME_CHECK = 114,
};

// The text of a string-table entry; the empty text for an unknown number.
QString LoadString(unsigned id);

}  // namespace res
