// Handles, events, semaphores, mutexes, threads, waits and critical sections.
#include "QxPlatformInternal.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

namespace qxp {

// ---- the handle table ------------------------------------------------------
namespace {

// The table holds one strong reference for each open handle. Waits and calls in progress hold
// their own, so closing a handle does not pull the object from under them.
struct HandleTable {
    // Guards the map and the next value only. The state of the objects is under syncLock(); the
    // functions here take the two locks one after the other, not nested.
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
    // Handle values are never reused, so a stale handle cannot reach a new
    // object.
    uintptr_t next = 0x1000;
};

HandleTable &handles()
{
    // Allocated once and not freed, so threads still running while the process exits find a valid
    // table.
    static HandleTable *t = new HandleTable;
    return *t;
}

thread_local DWORD t_lastError = 0;

DWORD currentTid()
{
    // The system call is made once for each thread and the id kept, since mutexes ask for it at
    // every test.
    thread_local DWORD tid = DWORD(syscall(SYS_gettid));
    return tid;
}

}  // namespace

// One lock for the state of all events, semaphores, mutexes and threads of the process. Because it
// is shared, waitObjects() can test several objects and take them in one step.
std::mutex &syncLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}

// One condition serves all objects, so a change must wake all waiters; each then tests its own
// objects again. Waking just one could reach a thread waiting for something else.
std::condition_variable &syncCond()
{
    static std::condition_variable *c = new std::condition_variable;
    return *c;
}

HANDLE handleInsert(std::shared_ptr<Object> obj) noexcept
{
    return guarded<HANDLE>(nullptr, [&] {
        HandleTable &t = handles();
        std::lock_guard<std::mutex> g(t.lock);
        uintptr_t h = t.next;
        // The entry goes in before next moves on, so a failed allocation uses up no value. Handles
        // run 0x1000, 0x1004 and so on, which keeps them apart from null.
        t.objects.emplace(h, std::move(obj));
        t.next += 4;
        return reinterpret_cast<HANDLE>(h);
    });
}

std::shared_ptr<Object> handleGet(HANDLE h)
{
    HandleTable &t = handles();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    return it == t.objects.end() ? nullptr : it->second;
}

namespace {

// Hands the table's reference to the caller, so that the object can be destroyed after the table's
// lock is released.
std::shared_ptr<Object> handleRemove(HANDLE h)
{
    HandleTable &t = handles();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end())
        return nullptr;
    auto obj = std::move(it->second);
    t.objects.erase(it);
    return obj;
}

// ---- objects of this process ---------------------------------------------
struct Event : Object {
    bool manual;
    bool state;
    Event(bool m, bool s) : manual(m), state(s) {}
    bool ready() override { return state; }
    // Called under syncLock() right after ready() returned true. An auto-reset event is cleared by
    // the first waiter to get here, and the others find it unset and sleep on; a manual one stays
    // set.
    void take() override
    {
        if (!manual)
            state = false;
    }
};

struct Semaphore : Object {
    // Stays between 0 and maximum: CreateSemaphoreA checks the start value, ReleaseSemaphore the
    // upper end, and take() runs only while it is above 0.
    LONG count;
    LONG maximum;
    Semaphore(LONG c, LONG m) : count(c), maximum(m) {}
    bool ready() override { return count > 0; }
    void take() override { --count; }
};

struct Mutex;
// Mutexes a thread holds, so that its end marks them abandoned.
struct OwnedMutexes {
    // Weak, so the list does not keep a mutex alive after its last handle is closed. A release
    // does not remove the entry, which is why abandon() checks the owner again.
    std::vector<std::weak_ptr<Mutex>> held;
    void abandon();
};
// A plain pointer, not an object with a destructor: the first use of such a
// thread_local registers it under the loader's lock, and a thread ending
// while the kit is unloaded (the unload holds that lock and joins the
// thread) would never get it.  The key's destructor does the cleanup.
thread_local OwnedMutexes *t_owned = nullptr;

// The static initialiser creates the key once, even if several threads arrive together. The
// destructor runs at the end of each thread that has set a value.
pthread_key_t ownedKey()
{
    static pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void *p) {
            auto *owned = static_cast<OwnedMutexes *>(p);
            // Covers threads that CreateThread did not start. For the others threadMain() has done
            // this already, so the list is empty and the call returns at once.
            owned->abandon();
            t_owned = nullptr;
            delete owned;
        });
        return k;
    }();
    return key;
}

OwnedMutexes &ownedMutexes()
{
    if (t_owned == nullptr) {
        t_owned = new OwnedMutexes;
        // Sets the key's value so that its destructor runs for this thread and frees the list.
        pthread_setspecific(ownedKey(), t_owned);
    }
    return *t_owned;
}

struct Mutex : Object, std::enable_shared_from_this<Mutex> {
    // 0 means free. depth is above 0 exactly while there is an owner, and counts how often that
    // thread has taken the mutex.
    DWORD owner = 0;
    DWORD depth = 0;
    bool wasAbandoned = false;
    bool ready() override { return owner == 0 || owner == currentTid(); }
    void take() override
    {
        if (owner == 0) {
            owner = currentTid();
            // Noted only when the mutex goes from free to owned; taking it again just raises
            // depth. weak_from_this() needs the mutex to be held by a shared_ptr, as it is when
            // made by CreateMutexA.
            ownedMutexes().held.push_back(weak_from_this());
        }
        ++depth;
    }
    bool abandoned() override
    {
        // Reading clears the mark, so only the next taker is told that the former owner ended
        // without releasing.
        bool a = wasAbandoned;
        wasAbandoned = false;
        return a;
    }
};

void OwnedMutexes::abandon()
{
    // The list belongs to the calling thread alone, so it can be looked at before taking the lock.
    if (held.empty())
        return;
    std::lock_guard<std::mutex> g(syncLock());
    DWORD me = currentTid();
    for (auto &w : held) {
        if (auto m = w.lock()) {
            // The mutex may have been released since it was noted, and may belong to another
            // thread by now; only those still owned here are freed.
            if (m->owner == me) {
                m->owner = 0;
                m->depth = 0;
                m->wasAbandoned = true;
            }
        }
    }
    held.clear();
    syncCond().notify_all();
}

struct Thread : Object {
    // Set once at the end and not cleared, so every wait on a finished thread succeeds at once.
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD tid = 0;
    bool ready() override { return done; }
};

// Semaphores and mutexes are named inside the process only; nothing of the
// kit shares them between processes.
std::map<std::string, std::weak_ptr<Object>> &localNames()
{
    // Guarded by syncLock(). The weak references let a name end with its object: the next create
    // under that name finds the slot expired and fills it again.
    static auto *m = new std::map<std::string, std::weak_ptr<Object>>;
    return *m;
}

template <class T, class Make>
HANDLE createLocalNamed(const char *kind, LPCSTR name, Make make)
{
    try {
        std::shared_ptr<Object> obj;
        SetLastError(ERROR_SUCCESS);
        if (name && *name) {
            std::lock_guard<std::mutex> g(syncLock());
            // The kind is part of the map key, as in "mutex:name", so a semaphore and a mutex may
            // bear the same name. Looking up and filling the slot under one lock stops two threads
            // from each making an object.
            auto &slot = localNames()[std::string(kind) + ":" + name];
            obj = slot.lock();
            if (obj && !std::dynamic_pointer_cast<T>(obj)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            if (obj) {
                SetLastError(ERROR_ALREADY_EXISTS);
            } else {
                obj = make();
                slot = obj;
            }
        } else {
            obj = make();
        }
        // An existing name gives a valid handle together with ERROR_ALREADY_EXISTS. The code is
        // saved here so that it holds whatever handleInsert() does to the last error.
        DWORD err = GetLastError();
        HANDLE h = handleInsert(std::move(obj));
        if (h)
            SetLastError(err);
        return h;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// Null, with ERROR_INVALID_HANDLE set, both for an unknown handle and for one of another kind.
template <class T>
std::shared_ptr<T> handleAs(HANDLE h)
{
    auto obj = std::dynamic_pointer_cast<T>(handleGet(h));
    if (!obj)
        SetLastError(ERROR_INVALID_HANDLE);
    return obj;
}

// ---- waits ---------------------------------------------------------------
// Objects that change outside the process (named events) are polled this
// often; everything else wakes the waiter through syncCond().
constexpr std::chrono::microseconds kPollSlice{1000};
// Only bounds a single sleep; after it the loop tests the objects and the clock again.
constexpr std::chrono::microseconds kLongSlice{std::chrono::hours(1)};

DWORD waitObjects(const std::vector<std::shared_ptr<Object>> &objs, bool all, DWORD ms)
{
    bool polled = false;
    // A single polled object is enough to put the whole wait on short slices, since its change
    // does not notify syncCond().
    for (auto &o : objs)
        polled = polled || o->polled();
    WaitClock clock(ms);
    std::unique_lock<std::mutex> lk(syncLock());
    for (;;) {
        if (all) {
            // Testing and taking are separate passes under one lock: if any object is not ready,
            // none is taken.
            bool allReady = true;
            for (auto &o : objs)
                allReady = allReady && o->ready();
            if (allReady) {
                bool abandoned = false;
                for (auto &o : objs) {
                    o->take();
                    // abandoned() stands on the left so that it is called, and its mark cleared,
                    // for each object even after one has reported true.
                    abandoned = o->abandoned() || abandoned;
                }
                return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
            }
        } else {
            // The lowest ready index wins and only that object is taken. For an abandoned mutex at
            // index 2 the result is WAIT_ABANDONED + 2.
            for (size_t i = 0; i < objs.size(); ++i) {
                if (objs[i]->ready()) {
                    objs[i]->take();
                    return DWORD(i) + (objs[i]->abandoned() ? WAIT_ABANDONED : WAIT_OBJECT_0);
                }
            }
        }
        // The objects are tested before the clock is asked, so even a wait with no time left gets
        // one test.
        auto slice = clock.left(polled ? kPollSlice : kLongSlice);
        if (slice.count() == 0) {
            clock.timedOut();
            return WAIT_TIMEOUT;
        }
        // Releases the lock while asleep and holds it again on return. Wakes meant for others are
        // harmless, as the loop tests everything anew.
        syncCond().wait_for(lk, slice);
    }
}

// ---- threads ---------------------------------------------------------------
struct ThreadStart {
    // Keeps the Thread object alive while the thread runs, even if the caller closes the handle
    // early.
    std::shared_ptr<Thread> self;
    LPTHREAD_START_ROUTINE start;
    LPVOID param;
};

void *threadMain(void *arg)
{
    // Takes over the block allocated by CreateThread. Being declared before the lock guard below,
    // it is freed after the lock is released.
    std::unique_ptr<ThreadStart> s(static_cast<ThreadStart *>(arg));
    DWORD code = 0;
    try {
        code = s->start(s->param);
    } catch (...) {
        // An exception must not leave a thread of the kit; the thread ends
        // with a failure code instead of taking the process down.
        code = ERROR_GEN_FAILURE;
    }
    // Everything the thread leaves behind is settled before a waiter on
    // its handle wakes.
    messagesThreadExit();
    // Tests the pointer itself because ownedMutexes() would allocate a list for a thread that has
    // held no mutex. It comes before done is set, so whoever waits for the thread then finds its
    // mutexes free.
    if (t_owned != nullptr)
        t_owned->abandon();
    std::lock_guard<std::mutex> g(syncLock());
    s->self->exitCode = code;
    s->self->done = true;
    syncCond().notify_all();
    return nullptr;
}

}  // namespace

DWORD copyOut(const std::string &text, char *buffer, DWORD size)
{
    if (!buffer || size == 0)
        return 0;
    // Cuts the text to fit and always closes it: "abcdef" with size 4 stores "abc" and returns 3.
    // The result does not count the NUL.
    DWORD n = text.size() < size ? DWORD(text.size()) : size - 1;
    text.copy(buffer, n);
    buffer[n] = '\0';
    return n;
}

bool iequals(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F can have.
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y))
            return false;
    }
    return true;
}

}  // namespace qxp

using namespace qxp;

extern "C" {

DWORD GetLastError(void)
{
    return t_lastError;
}

void SetLastError(DWORD code)
{
    t_lastError = code;
}

// ---- events ----------------------------------------------------------------
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    // An event without a name, or with an empty one, is an Event of this process; a named one
    // comes from namedEventOpen() and is not an Event.
    if (!name || !*name) {
        try {
            SetLastError(ERROR_SUCCESS);
            return handleInsert(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
        } catch (const std::bad_alloc &) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    bool existed = false;
    DWORD err = ERROR_SUCCESS;
    auto obj = namedEventOpen(name, true, initialState != FALSE, &existed, &err);
    if (!obj) {
        SetLastError(err);
        return nullptr;
    }
    HANDLE h = handleInsert(std::move(obj));
    // Set after the insert, so that a caller can tell from GetLastError() whether the event was
    // there before.
    if (h)
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    DWORD err = ERROR_SUCCESS;
    auto obj = namedEventOpen(name, false, true, &existed, &err);
    if (!obj) {
        SetLastError(err);
        return nullptr;
    }
    return handleInsert(std::move(obj));
}

BOOL SetEvent(HANDLE event)
{
    // An unknown handle gives null, which passes over the named branch, fails the cast and ends as
    // ERROR_INVALID_HANDLE.
    auto obj = handleGet(event);
    if (obj && isNamedEvent(obj.get()))
        return guarded<BOOL>(FALSE, [&] { return namedEventSet(obj.get()) ? TRUE : FALSE; });
    auto ev = std::dynamic_pointer_cast<Event>(obj);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(syncLock());
        ev->state = true;
    }
    // after the unlock: a waiter woken finds the lock free
    syncCond().notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event)
{
    auto obj = handleGet(event);
    if (obj && isNamedEvent(obj.get()))
        return guarded<BOOL>(FALSE, [&] { return namedEventReset(obj.get()) ? TRUE : FALSE; });
    auto ev = std::dynamic_pointer_cast<Event>(obj);
    if (!ev) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(syncLock());
    // No notification: clearing an event cannot make a waiter ready.
    ev->state = false;
    return TRUE;
}

DWORD QxNamedEventHolder(HANDLE event)
{
    auto obj = handleGet(event);
    if (!obj || !isNamedEvent(obj.get()))
        return 0;
    return guarded<DWORD>(0, [&] { return namedEventHolder(obj.get()); });
}

DWORD QxLockFolderProblem(LPSTR text, DWORD size)
{
    std::string problem = guarded<std::string>(std::string(), [] { return lockFolderProblem(); });
    if (text && size > 0) {
        size_t n = std::min<size_t>(problem.size(), size - 1);
        std::memcpy(text, problem.data(), n);
        text[n] = '\0';
    }
    // The full length, even if the text was cut. A result of size or more tells the caller to come
    // back with a bigger buffer.
    return DWORD(problem.size());
}

// ---- semaphores and mutexes -----------------------------------------------
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // If the name already exists the lambda is not called, so the existing semaphore keeps its own
    // counts.
    return createLocalNamed<Semaphore>("semaphore", name,
                                       [&] { return std::make_shared<Semaphore>(initialCount, maximumCount); });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount)
{
    auto sem = handleAs<Semaphore>(semaphore);
    if (!sem)
        return FALSE;
    std::lock_guard<std::mutex> g(syncLock());
    // Comparing with the room left avoids the overflow that count + releaseCount could have. With
    // maximum 5 and count 3, releasing 3 is refused as a whole and adds nothing.
    if (releaseCount <= 0 || releaseCount > sem->maximum - sem->count) {
        SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount)
        *previousCount = sem->count;
    sem->count += releaseCount;
    syncCond().notify_all();
    return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    HANDLE h = createLocalNamed<Mutex>("mutex", name, [] { return std::make_shared<Mutex>(); });
    if (h && initialOwner) {
        DWORD err = GetLastError();
        // initialOwner counts only for a mutex made by this call; an existing one has to be waited
        // for.
        if (err != ERROR_ALREADY_EXISTS) {
            auto m = handleAs<Mutex>(h);
            std::lock_guard<std::mutex> g(syncLock());
            m->take();
        }
        SetLastError(err);
    }
    return h;
}

BOOL ReleaseMutex(HANDLE mutex)
{
    auto m = handleAs<Mutex>(mutex);
    if (!m)
        return FALSE;
    std::lock_guard<std::mutex> g(syncLock());
    if (m->owner != currentTid()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // Each successful wait needs its own release. Waiters are woken only when the last one frees
    // the mutex.
    if (--m->depth == 0) {
        m->owner = 0;
        syncCond().notify_all();
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE object)
{
    // The handle is invalid from here on, while a wait already running keeps its own reference to
    // the object.
    std::shared_ptr<Object> obj = handleRemove(object);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A named event's lock is dropped with its last handle, outside the
    // table's lock.
    obj.reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *objects, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !objects) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    try {
        std::vector<std::shared_ptr<Object>> objs;
        for (DWORD i = 0; i < count; ++i) {
            // Handles are resolved before the wait starts, and the references in objs keep the
            // objects alive until it ends.
            auto obj = handleGet(objects[i]);
            if (!obj) {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            // Taking several lock files at once cannot be made atomic.
            if (waitAll && count > 1 && obj->polled()) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return WAIT_FAILED;
            }
            objs.push_back(std::move(obj));
        }
        return waitObjects(objs, waitAll != FALSE, milliseconds);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}

// ---- threads ---------------------------------------------------------------
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID param, DWORD,
                    LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        auto self = std::make_shared<Thread>();
        auto *s = new ThreadStart{self, start, param};
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins the thread; its end is reported through the Thread object that the handle
        // refers to.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (stackSize) {
            // pthread_attr_setstacksize refuses sizes below this minimum, so smaller requests are
            // raised to it. Zero keeps the system's default.
            SIZE_T minimum = PTHREAD_STACK_MIN;
            pthread_attr_setstacksize(&attr, stackSize < minimum ? minimum : stackSize);
        }
        // The new thread learns its id before anyone can wait on it.
        struct Trampoline {
            static void *run(void *arg)
            {
                auto *st = static_cast<ThreadStart *>(arg);
                {
                    std::lock_guard<std::mutex> g(syncLock());
                    st->self->tid = currentTid();
                    syncCond().notify_all();
                }
                return threadMain(arg);
            }
        };
        pthread_t th;
        int rc = pthread_create(&th, &attr, &Trampoline::run, s);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            // The thread did not start, so the block is still owned here.
            delete s;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        DWORD tid;
        {
            std::unique_lock<std::mutex> lk(syncLock());
            // Waits for the trampoline to store the id, so threadId is filled in before the caller
            // goes on. The predicate sorts out notifications meant for other objects.
            syncCond().wait(lk, [&] { return self->tid != 0; });
            tid = self->tid;
        }
        if (threadId)
            *threadId = tid;
        return handleInsert(self);
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto t = handleAs<Thread>(thread);
    if (!t || !exitCode) {
        // handleAs() has already set the error for a bad handle; only the missing pointer still
        // needs one.
        if (t)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> g(syncLock());
    *exitCode = t->exitCode;
    return TRUE;
}

DWORD GetCurrentThreadId(void)
{
    return currentTid();
}

DWORD GetCurrentProcessId(void)
{
    return DWORD(getpid());
}

// ---- critical sections -----------------------------------------------------
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION), "CRITICAL_SECTION holds a recursive mutex");
// The mutex is built inside the caller's structure, so it must fit there in size and in alignment.
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION alignment");

static std::recursive_mutex *csMutex(LPCRITICAL_SECTION cs)
{
    // std::launder is needed because the mutex was made by placement new in raw storage of another
    // type.
    return std::launder(reinterpret_cast<std::recursive_mutex *>(cs->u.opaque));
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs)
        new (cs->u.opaque) std::recursive_mutex();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
    if (cs)
        csMutex(cs)->~recursive_mutex();
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    // The same thread may enter again without blocking, and must then leave as many times as it
    // entered.
    csMutex(cs)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    return csMutex(cs)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    csMutex(cs)->unlock();
}

// ---- interlocked -------------------------------------------------------------
LONG InterlockedIncrement(LONG volatile *value)
{
    // Returns the value after the change, as InterlockedDecrement does; the exchange calls return
    // the value before it.
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile *value)
{
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedExchange(LONG volatile *target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes the current value into comparand; on a match comparand
    // equals the old value already. So it holds the old value either way: a target of 5 with
    // comparand 3 stays 5, and 5 is returned.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

}  // extern "C"
