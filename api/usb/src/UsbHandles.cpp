// Pipe handles, WinUSB handles and the transfers on them.
#include "QxUsb.h"
#include "UsbBackend.h"
#include "UsbHandles.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace qxusb {
namespace {

// Turns backend connections into opaque handles and moves data through them. A handle is the
// address of a Handle, which g_handles owns jointly with the calls in progress, so a close on one
// thread does not free the object under another. Writes, and reads without an overlapped
// structure, run on the caller's thread. Overlapped reads become a Request queued to one Reader
// thread per endpoint, and are later collected by doResult or dropped by shutdown. The caller's
// buffer and overlapped structure must stay valid until such a read completes.
std::atomic<DWORD> g_readLimit{30000};
// Timeout in milliseconds of each read the reader thread makes; between two such reads it looks at
// the cancel flag.
constexpr DWORD kReaderSliceMs = 200;

// One posted read.  Owned by the handle until collected or closed.
struct Request {
    uint8_t *buffer = nullptr;
    DWORD length = 0;
    QxUsbOverlapped *ov = nullptr;
    // May be null. The event belongs to the caller: it is signalled here but not closed.
    HANDLE callerEvent = nullptr;
    HANDLE doneEvent = nullptr;  // platform event, so timed waits follow the platform clock
    // Atomic because the reader thread tests it between slices without holding a lock.
    std::atomic<bool> cancelled{false};
    // The completion writes the result, sets both events and marks the
    // request done under this lock; the result call looks at done under it.
    // So a caller that sees the request done (or woke on its event) finds
    // the result complete and both events set, and may close its event:
    // the reader touches neither event any more.
    std::mutex completion;
    bool done = false;
    DWORD error = 0;
    DWORD got = 0;
};

// Serves the posted reads of one endpoint in order on its own thread.
class Reader {
public:
    Reader(std::shared_ptr<Connection> conn, uint8_t ep) : conn_(std::move(conn)), ep_(ep) {
        thread_ = std::thread([this] {
            // Named, so that a profile tells the pipe layer's reads apart.
            char name[16];
            // "qxusb-read-82" takes 13 characters, within the 15 that a Linux thread name allows.
            std::snprintf(name, sizeof name, "qxusb-read-%02x", ep_);
            pthread_setname_np(pthread_self(), name);
            run();
        });
    }
    ~Reader() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            for (auto &r : queue_) r->cancelled = true;
        }
        conn_->abort(ep_);
        cv_.notify_all();
        // mutex_ must be free here, since run() takes it after each request. Requests still queued
        // are completed as aborted before run() returns, so their events are signalled.
        thread_.join();
    }
    void post(std::shared_ptr<Request> r) {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(r));
        cv_.notify_all();
    }
    void cancelAll() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto &r : queue_) r->cancelled = true;
            // The request being served has already left the queue, so it needs its own flag.
            if (current_) current_->cancelled = true;
        }
        conn_->abort(ep_);
    }

private:
    void run() {
        for (;;) {
            std::shared_ptr<Request> r;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
                // A stop does not end the thread while requests are queued; it leaves only once
                // the queue is empty, so each of them gets a result.
                if (queue_.empty()) return;
                r = queue_.front();
                queue_.pop_front();
                current_ = r;
            }
            // Short slices, so that a cancel that lands between the check
            // and the read is still seen.
            DWORD got = 0;
            // The result of a request that was cancelled before its first slice.
            DWORD err = ERROR_OPERATION_ABORTED;
            while (!r->cancelled) {
                err = conn_->read(ep_, r->buffer, r->length, &got, kReaderSliceMs);
                // A timeout without data starts another slice. One that brought bytes ends the
                // request, because the next read would start again at the head of the same buffer.
                if (err != ERROR_SEM_TIMEOUT || got != 0) break;
                // Restored so that a cancel seen by the loop test is reported as an abort and not
                // as a timeout.
                err = ERROR_OPERATION_ABORTED;
            }
            // Bytes that arrived before the cancel are not thrown away: with err 0 and got 512 the
            // request still succeeds with 512.
            if (r->cancelled && got == 0) err = ERROR_OPERATION_ABORTED;
            complete(*r, err, got);
            std::lock_guard<std::mutex> lock(mutex_);
            // Drops only the reader's reference; the handle's list keeps the request until it is
            // collected.
            current_.reset();
        }
    }
    static void complete(Request &r, DWORD err, DWORD got) {
        std::lock_guard<std::mutex> lock(r.completion);
        r.error = err;
        r.got = got;
        if (r.ov) {
            r.ov->InternalHigh = got;
            r.ov->Internal = err;
        }
        if (r.callerEvent) SetEvent(r.callerEvent);
        SetEvent(r.doneEvent);
        r.done = true;
    }

    std::shared_ptr<Connection> conn_;
    uint8_t ep_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Request>> queue_;
    std::shared_ptr<Request> current_;
    bool stop_ = false;
    std::thread thread_;
};

// Checked on each lookup, so a handle of the wrong kind is refused like an unknown one.
enum class Kind { Pipe, DeviceFile, WinUsbInterface };

// The mutex guards readers, requests and closed. The other fields are set before the handle enters
// g_handles and do not change afterwards. Lock order is this mutex first, then the reader's own;
// the reader thread does not take this one.
struct Handle {
    Kind kind = Kind::Pipe;
    std::shared_ptr<Connection> conn;
    uint8_t endpoint = 0;  // pipes
    bool overlapped = false;
    std::mutex mutex;
    // Keyed by endpoint address; a reader is made on the first overlapped read of its endpoint.
    std::map<uint8_t, std::unique_ptr<Reader>> readers;
    // Holds each posted read until doResult collects it or shutdown drops it.
    std::list<std::shared_ptr<Request>> requests;
    bool closed = false;
};

// Held only to look up or change the map, and released before shutdown(), which joins threads.
std::mutex g_handlesMutex;
std::map<void *, std::shared_ptr<Handle>> g_handles;

HANDLE addHandle(std::shared_ptr<Handle> h) {
    // Taken before the move empties h. The address stays unique for as long as the map owns the
    // object.
    void *key = h.get();
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    g_handles.emplace(key, std::move(h));
    return key;
}

// The returned owner keeps the Handle alive for the rest of the call, even if another thread
// removes it from the map meanwhile.
std::shared_ptr<Handle> find(HANDLE handle, Kind kind) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_handles.find(handle);
    if (it == g_handles.end() || it->second->kind != kind) return nullptr;
    return it->second;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Runs in a fixed order: mark closed so that no new reader can appear, destroy the readers, and
// only then close the done events, because a running reader still signals them.
void shutdown(Handle &h) {
    std::map<uint8_t, std::unique_ptr<Reader>> readers;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.closed = true;
        readers.swap(h.readers);
    }
    readers.clear();  // cancels and joins
    std::lock_guard<std::mutex> lock(h.mutex);
    for (auto &r : h.requests) CloseHandle(r->doneEvent);
    h.requests.clear();
}

bool endpointKnown(const Handle &h, uint8_t ep) {
    const auto &eps = h.conn->endpoints();
    return std::find(eps.begin(), eps.end(), ep) != eps.end();
}

BOOL doWrite(Handle &h, uint8_t ep, const void *buffer, DWORD length, DWORD *written) {
    if (written) *written = 0;
    if (!buffer && length) return fail(ERROR_INVALID_PARAMETER);
    DWORD n = 0;
    DWORD err = h.conn->write(ep, static_cast<const uint8_t *>(buffer), length, &n);
    // Stored before the error test, so the caller also learns the count of a write that failed
    // part way.
    if (written) *written = n;
    if (err) return fail(err);
    SetLastError(0);
    return TRUE;
}

// The presence of ov, not the way the handle was opened, decides between a blocking read and a
// posted one.
BOOL doRead(Handle &h, uint8_t ep, void *buffer, DWORD length, DWORD *read, QxUsbOverlapped *ov) {
    if (read) *read = 0;
    if (!buffer && length) return fail(ERROR_INVALID_PARAMETER);
    if (!ov) {
        DWORD limit = g_readLimit.load();
        DWORD n = 0;
        // A limit of zero means no limit.
        DWORD err = h.conn->read(ep, static_cast<uint8_t *>(buffer), length, &n, limit ? limit : INFINITE);
        if (read) *read = n;
        if (err) return fail(err);
        SetLastError(0);
        return TRUE;
    }
    auto r = std::make_shared<Request>();
    r->buffer = static_cast<uint8_t *>(buffer);
    r->length = length;
    r->ov = ov;
    r->callerEvent = ov->hEvent;
    // Manual reset, so the event stays signalled once the read is done and a late wait returns at
    // once.
    r->doneEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!r->doneEvent) return fail(ERROR_NOT_ENOUGH_MEMORY);
    // The overlapped structure and the caller's event are prepared before the post. The reader may
    // finish the request at once, and writing these later would wipe out its result or its signal.
    ov->Internal = ERROR_IO_PENDING;
    ov->InternalHigh = 0;
    ov->Request = r.get();
    if (ov->hEvent) ResetEvent(ov->hEvent);
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        // Tested under the same lock in which shutdown() sets it, so no request is posted to a
        // reader that is being destroyed.
        if (h.closed) {
            CloseHandle(r->doneEvent);
            return fail(ERROR_INVALID_HANDLE);
        }
        auto &reader = h.readers[ep];
        if (!reader) reader = std::make_unique<Reader>(h.conn, ep);
        h.requests.push_back(r);
        reader->post(r);
    }
    // A posted read returns FALSE with ERROR_IO_PENDING even if the reader has already finished
    // it; the outcome comes from doResult.
    return fail(ERROR_IO_PENDING);
}

// Finds the request by comparing addresses in the handle's list, without following ov->Request.
// Collecting clears that pointer, so a second call for the same read fails with
// ERROR_INVALID_PARAMETER.
BOOL doResult(Handle &h, QxUsbOverlapped *ov, DWORD *transferred, DWORD waitMs) {
    if (transferred) *transferred = 0;
    if (!ov) return fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Request> r;
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        for (auto &q : h.requests)
            if (q.get() == ov->Request) r = q;
    }
    if (!r) return fail(ERROR_INVALID_PARAMETER);
    auto done = [&r] {
        std::lock_guard<std::mutex> lock(r->completion);
        return r->done;
    };
    if (!done()) {
        // Zero only polls.
        if (waitMs == 0) return fail(ERROR_IO_INCOMPLETE);
        // complete() sets the event before it marks the request done; the second done() takes the
        // completion lock and so waits for it to finish. After a timeout the request stays listed
        // and can be collected later.
        if (WaitForSingleObject(r->doneEvent, waitMs) != WAIT_OBJECT_0 || !done()) return fail(ERROR_TIMEOUT);
    }
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.requests.remove(r);
    }
    CloseHandle(r->doneEvent);
    ov->Request = nullptr;
    if (transferred) *transferred = r->got;
    if (r->error) return fail(r->error);
    SetLastError(0);
    return TRUE;
}

// A negative onlyEndpoint cancels the posted reads of every reader on the handle.
BOOL doCancel(Handle &h, int onlyEndpoint) {
    std::lock_guard<std::mutex> lock(h.mutex);
    for (auto &[ep, reader] : h.readers)
        if (onlyEndpoint < 0 || ep == onlyEndpoint) reader->cancelAll();
    // Without a reader there are no posted reads to flag, so the abort goes straight to the
    // connection.
    if (onlyEndpoint >= 0 && !h.readers.count(static_cast<uint8_t>(onlyEndpoint)))
        h.conn->abort(static_cast<uint8_t>(onlyEndpoint));
    SetLastError(0);
    return TRUE;
}

}  // namespace

HANDLE openPipeHandle(std::shared_ptr<Connection> conn, uint8_t endpoint, bool overlapped) {
    auto h = std::make_shared<Handle>();
    h->kind = Kind::Pipe;
    h->conn = std::move(conn);
    h->endpoint = endpoint;
    h->overlapped = overlapped;
    return addHandle(std::move(h));
}

HANDLE openDeviceFile(std::shared_ptr<Connection> conn) {
    auto h = std::make_shared<Handle>();
    h->kind = Kind::DeviceFile;
    h->conn = std::move(conn);
    return addHandle(std::move(h));
}

size_t openHandleCount() {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    return g_handles.size();
}

}  // namespace qxusb

using namespace qxusb;

extern "C" {

// The overlapped argument is not used: the write has ended, well or badly, when the call returns.
BOOL QxUsbWriteFile(HANDLE pipe, LPCVOID buffer, DWORD length, LPDWORD written, QxUsbOverlapped *) {
    auto h = find(pipe, Kind::Pipe);
    if (!h) {
        if (written) *written = 0;
        return fail(ERROR_INVALID_HANDLE);
    }
    return doWrite(*h, h->endpoint, buffer, length, written);
}

BOOL QxUsbReadFile(HANDLE pipe, LPVOID buffer, DWORD length, LPDWORD read, QxUsbOverlapped *ov) {
    auto h = find(pipe, Kind::Pipe);
    if (!h) {
        if (read) *read = 0;
        return fail(ERROR_INVALID_HANDLE);
    }
    return doRead(*h, h->endpoint, buffer, length, read, ov);
}

BOOL QxUsbGetOverlappedResult(HANDLE pipe, QxUsbOverlapped *ov, LPDWORD transferred, BOOL wait) {
    auto h = find(pipe, Kind::Pipe);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    return doResult(*h, ov, transferred, wait ? INFINITE : 0);
}

// Zero polls and INFINITE waits, as wait does with FALSE and TRUE in the function above.
BOOL QxUsbGetOverlappedResultEx(HANDLE pipe, QxUsbOverlapped *ov, LPDWORD transferred, DWORD milliseconds) {
    auto h = find(pipe, Kind::Pipe);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    return doResult(*h, ov, transferred, milliseconds);
}

BOOL QxUsbCancelIo(HANDLE pipe) {
    auto h = find(pipe, Kind::Pipe);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    return doCancel(*h, -1);
}

BOOL QxUsbCloseHandle(HANDLE handle) {
    std::shared_ptr<Handle> h;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end() || it->second->kind == Kind::WinUsbInterface) return fail(ERROR_INVALID_HANDLE);
        h = it->second;
        // Removed before the shutdown, so of two closes of one handle only the first runs it and
        // the other gets ERROR_INVALID_HANDLE.
        g_handles.erase(it);
    }
    shutdown(*h);
    SetLastError(0);
    return TRUE;
}

// Affects blocking reads started from now on; posted reads have no time limit.
void QxUsbSetReadLimit(DWORD milliseconds) { g_readLimit = milliseconds; }

BOOL WinUsb_Initialize(HANDLE deviceFile, HANDLE *interfaceHandle) {
    if (!interfaceHandle) return fail(ERROR_INVALID_PARAMETER);
    *interfaceHandle = nullptr;
    auto file = find(deviceFile, Kind::DeviceFile);
    if (!file) return fail(ERROR_INVALID_HANDLE);
    auto h = std::make_shared<Handle>();
    h->kind = Kind::WinUsbInterface;
    // The file and the interface share the connection, so it lives until both are closed, in
    // either order.
    h->conn = file->conn;
    *interfaceHandle = addHandle(std::move(h));
    SetLastError(0);
    return TRUE;
}

BOOL WinUsb_Free(HANDLE interfaceHandle) {
    std::shared_ptr<Handle> h;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        auto it = g_handles.find(interfaceHandle);
        if (it == g_handles.end() || it->second->kind != Kind::WinUsbInterface) return fail(ERROR_INVALID_HANDLE);
        h = it->second;
        g_handles.erase(it);
    }
    shutdown(*h);
    SetLastError(0);
    return TRUE;
}

BOOL WinUsb_QueryInterfaceSettings(HANDLE interfaceHandle, UCHAR alternateSetting,
                                   USB_INTERFACE_DESCRIPTOR *descriptor) {
    auto h = find(interfaceHandle, Kind::WinUsbInterface);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    // Only alternate setting 0 exists in this layer.
    if (!descriptor || alternateSetting != 0) return fail(ERROR_NO_MORE_ITEMS);
    std::memset(descriptor, 0, sizeof *descriptor);
    // 9 and 4 are the length and type that USB gives an interface descriptor, and class 0xFF is
    // vendor specific.
    descriptor->bLength = 9;
    descriptor->bDescriptorType = 4;
    descriptor->bNumEndpoints = static_cast<UCHAR>(h->conn->endpoints().size());
    descriptor->bInterfaceClass = 0xFF;
    SetLastError(0);
    return TRUE;
}

BOOL WinUsb_QueryPipe(HANDLE interfaceHandle, UCHAR alternateSetting, UCHAR pipeIndex,
                      WINUSB_PIPE_INFORMATION *pipeInformation) {
    auto h = find(interfaceHandle, Kind::WinUsbInterface);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    const auto &eps = h->conn->endpoints();
    // The index counts in the connection's endpoint order, so with three endpoints 0 to 2 are
    // accepted.
    if (!pipeInformation || alternateSetting != 0 || pipeIndex >= eps.size()) return fail(ERROR_NO_MORE_ITEMS);
    pipeInformation->PipeType = UsbdPipeTypeBulk;
    pipeInformation->PipeId = eps[pipeIndex];
    pipeInformation->MaximumPacketSize = 512;
    pipeInformation->Interval = 0;
    SetLastError(0);
    return TRUE;
}

BOOL WinUsb_ReadPipe(HANDLE interfaceHandle, UCHAR pipeId, UCHAR *buffer, ULONG length, ULONG *read,
                     QxUsbOverlapped *ov) {
    auto h = find(interfaceHandle, Kind::WinUsbInterface);
    if (read) *read = 0;
    if (!h) return fail(ERROR_INVALID_HANDLE);
    // Bit 0x80 of an endpoint address marks the direction towards the host: 0x82 can be read, 0x06
    // only written.
    if (!(pipeId & 0x80) || !endpointKnown(*h, pipeId)) return fail(ERROR_INVALID_PARAMETER);
    return doRead(*h, pipeId, buffer, length, read, ov);
}

BOOL WinUsb_WritePipe(HANDLE interfaceHandle, UCHAR pipeId, UCHAR *buffer, ULONG length, ULONG *written,
                      QxUsbOverlapped *) {
    auto h = find(interfaceHandle, Kind::WinUsbInterface);
    if (written) *written = 0;
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if ((pipeId & 0x80) || !endpointKnown(*h, pipeId)) return fail(ERROR_INVALID_PARAMETER);
    return doWrite(*h, pipeId, buffer, length, written);
}

BOOL WinUsb_AbortPipe(HANDLE interfaceHandle, UCHAR pipeId) {
    auto h = find(interfaceHandle, Kind::WinUsbInterface);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (!endpointKnown(*h, pipeId)) return fail(ERROR_INVALID_PARAMETER);
    return doCancel(*h, pipeId);
}

BOOL WinUsb_GetOverlappedResult(HANDLE interfaceHandle, QxUsbOverlapped *ov, LPDWORD transferred, BOOL wait) {
    auto h = find(interfaceHandle, Kind::WinUsbInterface);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    return doResult(*h, ov, transferred, wait ? INFINITE : 0);
}

}  // extern "C"
