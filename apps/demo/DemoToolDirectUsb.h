// The configuration write past the kit: the demo finds the QX31 on USB by
// itself (libusb; with QX_SIMULATOR the simulated unit of libQxSim.so),
// identifies it, sends one set window and closes it again.  Every use
// holds the units' cross-process USB event, as the kit's exchanges do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qxw31 {

constexpr uint16_t kDirectVendor = 0x7d3a, kDirectProduct = 0x3531;
constexpr uint8_t kDirectAnswerPipe = 0x81, kDirectCommandPipe = 0x02, kDirectDataPipe = 0x83;

// One opened unit: bulk writes to the command pipe, reads from the answer pipe.
class DirectUsbLink {
public:
    virtual ~DirectUsbLink() = default;
    // False with a system error.
    virtual bool write(const uint8_t *data, size_t length) = 0;
    virtual bool read(uint8_t *data, size_t length, size_t *got) = 0;
};

struct DirectUsbDevice {
    uint8_t config[4] = {};
    char productId[9] = {}, firmwareVersion[9] = {}, firmwareDate[11] = {};
    char byte30[2] = {}, byte31[2] = {}, text[11] = {}, serialNumber[13] = {};
};

// 0x12 0x12, then the 64-byte answer into the record: 0 or 128.
int DirectUsbInquiry(DirectUsbLink &link, DirectUsbDevice &device);
// 0x24 and the payload, then the 16-byte answer: its byte 1, or 128.
int DirectUsbSetWindow(DirectUsbLink &link, const uint8_t *payload, size_t length);
int SendDirectConfiguration(DirectUsbLink &link, const uint8_t config[4]);

// Finds and opens the unit: nullptr and 129 when it is not there.
using DirectUsbOpener = std::unique_ptr<DirectUsbLink> (*)(int *reply);
std::unique_ptr<DirectUsbLink> OpenLibusbUnit(int *reply);
// The simulated unit through libQxSim.so of folder (never started or
// stopped here: the kit started it).
std::unique_ptr<DirectUsbLink> OpenSimulatedUnit(const std::string &folder, int *reply);

// The whole write on an opened link: the inquiry, the set window, the
// mapped reply.
int32_t SendDirectUsbCommandOn(DirectUsbLink *link, int openReply, const uint8_t config[4]);
// The same on the unit found: the simulator when QX_SIMULATOR is set, else
// libusb.  0 or an API reply (-3 no unit, -1 system error).
int32_t SendDirectUsbCommand(const std::string &programFolder, const uint8_t config[4]);

}  // namespace qxw31
