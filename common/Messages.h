#pragma once
// Every numbered message exchanged between the windows and the two manager threads.
//
// Window messages go to a window (IMessageWindow): the status, address, clock and
// catalogue-ready messages are sent synchronously from a manager into the UI thread; the
// requests to the connection page are posted. Thread messages are posted to a manager's
// queue (CWorkerThread) and handled there one at a time in arrival order.

#include <cstdint>

namespace msg {

inline constexpr unsigned WM_USER = 1024;

// Window messages.
inline constexpr unsigned WM_CLOSE = 0x0010;  // posted to the main window to close it

inline constexpr unsigned STATUS = WM_USER + 100;  // 1124: text = status, lParam = state value
inline constexpr unsigned ADDRESS = WM_USER + 101;  // 1125: text = address, lParam 0
// 1126 has two meanings, told apart by the receiver: to the main window it drives the clock,
// to the connection page it is the tray's connect request.
inline constexpr unsigned CLOCK = WM_USER + 102;            // 1126 to the main window
inline constexpr unsigned CONNECT_REQUEST = WM_USER + 102;  // 1126 to the connection page
inline constexpr unsigned DISCONNECT_REQUEST = WM_USER + 103;  // 1127 to the connection page
inline constexpr unsigned CATALOG_READY = WM_USER + 107;       // 1131, main window then page
inline constexpr unsigned CLOSE_REQUEST = WM_USER + 110;       // 1134 to the connection page
inline constexpr unsigned TRAY_NOTIFY = 21025;                 // the tray icon's events

// wParam of CLOCK.
inline constexpr std::uintptr_t CLOCK_START = 0;
inline constexpr std::uintptr_t CLOCK_STOP = 1;

// Thread messages.
inline constexpr unsigned CONNECT = WM_USER + 104;       // 1128: wParam 0 user, 1 automatic
inline constexpr unsigned DISCONNECT = WM_USER + 105;    // 1129
inline constexpr unsigned LOAD_CATALOG = WM_USER + 106;  // 1130
inline constexpr unsigned TIMER_TICK = WM_USER + 109;    // 1133: wParam = timer id
// WM_USER + 108 (1132) is not used.

// Mouse events of the tray icon that TRAY_NOTIFY acts on (its lParam).
inline constexpr std::intptr_t TRAY_LBUTTONDBLCLK = 515;
inline constexpr std::intptr_t TRAY_RBUTTONUP = 517;

}  // namespace msg

// The connection state value travelling with STATUS. Readers only ever test "< 0".
namespace connstate {
inline constexpr int IDLE = -1;      // no connection and no attempt, or a failure
inline constexpr int BUSY = 0;       // an attempt is under way
inline constexpr int CONNECTED = 8192;  // connected, or a disconnect is under way
}  // namespace connstate
