/*
 * Writes four configuration bytes to a USB unit over its own bulk pipes, bypassing the kit's
 * library. SendDirectUsbCommand takes the cross-process event, opens a link through libusb or the
 * simulator, and passes it to SendDirectUsbCommandOn, which sends the inquiry, then the set
 * window, and maps the outcome to a reply. Both openers return the same DirectUsbLink interface,
 * so the protocol functions don't know which unit they drive. Each link owns its connection and
 * closes it on destruction, and this has to happen while the event is still held.
 */
#include "DemoToolDirectUsb.h"

#include "DemoToolTables.h"
#include "QxSim.h"
#include "QxWin.h"

#include <libusb.h>

#include <cstdlib>
#include <cstring>

namespace qxw31 {

namespace {

// Outcomes made on this side rather than read from the unit: 129 when no link could be opened, 128
// when a transfer failed or came back too short.
constexpr int kOpenNoUnit = 129, kSystemError = 128;
constexpr unsigned kTransferMs = 5000;
// Bounds the wait for another holder of the USB event at 30 seconds.
constexpr DWORD kEventWaitMs = 30000;

// Cuts to size - 1 characters and terminates, so size must be at least 1. For example, 8 bytes
// into a char[9] fill indexes 0 to 7 and the terminator goes to index 8. Padding is kept as
// received.
void Text(char *to, size_t size, const uint8_t *from, size_t length) {
    std::memcpy(to, from, std::min(length, size - 1));
    to[std::min(length, size - 1)] = '\0';
}

// Takes ownership of both the context and the handle, with interface 0 already claimed. The
// destructor undoes the opening in reverse, as libusb requires: the interface needs the open
// handle, and the handle needs its context.
class LibusbLink final : public DirectUsbLink {
public:
    LibusbLink(libusb_context *ctx, libusb_device_handle *h) : ctx_(ctx), h_(h) {}
    ~LibusbLink() override {
        libusb_release_interface(h_, 0);
        libusb_close(h_);
        libusb_exit(ctx_);
    }
    bool write(const uint8_t *data, size_t length) override {
        int done = 0;
        // libusb uses one non-const buffer parameter for both directions; an OUT transfer only
        // reads from it, hence the cast.
        const int r = libusb_bulk_transfer(h_, kDirectCommandPipe, const_cast<uint8_t *>(data),
                                           static_cast<int>(length), &done, kTransferMs);
        // A partial write counts as failure, since the unit would have only part of a command.
        return r == 0 && static_cast<size_t>(done) == length;
    }
    bool read(uint8_t *data, size_t length, size_t *got) override {
        int done = 0;
        // A short answer still returns true, so callers must check got against the length they
        // need. After a timeout, got can be above zero although the result is false.
        const int r = libusb_bulk_transfer(h_, kDirectAnswerPipe, data, static_cast<int>(length), &done, kTransferMs);
        *got = done > 0 ? static_cast<size_t>(done) : 0;
        return r == 0;
    }

private:
    libusb_context *ctx_;
    libusb_device_handle *h_;
};

// decltype ties each pointer to its declaration in QxSim.h without referencing the function
// itself, so the simulator is needed only when it is loaded at run time.
struct SimCalls {
    decltype(&QxSimUnitCount) unitCount = nullptr;
    decltype(&QxSimGetUnitInfo) unitInfo = nullptr;
    decltype(&QxSimOpen) open = nullptr;
    decltype(&QxSimClose) close = nullptr;
    decltype(&QxSimWrite) write = nullptr;
    decltype(&QxSimRead) read = nullptr;
};

class SimLink final : public DirectUsbLink {
public:
    SimLink(const SimCalls &calls, void *connection) : calls_(calls), connection_(connection) {}
    ~SimLink() override { calls_.close(connection_); }
    bool write(const uint8_t *data, size_t length) override {
        DWORD written = 0;
        return calls_.write(connection_, kDirectCommandPipe, data, static_cast<DWORD>(length), &written) == 0 &&
               written == length;
    }
    bool read(uint8_t *data, size_t length, size_t *got) override {
        DWORD read = 0;
        const DWORD e = calls_.read(connection_, kDirectAnswerPipe, data, static_cast<DWORD>(length), &read,
                                    kTransferMs);
        *got = read;
        return e == 0;
    }

private:
    SimCalls calls_;
    void *connection_;
};

// The units' USB event, held for one whole use of the channel.
class UsbEventHold {
public:
    // An auto-reset event used as a lock: it is created signalled, a successful wait consumes the
    // signal, and SetEvent gives it back. If the event already exists, its current state is kept,
    // so a holder elsewhere still blocks this one.
    UsbEventHold() {
        event_ = CreateEventA(nullptr, FALSE, TRUE, "QX31_USB_EVENT");
        if (!event_)
            event_ = OpenEventA(EVENT_ALL_ACCESS, TRUE, "QX31_USB_EVENT");
        held_ = event_ && WaitForSingleObject(event_, kEventWaitMs) == WAIT_OBJECT_0;
    }
    // Signals only if the wait succeeded; otherwise it would release a hold belonging to someone
    // else.
    ~UsbEventHold() {
        if (held_)
            SetEvent(event_);
        if (event_)
            CloseHandle(event_);
    }
    bool held() const { return held_; }

private:
    HANDLE event_ = nullptr;
    bool held_ = false;
};

}  // namespace

int DirectUsbInquiry(DirectUsbLink &link, DirectUsbDevice &d) {
    const uint8_t command[2] = {0x12, 0x12};
    if (!link.write(command, sizeof command))
        return kSystemError;
    uint8_t a[64] = {};
    size_t got = 0;
    if (!link.read(a, sizeof a, &got) || got < sizeof a)
        return kSystemError;
    // Reached only with all 64 bytes present, so a failed inquiry leaves the record untouched.
    // Bytes 32, 33 and 56 to 63 are not stored.
    std::memcpy(d.config, a, 4);
    Text(d.productId, sizeof d.productId, a + 4, 8);
    Text(d.firmwareVersion, sizeof d.firmwareVersion, a + 12, 8);
    Text(d.firmwareDate, sizeof d.firmwareDate, a + 20, 10);
    Text(d.byte30, sizeof d.byte30, a + 30, 1);
    Text(d.byte31, sizeof d.byte31, a + 31, 1);
    Text(d.text, sizeof d.text, a + 34, 10);
    Text(d.serialNumber, sizeof d.serialNumber, a + 44, 12);
    return 0;
}

int DirectUsbSetWindow(DirectUsbLink &link, const uint8_t *payload, size_t length) {
    std::vector<uint8_t> block(length + 1, 0);
    block[0] = 0x24;
    std::memcpy(block.data() + 1, payload, length);
    if (!link.write(block.data(), block.size()))
        return kSystemError;
    // Two bytes are enough here, because only byte 1 is used as the result.
    uint8_t a[16] = {};
    size_t got = 0;
    if (!link.read(a, sizeof a, &got) || got < 2)
        return kSystemError;
    return a[1];
}

int SendDirectConfiguration(DirectUsbLink &link, const uint8_t config[4]) {
    // For config 1, 2, 3, 4 the unit receives 24 10 08 01 02 03 04 in hex, the leading 24 being
    // added by DirectUsbSetWindow.
    const uint8_t payload[6] = {0x10, 0x08, config[0], config[1], config[2], config[3]};
    return DirectUsbSetWindow(link, payload, sizeof payload);
}

std::unique_ptr<DirectUsbLink> OpenLibusbUnit(int *reply) {
    *reply = kOpenNoUnit;
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return nullptr;
    libusb_device_handle *h = libusb_open_device_with_vid_pid(ctx, kDirectVendor, kDirectProduct);
    if (!h) {
        libusb_exit(ctx);
        return nullptr;
    }
    // Must precede the claim, which fails while a kernel driver holds the interface. The result is
    // ignored because platforms without this support may not need it; the claim decides.
    libusb_set_auto_detach_kernel_driver(h, 1);
    if (libusb_claim_interface(h, 0) != 0) {
        libusb_close(h);
        libusb_exit(ctx);
        return nullptr;
    }
    *reply = 0;
    return std::make_unique<LibusbLink>(ctx, h);
}

std::unique_ptr<DirectUsbLink> OpenSimulatedUnit(const std::string &folder, int *reply) {
    *reply = kOpenNoUnit;
    // Already loaded by the kit; loading it again shares the same units.
    static HMODULE library = LoadLibraryA((folder + "QxSim.dll").c_str());
    // The static is initialised once per process, so the first call's folder decides and a failed
    // load is not retried.
    if (!library)
        return nullptr;
    SimCalls c;
    c.unitCount = reinterpret_cast<decltype(c.unitCount)>(GetProcAddress(library, "QxSimUnitCount"));
    c.unitInfo = reinterpret_cast<decltype(c.unitInfo)>(GetProcAddress(library, "QxSimGetUnitInfo"));
    c.open = reinterpret_cast<decltype(c.open)>(GetProcAddress(library, "QxSimOpen"));
    c.close = reinterpret_cast<decltype(c.close)>(GetProcAddress(library, "QxSimClose"));
    c.write = reinterpret_cast<decltype(c.write)>(GetProcAddress(library, "QxSimWrite"));
    c.read = reinterpret_cast<decltype(c.read)>(GetProcAddress(library, "QxSimRead"));
    if (!c.unitCount || !c.unitInfo || !c.open || !c.close || !c.write || !c.read)
        return nullptr;
    // Takes the first present unit with matching ids that also opens; one that refuses to open is
    // passed over for the next.
    for (INT i = 0, n = c.unitCount(); i < n; ++i) {
        QxSimUnitInfo info{};
        if (c.unitInfo(i, &info) != 0 || !info.present || info.vendorId != kDirectVendor ||
            info.productId != kDirectProduct)
            continue;
        DWORD error = 0;
        void *connection = c.open(info.path, &error);
        if (!connection)
            continue;
        *reply = 0;
        return std::make_unique<SimLink>(c, connection);
    }
    return nullptr;
}

int32_t SendDirectUsbCommandOn(DirectUsbLink *link, int openReply, const uint8_t config[4]) {
    // A null link with reply 0 is still reported as 129, so a missing link can't pass for success.
    if (!link || openReply != 0)
        return MapDirectUsbOpenFailure(openReply ? openReply : kOpenNoUnit);
    DirectUsbDevice device;
    // The record is discarded: the inquiry serves as a check that the unit answers before anything
    // is written to it.
    const int inquiry = DirectUsbInquiry(*link, device);
    if (inquiry != 0)
        return MapDirectUsbOpenFailure(inquiry);
    int32_t code = 0;
    MapDirectUsbReply(SendDirectConfiguration(*link, config), &code);
    return code;
}

int32_t SendDirectUsbCommand(const std::string &programFolder, const uint8_t config[4]) {
    // Declared before the link so that it is destroyed after it: the unit is closed before the
    // next holder can get the event.
    UsbEventHold hold;
    if (!hold.held())
        return -11;
    int reply = kOpenNoUnit;
    const char *sim = std::getenv("QX_SIMULATOR");
    // An empty QX_SIMULATOR counts as unset and selects libusb.
    std::unique_ptr<DirectUsbLink> link =
        sim && *sim ? OpenSimulatedUnit(programFolder, &reply) : OpenLibusbUnit(&reply);
    return SendDirectUsbCommandOn(link.get(), reply, config);
}

}  // namespace qxw31
