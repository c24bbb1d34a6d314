// QX6xx runs with codeline types 15 (E13B) and 16 (CMC7): the unit's MICR
// signal of each document, kept beside its record until the document's
// front image is built and decoded with it; and the E13B signal dump that
// the builder setting asks for.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DrvDecoders.h"
#include "ImgPost.h"
#include "Qx6xxFront.h"
#include "Qx6xxLink.h"
#include "Qx6xxRoutines.h"
#include "Qx6xxRunParts.h"
#include "Qx6xxService.h"
#include "ReplyTranslate.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "services/QxTrace.h"

namespace {

constexpr uint32_t kE13BBytes = 65536;
constexpr uint32_t kCmc7Bytes = 1024;
// The decoder's code of the QX6xx.
constexpr int32_t kMicrUnit = 7;

// Codelines come ahead of the images: a signal waits beside its record
// until the front is built.  Only the documents under way hold one.
struct Signal {
    std::vector<uint8_t> bytes;
    uint32_t dataAt = 0;
    int32_t reply = 0;
};
Signal g_signal[kRunRingSize];

bool Cmc7()
{
    return Qx6xxRun().params.CodeLine == 16;
}

} // namespace

bool Qx6xxRunDecodesSignal()
{
    const int32_t c = Qx6xxRun().params.CodeLine;
    return c == 15 || c == 16;
}

void Qx6xxRunLoadSignal(uint8_t index, bool keepFile)
{
    Qx6xxState &s = Qx6xx();
    Signal &sig = g_signal[index];
    const bool cmc7 = Cmc7();
    sig.bytes.assign((cmc7 ? kCmc7Bytes : kE13BBytes) + 1, 0);
    sig.dataAt = 0;
    uint32_t total = 0;
    sig.reply = cmc7 ? LoadCMC7signal_Qx6xx(s.deviceIndex, sig.bytes.data(), kCmc7Bytes)
                     : LoadE13Bsignal_Qx6xx(s.deviceIndex, sig.bytes.data(), kE13BBytes, &total, &sig.dataAt);
    if (sig.reply == 0 && keepFile) {
        // Kept beside the library for the unit's service, when its folder is there.
        const std::string folder = Qx6xxDiagnosticFolder("Dati");
        if (!folder.empty()) {
            char name[64];
            std::snprintf(name, sizeof name, "Sgn%s_QX6xx_%04d.dvk", cmc7 ? "CMC7" : "E13B", s.signalFileCounter++);
            Qx6xxWriteDiagnostic(folder + name, sig.bytes.data(), cmc7 ? kCmc7Bytes : total);
        }
    }
}

void Qx6xxRunDumpSignal()
{
    Qx6xxState &s = Qx6xx();
    std::vector<uint8_t> bytes(kE13BBytes + 1, 0);
    uint32_t total = 0;
    if (LoadE13Bsignal_Qx6xx(s.deviceIndex, bytes.data(), kE13BBytes, &total) != 0)
        return;
    // The folder is not looked for: without it the file is simply not made.
    char name[64];
    std::snprintf(name, sizeof name, "Dati/SgnE13B_QX640_%04d.dvk", s.signalFileCounter++);
    Qx6xxWriteDiagnostic(std::string(QxLibraryFolder()) + name, bytes.data(), total);
}

int32_t Qx6xxRunDecodeSignal(uint8_t index, HANDLE front, bool compare)
{
    RunDoc &rec = Qx6xxRun().ring.records[index];
    Signal &sig = g_signal[index];
    const bool cmc7 = Cmc7();
    rec.MicrFont = cmc7 ? 1 : 8;
    char hardware[kQx6xxTextField] = {};
    std::memcpy(hardware, rec.CodelineHW, sizeof hardware);
    hardware[kQx6xxTextField - 1] = 0;
    auto decode = reinterpret_cast<DrvMicrDecodeFn>(QxLibraryEntry(QxLib::InkSigRead, "MICR_Decode"));
    int32_t reply = 0;
    if (decode == nullptr) {
        // Without the decoder a CMC7 run keeps the unit's codeline.
        reply = cmc7 ? 0 : kQx6xxLibraryMissing;
    } else if (sig.reply != 0 || sig.bytes.empty()) {
        reply = cmc7 ? 0 : (sig.reply != 0 ? sig.reply : -1);
    } else {
        if (cmc7)
            std::memset(rec.CodelineHW, 0, sizeof rec.CodelineHW);
        int16_t n = static_cast<int16_t>(kQx6xxTextField - 1);
        char decoded[kQx6xxTextField] = {};
        reply = ConvertiReplyMocrDecode(decode(kMicrUnit, kDrvMicrBlanks, cmc7 ? kDrvMicrCmc7 : kDrvMicrE13B,
                                               cmc7 ? nullptr : sig.bytes.data() + sig.dataAt,
                                               cmc7 ? sig.bytes.data() : nullptr,
                                               front != nullptr ? GlobalLock(front) : nullptr, decoded, &n));
        if (reply == 0 || reply == 2 || cmc7)
            std::memcpy(rec.CodelineHW, decoded, sizeof decoded);
        // A cut text is still a codeline; the CMC7 decoder's answer is advice.
        if (reply == 2 || cmc7)
            reply = 0;
    }
    sig.bytes.clear();
    sig.bytes.shrink_to_fit();
    sig.reply = 0;
    if (reply != 0)
        return reply;
    if (!compare)
        return 0;
    const size_t hwLen = strnlen(hardware, sizeof hardware);
    const size_t swLen = strnlen(rec.CodelineHW, sizeof rec.CodelineHW);
    const auto rejects = [](const char *t, size_t n) { return static_cast<int16_t>(std::count(t, t + n, '!')); };
    if (ChooseMICRorOCR(static_cast<int16_t>(hwLen), rejects(hardware, hwLen), static_cast<int16_t>(swLen),
                        rejects(rec.CodelineHW, swLen)) == 1) {
        // The unit read it better: its text, and the font flips with it.
        std::memcpy(rec.CodelineHW, hardware, sizeof hardware);
        rec.MicrFont = rec.MicrFont == 1 ? 8 : 1;
    }
    return 0;
}

void Qx6xxRunDropSignals()
{
    for (Signal &sig : g_signal) {
        sig.bytes.clear();
        sig.bytes.shrink_to_fit();
        sig.reply = 0;
    }
}
