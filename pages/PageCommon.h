#pragma once
// Pieces shared by the main window and its pages: the bold dialog font and the way an address
// is opened in the user's browser.

#include <QFont>
#include <QUrl>
#include <functional>

namespace pages {

// The bold font of the windows' own controls at `pixels` height. The faces are Japanese-capable
// sans faces, first choice first; Qt falls back along the list.
QFont BoldFont(int pixels);

// Opens an address in the user's default browser; false when it was not handed over.
using UrlOpener = std::function<bool(const QUrl& url)>;

// The program's opener: only http and https addresses are handed to the desktop. An address
// from the provider's pages could otherwise name a local file or another program's scheme.
bool OpenInBrowser(const QUrl& url);
bool IsWebAddress(const QUrl& url);

}  // namespace pages
