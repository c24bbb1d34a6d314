// A stand-in for the outside reporting library: it records every call it
// gets, in order, for the tests to read back.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Guards g_calls; Record and StandInTakeCalls both take it.
std::mutex g_mutex;
std::vector<std::string> g_calls;

void Record(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The line is built on the stack before the lock is taken, so the order kept is the order in which
// callers get the lock. Text beyond 511 characters is cut.
void Record(const char *format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.emplace_back(line);
}

// Passing null to %s is undefined in printf, so a null argument is recorded as a fixed word
// instead.
const char *Text(const char *s) { return s != nullptr ? s : "(null)"; }

} // namespace

extern "C" {

// Whether config was given is recorded, not its bytes. Like the other recorded entries it answers
// 0 whatever it is given.
__attribute__((visibility("default"))) int32_t MD_connect(int32_t model, int32_t result, const uint8_t *config,
                                                          const char *product, const char *version, const char *date,
                                                          const char *serial) {
    Record("MD_connect %d %d %s %s %s %s %s", model, result, config != nullptr ? "config" : "(null)", Text(product),
           Text(version), Text(date), Text(serial));
    return 0;
}

__attribute__((visibility("default"))) int32_t MD_disconnect() {
    Record("MD_disconnect");
    return 0;
}

__attribute__((visibility("default"))) int32_t MD_SendReply(int32_t reply, int32_t docnum) {
    Record("MD_SendReply %d %d", reply, docnum);
    return 0;
}

__attribute__((visibility("default"))) int32_t WriteRMSLogExt(int32_t a, int32_t b, int32_t font, int32_t docnum,
                                                              const char *source, const char *text, int32_t winErr,
                                                              int32_t extra) {
    Record("WriteRMSLogExt %d %d %d %d '%s' '%s' %d %d", a, b, font, docnum, Text(source), Text(text), winErr, extra);
    return 0;
}

__attribute__((visibility("default"))) int32_t MD_CheckIQAImages2(int32_t scanMode, void *front, void *rear,
                                                                  const char *frontFile, const char *rearFile) {
    // Images show as a word or a dash, since pointer values would differ from run to run.
    Record("MD_CheckIQAImages2 %d %s %s %s %s", scanMode, front != nullptr ? "front" : "-",
           rear != nullptr ? "rear" : "-", Text(frontFile), Text(rearFile));
    return 0;
}

__attribute__((visibility("default"))) int32_t CheckRMSCodeline(const char *codeline, int32_t font) {
    Record("CheckRMSCodeline %s %d", Text(codeline), font);
    return 0;
}

// The calls so far, one a line; the record is emptied.
__attribute__((visibility("default"))) int32_t StandInTakeCalls(char *out, int32_t size) {
    // One lock covers reading and emptying, so a call arriving meanwhile waits and lands in the
    // next take.
    std::lock_guard<std::mutex> lock(g_mutex);
    std::string all;
    for (const std::string &c : g_calls)
        all += c + "\n";
    g_calls.clear();
    std::snprintf(out, static_cast<size_t>(size), "%s", all.c_str());
    // The full length, even when the text was cut: with 40 characters recorded and a size of 16,
    // 15 and a NUL are written and 40 comes back, the record already emptied.
    return static_cast<int32_t>(all.size());
}

} // extern "C"
