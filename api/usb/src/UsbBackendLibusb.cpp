// Real units through libusb-1.0.  A unit's three pipes are its bulk
// endpoints: status = the first IN endpoint by address, command = the
// first OUT endpoint, data = the second IN endpoint.  The QX900 keeps the
// order of its interface, which its driver maps itself.
#include "UsbBackend.h"
#include "UsbTrace.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace qxusb {
namespace {

constexpr uint16_t kProducts[] = {0x3531, 0x3231, 0x3232, 0x3131, 0x3132, 0x3831};
// Length of one blocking step of a read. It bounds how late an abort is noticed and is the grain
// in which read timeouts are counted.
constexpr unsigned kSliceMs = 100;
constexpr unsigned kWriteTimeoutMs = 5000;

DWORD winError(int rc) {
    switch (rc) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_NO_DEVICE: return ERROR_BAD_COMMAND;
    case LIBUSB_ERROR_PIPE: return ERROR_GEN_FAILURE;
    case LIBUSB_ERROR_TIMEOUT: return ERROR_SEM_TIMEOUT;
    case LIBUSB_ERROR_ACCESS: return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_NO_MEM: return ERROR_NOT_ENOUGH_MEMORY;
    case LIBUSB_ERROR_INTERRUPTED: return ERROR_OPERATION_ABORTED;
    default: return ERROR_GEN_FAILURE;
    }
}

// Names the socket, not the individual unit: bus 1, ports 2 and 4 give "usb-1-2.4#" plus the
// identity text, and a unit replugged there gets the same path. A failed port query gives a
// negative n, which leaves the port part empty.
std::string pathOf(libusb_device *dev, uint16_t pid) {
    std::array<uint8_t, 8> ports{};
    int n = libusb_get_port_numbers(dev, ports.data(), static_cast<int>(ports.size()));
    std::string where = "usb-" + std::to_string(libusb_get_bus_number(dev)) + "-";
    for (int i = 0; i < n; ++i) where += (i ? "." : "") + std::to_string(ports[i]);
    return where + "#" + identityOf(pid);
}

// Looks at interface 0, the one open() claims, in its first alternate setting. Bulk endpoints
// 0x04, 0x83, 0x02, 0x81 come out as 0x81, 0x02, 0x83, 0x04: status, command, data, then the spare
// ones. An unreadable configuration gives an empty list.
std::vector<uint8_t> endpointsOf(libusb_device *dev, uint16_t pid) {
    std::vector<uint8_t> all;
    libusb_config_descriptor *cfg = nullptr;
    if (libusb_get_active_config_descriptor(dev, &cfg) != 0 || !cfg) return all;
    if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor &alt = cfg->interface[0].altsetting[0];
        for (int i = 0; i < alt.bNumEndpoints; ++i)
            if ((alt.endpoint[i].bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK)
                all.push_back(alt.endpoint[i].bEndpointAddress);
    }
    libusb_free_config_descriptor(cfg);
    if (pid == 0x3831) return all;
    std::vector<uint8_t> in, out;
    for (uint8_t ep : all) (ep & 0x80 ? in : out).push_back(ep);
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    if (in.size() < 2 || out.empty()) return all;  // not a three-pipe unit: nothing made up
    std::vector<uint8_t> ordered = {in[0], out[0], in[1]};
    for (size_t i = 2; i < in.size(); ++i) ordered.push_back(in[i]);
    for (size_t i = 1; i < out.size(); ++i) ordered.push_back(out[i]);
    return ordered;
}

// Owns an open handle whose interface 0 is already claimed. Reads and writes run without a lock,
// so one endpoint can be written while another is read; what the threads share here is atomic.
class LibusbConnection final : public Connection {
public:
    LibusbConnection(libusb_device_handle *h, std::vector<uint8_t> eps) : handle_(h), endpoints_(std::move(eps)) {}
    ~LibusbConnection() override {
        libusb_release_interface(handle_, 0);
        libusb_close(handle_);
    }
    DWORD write(uint8_t ep, const uint8_t *data, DWORD length, DWORD *written) override {
        int n = 0;
        int rc = libusb_bulk_transfer(handle_, ep, const_cast<uint8_t *>(data), static_cast<int>(length), &n,
                                      kWriteTimeoutMs);
        if (written) *written = static_cast<DWORD>(n);
        // Clears the stall so that a later transfer can get through; the caller still receives
        // ERROR_GEN_FAILURE for this one.
        if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, ep);
        if (rc == LIBUSB_ERROR_NO_DEVICE) dead_ = true;
        return winError(rc);
    }
    DWORD read(uint8_t ep, uint8_t *data, DWORD length, DWORD *got, DWORD timeoutMs) override {
        // Remembers the abort count at entry; any later change ends this read. A counter needs no
        // reset and ends all reads in progress on the endpoint, while reads started afterwards are
        // not affected.
        unsigned gen = aborts_[ep & 0x1F].load();
        DWORD total = 0;
        DWORD waited = 0;
        for (;;) {
            if (aborts_[ep & 0x1F].load() != gen) {
                *got = total;
                // Bytes already taken from the unit cannot be read again, so a partly filled
                // buffer is delivered as a success.
                return total ? 0 : ERROR_OPERATION_ABORTED;
            }
            int n = 0;
            int rc = libusb_bulk_transfer(handle_, ep, data + total, static_cast<int>(length - total), &n, kSliceMs);
            total += static_cast<DWORD>(n);
            // A full buffer or a short packet ends the transfer; only a
            // slice that ran out goes on collecting.
            if (rc == LIBUSB_SUCCESS) break;
            if (rc != LIBUSB_ERROR_TIMEOUT) {
                if (rc == LIBUSB_ERROR_NO_DEVICE) dead_ = true;
                if (rc == LIBUSB_ERROR_PIPE) libusb_clear_halt(handle_, ep);
                *got = total;
                return rc == LIBUSB_ERROR_NO_DEVICE ? ERROR_DEVICE_NOT_CONNECTED : winError(rc);
            }
            // Time is counted in whole slices: a limit of 250 ends after the third one, at 300,
            // and a limit of 0 still waits for one slice.
            waited += kSliceMs;
            if (timeoutMs != INFINITE && waited >= timeoutMs) {
                *got = total;
                return total ? 0 : ERROR_SEM_TIMEOUT;
            }
        }
        *got = total;
        return 0;
    }
    // Does not interrupt the running transfer; the reader sees the new count when its current
    // slice ends, up to about 100 ms later.
    void abort(uint8_t ep) override { ++aborts_[ep & 0x1F]; }
    // The unit left the bus: a new open must not be handed this one.
    bool dead() const { return dead_; }
    const std::vector<uint8_t> &endpoints() const override { return endpoints_; }

private:
    libusb_device_handle *handle_;
    std::vector<uint8_t> endpoints_;
    // The mask 0x1F gives indexes 0 to 31. 0x81 and 0x01 share slot 1, which does not matter to
    // writes because they do not look at the counters.
    std::array<std::atomic<unsigned>, 32> aborts_{};
    std::atomic<bool> dead_{false};
};

class LibusbBackend final : public Backend {
public:
    explicit LibusbBackend(libusb_context *ctx) : ctx_(ctx) {}
    // Connections must be gone by now, as libusb wants its handles closed before the context ends.
    // open_ holds weak pointers and so keeps none of them alive.
    ~LibusbBackend() override { libusb_exit(ctx_); }
    const char *name() const override { return "libusb"; }

    std::vector<UnitDesc> units() override {
        std::vector<UnitDesc> out;
        walk([&](libusb_device *dev, uint16_t pid) {
            UnitDesc d;
            d.path = pathOf(dev, pid);
            d.vendorId = 0x7D3A;
            d.productId = pid;
            d.endpoints = endpointsOf(dev, pid);
            out.push_back(std::move(d));
            return false;
        });
        return out;
    }

    // Callers opening the same path share one connection, since the interface is claimed once for
    // all its pipes. The lock covers both lookup and opening, so two threads cannot open the same
    // unit side by side.
    std::shared_ptr<Connection> open(const std::string &path, DWORD *error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(path);
        // A dead connection may still be held by old pipe handles; it is passed over because a
        // replugged unit can return under the same path.
        if (it != open_.end())
            if (auto conn = it->second.lock(); conn && !conn->dead()) return conn;
        std::shared_ptr<LibusbConnection> result;
        // Stays the answer when no present unit has this path; a failed open or claim replaces it.
        DWORD err = ERROR_FILE_NOT_FOUND;
        walk([&](libusb_device *dev, uint16_t pid) {
            if (pathOf(dev, pid) != path) return false;
            libusb_device_handle *h = nullptr;
            int rc = libusb_open(dev, &h);
            if (rc != 0) {
                err = winError(rc);
                return true;
            }
            // Must come before the claim: libusb detaches a kernel driver while claiming and
            // attaches it again on release.
            libusb_set_auto_detach_kernel_driver(h, 1);
            rc = libusb_claim_interface(h, 0);
            if (rc != 0) {
                err = winError(rc);
                // No LibusbConnection owns the handle yet, so it has to be closed by hand here.
                libusb_close(h);
                return true;
            }
            result = std::make_shared<LibusbConnection>(h, endpointsOf(dev, pid));
            return true;
        });
        if (!result) {
            if (error) *error = err;
            return nullptr;
        }
        // Kept as a weak pointer, so the unit is released and closed when the last caller lets go
        // of it.
        open_[path] = result;
        return result;
    }

private:
    // Calls f for each known unit until f returns true. The device pointer is borrowed: freeing
    // the list drops its references, so f must not keep it, whereas an opened handle holds a
    // reference of its own. A failed listing gives a negative n and no calls.
    template <typename F> void walk(F f) {
        libusb_device **list = nullptr;
        ssize_t n = libusb_get_device_list(ctx_, &list);
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor dd{};
            if (libusb_get_device_descriptor(list[i], &dd) != 0 || dd.idVendor != 0x7D3A) continue;
            if (std::find(std::begin(kProducts), std::end(kProducts), dd.idProduct) == std::end(kProducts)) continue;
            if (f(list[i], dd.idProduct)) break;
        }
        if (list) libusb_free_device_list(list, 1);
    }

    libusb_context *ctx_;
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<LibusbConnection>> open_;
};

}  // namespace

std::unique_ptr<Backend> makeLibusbBackend() {
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0) {
        trace("USB - libusb not started");
        return nullptr;
    }
    // The backend takes over the context and ends it in its destructor.
    return std::make_unique<LibusbBackend>(ctx);
}

}  // namespace qxusb
