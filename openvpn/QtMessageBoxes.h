#pragma once
// The managers' message boxes as real QMessageBoxes, shown on the UI thread while the manager's
// thread waits; an OK button, caption the program's title unless one is given.

#include <QString>

#include "common/ConnPageControls.h"

// Shows real message boxes on the UI thread.
class QtMessageBoxes : public IMessageBoxes {
 public:
  void ShowMessage(IMessageWindow* owner, const QString& text) override;
  void ShowWarning(IMessageWindow* owner, const QString& caption, const QString& text) override;
};
