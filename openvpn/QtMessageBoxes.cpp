#include "openvpn/QtMessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "res/Strings.h"

void QtMessageBoxes::ShowMessage(IMessageWindow* owner, const QString& text) {
  QObject* target = owner != nullptr ? owner->WindowObject() : QCoreApplication::instance();
  if (target == nullptr) return;
  CallOnObjectThread(target, [owner, &text] {
    QWidget* parent = owner != nullptr ? qobject_cast<QWidget*>(owner->WindowObject()) : nullptr;
    QMessageBox box(QMessageBox::NoIcon, res::LoadString(res::IDS_APP_TITLE), text,
                    QMessageBox::Ok, parent);
    box.exec();
  });
}
