// The messages a model's loop window (or a host's thread) gets while a run
// is stepped on that thread: dispatched, but a quit is put back for the
// thread's own message loop, which ends on it; a run that took it away
// would leave the window's thread running and its close waiting forever.
#ifndef DRV_PUMP_H
#define DRV_PUMP_H

#include "QxWin.h"

// Dispatches up to `most` waiting messages (0: every one); false when a
// quit was met (posted again, nothing behind it taken).
inline bool DrvPumpKeepingQuit(int most = 0) {
    MSG msg;
    for (int n = 0; (most == 0 || n < most) && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

#endif // DRV_PUMP_H
