// Global memory: fixed blocks on the C heap, with a registry of the live ones
// so that a foreign or twice-freed pointer is refused instead of corrupting
// the heap.
#include "QxWin.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_map<const void *, SIZE_T> blocks;  // start -> size asked for
};

Registry &registry()
{
    // Never destroyed: blocks may be freed from other libraries' destructors.
    static Registry *r = new Registry;
    return *r;
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
    // malloc(0) may answer NULL; a zero-sized block must still be a block.
    void *p = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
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
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.blocks.find(mem);
        if (it == r.blocks.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return mem;
        }
        r.blocks.erase(it);
    }
    std::free(mem);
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
