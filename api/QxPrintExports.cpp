// Endorsement printing: the print strings with and without counter, the
// strings drawn into the images, several lines, the logo, and the ink
// cartridge warning the drivers give from the unit's drop counter.
#include <cstring>

#include "QxApi.h"
#include "QxConnect.h"
#include "QxDocExports.h"
#include "QxServiceDispatch.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"

namespace {

constexpr char kSync = 'S';
constexpr int32_t kBadCartridgeMode = -120;
constexpr uint32_t kCartridgeModeMax = 2;
// Ink drops the printer fires per character.
constexpr uint32_t kDropsPerCharacter = 18;
constexpr size_t kHistoryRecordMax = 60;

size_t TextLength(const char *text) { return text != nullptr ? strlen(text) : 0; }

uint32_t Read32(const uint8_t *record, size_t offset) {
    uint32_t v;
    memcpy(&v, record + offset, sizeof v);
    return v;
}

// History record of a model, with its size word set; 0 for a network unit
// whose model has no history record.
size_t HistorySize(const QxFrameCall &c) {
    const QxModelRecord *unit = QxUnitRecord(c.model, c.record->NetModel);
    return unit != nullptr ? unit->historySize : 0;
}

// The cartridge step before a print string goes to the unit: the unit's
// ink-drop counter and the drops the string will take, for the driver's
// warning.  A failed history read leaves the driver's values as they were
// and the string is loaded all the same.  Answers false when the export
// must answer -1000 (a network unit without a history record).
bool CartridgeStep(const QxFrameCall &c, HWND hWnd, const char *String, int32_t Length, bool limitForm) {
    // Only the first byte says empty: a string with a length needs no zero.
    QxEmptyPrintString().store(String == nullptr || String[0] == '\0' ? 1 : 0);
    QxCartridgeSettings &cartridge = QxCartridge();
    if (cartridge.mode == -1)
        ReadIniCheckCartridge();
    // An unread mode (no key in the settings) is not a mode that checks.
    if (cartridge.mode <= 0)
        return true;
    if (c.unit == nullptr)
        return true;
    const bool netPod = c.unit->link == QxLink::NetPod;
    if (!c.unit->Has(kModelInkCartridge) && !(netPod && !limitForm))
        return true;
    const size_t size = HistorySize(c);
    if (size == 0)
        return false;
    uint8_t record[kHistoryRecordMax] = {};
    const auto sizeWord = static_cast<int16_t>(size);
    memcpy(record, &sizeWord, sizeof sizeWord);
    const auto *history = QxServiceOpOf(c, &QxServiceOps::cartridgeHistory);
    const auto *counters = QxServiceOpOf(c, &QxServiceOps::setCartridgeCounters);
    if (history == nullptr || counters == nullptr || history->call(c.netIndex, hWnd, record) != 0)
        return true;
    // A unit that delivered a shorter record than asked has not sent its
    // counter.
    int16_t delivered;
    memcpy(&delivered, record, sizeof delivered);
    // Where the unit keeps its ink-drop counter in the history record; 0 when
    // the record has none.
    const size_t offset = QxUnitLayoutOf(c.model, c.record->NetModel).inkDropOffset;
    if (offset != 0 && !c.unit->Has(kModelFillsWholeHistory) && delivered >= 0 && static_cast<size_t>(delivered) < offset + 4)
        return true;
    const uint32_t drops = offset != 0 ? Read32(record, offset) : 0;
    const uint32_t perDocument = static_cast<uint32_t>(Length < 0 ? 0 : Length) * kDropsPerCharacter;
    counters->call(c.netIndex, drops, perDocument);
    return true;
}

const char *Text(const char *s) { return s != nullptr ? s : "(null)"; }

}  // namespace

extern "C" QXAPI QX_Reply QXLoadString(SHORT hConnect, HWND hWnd, CHAR Format, SHORT Length, const char *String) {
    return QxFrame("QXLoadString", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (!CartridgeStep(c, hWnd, String, Length, false))
            return QxUnhandled();
        if (QxEmbeddedUnit(c))
            return QX_EMB(static_cast<int16_t>(c.model), LoadString, hWnd, kSync, Format, Length, String);
        return QxServiceCall(c, &QxServiceOps::loadString, c.netIndex, &QxSharingConnection, hWnd, Format, Length,
                             String);
    });
}

namespace {

// The counter forms on the models without a limit.
QxAnswer CounterWithoutLimit(QxFrameCall &c, HWND hWnd, CHAR Format, const char *String, SHORT Length,
                             int32_t StartNumber, SHORT Step) {
    return QxServiceCall(c, &QxServiceOps::loadStringWithCounterNoLimit, hWnd, Format, String, Length, StartNumber,
                         Step);
}

}  // namespace

extern "C" QXAPI QX_Reply QXLoadStringWithCounterEx(SHORT hConnect, HWND hWnd, CHAR Format, const char *String,
                                                    SHORT Length, int32_t StartNumber, SHORT Step) {
    const std::string line = QxArgumentLine(
        "QXLoadStringWithCounterEx",
        "( hConnect = %d, hWnd = %p, Format = %c, String = %s, Length = %d, StartNumber = %d, Step = %d)", hConnect,
        static_cast<void *>(hWnd), Format, Text(String), Length, StartNumber, Step);
    return QxFrameWithArguments("QXLoadStringWithCounterEx", 0, line, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (!CartridgeStep(c, hWnd, String, Length, false))
            return QxUnhandled();
        if (QxServiceOpOf(c, &QxServiceOps::loadStringWithCounter) != nullptr)
            return QxServiceCall(c, &QxServiceOps::loadStringWithCounter, c.netIndex, hWnd, Format, String, Length,
                                 StartNumber, Step);
        return CounterWithoutLimit(c, hWnd, Format, String, Length, StartNumber, Step);
    });
}

extern "C" QXAPI QX_Reply QXLoadStringWithCounter(SHORT hConnect, HWND hWnd, CHAR Format, const char *String,
                                                  int32_t StartNumber, SHORT Step) {
    return QXLoadStringWithCounterEx(hConnect, hWnd, Format, String, static_cast<SHORT>(TextLength(String)),
                                     StartNumber, Step);
}

extern "C" QXAPI QX_Reply QXLoadStringWithCounterLimit(SHORT hConnect, HWND hWnd, CHAR Format, const char *String,
                                                       SHORT Length, int32_t StartNumber, SHORT Step, int32_t Limit,
                                                       int32_t Reserved) {
    const std::string line = QxArgumentLine("QXLoadStringWithCounterLimit",
                                            "( hConnect = %d, hWnd = %p, Format = %c, String = %s, Length = %d, "
                                            "StartNumber = %d, Step = %d, Limit = %d)",
                                            hConnect, static_cast<void *>(hWnd), Format, Text(String), Length,
                                            StartNumber, Step, Limit);
    return QxFrameWithArguments("QXLoadStringWithCounterLimit", 0, line, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        if (!CartridgeStep(c, hWnd, String, Length, true))
            return QxUnhandled();
        if (QxServiceOpOf(c, &QxServiceOps::loadStringWithCounterLimit) != nullptr)
            return QxServiceCall(c, &QxServiceOps::loadStringWithCounterLimit, c.netIndex, hWnd, Format, String,
                                 Length, StartNumber, Step, Limit, Reserved);
        return CounterWithoutLimit(c, hWnd, Format, String, Length, StartNumber, Step);
    });
}

extern "C" QXAPI QX_Reply QXLoadDigitalStringWithCounter(SHORT hConnect, HWND hWnd, CHAR Side, const char *String,
                                                         SHORT Length, int32_t StartNumber, SHORT Step,
                                                         const char *font, int32_t dim, int32_t bold, int32_t italic,
                                                         int32_t underline, int32_t TextColor, int32_t Unit,
                                                         float pos_x, float pos_y) {
    return QxFrame("QXLoadDigitalStringWithCounter", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::loadDigitalStringWithCounter, hWnd, Side, String, Length,
                             StartNumber, Step, font, dim, bold, italic, underline, TextColor, Unit, pos_x, pos_y);
    });
}

#define QX_FOUR_STRINGS                                                                                         \
    Font1, String1, Length1, Font2, String2, Length2, Font3, String3, Length3, Font4, String4, Length4

extern "C" QXAPI QX_Reply QXLoadMultiStrings(SHORT hConnect, HWND hWnd, CHAR Font1, const char *String1,
                                             SHORT Length1, CHAR Font2, const char *String2, SHORT Length2,
                                             CHAR Font3, const char *String3, SHORT Length3, CHAR Font4,
                                             const char *String4, SHORT Length4) {
    return QxFrame("QXLoadMultiStrings", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::loadMultiStrings, hWnd, QX_FOUR_STRINGS);
    });
}

extern "C" QXAPI QX_Reply QXLoadMixedString(SHORT hConnect, HWND hWnd, int32_t Reserved1, int32_t Reserved2,
                                            CHAR Font1, const char *String1, SHORT Length1, CHAR Font2,
                                            const char *String2, SHORT Length2, CHAR Font3, const char *String3,
                                            SHORT Length3, CHAR Font4, const char *String4, SHORT Length4) {
    (void)Reserved1;
    (void)Reserved2;
    return QxFrame("QXLoadMixedString", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::loadMixedString, hWnd, QX_FOUR_STRINGS);
    });
}

#undef QX_FOUR_STRINGS

extern "C" QXAPI QX_Reply QXLoadLogoToPrint(SHORT hConnect, HWND hWnd, HANDLE Logo) {
    return QxFrame("QXLoadLogoToPrint", 0, hConnect, [&](QxFrameCall &c) -> QxAnswer {
        return QxServiceCall(c, &QxServiceOps::loadLogoToPrint, hWnd, Logo);
    });
}

extern "C" QXAPI QX_Reply DVKSetCartridgeWarning(uint32_t Mode, int32_t Threshold) {
    if (Mode > kCartridgeModeMax)
        return kBadCartridgeMode;
    QxCartridgeSettings &cartridge = QxCartridge();
    cartridge.mode = static_cast<int32_t>(Mode);
    if (Threshold != 0)
        cartridge.thresholdInkDrops = Threshold;
    return 0;
}
