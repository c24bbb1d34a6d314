// Choosing the backend of the process: the simulator when QX_SIMULATOR
// names models, else real units through libusb, else none.
#include "QxUsb.h"
#include "UsbBackend.h"
#include "UsbHandles.h"
#include "UsbTrace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qxusb {
namespace {

// Holds one backend for the whole process, made on the first call of backend() and kept until it
// is reset or replaced. One mutex guards both the pointer and the simulator folder. The folder is
// read only while a simulator backend is being made, so a new folder takes effect before that
// first call or after a reset. The C functions at the end forward to these functions.
std::mutex g_mutex;
std::unique_ptr<Backend> g_backend;
std::string g_simFolder;

// Used when neither choice gives a backend, so backend() can return a reference and its callers
// need no null check.
class NullBackend final : public Backend {
public:
    const char *name() const override { return "null"; }
    std::vector<UnitDesc> units() override { return {}; }
    std::shared_ptr<Connection> open(const std::string &, DWORD *error) override {
        if (error) *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
};

}  // namespace

std::unique_ptr<Backend> makeNullBackend() { return std::make_unique<NullBackend>(); }

// The product id is padded to four lower-case hex digits: 0x31 gives "vid_7d3a&pid_0031".
std::string identityOf(uint16_t productId) {
    char text[32];
    std::snprintf(text, sizeof text, "vid_7d3a&pid_%04x", productId);
    return text;
}

Backend &backend() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_backend) {
        const char *models = std::getenv("QX_SIMULATOR");
        if (models && *models) {
            // A host that asks for the simulator never touches real units.
            g_backend = makeSimBackend(models, g_simFolder);
            if (!g_backend) trace("USB - simulator asked for (%s) but not loaded", models);
        } else {
            g_backend = makeLibusbBackend();
        }
        if (!g_backend) g_backend = makeNullBackend();
        trace("USB - backend %s", g_backend->name());
    }
    return *g_backend;
}

// The next backend() call chooses again and reads QX_SIMULATOR afresh.
void resetBackend() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_backend.reset();
}

// Takes ownership. A null b acts like resetBackend().
void setBackend(std::unique_ptr<Backend> b) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_backend = std::move(b);
}

void setSimulatorFolder(const char *folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_simFolder = folder ? folder : "";
}

}  // namespace qxusb

extern "C" {
LPCSTR QxUsbBackendName(void) { return qxusb::backend().name(); }
void QxUsbResetBackend(void) { qxusb::resetBackend(); }
void QxUsbSetSimulatorFolder(LPCSTR folder) { qxusb::setSimulatorFolder(folder); }
}
