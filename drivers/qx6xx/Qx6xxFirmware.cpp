// QX640/QX650 firmware download from a file in one of three forms: a line
// file (each word sent as it is), a "WD20" file (a header word, then
// hexadecimal text sent as numbered binary blocks), and a sector file
// ("SETTORE:" words sent as "WD" items).
#include "Qx6xxFirmware.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "services/QxTrace.h"

namespace {

constexpr size_t kWord = 512;        // a word of at most 511 characters
constexpr size_t kRoom = kWord + 8;  // and room for the "WD" framing
constexpr long kBigBlockHex = 110;   // 55 bytes
constexpr int kSends = 4;
constexpr int kSectorSends = 3;

int Hex(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

struct Download {
    uint16_t handle;
    void (*progress)(const char *);
    int32_t reply = 0;

    // One block (length 0: a text word), a refused one sent again; the link
    // frames a "WD" word in place, so every send starts from the block.
    void Send(const char *block, uint32_t length) {
        const size_t size = length != 0 ? length : std::strlen(block) + 1;
        uint16_t raw = 0;
        for (int i = 0; i < kSends; ++i) {
            char copy[kRoom] = {};
            std::memcpy(copy, block, size < kWord ? size : kWord);
            raw = USB_Download_Qx640(handle, copy, length);
            if (raw != kQx6xxReplyFwRefused)
                break;
        }
        HandCsuApiErr_Qx6xx(raw, 1, &reply);
        if (progress != nullptr)
            progress(block);
        QxPumpMessages();
    }
    void SendText(const std::string &text) {
        char block[kRoom] = {};
        std::snprintf(block, kWord, "%s", text.c_str());
        Send(block, 0);
    }
};

// ':', the count as two digits, then the bytes of 2n hexadecimal characters.
uint32_t DataBlock(const char *hex, int n, char *block) {
    std::snprintf(block, 4, ":%02d", n);
    for (int i = 0; i < n; ++i)
        block[3 + i] = static_cast<char>(Hex(hex[2 * i]) << 4 | Hex(hex[2 * i + 1]));
    return static_cast<uint32_t>(n + 3);
}

void SendWd20(FILE *f, Download &d) {
    // The header word was sent; the byte after it (its line end) is not data.
    std::fgetc(f);
    const long at = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long rest = std::ftell(f) - at;
    std::fseek(f, at, SEEK_SET);
    char block[kRoom] = {};
    while (d.reply == 0 && rest > 220) {
        char hex[kBigBlockHex] = {};
        if (std::fread(hex, 1, sizeof hex, f) != sizeof hex)
            return;
        d.Send(block, DataBlock(hex, 55, block));
        rest -= kBigBlockHex;
    }
    if (d.reply != 0 || rest <= 0)
        return;
    std::vector<char> tail(static_cast<size_t>(rest) + 1, 0);
    const size_t got = std::fread(tail.data(), 1, static_cast<size_t>(rest), f);
    // A tail too short for any data gives no block (never a negative count).
    const int n = static_cast<int16_t>((rest - 11) / 2 - 2);
    if (n > 0 && static_cast<size_t>(2 * n) <= got) {
        d.Send(block, DataBlock(tail.data(), n, block));
        if (d.reply != 0)
            return;
    }
    // The text after the tail's first line end, up to its own line end.
    const std::string all(tail.data(), got);
    const size_t eol = all.find_first_of("\r\n");
    if (eol == std::string::npos)
        return;
    size_t from = all.find_first_not_of("\r\n", eol);
    if (from == std::string::npos)
        return;
    const std::string line = all.substr(from, all.find_first_of("\r\n", from) - from);
    if (!line.empty())
        d.SendText(line);
}

} // namespace

int32_t QX6xx_DownloadFirmware(HWND, const char *path, void (*progress)(const char *line)) {
    static const char kName[] = "QX6xx_DownloadFirmware";
    TraceWrite(kName, 0, QX_TRACE_ENTRY);
    Qx6xxState &s = Qx6xx();
    if (!Qx6xxEnterBusy())
        return -11;
    auto leave = [&](int32_t reply) {
        Qx6xxLeaveBusy();
        return Qx6xxExit(kName, reply);
    };
    if (path == nullptr || path[0] == '\0') {
        Qx6xxLeaveBusy();
        return -49;
    }
    if (s.openCount == 0) {
        Qx6xxLeaveBusy();
        return -33;
    }
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return leave(-63);
    Download d{s.deviceIndex, progress};
    char word[kRoom] = {};
    if (std::fscanf(f, "%511s", word) != 1) {
        std::fclose(f);
        return leave(0);
    }
    if (std::strncmp(word, "SETTORE:", 8) == 0) {
        // Sector file: each word up to three times until it is taken.
        do {
            char block[kRoom] = {};
            if (std::strncmp(word, "SETTORE:", 8) == 0)
                std::snprintf(block, sizeof block, "WD%c%c", word[8], word[8] != 0 ? word[9] : 0);
            else
                std::snprintf(block, sizeof block, "%s", word);
            for (int i = 0; i < kSectorSends; ++i) {
                char copy[kRoom];
                std::memcpy(copy, block, sizeof copy);
                HandCsuApiErr_Qx6xx(USB_Download_Qx640(d.handle, copy, 0), 1, &d.reply);
                if (d.reply == 0)
                    break;
            }
            if (d.reply != 0)
                break;
            if (progress != nullptr)
                progress(word);
        } while (std::fscanf(f, "%511s", word) == 1);
    } else {
        const bool wd20 = std::strstr(word, "WD20") != nullptr;
        d.Send(word, 0);
        if (wd20) {
            if (d.reply == 0)
                SendWd20(f, d);
        } else {
            while (d.reply == 0 && std::fscanf(f, "%511s", word) == 1)
                d.Send(word, 0);
        }
    }
    std::fclose(f);
    return leave(d.reply);
}
