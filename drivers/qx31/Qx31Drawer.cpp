// Teller-drawer bridge: the outside drawer library bound by name, its codes
// turned into driver replies.
#include "Qx31Drawer.h"

#include <cstring>
#include <string>

#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

// Loads the drawer library on first need, keeps its entry points and connection flags in the one
// global g_bridge, and runs commands through them. A command goes through DrawerCommand, which
// calls TLDrawerConnect, makes the library call and maps its code with DVKServiceToQxApiReply.
// TL_DrawerErrorDescription goes round that frame and uses only what is already bound. A folder
// set with TLDrawerSetFolder counts only for a load that has not yet happened; TLDrawerForget
// makes the next command load afresh.
constexpr const char *kLibraryFile = "DVKService_DLL.dll";
// The drawer answers this to the status command when there is none.
constexpr int32_t kCodeNoDrawer = 147;
// Stands for an entry point the library lacks.
constexpr int32_t kCodeNoEntry = 148;
// Command code field: eight characters, no terminator.
constexpr size_t kCodeField = 8;

using ConnectFn = int32_t (*)(int32_t, int32_t, int32_t *);
using VoidFn = int32_t (*)();
using TextFn = int32_t (*)(char *);
using StatusFn = int32_t (*)(int32_t *, int32_t *);
using ChecksBoxFn = int32_t (*)(char, char *);
using DescriptionFn = int32_t (*)(int32_t, char *);
using MotorFn = int32_t (*)(int32_t);

struct Bridge {
    HMODULE module = nullptr;
    ConnectFn connect = nullptr;
    VoidFn disconnect = nullptr;
    TextFn getId = nullptr;
    TextFn getRelease = nullptr;
    StatusFn getStatus = nullptr;
    VoidFn resetSoftware = nullptr;
    VoidFn resetHardware = nullptr;
    ChecksBoxFn checksBox = nullptr;
    DescriptionFn description = nullptr;
    MotorFn diaMot = nullptr;
    // The library writes this through the pointer given to connect; once nonzero, later attempts
    // skip connecting and only ask the status again.
    int32_t connected = 0;
    // Goes from 0 to 1 in TLDrawerConnect and stays there until TLDrawerForget, so a drawer once
    // found is not probed again.
    int32_t present = 0;
    std::string folder;  // test override
};
Bridge g_bridge;

void Trace(const char *format, int32_t a, int32_t b = 0)
{
    if (!QxTraceIsOn())
        return;
    TraceText(format, a, b);
}

void TraceName(const char *name, const char *suffix)
{
    if (!QxTraceIsOn())
        return;
    TraceText("%s%s", name, suffix);
}

std::string LibraryFolder()
{
    if (!g_bridge.folder.empty())
        return g_bridge.folder;
    char folder[MAX_PATH] = {};
    // The function's own address tells QxModuleFolder which module is meant; if that fails, the
    // empty folder leaves the bare file name to the loader's search.
    if (QxModuleFolder(reinterpret_cast<const void *>(&LibraryFolder), folder, sizeof folder) == 0)
        return "";
    return std::string(folder) + "/";
}

template <class F> void Bind(F &slot, const char *name)
{
    // A name the library does not export leaves the slot null, so each caller tests its slot
    // before the call.
    slot = reinterpret_cast<F>(GetProcAddress(g_bridge.module, name));
}

void LoadAndBind()
{
    if (g_bridge.module != nullptr)
        return;
    const std::string path = LibraryFolder() + kLibraryFile;
    g_bridge.module = LoadLibraryA(path.c_str());
    if (g_bridge.module == nullptr)
        return;  // tried again at the next call
    Bind(g_bridge.connect, "DVKSERVICE_Connect");
    Bind(g_bridge.disconnect, "DVKSERVICE_Disconnect");
    Bind(g_bridge.getId, "DVKSERVICE_GetID");
    Bind(g_bridge.getRelease, "DVKSERVICE_DLL_GetRelease");
    Bind(g_bridge.getStatus, "DVKSERVICE_GetStatus");
    Bind(g_bridge.resetSoftware, "DVKSERVICE_ResetSoftware");
    Bind(g_bridge.resetHardware, "DVKSERVICE_ResetHardware");
    Bind(g_bridge.checksBox, "DVKSERVICE_ChecksBox");
    Bind(g_bridge.description, "DVKSERVICE_GetRCDescription");
    Bind(g_bridge.diaMot, "DVKSERVICE_DIA_Mot");
}

int32_t ChecksBox(char letter, const char *code)
{
    if (g_bridge.checksBox == nullptr)
        return kCodeNoEntry;
    // The entry takes a writable char pointer, so the constant is copied first; code must hold at
    // least eight characters, since exactly eight are read.
    char field[kCodeField];
    std::memcpy(field, code, kCodeField);
    return g_bridge.checksBox(letter, field);
}

constexpr char kZeroCode[kCodeField + 1] = "00000000";

// The frame of every drawer command: trace, presence, call, map, trace.
template <class F> int32_t DrawerCommand(const char *name, F &&call)
{
    TraceName(name, " - called");
    // TLDrawerConnect also loads and binds, so it must come before call(), which uses the bound
    // slots.
    if (TLDrawerConnect() == 0)
        return kQx31NoDrawer;
    const int32_t reply = DVKServiceToQxApiReply(call());
    const std::string format = std::string(name) + "( rc = %d )";
    Trace(format.c_str(), reply);
    return reply;
}

// Copies a library text of at most 64 bytes; the library's buffer is cut
// to its last byte so an unterminated text cannot run on.
void CopyText(char *to, char *from)
{
    // The cut is made even when to is null, so from must be a writable buffer of 64 bytes; to then
    // receives at most 63 characters and the NUL.
    from[kQx31DrawerText - 1] = '\0';
    if (to != nullptr)
        std::memcpy(to, from, std::strlen(from) + 1);
}

} // namespace

int32_t DVKServiceToQxApiReply(int32_t code)
{
    // 0 and -16 both count as success; a code without a case of its own, such as 147, becomes -4.
    int32_t reply;
    switch (code) {
    case 0:
    case -16: reply = 0; break;
    case 17: reply = 6; break;
    case 68: reply = -231; break;
    case 148: reply = -23; break;
    case 255: reply = -1; break;
    default: reply = -4; break;
    }
    Trace("DVKServiceToQxApiReply - Error %d,  QX_Reply %d", code, reply);
    return reply;
}

int32_t TLDrawerConnect()
{
    LoadAndBind();
    int32_t rc = 0;
    // With the library not loaded the block is skipped and the result is 0, which DrawerCommand
    // turns into -131.
    if (g_bridge.present == 0 && g_bridge.module != nullptr) {
        int32_t code = 0;
        if (g_bridge.connected == 0)
            code = g_bridge.connect != nullptr ? g_bridge.connect(48, 0, &g_bridge.connected) : kCodeNoEntry;
        if (code == 0) {
            code = ChecksBox('S', kZeroCode);
            // rc serves the trace alone; callers get the present flag and must ask the drawer
            // again for its error.
            rc = DVKServiceToQxApiReply(code);
            // Only "no drawer" says there is none: a drawer that answers an
            // error is there, and its error belongs to the command.
            if (code != kCodeNoDrawer)
                g_bridge.present = 1;
        } else {
            rc = DVKServiceToQxApiReply(code);
        }
    }
    Trace("TLDrawerConnect( rc = %d )- fDrawerPresent = %d", rc, g_bridge.present);
    return g_bridge.present;
}

int32_t TL_DrawerStatus(int32_t *raw)
{
    return DrawerCommand("TL_DrawerStatus", [raw] {
        // The caller sees both forms of one answer: code 17 is stored in *raw while the mapped
        // reply is 6.
        const int32_t code = ChecksBox('S', kZeroCode);
        if (raw != nullptr)
            *raw = code;
        return code;
    });
}

int32_t TL_DrawerSortDoc()
{
    return DrawerCommand("TL_DrawerSortDoc", [] { return ChecksBox('F', kZeroCode); });
}

int32_t TL_DrawerAbortCmd()
{
    return DrawerCommand("TL_DrawerAbortCmd", [] { return ChecksBox('A', kZeroCode); });
}

int32_t TL_DrawerReset(char type)
{
    return DrawerCommand("TL_DrawerReset", [type] {
        // Only '0' selects command 'N'; every other type sends 'R' with its own code field.
        if (type == '0')
            return ChecksBox('N', kZeroCode);
        return ChecksBox('R', "AF000000");
    });
}

int32_t TL_DrawerRelease(char *release, char *id)
{
    char releaseText[kQx31DrawerText] = {};
    char idText[kQx31DrawerText] = {};
    const int32_t reply = DrawerCommand("TL_DrawerRelease", [&] {
        if (g_bridge.getRelease != nullptr)
            g_bridge.getRelease(releaseText);
        // The reply comes from the id call alone; without a release entry the release text stays
        // empty.
        return g_bridge.getId != nullptr ? g_bridge.getId(idText) : kCodeNoEntry;
    });
    // Without a drawer the caller's buffers stay untouched; after any other error the local texts
    // are still copied, empty where nothing was written.
    if (reply == kQx31NoDrawer)
        return reply;
    CopyText(release, releaseText);
    CopyText(id, idText);
    return reply;
}

int32_t TL_DrawerErrorDescription(int32_t code, char *text)
{
    TraceName("TL_DrawerErrorDescription", " - called");
    // Stays in force when text is null or no earlier command has loaded the library, giving the
    // reply -23.
    int32_t result = kCodeNoEntry;
    if (g_bridge.description != nullptr && text != nullptr)
        result = g_bridge.description(code, text);
    const int32_t reply = DVKServiceToQxApiReply(result);
    Trace("TL_DrawerErrorDescription( rc = %d )", reply);
    return reply;
}

void TLDrawerSetFolder(const char *folder)
{
    g_bridge.folder = folder != nullptr ? folder : "";
}

void TLDrawerForget()
{
    // The reset below clears the whole record, so the folder is carried over by hand.
    const std::string folder = g_bridge.folder;
    if (g_bridge.module != nullptr)
        FreeLibrary(g_bridge.module);
    // The bound pointers lead into the unloaded module and must go with it; a null module also
    // lets LoadAndBind run again.
    g_bridge = Bridge{};
    g_bridge.folder = folder;
}
