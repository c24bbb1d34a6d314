// The expansion board's serial boot: the ROM announces itself, takes the
// flash programmer, which then takes the image as bytes, counts them,
// erases and programs the flash.
#ifndef QX_FW_AIS_H
#define QX_FW_AIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "FwSerial.h"
#include "FwSink.h"

namespace fwdwl {

struct AisTimings {
    int readTotalMs = 20000;   // every wait ends after this much silence
    int intervalMs = 3;        // gap that ends one read
};

// The image file as bytes: pairs of hex digits, line ends and blanks
// between them ignored.  False on any other character or an odd count.
bool ParseAisHex(const std::string &text, std::vector<uint8_t> *bytes);
// "RX" then the count, most significant byte first.
uint32_t AisRxCount(const uint8_t piece[6]);

// 1 when the flash was programmed, else 0.  Everything is logged or shown
// through the sink as the exchange goes.
int UartBootAis(const std::string &device, const std::string &first, const std::string &second, FwSink &sink,
                const AisTimings &t = {}, const CancelEvent *cancel = nullptr);

// Left to us: the joined file lives in the program folder under this name.
inline constexpr const char *kAisJoinFile = "AisJoined.ais";

// The hidden "Concatena : " of the expansion dialog: the programmer without
// its last 32 characters, the jump to 0x10810000, the image from its 201st
// character.  The output is replaced whole or not at all.
bool JoinAisFiles(const std::string &first, const std::string &second, const std::string &output, FwSink &sink);

} // namespace fwdwl

#endif // QX_FW_AIS_H
