// The automatic firmware update: after a connect, every list entry whose
// firmware text the unit still reports is sent to it through its driver.
#include "services/QxFwUpdate.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "services/QxModels.h"
#include "services/QxServiceOps.h"
#include "services/QxSettings.h"
#include "services/QxTrace.h"
#include "QxWin.h"

namespace {

constexpr int kResetTries = 100;
constexpr DWORD kResetPauseMs = 250;
constexpr int32_t kNoTemporaryFile = -49;
constexpr int32_t kNotFound = -3;
constexpr size_t kIdentText = kQxFwIdentText;
constexpr const char *kNoticeCaption = "QxApi Automatic Firmware Update";

std::atomic<QxFwDownloadFn> g_download[16];
char g_lastProgress[1024];

// The record of a unit the update reaches (650 is the QX640's), null for
// any other code.
const QxModelRecord *FwUnit(int16_t model) {
    const QxModelRecord *m = model > 0 ? QxModelFor(QxStoredModel(model)) : nullptr;
    return m != nullptr && m->service != nullptr && m->service->fwOpen.call != nullptr ? m : nullptr;
}

// The download registered for a unit's record.
std::atomic<QxFwDownloadFn> *DownloadOf(const QxModelRecord *unit) {
    const auto i = static_cast<size_t>(unit - QxModels().data());
    return i < std::size(g_download) ? &g_download[i] : nullptr;
}

// The progress of a download: shown in the notice's progress field, which
// the trace stands for here.
void FwUpdateProgress(const char *text) {
    snprintf(g_lastProgress, sizeof g_lastProgress, "%s", text != nullptr ? text : "");
    TraceText("AutoFirmwareUpdate() - %s", g_lastProgress);
}

// The two texts the list's entries are compared with: A the ink-jet or
// module text, B the firmware version.
struct UnitTexts {
    char a[kIdentText];
    char b[kIdentText];
};

int32_t Identify(HWND hWnd, int16_t model, UnitTexts *texts) {
    texts->a[0] = texts->b[0] = '\0';
    const QxModelRecord *unit = FwUnit(model);
    if (unit == nullptr)
        return -1000;
    const int32_t reply = unit->service->fwIdentify.call(hWnd, texts->a, texts->b);
    texts->a[kIdentText - 1] = texts->b[kIdentText - 1] = '\0';
    return reply;
}

int32_t CloseUnit(HWND hWnd, int16_t model) {
    const QxModelRecord *unit = FwUnit(model);
    return unit != nullptr ? unit->service->fwClose.call(hWnd) : -1000;
}

int32_t OpenUnit(HWND hWnd, int16_t model) {
    const QxModelRecord *unit = FwUnit(model);
    HINSTANCE module = QxModuleOfAddress(reinterpret_cast<const void *>(&OpenUnit));
    return unit != nullptr ? unit->service->fwOpen.call(hWnd, module) : -1000;
}

bool BeginsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

void Log(const char *text, uint16_t type) { ReportToLog(QxFwDownload().logName, text, type); }

// One walk over the list.
class Update {
public:
    Update(HWND hWnd, int16_t model) : hWnd_(hWnd), model_(model) {}

    // 1 when the unit was lost in a reset wait.
    int32_t Run(int32_t *openReply) {
        Log("DVK download - Start check Fw version", kFwLogInformation);
        for (const FwListEntry &entry : QxFwList()) {
            if (failed_ || lost_ || FwUnit(model_) == nullptr)
                break;
            UnitTexts texts;
            Identify(hWnd_, model_, &texts);
            // A unit reporting both texts of an entry takes its firmware once.
            if (BeginsWith(texts.a, entry.fwToReplace))
                Apply(entry, texts, true);
            else if (BeginsWith(texts.b, entry.fwToReplace))
                Apply(entry, texts, false);
        }
        Log("DVK download - Ended", kFwLogInformation);
        if (lost_ && openReply != nullptr)
            *openReply = lastOpen_;
        return lost_ ? 1 : 0;
    }

private:
    void Notice() {
        if (noticeShown_)
            return;
        noticeShown_ = true;
        const char *notice = QxFwDownload().notice != nullptr ? QxFwDownload().notice : kFwDownloadDefaultNotice;
        QxAskOperator(notice, kNoticeCaption, MB_OK | MB_ICONINFORMATION, IDOK);
    }

    // byA: the entry matched text A (else text B).
    void Apply(const FwListEntry &entry, const UnitTexts &texts, bool byA) {
        Notice();
        const char *slash = strrchr(entry.tmpFile, '/');
        TraceText("AutoFirmwareUpdate() - %s", slash != nullptr ? slash + 1 : entry.tmpFile);
        int32_t reply = byA && entry.tmpFile[0] == '\0' ? kNoTemporaryFile
                                                              : DownloadFirmwareByModel(hWnd_, model_, entry.tmpFile);
        if (reply != 0)
            failed_ = true;
        if (reply == 0 && strstr(entry.resetWord, "YES") != nullptr)
            AfterReset(entry, byA ? texts.a : texts.b, byA);
        char line[1400];
        snprintf(line, sizeof line, "fDownloadInProgres = %d -*- %s", failed_ ? 0 : 1, g_lastProgress);
        Log(line, kFwLogInformation);
        snprintf(line, sizeof line,
                 byA ? "DVK download - File sent = %s, reply = %d" : "DVK download - File sended = %s, reply = %d",
                 entry.tmpFile, reply);
        Log(line, reply != 0 ? kFwLogError : kFwLogInformation);
    }

    // The unit restarts with its new firmware: it must come back, and no
    // longer with the text the entry replaces.
    void AfterReset(const FwListEntry &entry, const std::string &before, bool byA) {
        lastOpen_ = WaitForDeviceReset(hWnd_, model_);
        if (lastOpen_ != 0) {
            lost_ = true;
            failed_ = true;
            return;
        }
        UnitTexts texts;
        int32_t reply = Identify(hWnd_, model_, &texts);
        if (reply != 0 || before == (byA ? texts.a : texts.b)) {
            char line[600];
            snprintf(line, sizeof line, "DVK download - Fw %s still on the unit after the reset, reply = %d",
                     entry.fwToReplace, reply);
            Log(line, kFwLogError);
            failed_ = true;
        }
    }

    HWND hWnd_;
    int16_t model_;
    bool failed_ = false;
    bool lost_ = false;
    bool noticeShown_ = false;
    int32_t lastOpen_ = 0;
};

} // namespace

void QxRegisterFwDownload(int16_t family, QxFwDownloadFn download) {
    if (std::atomic<QxFwDownloadFn> *slot = FwUnit(family) != nullptr ? DownloadOf(FwUnit(family)) : nullptr)
        slot->store(download);
}

int32_t DownloadFirmwareByModel(HWND hWnd, int16_t model, const char *path) {
    const QxModelRecord *unit = FwUnit(model);
    std::atomic<QxFwDownloadFn> *slot = unit != nullptr ? DownloadOf(unit) : nullptr;
    // Any other model is its own (non-zero) reply.
    if (slot == nullptr)
        return model;
    QxFwDownloadFn download = slot->load();
    if (download == nullptr)
        return -1000;
    return download(hWnd, path, &FwUpdateProgress);
}

int32_t WaitForDeviceReset(HWND hWnd, int16_t model) {
    CloseUnit(hWnd, model);
    static const char kSpinner[] = "|/-\\";
    int32_t reply = kNotFound;
    for (int attempt = 0; attempt < kResetTries; ++attempt) {
        TraceText("Wait For Device Reset  %c", kSpinner[attempt % 4]);
        QxPumpMessages();
        Sleep(kResetPauseMs);
        reply = OpenUnit(hWnd, model);
        if (reply == 0)
            break;
    }
    return reply;
}

int32_t AutoFirmwareUpdate(HWND hWnd, int16_t model, int32_t *openReply) {
    g_lastProgress[0] = '\0';
    return Update(hWnd, model).Run(openReply);
}
