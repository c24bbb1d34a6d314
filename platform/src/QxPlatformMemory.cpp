// Global memory: fixed blocks on the C heap, with a registry of the live ones
// so that a foreign or twice-freed pointer is refused instead of corrupting
// the heap.
#include "QxWin.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QX_KEPT_HIDE(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QX_KEPT_SHOW(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QX_KEPT_HIDE(p, n) ((void)(p), (void)(n))
#define QX_KEPT_SHOW(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Blocks of half a megabyte and more (a scan's raw planes, its sides and
// their working copies; a 200-dpi grey cheque side is 660 KB) are made and
// dropped for every document.  Given back to the C heap, they go back to the
// kernel and the next document has every page mapped and faulted in afresh;
// a few of them are kept instead, for the next blocks of about their size.  A kept block is no live block: freeing it
// again is refused as before, and under the address checker it is poisoned.
constexpr SIZE_T kKeptFrom = SIZE_T(512) << 10;
constexpr size_t kKeptMost = 8;
constexpr SIZE_T kKeptBytes = SIZE_T(64) << 20;

struct Kept {
    void *block;
    SIZE_T capacity;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<const void *, SIZE_T> blocks;  // start -> size asked for
    std::vector<Kept> kept;                           // oldest first; never grows past kKeptMost
    SIZE_T keptBytes = 0;
    Registry() { kept.reserve(kKeptMost); }
};

Registry &registry()
{
    // Never destroyed: blocks may be freed from other libraries' destructors.
    static Registry *r = new Registry;
    return *r;
}

// The smallest kept block that holds `bytes` and wastes at most as much
// again; null when none.  Called with the lock held.
void *TakeKept(Registry &r, SIZE_T bytes)
{
    size_t best = r.kept.size();
    for (size_t i = 0; i < r.kept.size(); ++i) {
        const SIZE_T c = r.kept[i].capacity;
        if (c >= bytes && c / 2 <= bytes && (best == r.kept.size() || c < r.kept[best].capacity))
            best = i;
    }
    if (best == r.kept.size())
        return nullptr;
    void *block = r.kept[best].block;
    r.keptBytes -= r.kept[best].capacity;
    r.kept.erase(r.kept.begin() + static_cast<std::ptrdiff_t>(best));
    QX_KEPT_SHOW(block, bytes);
    return block;
}

// Keeps a large block given back; answers the block to free (the one given,
// or the oldest kept to make room), or null.  Called with the lock held.
void *Keep(Registry &r, void *block)
{
    const SIZE_T capacity = malloc_usable_size(block);
    if (capacity > kKeptBytes)
        return block;
    void *dropped = nullptr;
    if (r.kept.size() == kKeptMost || r.keptBytes + capacity > kKeptBytes) {
        // one out for one in: the oldest, if that makes the room
        if (r.kept.empty() || r.keptBytes - r.kept.front().capacity + capacity > kKeptBytes)
            return block;
        dropped = r.kept.front().block;
        QX_KEPT_SHOW(dropped, r.kept.front().capacity);
        r.keptBytes -= r.kept.front().capacity;
        r.kept.erase(r.kept.begin());
    }
    QX_KEPT_HIDE(block, capacity);
    r.kept.push_back({block, capacity});
    r.keptBytes += capacity;
    return dropped;
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    void *p = nullptr;
    if (bytes >= kKeptFrom) {
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        p = TakeKept(r, bytes);
    }
    if (p && (flags & GMEM_ZEROINIT))
        std::memset(p, 0, bytes);
    // malloc(0) may answer NULL; a zero-sized block must still be a block.
    if (!p)
        p = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        r.blocks[p] = bytes;
    } catch (...) {
        std::free(p);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return p;
}

HGLOBAL GlobalReAlloc(HGLOBAL mem, SIZE_T bytes, UINT flags)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.blocks.find(mem);
    if (it == r.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    SIZE_T old = it->second;
    void *p = std::realloc(mem, bytes ? bytes : 1);
    if (!p) {
        // The old block stays valid and registered, as Windows leaves it.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The block's own entry moves to its new address: nothing to allocate,
    // so the new block cannot end up unregistered.
    auto node = r.blocks.extract(it);
    node.key() = p;
    node.mapped() = bytes;
    r.blocks.insert(std::move(node));
    if ((flags & GMEM_ZEROINIT) && bytes > old)
        std::memset(static_cast<char *>(p) + old, 0, bytes - old);
    return p;
}

LPVOID GlobalLock(HGLOBAL mem)
{
    if (!QxGlobalIsLive(mem)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return mem;
}

BOOL GlobalUnlock(HGLOBAL mem)
{
    // Fixed blocks carry no lock count: FALSE with no error, as on Windows.
    if (!QxGlobalIsLive(mem)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

SIZE_T GlobalSize(HGLOBAL mem)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.blocks.find(mem);
    if (it == r.blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return it->second;
}

HGLOBAL GlobalFree(HGLOBAL mem)
{
    if (!mem)
        return nullptr;
    void *release = mem;
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.blocks.find(mem);
        if (it == r.blocks.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return mem;
        }
        if (it->second >= kKeptFrom)
            release = Keep(r, mem);
        r.blocks.erase(it);
    }
    std::free(release);
    return nullptr;
}

BOOL QxGlobalIsLive(LPCVOID mem)
{
    if (!mem)
        return FALSE;
    Registry &r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.blocks.count(mem) ? TRUE : FALSE;
}

}  // extern "C"
