// A simulated unit: its pipes, its plug state and its own thread.  The
// host side (write, read, abort) may be called from any thread; the model
// answers each command block on the unit's thread.
#pragma once

#include "QxWin.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxsim {

struct UnitIdentity {
    std::string model;
    uint16_t productId = 0;
    std::vector<uint8_t> endpoints;  // interface order
    bool kernelDriver = true;
    bool winUsb = true;
    bool commonClass = false;
};

class Unit {
public:
    Unit(UnitIdentity id, int index);
    virtual ~Unit();
    Unit(const Unit &) = delete;
    Unit &operator=(const Unit &) = delete;

    void start();
    void stop();

    const UnitIdentity &identity() const { return id_; }
    std::string path() const;
    bool present();
    uint32_t generation();

    // Host side; gen is the plug-in the connection was opened on.
    DWORD write(uint32_t gen, uint8_t ep, const uint8_t *data, DWORD length, DWORD *written);
    DWORD read(uint32_t gen, uint8_t ep, uint8_t *data, DWORD length, DWORD *got, DWORD timeoutMs);
    void abort(uint32_t gen, uint8_t ep);

    void unplug();
    void replug();

protected:
    // Called on the unit's thread with the unit's lock held.
    virtual void handle(const std::vector<uint8_t> &block) = 0;
    // After a replug, lock held: the unit starts afresh.
    virtual void onReplug() {}
    // Lock held: queue one transfer on an IN endpoint.
    void send(uint8_t ep, std::vector<uint8_t> transfer);
    // Lock held: queue bytes [from, from + n) of a buffer the unit shares,
    // then `zeros` zero bytes, without copying them: the host's read takes
    // them from the buffer.  The unit replaces (not rewrites) a buffer that
    // a queued transfer still holds.
    void send(uint8_t ep, std::shared_ptr<const std::vector<uint8_t>> bytes, size_t from, size_t n, size_t zeros);
    // Lock held: the next read of the endpoint fails with ERROR_GEN_FAILURE.
    void stallOnce(uint8_t ep);
    // Lock held: unplug now; replug after ms of the platform clock (0: when told).
    void unplugLocked(DWORD replugAfterMs);
    // Lock held: unplug as soon as the host has read all the unit sent.
    void unplugWhenDrained(DWORD replugAfterMs);

    std::mutex mutex_;
    int index_;

private:
    struct Transfer {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        size_t from = 0, n = 0, zeros = 0;
        size_t size() const { return n + zeros; }
    };
    struct InPipe {
        std::deque<Transfer> transfers;
        size_t offset = 0;  // into the front transfer
        unsigned aborts = 0;
        bool stall = false;
    };
    void run();
    void clearPipes();
    bool drained() const;
    void releaseRetired(std::unique_lock<std::mutex> &lock);
    // Lock held: wakes the waits on the unit, at once or, inside handle(),
    // when the block is done.
    void wakeLocked();

    UnitIdentity id_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> inbox_;
    // Buffers whose last transfer the host has read: the unit's thread
    // frees them, so that a host read never pays for the unit's memory.
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> retired_;
    std::map<uint8_t, InPipe> in_;
    bool present_ = true;
    uint32_t generation_ = 1;
    DWORD replugAfter_ = 0;
    bool replugPending_ = false;
    bool unplugWhenDrained_ = false;
    DWORD drainedReplugMs_ = 0;
    bool stop_ = false;
    bool handling_ = false;        // the unit's thread is inside handle()
    bool wakeAfterBlock_ = false;  // a wake put off to the block's end
    std::thread thread_;
};

}  // namespace qxsim
