// Waits until a simulated unit is on the bus again.  An unplugged unit
// comes back on its own thread, which may run late under load: the bound
// in real time only guards against one that never does.
#pragma once

#include <chrono>
#include <thread>

#include "QxSim.h"

inline bool QxSimWaitPresent(INT (*info)(INT, QxSimUnitInfo *), INT index, int seconds = 30)
{
    if (info == nullptr)
        return false;
    QxSimUnitInfo unit{};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while ((info(index, &unit) != 0 || !unit.present) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return unit.present != 0;
}
