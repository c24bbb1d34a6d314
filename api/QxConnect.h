// What the connect family shares with the other exports.
#ifndef QX_CONNECT_H
#define QX_CONNECT_H

#include <cstdint>

#include "QxWinTypes.h"

// The sharing client's connection number of the open 171 unit.
uint16_t QxSharingConnection();
// The sharing server's network name (QXSetNetworkName with 171).
const char *QxSharingName();

#endif // QX_CONNECT_H
