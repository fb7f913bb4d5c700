#include "res/Pictures.h"

#include <QString>

// Outside any namespace: the macro names the resource's registration function, which rcc
// defines in the global namespace. A static library's resources are not registered on their
// own because nothing refers to their object file; this call is that reference.
static void RegisterPicturesResource() { Q_INIT_RESOURCE(pictures); }

namespace res {

namespace {

bool IsKnownBitmap(unsigned id) {
  switch (id) {
    case IDB_CONN_ON:
    case IDB_CONN_OFF:
    case IDB_BACKGROUND:
    case IDB_SETTINGS_ON:
    case IDB_SETTINGS_OFF:
    case IDB_SUPPORT_ON:
    case IDB_SUPPORT_OFF:
    case IDB_LOGO:
    case IDB_BANNER:
      return true;
  }
  return false;
}

}  // namespace

void InitPictures() {
  // A function-local static runs the registration once, also when two threads ask at once.
  static const bool registered = (RegisterPicturesResource(), true);
  static_cast<void>(registered);
}

QPixmap LoadBitmap(unsigned id, qreal devicePixelRatio) {
  if (!IsKnownBitmap(id)) return {};
  InitPictures();
  const QString base = QStringLiteral(":/res/bitmap%1").arg(id);
  if (devicePixelRatio > 1.0) {
    QPixmap twice(base + QStringLiteral("@2x.png"));
    if (!twice.isNull()) {
      twice.setDevicePixelRatio(2.0);
      return twice;
    }
  }
  return QPixmap(base + QStringLiteral(".png"));
}

QIcon AppIcon() {
  InitPictures();
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/res/appicon-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace res
