/*
 * Moves data between host threads and one worker thread under a single mutex and condition
 * variable. write() copies a command block into inbox_, run() passes the blocks in order to
 * handle(), and what handle() queues through send() waits in its endpoint's pipe until read()
 * takes it. Unplugging empties the queues; a replug raises generation_, so a call with an older
 * number is turned away even though the unit is back. send() and unplugLocked() expect the lock to
 * be held already, since handle() runs with it.
 */
#include "SimUnit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>

namespace qxsim {

Unit::Unit(UnitIdentity id, int index) : index_(index), id_(std::move(id)) {
    // Bit 7 marks an IN endpoint: 0x81 gets a pipe, 0x02 does not. No pipe is added or erased
    // later, so read() may keep a reference to one while it waits unlocked.
    for (uint8_t ep : id_.endpoints)
        if (ep & 0x80) in_[ep];
}

Unit::~Unit() { stop(); }

void Unit::start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        // Named, so that a profile tells the unit's work from the host's.
        const std::string name = ("sim-" + id_.model).substr(0, 15);
        // Linux takes at most 15 characters plus the terminator and refuses a longer name, hence
        // the cut.
        pthread_setname_np(pthread_self(), name.c_str());
        run();
    });
}

void Unit::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        present_ = false;
    }
    cv_.notify_all();
    // Joined without the lock, because run() must take the mutex again to see stop_ and return.
    if (thread_.joinable()) thread_.join();
}

std::string Unit::path() const {
    char text[128];
    std::snprintf(text, sizeof text, "sim-%d#vid_7d3a&pid_%04x#%s", index_, id_.productId, id_.model.c_str());
    return text;
}

bool Unit::present() {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

uint32_t Unit::generation() {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

DWORD Unit::write(uint32_t gen, uint8_t ep, const uint8_t *data, DWORD length, DWORD *written) {
    if (written) *written = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    // A handle of a unit that went away, or came back since, no longer
    // reaches it: the driver's reconnection looks for this code.
    if (!present_ || gen != generation_) return ERROR_BAD_COMMAND;
    if ((ep & 0x80) || std::find(id_.endpoints.begin(), id_.endpoints.end(), ep) == id_.endpoints.end())
        return ERROR_INVALID_PARAMETER;
    // The bytes are copied, so the caller may reuse its buffer at once. The endpoint is not kept:
    // all OUT endpoints feed this one queue.
    inbox_.emplace_back(data, data + length);
    if (written) *written = length;
    // woken after the unlock, the unit's thread finds the lock free
    lock.unlock();
    cv_.notify_all();
    return 0;
}

DWORD Unit::read(uint32_t gen, uint8_t ep, uint8_t *data, DWORD length, DWORD *got, DWORD timeoutMs) {
    *got = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = in_.find(ep);
    if (it == in_.end()) return ERROR_INVALID_PARAMETER;
    InPipe &pipe = it->second;
    // An abort ends only the reads already waiting: one that entered at count 3 gives up when it
    // sees 4, while a later read starts from 4 and waits normally.
    unsigned aborts = pipe.aborts;
    auto ready = [&] {
        return stop_ || !present_ || gen != generation_ || pipe.aborts != aborts || pipe.stall ||
               !pipe.transfers.empty();
    };
    if (timeoutMs == INFINITE)
        cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return ERROR_SEM_TIMEOUT;
    // The order of these checks decides what the host sees: absence first, then an abort, then a
    // stall, and data last. Past them, ready() can only have held because a transfer is queued, so
    // front() is valid.
    if (stop_ || !present_ || gen != generation_) return ERROR_DEVICE_NOT_CONNECTED;
    if (pipe.aborts != aborts) return ERROR_OPERATION_ABORTED;
    if (pipe.stall) {
        pipe.stall = false;
        return ERROR_GEN_FAILURE;
    }
    const Transfer &front = pipe.transfers.front();
    // One read never runs into the next transfer. With 5 bytes, 3 zeros, offset 4 and length 10, n
    // is 4: one byte is copied and three are zeroed.
    const size_t n = std::min<size_t>(length, front.size() - pipe.offset);
    const size_t bytes = pipe.offset < front.n ? std::min(n, front.n - pipe.offset) : 0;
    if (bytes) std::memcpy(data, front.bytes->data() + front.from + pipe.offset, bytes);
    if (n > bytes) std::memset(data + bytes, 0, n - bytes);
    pipe.offset += n;
    if (pipe.offset >= front.size()) {
        // freed when the unit's thread next wakes (the host's next
        // command): a wake of its own per read costs more than the freeing
        if (front.bytes && front.bytes.use_count() == 1) retired_.push_back(std::move(pipe.transfers.front().bytes));
        // This ends the life of what front refers to, so nothing below may use it.
        pipe.transfers.pop_front();
        pipe.offset = 0;
    }
    *got = static_cast<DWORD>(n);
    // The read that empties the last pipe triggers the unplug, yet still returns its own data with
    // success.
    if (unplugWhenDrained_ && drained()) unplugLocked(drainedReplugMs_);
    return 0;
}

bool Unit::drained() const {
    for (const auto &[ep, p] : in_)
        if (!p.transfers.empty()) return false;
    return true;
}

void Unit::unplugWhenDrained(DWORD replugAfterMs) {
    if (drained()) return unplugLocked(replugAfterMs);
    unplugWhenDrained_ = true;
    drainedReplugMs_ = replugAfterMs;
}

void Unit::abort(uint32_t gen, uint8_t ep) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gen != generation_) return;
    auto it = in_.find(ep);
    if (it == in_.end()) return;
    // Queued transfers and the offset stay, so the next read resumes where the last one ended.
    ++it->second.aborts;
    it->second.stall = false;
    cv_.notify_all();
}

void Unit::send(uint8_t ep, std::vector<uint8_t> transfer) {
    // Taken before the move, which leaves the vector without its bytes.
    const size_t n = transfer.size();
    send(ep, std::make_shared<const std::vector<uint8_t>>(std::move(transfer)), 0, n, 0);
}

void Unit::send(uint8_t ep, std::shared_ptr<const std::vector<uint8_t>> bytes, size_t from, size_t n, size_t zeros) {
    auto it = in_.find(ep);
    if (it == in_.end()) return;
    if (!bytes || from > bytes->size()) n = 0, from = 0;
    // Comparing with the remainder avoids overflow in from + n. For a buffer of 10, from 7 and n 8
    // give 3 bytes, and the zeros follow directly.
    if (n > 0 && n > bytes->size() - from) n = bytes->size() - from;
    it->second.transfers.push_back(Transfer{std::move(bytes), from, n, zeros});
    wakeLocked();
}

void Unit::stallOnce(uint8_t ep) {
    auto it = in_.find(ep);
    if (it == in_.end()) return;
    it->second.stall = true;
    wakeLocked();
}

// Leaves the abort counts alone, since waiting reads compare them with the value they saw on
// entry.
void Unit::clearPipes() {
    inbox_.clear();
    for (auto &[ep, pipe] : in_) {
        pipe.transfers.clear();
        pipe.offset = 0;
        pipe.stall = false;
    }
    unplugWhenDrained_ = false;
}

void Unit::unplugLocked(DWORD replugAfterMs) {
    present_ = false;
    clearPipes();
    replugAfter_ = replugAfterMs;
    replugPending_ = replugAfterMs > 0;
    wakeLocked();
}

void Unit::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (present_) unplugLocked(0);
}

void Unit::replug() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (present_) return;
    present_ = true;
    ++generation_;
    replugPending_ = false;
    clearPipes();
    onReplug();
    cv_.notify_all();
}

// A host thread woken while the unit's thread answers a block would only
// wait again for the lock: the wake is kept for the block's end.
void Unit::wakeLocked() {
    if (handling_)
        wakeAfterBlock_ = true;
    else
        cv_.notify_all();
}

void Unit::releaseRetired(std::unique_lock<std::mutex> &lock) {
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> spent;
    // Swapped out under the lock and freed outside it, so that freeing large buffers does not hold
    // up the host.
    spent.swap(retired_);
    lock.unlock();
    spent.clear();
    lock.lock();
}

void Unit::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] {
            return stop_ || replugPending_ || !retired_.empty() || (present_ && !inbox_.empty());
        });
        if (stop_) return;
        if (!retired_.empty()) {
            releaseRetired(lock);
            continue;
        }
        if (replugPending_) {
            // Time off the bus runs on the platform clock, so a test under
            // virtual time does not wait for it.
            DWORD ms = replugAfter_;
            replugPending_ = false;
            lock.unlock();
            Sleep(ms);
            lock.lock();
            // Anything may have happened during the sleep: stop() ends the thread here, and a
            // replug() by hand must not be followed by a second one.
            if (stop_) return;
            if (!present_) {
                present_ = true;
                ++generation_;
                clearPipes();
                onReplug();
                cv_.notify_all();
            }
            continue;
        }
        // Moved out before handling, because handle() may unplug the unit, which clears inbox_
        // while the block is still in use.
        std::vector<uint8_t> block = std::move(inbox_.front());
        inbox_.pop_front();
        handling_ = true;
        handle(block);
        handling_ = false;
        if (wakeAfterBlock_) {
            wakeAfterBlock_ = false;
            lock.unlock();
            cv_.notify_all();
            lock.lock();
        }
    }
}

}  // namespace qxsim
