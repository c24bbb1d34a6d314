// Simulated teller drawer: a box that takes the documents it is told to
// sort, busy for a few status polls while one goes in.
#include "TlDrawer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Simulates a drawer as one process-wide state machine behind a C interface. Connect reads the
// settings from the environment and clears the counts; each later drawer command takes the lock,
// passes Check and then acts on the shared state. No clock or thread moves a document along: a
// sort only marks it pending, and status polls count down the busy answers until one of them puts
// it into the box. An abort ends the pending sort and leaves a notice for the next poll that is
// not busy.
constexpr const char *kEnvDrawer = "QX_SIMULATOR_DRAWER";
constexpr const char *kRelease = "DVKService stand-in 1.0.0";
constexpr const char *kIdentity = "TLDRAWER-SIM 0001";
constexpr int32_t kDefaultBusyPolls = 2;
constexpr int32_t kDefaultCapacity = 500;
constexpr int32_t kMaxSetting = 1000000;

// The defaults hold for each value that the setting does not give or gives in a form ParseNumber
// refuses.
struct Config {
    bool present = false;
    int32_t busyPolls = kDefaultBusyPolls;
    int32_t capacity = kDefaultCapacity;
};

// The lock guards all the other fields. busyLeft is above 0 only while pending is set, and pending
// and abortToTell are never set together: Sort clears the notice and Abort clears the pending
// sort.
struct Drawer {
    std::mutex lock;
    bool connected = false;
    Config config;
    bool pending = false;  // a sort under way
    int32_t busyLeft = 0;  // status polls that still answer busy
    bool abortToTell = false;
    int32_t inBox = 0;
    int32_t aborted = 0;
};

// Kept apart from State() so that FreeDrawer can delete the drawer without making one first; it
// stays null, and the delete does nothing, when no call needed a drawer.
Drawer *g_drawerMade = nullptr;

// Made on first use and freed with the library's code, not among the exit
// handlers: a host that exits during a run still has a worker in here
// until the kit's exit handler has joined it.
Drawer &State()
{
    static Drawer *const drawer = g_drawerMade = new Drawer;
    return *drawer;
}

__attribute__((destructor)) void FreeDrawer() { delete g_drawerMade; }

// Takes plain digits from 0 to kMaxSetting and leaves out untouched on refusal, so the caller's
// default survives. The limit of 7 characters keeps v at 9999999 or less, well inside int32_t,
// before the range check.
bool ParseNumber(const std::string &text, int32_t &out)
{
    if (text.empty() || text.size() > 7)
        return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > kMaxSetting)
        return false;
    out = v;
    return true;
}

// "0" or empty: no drawer.  Otherwise comma-separated words: "1" or
// "present", "busy=N", "capacity=N".  An unknown word is ignored.
Config ReadConfig()
{
    Config c;
    const char *env = std::getenv(kEnvDrawer);
    if (env == nullptr || *env == '\0' || std::strcmp(env, "0") == 0)
        return c;
    // Any text other than empty or "0" switches the drawer on, so "busy=3" alone is enough and the
    // words "1" and "present" need no handling below.
    c.present = true;
    std::string text(env);
    size_t start = 0;
    // For "busy=0,capacity=2" the words start at 0 and 7; start then becomes 18, past the size of
    // 17, and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        const size_t eq = word.find('=');
        if (eq != std::string::npos) {
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "busy")
                ParseNumber(value, c.busyPolls);
            else if (key == "capacity")
                ParseNumber(value, c.capacity);
        }
        start = end + 1;
    }
    return c;
}

// strncpy fills the rest with zeros, so the full TLDRAWER_TEXT bytes are written even for a short
// text.
void CopyText(char *to, const char *text)
{
    if (to == nullptr)
        return;
    std::strncpy(to, text, TLDRAWER_TEXT - 1);
    to[TLDRAWER_TEXT - 1] = '\0';
}

// Guards every drawer command: connected, and a drawer there.
int32_t Check(const Drawer &d)
{
    if (!d.connected)
        return TLDRAWER_NOT_CONNECTED;
    return d.config.present ? TLDRAWER_OK : TLDRAWER_NO_DRAWER;
}

// Ends a sort without counting it. Sort and Abort add to inBox or aborted themselves.
void Settle(Drawer &d)
{
    d.pending = false;
    d.busyLeft = 0;
}

// The poll itself drives the sort: with busy=3, three polls after 'F' answer busy, and the fourth
// counts the document and answers OK. With busy=0 the first poll counts it.
int32_t Status(Drawer &d)
{
    if (d.busyLeft > 0) {
        --d.busyLeft;
        return TLDRAWER_BUSY;
    }
    if (d.pending) {
        ++d.inBox;
        d.pending = false;
    }
    if (d.abortToTell) {
        d.abortToTell = false;
        return TLDRAWER_ABORTED;
    }
    return TLDRAWER_OK;
}

int32_t Sort(Drawer &d)
{
    // A document still going in is in the box by the time the next one comes.
    if (d.pending) {
        ++d.inBox;
        Settle(d);
    }
    // Tested after the previous document is counted. With capacity=2 a third 'F' in a row is
    // refused even if no status poll came between.
    if (d.inBox >= d.config.capacity)
        return TLDRAWER_BOX_FULL;
    d.pending = true;
    d.busyLeft = d.config.busyPolls;
    d.abortToTell = false;
    return TLDRAWER_OK;
}

// With no sort pending this changes nothing and still answers OK, so only real aborts are counted
// and told. The resets run through here, so a reset during a sort is told as an abort too.
int32_t Abort(Drawer &d)
{
    if (d.pending) {
        Settle(d);
        ++d.aborted;
        d.abortToTell = true;
    }
    return TLDRAWER_OK;
}

} // namespace

extern "C" {

int32_t DVKSERVICE_Connect(int32_t /*port*/, int32_t /*options*/, int32_t *connected)
{
    Drawer &d = State();
    std::lock_guard<std::mutex> g(d.lock);
    // Connecting again starts afresh: the settings are read anew, and a sort still pending is
    // dropped without being counted.
    d.config = ReadConfig();
    d.connected = true;
    Settle(d);
    d.abortToTell = false;
    d.inBox = 0;
    d.aborted = 0;
    if (connected != nullptr)
        *connected = 1;
    return TLDRAWER_OK;
}

int32_t DVKSERVICE_Disconnect(void)
{
    Drawer &d = State();
    std::lock_guard<std::mutex> g(d.lock);
    d.connected = false;
    return TLDRAWER_OK;
}

int32_t DVKSERVICE_GetID(char *text)
{
    Drawer &d = State();
    std::lock_guard<std::mutex> g(d.lock);
    const int32_t rc = Check(d);
    // The text is written on failure as well, so the caller does not go on with an old
    // identification.
    CopyText(text, rc == TLDRAWER_OK ? kIdentity : "");
    return rc;
}

int32_t DVKSERVICE_DLL_GetRelease(char *text)
{
    CopyText(text, kRelease);
    return TLDRAWER_OK;
}

int32_t DVKSERVICE_GetStatus(int32_t *inBox, int32_t *aborted)
{
    Drawer &d = State();
    std::lock_guard<std::mutex> g(d.lock);
    const int32_t rc = Check(d);
    if (rc != TLDRAWER_OK)
        return rc;
    if (inBox != nullptr)
        *inBox = d.inBox;
    if (aborted != nullptr)
        *aborted = d.aborted;
    return TLDRAWER_OK;
}

int32_t DVKSERVICE_ResetSoftware(void)
{
    Drawer &d = State();
    std::lock_guard<std::mutex> g(d.lock);
    const int32_t rc = Check(d);
    if (rc == TLDRAWER_OK)
        Abort(d);
    return rc;
}

// Takes no lock of its own: the mutex is not recursive, and ResetSoftware locks it.
int32_t DVKSERVICE_ResetHardware(void) { return DVKSERVICE_ResetSoftware(); }

int32_t DVKSERVICE_ChecksBox(char command, char *code)
{
    Drawer &d = State();
    std::lock_guard<std::mutex> g(d.lock);
    // Comes before the command is looked at, so without a drawer even an unknown letter answers
    // TLDRAWER_NO_DRAWER.
    const int32_t rc = Check(d);
    if (rc != TLDRAWER_OK)
        return rc;
    switch (command) {
    case 'S': return Status(d);
    case 'F': return Sort(d);
    case 'A': return Abort(d);
    case 'N': Abort(d); return TLDRAWER_OK;
    case 'R':
        // Only the first two characters of the code field are compared, and only for this command.
        if (code == nullptr || code[0] != 'A' || code[1] != 'F')
            return TLDRAWER_BAD_COMMAND;
        Abort(d);
        return TLDRAWER_OK;
    default: return TLDRAWER_BAD_COMMAND;
    }
}

int32_t DVKSERVICE_GetRCDescription(int32_t code, char *text)
{
    const char *what;
    switch (code) {
    case TLDRAWER_OK: what = "Command done"; break;
    case TLDRAWER_ABORTED: what = "Sort aborted"; break;
    case TLDRAWER_BUSY: what = "Drawer busy: a document is going into the box"; break;
    case TLDRAWER_BOX_FULL: what = "Box full"; break;
    case TLDRAWER_NO_DRAWER: what = "No drawer"; break;
    case TLDRAWER_NOT_CONNECTED: what = "Not connected"; break;
    case TLDRAWER_BAD_COMMAND: what = "Command not known"; break;
    default: what = "Reply code not known"; break;
    }
    CopyText(text, what);
    return TLDRAWER_OK;
}

// Moves nothing in the simulated state; it only tells a negative step count from an acceptable
// one.
int32_t DVKSERVICE_DIA_Mot(int32_t steps)
{
    Drawer &d = State();
    std::lock_guard<std::mutex> g(d.lock);
    const int32_t rc = Check(d);
    if (rc != TLDRAWER_OK)
        return rc;
    return steps >= 0 ? TLDRAWER_OK : TLDRAWER_BAD_COMMAND;
}

} // extern "C"
