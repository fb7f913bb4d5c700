#pragma once
// The main window's pictures and the application icon, embedded from res/png/ (pictures.qrc).
// Each function needs a QGuiApplication, as every QPixmap does.

#include <QIcon>
#include <QPixmap>

namespace res {

// Picture numbers of the main window. The button pairs are "page shown" (ON) and
// "page not shown" (OFF); every button picture is 170 x 90 pixels.
enum BitmapId : unsigned {
  IDB_CONN_ON = 130,
  IDB_CONN_OFF = 131,
  IDB_BACKGROUND = 133,  // 660 x 460, the whole client area
  IDB_SETTINGS_ON = 134,
  IDB_SETTINGS_OFF = 135,
  IDB_SUPPORT_ON = 136,
  IDB_SUPPORT_OFF = 137,
  IDB_LOGO = 138,    // 204 x 86, status panel; the status texts are drawn over its right part
  IDB_BANNER = 146,  // 170 x 71, shown until the downloaded banner replaces it
};

// Registers the embedded pictures with Qt's resource system. The other functions call it
// themselves; it is needed only before loading ":/res/..." paths directly. Safe to call again.
void InitPictures();

// The picture with that number, at its size in device-independent pixels. With a
// devicePixelRatio above 1 (a window's devicePixelRatioF()) the twice-as-large version is
// returned, its own ratio set to 2, so it paints sharp at the same logical size.
// A null pixmap for an unknown number.
QPixmap LoadBitmap(unsigned id, qreal devicePixelRatio = 1.0);

// The application icon in all its sizes (16 to 256 pixels): window, task bar and tray.
QIcon AppIcon();

}  // namespace res
