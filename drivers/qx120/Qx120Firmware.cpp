// QX120 firmware download: the file's items sent one at a time, each
// acknowledged by the unit; the end record restarts it unanswered.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Qx120Front.h"
#include "Qx120Link.h"
#include "Qx120Loop.h"
#include "QxWin.h"
#include "services/QxTrace.h"

namespace {

// A refused item goes out four times in all.
constexpr int kSends = 4;
constexpr int32_t kReplyNoFile = -63;

// The items: the first token of each line, up to a line that starts with
// NUL or the end-of-file character.
std::vector<std::string> Items(const std::vector<char> &file) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at < file.size()) {
        if (file[at] == '\0' || file[at] == 0x1A)
            break;
        size_t end = at;
        while (end < file.size() && file[end] != '\n')
            ++end;
        size_t b = at;
        while (b < end && (file[b] == ' ' || file[b] == '\t' || file[b] == '\r'))
            ++b;
        size_t e = b;
        while (e < end && file[e] != ' ' && file[e] != '\t' && file[e] != '\r' && file[e] != 0x1A && file[e] != '\0')
            ++e;
        if (e > b)
            items.emplace_back(file.data() + b, std::min<size_t>(e - b, kQx120DownloadItemMax));
        if (e < end && file[e] == 0x1A)
            break;
        at = end + 1;
    }
    return items;
}

} // namespace

int32_t QX120_DownloadFirmware(HWND, const char *path, void (*progress)(const char *item)) {
    static const char *const kName = "QX120_DownloadFirmware";
    Qx120State &s = Qx120();
    TraceWrite(kName, 0, 1);
    if (s.busy.exchange(1) != 0)
        return -11;
    if (path == nullptr || path[0] == '\0') {
        s.busy.store(0);
        return -49;
    }
    if (s.unitOpened == 0 || Qx120Run().worker.active.load() != 0) {
        s.busy.store(0);
        return -30;
    }
    s.lastReply.store(0);
    TraceText("QX120_DownloadFirmware() apro il file %s", path);
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return Qx120Leave(kName, kReplyNoFile);
    std::vector<char> file;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        file.insert(file.end(), chunk, chunk + n);
    std::fclose(f);
    int32_t last = 0;
    for (const std::string &item : Items(file)) {
        TraceText("QX120_DownloadFirmware() - Item = %s", item.c_str());
        const bool end = Qx120IsEndRecord(item.c_str());
        uint16_t r = 0;
        for (int send = 0; send < kSends; ++send) {
            r = USB_Download_Qx120(s.handle, item.c_str(), !end);
            if (r != 96)
                break;
        }
        HandCsuApiErr_Qx120(r, 1, &last);
        if (progress != nullptr)
            progress(item.c_str());
        if (last != 0 || end)
            break;
    }
    s.lastReply.store(last);
    return Qx120Leave(kName, last);
}
