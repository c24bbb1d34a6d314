// A drawer library that records what the bridge sends it and answers what
// the test tells it (built twice: whole, and without DVKSERVICE_ChecksBox).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
std::string g_log;
std::deque<int32_t> g_answers;  // answers of the next ChecksBox calls
int32_t g_default = 0;
int32_t g_connect = 0;
} // namespace

FAKE_API void FakeDrawerSetup(const int32_t *answers, int count, int32_t fallback, int32_t connectCode)
{
    g_answers.assign(answers, answers + count);
    g_default = fallback;
    g_connect = connectCode;
    g_log.clear();
}

FAKE_API const char *FakeDrawerLog() { return g_log.c_str(); }

FAKE_API int32_t DVKSERVICE_Connect(int32_t a, int32_t b, int32_t *connected)
{
    g_log += "Connect " + std::to_string(a) + " " + std::to_string(b) + ";";
    if (g_connect == 0 && connected != nullptr)
        *connected = 1;
    return g_connect;
}
FAKE_API int32_t DVKSERVICE_Disconnect() { return 0; }
FAKE_API int32_t DVKSERVICE_GetID(char *text)
{
    g_log += "GetID;";
    std::strcpy(text, "DRAWER ID");
    return 17;
}
FAKE_API int32_t DVKSERVICE_DLL_GetRelease(char *text)
{
    g_log += "GetRelease;";
    // A text that fills the whole buffer without a terminator.
    std::memset(text, 'R', 64);
    return 0;
}
FAKE_API int32_t DVKSERVICE_GetStatus(int32_t *, int32_t *) { return 0; }
FAKE_API int32_t DVKSERVICE_ResetSoftware() { return 0; }
FAKE_API int32_t DVKSERVICE_ResetHardware() { return 0; }
#ifndef FAKE_DRAWER_NO_CHECKSBOX
FAKE_API int32_t DVKSERVICE_ChecksBox(char command, char *code)
{
    g_log += command;
    g_log += " " + std::string(code, 8) + ";";
    if (g_answers.empty())
        return g_default;
    const int32_t a = g_answers.front();
    g_answers.pop_front();
    return a;
}
#endif
FAKE_API int32_t DVKSERVICE_GetRCDescription(int32_t code, char *text)
{
    std::snprintf(text, 64, "code %d", code);
    return code == 99 ? 255 : 0;
}
FAKE_API int32_t DVKSERVICE_DIA_Mot(int32_t) { return 0; }
