// Loads its neighbour by the name a Windows library would use.
#include "QxWin.h"

extern "C" __attribute__((visibility("default"))) HMODULE QxProbeLoadNeighbour(void)
{
    return LoadLibraryA("QxProbeB.dll");
}
