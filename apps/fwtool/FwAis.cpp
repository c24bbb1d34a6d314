/*
 * Loads a flash image into the expansion board over a serial line and, separately, joins two image
 * files on disk. UartBootAis decodes the image before it opens the port, then follows a fixed
 * dialogue: BOOTME, the programmer's text, an acknowledge, dvkboot, the image bytes, the RX count
 * and two more acknowledges. The waiting helpers read small pieces, pass over what comes before
 * the expected bytes and return 0 on silence or a port error, which ends the exchange.
 * JoinAisFiles uses no port.
 */
#include "FwAis.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FwRecords.h"

namespace fwdwl {

namespace {
const char *kTool = "QxFwDwl utility";

// Adds one millisecond per requested byte to the total wait: with the default timings a 6-byte
// read may last 20006 ms.
int ReadPiece(SerialPort &port, uint8_t *buf, size_t max, const AisTimings &t) {
    return port.readPiece(buf, max, t.readTotalMs + static_cast<int>(max), t.intervalMs);
}

void SystemError(FwSink &sink, int err) {
    sink.message(kTool, std::to_string(err) + " - " + std::strerror(err), FwIcon::Error);
}

// Exactly 6 characters are compared, so text must hold at least that many. A piece that is shorter
// or differs is dropped whole, not searched; a gap on the line ends a piece and so brings the
// reads back in step.
int ReadUntilText(SerialPort &port, const char *text, FwSink &sink, const AisTimings &t) {
    for (;;) {
        uint8_t piece[6];
        int n = ReadPiece(port, piece, 6, t);
        if (n == 0) {
            sink.log("Uart Boot Failed!");
            return 0;
        }
        if (n < 0) {
            SystemError(sink, errno);
            return 0;
        }
        if (n == 6 && std::memcmp(piece, text, 6) == 0) {
            sink.log(std::string(reinterpret_cast<char *>(piece), 6));
            return 1;
        }
    }
}

// 1 acknowledge or "D...E", 2 refusal, 0 nothing.
int WaitDone(SerialPort &port, std::string *text, FwSink &sink, const AisTimings &t) {
    bool collecting = false;
    text->clear();
    for (;;) {
        uint8_t b;
        int n = ReadPiece(port, &b, 1, t);
        if (n == 0) {
            sink.message(kTool, "Non ho letto DONE", FwIcon::Error);
            return 0;
        }
        if (n < 0) return 0;
        // Until a 'D' arrives, 0x06 (ACK) or 0x15 (NAK) settles the wait and text stays empty.
        // After it those bytes are plain text and only an 'E' ends the wait, so "DONE" is returned
        // whole.
        if (!collecting) {
            if (b == 0x06) return 1;
            if (b == 0x15) return 2;
            if (b != 'D') continue;
            collecting = true;
        }
        *text += static_cast<char>(b);
        if (b == 'E') return 1;
    }
}

int WaitBootMarker(SerialPort &port, std::string *text, FwSink &sink, const AisTimings &t) {
    static const std::string kMarker = "dvkboot";
    text->clear();
    for (;;) {
        uint8_t b;
        int n = ReadPiece(port, &b, 1, t);
        if (n == 0) {
            sink.message(kTool, "Non ho letto dvkboot", FwIcon::Error);
            return 0;
        }
        if (n < 0) return 0;
        if (text->empty() && b != 'd') continue;
        *text += static_cast<char>(b);
        // Compared only at full length. After "dvkdvkb" the search from index 1 finds the second
        // 'd' and keeps "dvkb", so a following "oot" still completes the word.
        if (text->size() == kMarker.size()) {
            if (*text == kMarker) return 1;
            // Not the word: look for its first letter again.
            size_t d = text->find('d', 1);
            *text = d == std::string::npos ? std::string() : text->substr(d);
        }
    }
}

int ReadCount(SerialPort &port, uint32_t *count, FwSink &sink, const AisTimings &t) {
    for (;;) {
        uint8_t piece[6];
        int n = ReadPiece(port, piece, 6, t);
        if (n == 0) {
            sink.log("Non Ho Letto Rx!");
            return 0;
        }
        if (n < 0) {
            SystemError(sink, errno);
            return 0;
        }
        // Two letters and four count bytes must come in one piece; anything else is dropped, and
        // *count is written only on success.
        if (n == 6 && piece[0] == 'R' && piece[1] == 'X') {
            *count = AisRxCount(piece);
            sink.log("RX");
            return 1;
        }
    }
}

} // namespace

bool ParseAisHex(const std::string &text, std::vector<uint8_t> *bytes) {
    bytes->clear();
    // Holds the first digit of a pair, or -1 between pairs. "4 A" gives 0x4A, as blanks are
    // skipped inside a pair too; "4A5" leaves 5 pending and returns false with 0x4A already
    // stored.
    int hi = -1;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        if (!IsHexDigit(c)) return false;
        const int v = static_cast<int>(HexValue(std::string_view(&c, 1)));
        if (hi < 0) {
            hi = v;
        } else {
            bytes->push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return hi < 0;
}

uint32_t AisRxCount(const uint8_t p[6]) {
    // The cast comes before the shift because a byte of 0x80 or more, promoted to int, would reach
    // the sign bit. Count bytes 00 00 12 34 (hex) give 4660.
    return static_cast<uint32_t>(p[2]) << 24 | static_cast<uint32_t>(p[3]) << 16 | static_cast<uint32_t>(p[4]) << 8 | p[5];
}

int UartBootAis(const std::string &device, const std::string &first, const std::string &second, FwSink &sink,
                const AisTimings &t, const CancelEvent *cancel) {
    // The image is read whole and checked before the board hears a byte.
    std::string secondText;
    std::vector<uint8_t> image;
    const bool haveSecond = ReadFile(second, &secondText);
    if (haveSecond && !ParseAisHex(secondText, &image)) {
        sink.message(kTool, "File Ais non valido!", FwIcon::Error);
        return 0;
    }
    SerialPort port;
    port.watch(cancel);
    if (device.empty() || !port.open(device, 115200, 0, 1)) {
        sink.message(kTool, "Errore Apertura Porta Com", FwIcon::Error);
        return 0;
    }
    port.setDtr(false);
    sink.clearLog();
    int result = 0;
    std::string text;
    uint32_t count = 0;
    // Runs once; a break at any step goes straight to the close below with result still 0.
    do {
        if (!ReadUntilText(port, "BOOTME", sink, t)) break;
        std::string firstText;
        if (!ReadFile(first, &firstText)) {
            sink.message(kTool, "File *.Ais not selected!", FwIcon::Error);
        } else {
            // Unlike the image, the programmer goes out as the file's own characters, two per
            // write; an odd last character is not sent.
            for (size_t i = 0; i + 1 < firstText.size(); i += 2)
                if (port.write(firstText.data() + i, 2) != 2) break;
        }
        if (WaitDone(port, &text, sink, t) != 1) break;
        sink.log(text);
        if (!WaitBootMarker(port, &text, sink, t)) break;
        sink.log(text);
        if (!haveSecond) sink.message(kTool, "File Ais  not selected!", FwIcon::Error);
        // Counts the bytes the port accepted, which the board's own count must match before the
        // flash steps are awaited.
        size_t sent = 0;
        for (uint8_t b : image) {
            if (port.write(&b, 1) != 1) break;
            ++sent;
        }
        if (!ReadCount(port, &count, sink, t)) break;
        sink.message(kTool, "ValoreAtteso : " + std::to_string(sent), FwIcon::Error);
        sink.message(kTool, "Valore Ricevuto : " + std::to_string(count), FwIcon::Error);
        if (count != sent) {
            sink.log("Ricezione KO!");
            break;
        }
        sink.log("Ricezione OK!");
        // Two answers are due, one for the erase and one for the programming; only when both are
        // positive does result become 1.
        switch (WaitDone(port, &text, sink, t)) {
        case 1:
            sink.log("Cancellazione Flash Ok");
            if (WaitDone(port, &text, sink, t) == 1) {
                sink.log("Programmazione Flash Ok");
                result = 1;
            } else {
                sink.log("Programmazione Flash Ko");
            }
            break;
        case 2: sink.log("Cancellazione Flash Ko"); break;
        default: sink.log("Non ho letto ne' ack ne' nack"); break;
        }
    } while (false);
    port.close();
    return result;
}

bool JoinAisFiles(const std::string &first, const std::string &second, const std::string &output, FwSink &sink) {
    // Binary mode keeps line ends as they are, so the character positions cut below hold. ferror
    // is asked because fread returns 0 both at the end and on an error.
    auto slurp = [](const std::string &path, std::string *out) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
        const bool ok = !std::ferror(f);
        std::fclose(f);
        return ok;
    };
    std::string a, b;
    if (!slurp(first, &a) || !slurp(second, &b)) {
        sink.message("QxFwDwl utility", "File da concatenare nn aperti ", FwIcon::Error);
        return false;
    }
    // Files of 1000 and 5000 characters give 968 + 16 + 4800 = 5784. A first file of 32 characters
    // or fewer adds nothing, nor does a second of 200 or fewer.
    std::string joined = a.substr(0, a.size() > 32 ? a.size() - 32 : 0);
    joined += "5853590510810000";
    if (b.size() > 200) joined.append(b, 200, std::string::npos);
    // Written beside the output under another name, so a failed write leaves the existing output
    // untouched.
    const std::string temp = output + ".tmp";
    FILE *f = std::fopen(temp.c_str(), "wb");
    bool ok = f != nullptr;
    if (f) {
        ok = std::fwrite(joined.data(), 1, joined.size(), f) == joined.size();
        // fclose stands first so that it runs even after a failed write; its result counts because
        // buffered bytes may reach the disk only there.
        ok = std::fclose(f) == 0 && ok;
    }
    if (ok) ok = std::rename(temp.c_str(), output.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
        const std::string why = OutputProblem(output);
        sink.message("QxFwDwl utility", why.empty() ? "Creazione file Finale KO" : "Creazione file Finale KO\n" + why,
                     FwIcon::Error);
    }
    return ok;
}

} // namespace fwdwl
