/*
 * Runs the service tools of a document-reading unit: signal and image calibrations, sensor and
 * motor commands, configuration, certificates and read tests. A typical tool opens the connection,
 * feeds a document with QXDocHandle, fetches its signal, codeline or image, passes the data to a
 * measuring or plotting helper, reports through the view or an operator box, and closes.
 * ToolContext carries the shared state: the connection handle, the settings with their file
 * counters, and the latest width measurement. Helpers such as E13BWidthTest, ImageCalibrationStep
 * and AcquireUvImage need a connection their caller has already opened. Tools that return a reply
 * use 0 for success, and -66 is a failure code set here.
 */
#include "DemoToolProcedures.h"

#include "DemoOperator.h"
#include "DemoReplies.h"
#include "DemoUnit.h"
#include "QxPort.h"
#include "QxWin.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <openssl/pkcs12.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxw31 {

namespace {

// Both the capacity offered to QXReadE13BSignal and the ceiling to which returned lengths are
// clamped. Buffers are sized from it too, so the three stay in step when it changes.
constexpr size_t kSignalBytes = 16384;
constexpr const char *kDocumentLoose = "Document loose !!!\n\nChange Document !";
constexpr const char *kWrongDocument = "Wrong document or device assambled improperly !";

// Reads the handle from the state on every use instead of keeping a copy, so an expression with
// H(t) must be evaluated after the connection has been made.
SHORT H(ToolContext &t) { return t.c.st.hConnect; }

// Strict callers accept reply 0 alone. The others also go on after 5 and 14, so a reply variable
// filled by a successful lenient open may still be non-zero and must be overwritten before it is
// returned as a result.
bool Connected(QX_Reply r, bool strict) { return strict ? r == 0 : (r == 0 || r == 5 || r == 14); }

// The diagnostic open; a failure is shown under name.
bool Open(ToolContext &t, const char *name, bool strict, QX_Reply *reply = nullptr) {
    const QX_Reply r = ConnectUnit(t.c, 1);
    // Stored before the check, so a caller gets the reply on failure as well and can return it
    // directly. The message has then been shown already.
    if (reply)
        *reply = r;
    if (Connected(r, strict))
        return true;
    ShowReplyMessage(t.c, r, name);
    return false;
}

void Close(ToolContext &t) { t.c.port.QXDisconnect(H(t), nullptr); }

// Refreshes the identity kept in the state: configuration bytes, firmware text, model code and
// decoded flags. Tools call it after opening and before they branch on atmFw3Flag, unitModelCode
// or unitConfig. When the identify call fails, the firmware text and model code stay as they were,
// and no message is shown.
void Identify(ToolContext &t) {
    DemoState &st = t.c.st;
    char device[20] = {}, firmware[20] = {}, date[20] = {};
    if (t.c.port.QXUnitIdentify(H(t), nullptr, reinterpret_cast<LPSTR>(st.unitConfig), device, firmware, date,
                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr) == 0) {
        std::snprintf(st.firmwareVersion, sizeof st.firmwareVersion, "%s", firmware);
        // The model code is derived from the device and firmware texts together with the
        // configuration bytes, so it has to follow the identify call that fills all three.
        // DecodeUnitConfig then works on the same fresh state.
        st.unitModelCode = SetModelFlags(st, device, firmware, st.unitConfig);
        DecodeUnitConfig(st);
    }
}

void InfoBox(ToolContext &t, const std::string &text) {
    t.c.op.box(text, kToolCaption, MB_OK | MB_ICONINFORMATION);
}

void ErrorBox(ToolContext &t, const std::string &text) { t.c.op.box(text, kErrorCaption, MB_OK | MB_ICONERROR); }

std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *format, ...) {
    // Text beyond 511 characters is cut, because vsnprintf keeps the last byte of the buffer for
    // the terminator. Long paths or parameter names are shortened in messages and file names, and
    // do not overrun.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Sends one fixed set of values and not the operator's settings; IdentifyBeforeDialog is the place
// that sends the configured ones. The reply is handed back just to callers that ask for it, and
// the rest carry on whatever it was.
void DoubleLeafingOff(ToolContext &t, QX_Reply *reply = nullptr) {
    const QX_Reply r = t.c.port.QXConfigDoubleLeafingAndDocLength(H(t), nullptr, 7, 50, 150, 230);
    if (reply)
        *reply = r;
}

// The character-width picture of a signal, in a new window.
void ShowWidths(ToolContext &t, const uint8_t *signal, size_t length, const std::string &title) {
    // The plot is sized from the signal length before drawing. PlotCharWidths both draws and
    // measures, and its statistics land in t.ts.width, where DocSpeedCheck picks them up after
    // each document.
    PlotDib plot(WidthPlotWidth(length), 300);
    t.ts.width = PlotCharWidths(signal, length, plot);
    t.view.showPlot(title, plot);
}

void ShowMicrCalSignal(ToolContext &t, const uint8_t *signal, size_t length, float percent, int trimmer) {
    // The width is the sample count plus 24, rounded up by RoundUp4. For 1001 samples the argument
    // is 1025, which becomes 1028 if the helper goes to the next multiple of four.
    PlotDib plot(RoundUp4(static_cast<int>(length) + 24), 280);
    PlotMicrCalSignal(signal, length, plot);
    t.view.showPlot(Printf("%d Bitmap MICR Calibartion  -*-  %.1f, Trimmer = %d", t.ts.documentCounter,
                           static_cast<double>(percent), trimmer),
                    plot);
}

std::string SignalFolder() { return "Dati/"; }

bool Exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// Speed types 1 and 2 have modes of their own, and any other value, 0 included, falls back to 21.
// The calibrations pass the same speedType to the trimmer and time-sample calls, so the mode and
// the stored value belong to one speed.
SHORT MicrScanMode(int speedType) { return speedType == 1 ? 42 : speedType == 2 ? 22 : 21; }

// Pairs a label with the speedType the tools expect. Bit 0x02 is tested first and wins when both
// bits are set: a config2 of 0x03 gives the 350 mm. entry type 2, while 0x01 gives it type 1. With
// neither bit, the single 500 mm. entry remains.
std::vector<std::pair<std::string, int>> MicrSpeedChoices(uint8_t config2) {
    if (config2 & 0x02)
        return {{"Speed 500 mm.", 0}, {"Speed 350 mm.", 2}};
    if (config2 & 0x01)
        return {{"Speed 500 mm.", 0}, {"Speed 350 mm.", 1}};
    return {{"Speed 500 mm.", 0}};
}

// Builds the name from the running counter, so a counter of 7 gives SgnE13B_QX31_0007.dvk. The
// folder must end in a slash because it is joined as plain text. An existing file of that name is
// replaced.
void SaveSignalFile(DemoSettings &s, const std::string &folder, const uint8_t *signal, size_t length) {
    const std::string name = folder + Printf("SgnE13B_QX31_%04d.dvk", s.E13BSignalCounter);
    // Advances before the file is opened, so a number is used up even when the folder is missing
    // and nothing gets written.
    ++s.E13BSignalCounter;
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    if (f)
        f.write(reinterpret_cast<const char *>(signal), static_cast<std::streamsize>(length));
}

// ---- signal tools -------------------------------------------------------------------------------------------------

namespace {

// Shared loop behind CheckSpeedDoc and ViewE13BSignal. Each turn feeds one document, reads its
// signal, and shows either the widths or, with view set, the codeline and the signal picture. It
// ends at the first failing call or when the feeder reports no further document.
void SignalDocuments(ToolContext &t, int speed, bool view) {
    if (!Open(t, "QX31_Open", false)) {
        if (view)
            Close(t);
        return;
    }
    const SHORT scanMode = speed == 1 ? 42 : speed == 2 ? 22 : 21;
    for (;;) {
        QX_Reply r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', scanMode, 0, 1, 'W', 0, nullptr, 0, nullptr);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_DocHandle");
            break;
        }
        if (view) {
            char codeline[256] = {};
            SHORT length = sizeof codeline;
            r = t.tp.QXReadCodeline(H(t), nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr);
            if (r != 0) {
                ShowReplyMessage(t.c, r, "QX31_ReadCodeline");
                break;
            }
            t.view.showDocument(1, nullptr, nullptr, codeline);
        }
        // A fresh zeroed buffer per document keeps the tail of a longer earlier signal from being
        // measured as part of this one.
        std::vector<uint8_t> signal(kSignalBytes, 0);
        int32_t length = static_cast<int32_t>(kSignalBytes);
        r = t.tp.QXReadE13BSignal(H(t), nullptr, signal.data(), &length);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_ReadE13BSignal");
            break;
        }
        // The unit's count is held to the buffer before it is used as a size; a negative count
        // becomes 0 and the document is then saved as an empty signal.
        length = std::clamp<int32_t>(length, 0, static_cast<int32_t>(kSignalBytes));
        if (Exists("Dati"))
            SaveSignalFile(t.c.st.settings, t.c.st.writeFolder() + SignalFolder(), signal.data(),
                           static_cast<size_t>(length));
        // The count from the unit is the amount transferred, while SignalLength finds how much of
        // it is to be plotted. A result of 0 skips both pictures and the loop goes on.
        const size_t n = SignalLength(signal.data(), static_cast<size_t>(length));
        if (n && view) {
            PlotDib plot(RoundUp4(static_cast<int>(n) + 24), 300);
            PlotE13BSignal(signal.data(), n, plot);
            t.view.showPlot("Bitmap Segnale E13B", plot);
        } else if (n) {
            ShowWidths(t, signal.data(), n,
                       Printf("Bitmap Width char E13B -*- Min.=%d, Max=%d", t.ts.width.minimum, t.ts.width.maximum));
        }
        uint8_t sense = 0, status[4] = {};
        t.c.port.QXPeripheralStatus(H(t), nullptr, &sense, status);
        // Bit 0x01 of the first status byte is set while a document waits in the feeder. The array
        // starts at zero, so a status call that writes nothing ends the loop instead of feeding
        // again.
        if (!(status[0] & 0x01))
            break;
    }
    Close(t);
}

}  // namespace

void CheckSpeedDoc(ToolContext &t, int speed) { SignalDocuments(t, speed, false); }
void ViewE13BSignal(ToolContext &t, int speed) { SignalDocuments(t, speed, true); }

// Feeds one document and measures its character widths into t.ts.width. The connection must be
// open and stays open. It returns 0, the failing unit reply, -1 when the buffer can't be
// allocated, or -66 for a wrong document.
int32_t E13BWidthTest(ToolContext &t, SHORT feeder, SHORT sorter) {
    std::vector<uint8_t> signal;
    try {
        signal.assign(kSignalBytes, 0);
    } catch (const std::bad_alloc &) {
        // No buffer is no measure: a failure, not a pass.
        return -1;
    }
    QX_Reply r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', 5, feeder, sorter, 'W', 0, nullptr, 0, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_DocHandle");
        return r;
    }
    int32_t length = static_cast<int32_t>(kSignalBytes);
    r = t.tp.QXReadE13BSignal(H(t), nullptr, signal.data(), &length);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_ReadE13BSignal");
        return r;
    }
    // The value 13 in any of the first four bytes marks the document as wrong. The check comes
    // before measuring, so t.ts.width keeps its earlier contents in that case.
    if (signal[0] == 13 || signal[1] == 13 || signal[2] == 13 || signal[3] == 13) {
        ErrorBox(t, "Document Wrong !");
        return -66;
    }
    if (signal[0] != 0) {
        // The search covers the whole buffer and not the returned length, which works because the
        // buffer was zeroed before the read.
        const size_t n = SignalLength(signal.data(), kSignalBytes);
        ShowWidths(t, signal.data(), n,
                   Printf("Bitmap Width char E13B -*- Min.=%d, Max=%d", t.ts.width.minimum, t.ts.width.maximum));
    }
    return r;
}

// ---- calibrations -------------------------------------------------------------------------------------------------

int32_t GainCalibration(ToolContext &t, float *percentage, int speedType) {
    // Works in rounds of six documents: passes 0 to 2 measure with the current trimmer, pass 2
    // computes and writes a new one, passes 3 to 5 measure again, and pass 5 accepts or restarts
    // the round. On success the measured percentage goes to the caller. Failures leave it at 0, or
    // at 255 when the computed trimmer is 255.
    DemoSettings &s = t.c.st.settings;
    t.ts.documentCounter = 0;
    *percentage = 0;
    // The tolerances in the settings are overwritten on every run. GainCalibrationButton reads
    // MicrCalTolMinus afterwards, so its verdict uses this 4 and not an earlier stored value.
    s.MicrCalTolMinus = 4;
    s.MicrCalTolPlus = 4;
    const SHORT scanMode = MicrScanMode(speedType);
    QX_Reply open = 0;
    if (!Open(t, "QX31_Open", false, &open))
        return open;
    Identify(t);
    // The flag comes from the identification just above. It selects sorter 1 or 0 for the feed and
    // decides whether the second document handling of each pass takes place.
    const bool atm = t.c.st.atmFw3Flag != 0;
    int32_t result = 0;
    QX_Reply r = 0;
    DoubleLeafingOff(t, &r);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_SetTrimmerMICR");
        result = r;
    } else {
        const float target = s.MicrCalSignal;
        int pass = 0, retries = 0, lost = 0;
        uint8_t trimmer = 0;
        float runSum = 0;
        int32_t runCount = 0;
        bool done = false;
        // The pass number steers the round: setting it to -1 inside the body makes the increment
        // at the end start again at 0, and lowering it by one repeats the same pass with another
        // document.
        while (pass < 6 && !done) {
            ++t.ts.documentCounter;
            r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', scanMode, 0, atm ? 1 : 0, 'W', 0, nullptr, 0,
                                 nullptr);
            if (r != 0) {
                ShowReplyMessage(t.c, r, "QX31_DocHandle");
                result = r;
                break;
            }
            // Read once per document until the unit gives one: a unit that
            // keeps failing must not hold the tool in a loop.
            if (trimmer == 0) {
                BYTE value[2] = {};
                if (t.tp.QXReadTrimmerMICR(H(t), nullptr, static_cast<BYTE>(speedType), value, 2) == 0)
                    trimmer = value[0];
            }
            std::vector<uint8_t> signal(kSignalBytes, 0);
            int32_t length = static_cast<int32_t>(kSignalBytes);
            r = t.tp.QXReadE13BSignal(H(t), nullptr, signal.data(), &length);
            if (r != 0) {
                ShowReplyMessage(t.c, r, "QX31_ReadE13BSignal");
                result = -66;
                break;
            }
            const size_t n = static_cast<size_t>(std::clamp<int32_t>(length, 0, static_cast<int32_t>(kSignalBytes)));
            SaveSignalFile(s, SignalFolder(), signal.data(), n);
            // A gap below 100 stops the whole calibration before the signal reaches the sums, so a
            // document of the wrong kind can't influence the trimmer. The signal has already been
            // saved by then.
            if (SignalMinimaGap(signal.data(), n) < 100) {
                ErrorBox(t, kWrongDocument);
                result = -66;
                break;
            }
            MinimaStats m;
            SignalMinimaStats(signal.data(), n, m);
            // Exactly 50 minima make a usable document. Just those add to the running sum and
            // count, so the percentage at passes 2 and 5 is taken over the documents of the half
            // round and is not an average of single percentages.
            if (m.count == 50) {
                runSum += m.sum;
                runCount += PercentageCount(m);
                ShowMicrCalSignal(t, signal.data(), n, SignalPercentage(m.sum, PercentageCount(m)), trimmer);
                if (pass == 2) {
                    uint8_t next;
                    if (runCount != 0) {
                        // Three documents are weighed together before the trimmer is moved. Model
                        // code 30 has its own conversion from percentage to trimmer; both take the
                        // present trimmer as the starting point and the configured signal as the
                        // goal.
                        const float p = SignalPercentage(runSum, runCount);
                        next = t.c.st.unitModelCode == 30 ? TrimmerFromPercentOld(p, trimmer, s.MicrCalSignal)
                                                          : TrimmerFromPercent(p, trimmer, s.MicrCalSignal);
                    } else {
                        // With nothing countable there is no percentage to work from, so the
                        // trimmer steps down by 11 and the round restarts. The arithmetic wraps in
                        // eight bits: 60 gives 49, 11 gives 0, and 10 gives 255. The last two then
                        // end the calibration in the checks that follow.
                        next = static_cast<uint8_t>(trimmer - 11);
                        pass = -1;
                    }
                    // The values 0 and 255 are the ends of the byte range and are treated as no
                    // usable setting. The test stands before QXSetTrimmerMICR, so neither is
                    // written to the unit.
                    if (next == 0) {
                        result = -300;
                        *percentage = 0;
                        break;
                    }
                    if (next == 255) {
                        result = -66;
                        *percentage = 255;
                        break;
                    }
                    r = t.tp.QXSetTrimmerMICR(H(t), nullptr, static_cast<SHORT>(speedType), next);
                    if (r != 0) {
                        ShowReplyMessage(t.c, r, "QX31_SetTrimmerMICR");
                        result = r;
                        break;
                    }
                    // The local copy follows the unit just after a successful write. The sums are
                    // cleared with it, because readings taken under the old trimmer must not mix
                    // with those of passes 3 to 5.
                    trimmer = next;
                    runSum = 0;
                    runCount = 0;
                } else if (pass == 5) {
                    const float p = SignalPercentage(runSum, runCount);
                    // The window is 4 percent of the target to either side: for a target of 100,
                    // anything from 96 to 104 is accepted, both ends included.
                    if (p >= target - target * 4 / 100 && p <= target + target * 4 / 100) {
                        *percentage = p;
                        done = true;
                    } else if (retries >= 3) {
                        result = -66;
                        break;
                    } else {
                        // A result outside the window starts a full new round with the trimmer now
                        // in force. Three restarts are allowed, so the fourth round to miss the
                        // window ends with -66.
                        ++retries;
                        pass = -1;
                        runSum = 0;
                        runCount = 0;
                    }
                }
            } else {
                ShowMicrCalSignal(t, signal.data(), n, 0, trimmer);
                // This cancels the increment at the end of the body, so the unusable document
                // doesn't count as a pass. The count of such documents is not reset between
                // rounds: the third one in the whole run stops the calibration.
                --pass;
                if (++lost == 3) {
                    ErrorBox(t, kDocumentLoose);
                    result = -66;
                    break;
                }
            }
            char codeline[256] = {};
            SHORT codelineLength = sizeof codeline;
            result = t.tp.QXReadCodeline(H(t), nullptr, codeline, &codelineLength, nullptr, nullptr, nullptr, nullptr);
            // Units without the flag get a second handling with feeder argument 1 and sorter 5
            // after each reading. The codeline is read before it, while the document just measured
            // is still the current one.
            if (!atm) {
                r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'N', scanMode, 1, 5, 'W', 0, nullptr, 0, nullptr);
                if (r != 0) {
                    ShowReplyMessage(t.c, r, "QX31_DocHandle");
                    result = r;
                    break;
                }
            }
            ++pass;
        }
    }
    // Runs after success and failure alike, to finish with the document left by the passes above.
    // Its reply is not kept, so the result of the calibration stands.
    if (!atm)
        t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', scanMode, 0, 1, 'W', 0, nullptr, 0, nullptr);
    Close(t);
    return result;
}

// Turns the outcome into the operator's line. The percentage is stored in t.ts.micrPercent even on
// failure, where it is 0 or 255 and appears as the trimmer value in the red text.
void GainCalibrationButton(ToolContext &t, int speedType) {
    t.view.showResult(kResultNeutral, "INSERT DOCUMENT !");
    float p = 0;
    const int32_t r = GainCalibration(t, &p, speedType);
    t.ts.micrPercent = p;
    const DemoSettings &s = t.c.st.settings;
    if (r != 0) {
        t.view.showResult(kResultRed, Printf("Calibration FAILED -*- Trimmer Value %d", static_cast<int>(p)));
        // The -66 paths have shown a box of their own or end without a unit reply to explain, so
        // just the other codes are passed to the reply message.
        if (r != -66)
            ShowReplyMessage(t.c, r, "QX31_Open");
        return;
    }
    // One tolerance serves both directions. With a target of 100 and the tolerance of 4, a
    // percentage of 95 asks for a turn to the left, 105 for a turn to the right, and 96 to 104 is
    // green.
    const float target = s.MicrCalSignal, tol = s.MicrCalTolMinus;
    if (p == 0)
        t.view.showResult(kResultRed, "Calibration FAILED !!!");
    else if (p < target - target * tol / 100)
        t.view.showResult(kResultRed, "Turn the trimmer LEFT !");
    else if (p > target + target * tol / 100)
        t.view.showResult(kResultRed, "Turn the trimmer RIGHT !");
    else
        t.view.showResult(kResultGreen, "Calibration OK !");
}

// Adjusts the sampling value until three documents in a row are good, within 13 documents. Each
// turn reads a signal, reads the present value, measures the widths, lets NextTimeSample choose
// the next value and writes it back. An open that fails returns 1, not the unit's reply.
int32_t TimeSampleCalibration(ToolContext &t, float *percentage, int speedType) {
    *percentage = 0;
    QX_Reply r = ConnectUnit(t.c, 1);
    if (!Connected(r, false)) {
        ShowReplyMessage(t.c, r, "QX31_Open");
        return 1;
    }
    Identify(t);
    const bool atm = t.c.st.atmFw3Flag != 0;
    DoubleLeafingOff(t);
    const SHORT scanMode = MicrScanMode(speedType);
    int good = 0, documents = 0, error = 0;
    int32_t result = 0;
    while (good < 3) {
        r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', scanMode, 0, atm ? 1 : 0, 'W', 0, nullptr, 0, nullptr);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_DocHandle");
            result = r;
            break;
        }
        std::vector<uint8_t> signal(kSignalBytes, 0);
        int32_t length = static_cast<int32_t>(kSignalBytes);
        r = t.tp.QXReadE13BSignal(H(t), nullptr, signal.data(), &length);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_ReadE13BSignal");
            error = 1;
            result = r;
            break;
        }
        const size_t n = static_cast<size_t>(std::clamp<int32_t>(length, 0, static_cast<int32_t>(kSignalBytes)));
        SaveSignalFile(t.c.st.settings, SignalFolder(), signal.data(), n);
        if (SignalMinimaGap(signal.data(), n) > 30) {
            ErrorBox(t, kWrongDocument);
            Close(t);
            return -66;
        }
        BYTE value[2] = {};
        r = t.tp.QXReadTimeSampleMICR(H(t), nullptr, static_cast<BYTE>(speedType), value, 2);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "SCSIQX_ReadTimeSampleMICR");
            error = 1;
            result = r;
            break;
        }
        // The two bytes come low byte first: 0x34 followed by 0x12 makes 0x1234, which is 4660.
        const int32_t v = value[0] | value[1] << 8;
        const size_t signalLength = SignalLength(signal.data(), n);
        if (signalLength) {
            PlotDib plot(WidthPlotWidth(signalLength), 300);
            t.ts.width = PlotCharWidths(signal.data(), signalLength, plot);
            t.view.showPlot(Printf("Bitmap Width char E13B -*- PWM = %d -*-Min = %d, Max = %d", v,
                                   t.ts.width.minimum, t.ts.width.maximum),
                            plot);
            // Lets the new picture appear before the next device call, which would otherwise hold
            // up the drawing.
            t.view.pump();
        }
        // The decision rests on the present value and the narrowest and widest character. A
        // bad-assembly verdict stops here, before anything is written, so the unit keeps its last
        // value.
        const TimeSampleStep step = NextTimeSample(v, t.ts.width.minimum, t.ts.width.maximum);
        if (step.badAssembly) {
            ErrorBox(t, "Bad assembly !");
            result = -66;
            error = 1;
            break;
        }
        // Good documents must be consecutive. After good, good, bad, the count is back at 0 and
        // three more good ones are needed, so that run takes at least six documents.
        good = step.good ? good + 1 : 0;
        r = t.tp.QXSetTimeSampleMICR(H(t), nullptr, static_cast<BYTE>(speedType), step.value);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_SetTimeSampleMICR");
            result = -66;
            error = 1;
            break;
        }
        char codeline[256] = {};
        SHORT codelineLength = sizeof codeline;
        t.tp.QXReadCodeline(H(t), nullptr, codeline, &codelineLength, nullptr, nullptr, nullptr, nullptr);
        if (!atm) {
            r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'N', scanMode, 1, 5, 'W', 0, nullptr, 0, nullptr);
            if (r != 0) {
                ShowReplyMessage(t.c, r, "QX31_DocHandle");
                result = r;
                break;
            }
        }
        // The limit is checked after the count of good documents was updated, so a thirteenth
        // document that completes the three still succeeds. Otherwise the result is -66.
        if (++documents == 13) {
            if (good < 3)
                result = -66;
            break;
        }
    }
    // The error flag travels as the feeder argument: 0 after a normal end, 1 when the loop stopped
    // on a read, a write or a bad-assembly verdict. A failed document handling leaves it at 0.
    if (!atm)
        t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', scanMode, static_cast<SHORT>(error), 1, 'W', 0, nullptr, 0,
                         nullptr);
    Close(t);
    return result;
}

// The first of the two bytes read is the trimmer and is the return value. The buffer starts at
// zero, so 0 comes back when the unit could not be opened.
int ReadTrimmerButton(ToolContext &t, int speedType) {
    BYTE value[2] = {};
    const QX_Reply open = ConnectUnit(t.c, 1);
    if (Connected(open, false)) {
        const QX_Reply r = t.tp.QXReadTrimmerMICR(H(t), nullptr, static_cast<BYTE>(speedType), value, 2);
        if (r != 0)
            ShowReplyMessage(t.c, r, "QX31_ReadTrimmerMICR");
    } else {
        ShowReplyMessage(t.c, open, "QX31_Open");
    }
    Close(t);
    return value[0];
}

// A value of 0 is taken as nothing to set and returns without opening the unit, which fits the
// calibration, where 0 isn't a valid trimmer either.
void SetTrimmerButton(ToolContext &t, int speedType, int value) {
    if (value == 0)
        return;
    if (!Open(t, "QX31_Open", false))
        return;
    // Just the low eight bits are sent, so 300 would arrive as 44.
    const QX_Reply r = t.tp.QXSetTrimmerMICR(H(t), nullptr, static_cast<SHORT>(speedType), value & 0xFF);
    if (r != 0)
        ShowReplyMessage(t.c, r, "QX31_SetTrimmerMICR");
    Close(t);
}

// A short connection of its own made before a dialog appears: open, identify, optionally set the
// double-leafing values, disconnect. Failure to open is shown and returns false. A failed
// identification still returns true and leaves the stored firmware text and model code unchanged.
bool IdentifyBeforeDialog(DemoContext &c, bool doubleLeafingOff) {
    DemoState &st = c.st;
    const QX_Reply open = ConnectUnit(c, 1);
    if (open != 0 && open != QX_ALREADY_CONNECTED) {
        ShowReplyMessage(c, open, "QX31_Open");
        return false;
    }
    char device[20] = {}, firmware[20] = {}, date[20] = {};
    if (c.port.QXUnitIdentify(st.hConnect, nullptr, reinterpret_cast<LPSTR>(st.unitConfig), device, firmware, date,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0) {
        // The image calibration holds old firmware to its range by this text.
        std::snprintf(st.firmwareVersion, sizeof st.firmwareVersion, "%s", firmware);
        st.unitModelCode = SetModelFlags(st, device, firmware, st.unitConfig);
    }
    // Here the operator's sensitivity and length limits are sent, in contrast to the fixed values
    // DoubleLeafingOff uses for calibration documents.
    if (doubleLeafingOff)
        c.port.QXConfigDoubleLeafingAndDocLength(st.hConnect, nullptr, 7, static_cast<SHORT>(st.settings.DoubleLeafingValue),
                                                 st.settings.DocLengthMin, st.settings.DocLengthMax);
    c.port.QXDisconnect(st.hConnect, nullptr);
    return true;
}

int32_t TimeSampleCalibrationButton(ToolContext &t, int speedType) {
    t.view.showResult(kResultNeutral, "INSERT DOCUMENT !");
    float p = 0;
    const int32_t r = TimeSampleCalibration(t, &p, speedType);
    t.ts.micrPercent = p;
    t.view.showResult(r == 0 ? kResultGreen : kResultRed, r == 0 ? "Calibration Ok !" : "Calibration Ko !");
    return r;
}

// Measures count documents and shows a picture with the percentage for each, without changing the
// trimmer. The percentage output is merely cleared; the figures appear in the plot titles. A count
// of 0 opens, configures and closes.
int32_t ReadSignalOnce(ToolContext &t, int count, float *percentage, int speedType) {
    *percentage = 0;
    QX_Reply r = 0;
    if (!Open(t, "QX31_Open", false, &r))
        return r;
    DoubleLeafingOff(t, &r);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_DoubleLeafingSensibility");
        Close(t);
        return r;
    }
    const SHORT scanMode = MicrScanMode(speedType);
    uint8_t trimmer = 0;
    for (int d = 0; d < count; ++d) {
        ++t.ts.documentCounter;
        r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', scanMode, 0, 1, 'W', 0, nullptr, 0, nullptr);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_DocHandle");
            break;
        }
        // The trimmer is shown in the picture titles and is read after a document was handled. A
        // value of 0 counts as not read yet, so the read is tried again with the next document
        // until it gives something else.
        if (trimmer == 0) {
            BYTE value[2] = {};
            if (t.tp.QXReadTrimmerMICR(H(t), nullptr, static_cast<BYTE>(speedType), value, 2) == 0)
                trimmer = value[0];
        }
        std::vector<uint8_t> signal(kSignalBytes, 0);
        int32_t length = static_cast<int32_t>(kSignalBytes);
        r = t.tp.QXReadE13BSignal(H(t), nullptr, signal.data(), &length);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_ReadE13BSignal");
            Close(t);
            return -66;
        }
        const size_t n = static_cast<size_t>(std::clamp<int32_t>(length, 0, static_cast<int32_t>(kSignalBytes)));
        SaveSignalFile(t.c.st.settings, SignalFolder(), signal.data(), n);
        MinimaStats m;
        SignalMinimaStats(signal.data(), n, m);
        ShowMicrCalSignal(t, signal.data(), n, SignalPercentage(m.sum, PercentageCount(m)), trimmer);
    }
    Close(t);
    return r;
}

// One round of the image calibration: scan, compare the image width with the theoretical one, and
// correct the stored value if needed. It returns 0 when within tolerance, 1000 when a new value
// was written and must be checked with another scan, and otherwise the failing reply. The caller
// owns the connection.
int32_t ImageCalibrationStep(ToolContext &t, float theoretical) {
    DoubleLeafingOff(t);
    QX_Reply r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'F', 5, 0, 1, 'W', 0, nullptr, 0, nullptr);
    // A failed handling ends the step just when ShowReplyMessage returns non-zero; when it returns
    // 0, the step goes on to read the image.
    if (r != 0 && ShowReplyMessage(t.c, r, "QX31_DocHandle") != 0)
        return r;
    HANDLE front = nullptr;
    r = t.tp.QXReadImage(H(t), nullptr, 1, 'F', 0, 0, &front, nullptr, nullptr, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_ReadImage");
        return r;
    }
    DibInfo info;
    // The handle is used directly as the memory of the bitmap, with GlobalSize as its bound.
    // Without a readable header the measured width is 0, and the correction below works from that.
    const bool image = front && ReadDibInfo(static_cast<const uint8_t *>(front), GlobalSize(front), info);
    const float read = image ? static_cast<float>(info.width) : 0.0f;
    t.view.showDocument(1, front, nullptr, "");
    t.view.setText(1094, Printf("%0.2f", static_cast<double>(theoretical)));
    t.view.setText(1162, Printf("%0.2f", static_cast<double>(read)));
    t.view.pump();
    SHORT value = 0;
    // The fourth argument receives the stored value when the third is 0 and supplies a new one
    // when it is 1, as in the second call further down.
    r = t.tp.QXImageCalibration(H(t), nullptr, 0, &value);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_ImageCalibration");
        t.tp.QXFreeImage(nullptr, &front);
        return r;
    }
    // Besides the two widths and the present value, the correction depends on the first character
    // of the firmware text. That text must have been filled by an earlier identification, which
    // this step does not make itself.
    const ImageCorrection c =
        CorrectImageValue(theoretical, read, static_cast<uint16_t>(value), t.c.st.firmwareVersion[0]);
    if (c.withinTolerance) {
        t.tp.QXFreeImage(nullptr, &front);
        return 0;
    }
    SHORT next = static_cast<SHORT>(c.value);
    // The image is no longer needed once the new value has been sent, so it is released before the
    // reply is checked and both ways out are covered.
    r = t.tp.QXImageCalibration(H(t), nullptr, 1, &next);
    t.tp.QXFreeImage(nullptr, &front);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_ImageCalibration");
        return r;
    }
    return 1000;
}

// Repeats ImageCalibrationStep over one connection until it returns something other than 1000.
// Here even the replies 5 and 14 to the open count as failure.
bool ImageCalibration(ToolContext &t, float lengthMm) {
    t.view.showResult(kResultNeutral, "Wait !");
    // Converts millimetres to dots at 200 per inch: a document of 127 mm is 5 inches, so about
    // 1000 dots are expected.
    const float x = lengthMm / 25.4f * 200.0f;
    const QX_Reply open = ConnectUnit(t.c, 1);
    bool ok = false;
    if (open != 0) {
        ShowReplyMessage(t.c, open, "QX31_Open");
    } else {
        int32_t r = 1000;
        // Nine scans at most. If the ninth still wrote a correction, the value stays at 1000 and
        // the verdict is red, because nothing has confirmed that last correction.
        for (int step = 0; step < 9 && r == 1000; ++step) {
            r = ImageCalibrationStep(t, x);
            if (r == 1000)
                t.view.wait(20);
        }
        Close(t);
        ok = r == 0;
    }
    t.view.showResult(ok ? kResultGreen : kResultRed, ok ? "Calibration Ok !" : "Calibration Ko !");
    return ok;
}

// Runs the four calibration steps in order, each needing the one before it. The ini file names the
// documents to insert: Doc1 for steps 1 to 3 and Doc2 for step 4. Just a reply of 0 from step 4
// gives true.
bool InkDetectorCalibration(ToolContext &t, uint16_t documentValue) {
    t.view.showResult(kResultNeutral, "");
    char name[128] = {};
    const std::string path = t.c.st.programFolder + "InkDetector.ini";
    char value[260];
    // The IniID entry serves as the test for the file: a result of 0 characters is treated as a
    // missing file, and the unit has not been touched at that point.
    if (ReadToolIniValue("Files", "IniID", "", value, sizeof value, path.c_str()) == 0) {
        ErrorBox(t, "Missing file Qx31_InkDetector.ini !");
        return false;
    }
    QX_Reply open = ConnectUnit(t.c, 1);
    t.tp.QXDoubleLeafingSensibility(H(t), nullptr, 0, 7);
    if (!Connected(open, false)) {
        ShowReplyMessage(t.c, open, "QXConnect");
        return false;
    }
    bool ok = false;
    // Reply -121 means an ini entry was missing, and the calibration call has put its name into
    // the buffer captured here. Other replies go to the normal message together with the step
    // number.
    auto failure = [&](int step, QX_Reply r) {
        if (r == -121)
            ErrorBox(t, Printf("Missing parameter \"%s\" in file ini", name));
        else
            ShowReplyMessage(t.c, r, Printf("QXInkDetectorCalibration %d", step));
    };
    char doc1[260], doc2[260];
    QX_Reply r = 0;
    if (ReadToolIniValue("DocStats", "Doc1", "", doc1, sizeof doc1, path.c_str()) == 0) {
        ErrorBox(t, "Missing Parameter 'Doc1' in Qx31_InkDetector.ini !");
    } else {
        InfoBox(t, Printf("Insert the %s in the feeder", doc1));
        r = t.tp.QXPhotosCalibration(H(t), nullptr, 3);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QXPhotosCalibration");
        } else if ((r = t.tp.QXInkDetectorCalibration(H(t), 1, documentValue, name)) != 0) {
            failure(1, r);
        } else if ((r = t.tp.QXInkDetectorCalibration(H(t), 2, documentValue, name)) != 0) {
            failure(2, r);
        } else {
            // Reply -387 asks for the same document again, so the operator is prompted before each
            // try. No limit applies; the loop ends with any other reply.
            do {
                InfoBox(t, Printf("Insert the %s in the feeder", doc1));
                r = t.tp.QXInkDetectorCalibration(H(t), 3, documentValue, name);
            } while (r == -387);
            // Step 3 reports completion with 300 and not with 0. Anything else, 0 included, goes
            // to the failure message and step 4 is not run.
            if (r != 300) {
                failure(3, r);
            } else if (ReadToolIniValue("DocStats", "Doc2", "", doc2, sizeof doc2, path.c_str()) == 0) {
                ErrorBox(t, "Missing Parameter 'Doc2' in Qx31_InkDetector.ini !");
            } else {
                InfoBox(t, Printf("Insert the %s in the feeder", doc2));
                r = t.tp.QXInkDetectorCalibration(H(t), 4, documentValue, name);
                if (r != 0)
                    failure(4, r);
                ok = r == 0;
            }
        }
    }
    Close(t);
    t.view.showResult(ok ? kResultGreen : kResultRed, ok ? "Calibration Ok !" : "Calibration Ko !");
    return ok;
}

// Sends a raw command and optionally waits for an answer, over a connection of its own. With
// toRead at 0 nothing is read, so reply may be null, as in InkDetectorReboot; otherwise it must
// hold toRead bytes.
int32_t InkDetectorCommand(ToolContext &t, const uint8_t *bytes, int32_t count, uint8_t *reply, int32_t toRead,
                           int32_t timeout) {
    QX_Reply r = 0;
    if (!Open(t, "QXConnect", false, &r))
        return r;
    r = t.tp.QXInkDetectionSendCmd(H(t), bytes, count);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QXInkDetectionSendCmd");
    } else if (toRead > 0) {
        r = t.tp.QXInkDetectionReadBytes(H(t), reply, toRead, timeout);
        if (r != 0)
            ShowReplyMessage(t.c, r, "QXInkDetectionReadBytes");
    }
    Close(t);
    return r;
}

// Read as a signed byte, 0xBE is 190 - 256 = -66. The other bytes are passed on as positive
// numbers.
void InkDetectorReplyMessage(ToolContext &t, uint8_t replyByte) {
    // The sensor's byte 0xBE is its -66.
    t.c.op.box(InkDetectorReplyText(replyByte == 0xBE ? -66 : replyByte), kErrorCaption, MB_OK);
}

void InkDetectorSptInit(ToolContext &t, uint8_t value) {
    const uint8_t bytes[2] = {0x4E, value};
    uint8_t reply = 0;
    // The reply byte is interpreted just when both the send and the read succeeded; a failure has
    // already been shown by InkDetectorCommand.
    if (InkDetectorCommand(t, bytes, 2, &reply, 1, 500) == 0)
        InkDetectorReplyMessage(t, reply);
}

void InkDetectorReboot(ToolContext &t) {
    const uint8_t reboot = 0xAA;
    InkDetectorCommand(t, &reboot, 1, nullptr, 0, 200);
}

// An empty file name means nothing was chosen and counts as success without opening the unit. The
// flag selects which sensor receives the commands from the file.
int32_t LoadSensorCommands(ToolContext &t, bool inkDetector, const std::string &file) {
    if (file.empty())
        return 0;
    QX_Reply r = 0;
    if (!Open(t, "QXConnect", false, &r))
        return r;
    r = inkDetector ? t.tp.QXInkDetectorLoadCmds(H(t), file.c_str()) : t.tp.QXUltrasonicLoadCmds(H(t), file.c_str());
    if (r != 0)
        ShowReplyMessage(t.c, r, inkDetector ? "QXInkDetectorLoadCmds" : "QXUltrasonicLoadCmds");
    Close(t);
    return r;
}

// Three steps, each run just when the one before it returned 0: the empty feeder first, then the
// document named in Ultrasonic.ini together with the batch text, then the photo sensor calibration
// followed by step 3. Each way out after the open closes the connection.
int32_t RunUltrasonicCalibration(ToolContext &t) {
    QX_Reply r = 0;
    if (!Open(t, "QXConnect", false, &r))
        return r;
    InfoBox(t, "Remove ALL Documents in the feeder !");
    const std::string path = t.c.st.programFolder + "Ultrasonic.ini";
    char value[260], name[128] = {};
    if (ReadToolIniValue("Files", "IniID", "", value, sizeof value, path.c_str()) == 0) {
        ErrorBox(t, "Missing file Ultrasonic.ini !");
        Close(t);
        return -1;
    }
    // Remembers how far the sequence came, so that the shared failure code at the end can name the
    // step.
    int step = 1;
    r = t.tp.QXUltrasonicCalibration(H(t), 1, nullptr, name);
    if (r == 0) {
        if (ReadToolIniValue("DocStats", "Doc1", "", value, sizeof value, path.c_str()) == 0) {
            ErrorBox(t, "Missing Parameter 'Doc1' in Ultrasonic.ini !");
            Close(t);
            return -1;
        }
        InfoBox(t, Printf("Insert properly the document %s in the feeder", value));
        step = 2;
        // A batch of the full 16 characters has no end of its own.
        const char *lot = t.c.st.settings.UsLotText;
        const std::string batch(lot, strnlen(lot, sizeof t.c.st.settings.UsLotText));
        r = t.tp.QXUltrasonicCalibration(H(t), 2, batch.c_str(), name);
    }
    if (r == 0) {
        r = t.tp.QXPhotosCalibration(H(t), nullptr, 1);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QXPhotosCalibration");
            Close(t);
            return r;
        }
        // Set after the photo sensor calibration, whose failures are reported under their own name
        // and return earlier.
        step = 3;
        r = t.tp.QXUltrasonicCalibration(H(t), 3, nullptr, name);
        if (r == 0) {
            InfoBox(t, "Calibration OK !");
            Close(t);
            return 0;
        }
    }
    // Common end for a failure in any of the three steps. As in the ink detector calibration, -121
    // means that the name buffer holds the missing ini entry.
    if (r == -121) {
        ErrorBox(t, Printf("Missing parameter \"%s\" in file ini", name));
    } else {
        // The status is fetched while the connection is still open, and its low byte refines the
        // error text. It starts at 0, so a status call that writes nothing leaves a defined value.
        // An empty text falls back to the general reply message.
        int32_t status = 0;
        t.c.port.QXUltrasonicDLStatus(H(t), &status, nullptr);
        const std::string text = UltrasonicErrorText(r, status & 0xFF);
        if (text.empty())
            ShowReplyMessage(t.c, r, Printf("QXUltrasonicCalibration %d", step));
        else
            t.c.op.box(text, kErrorCaption, MB_OK);
    }
    Close(t);
    return r;
}

// Calibrates the photo sensors of the given kind. The exception is kind 1 on a unit with
// atmFw3Flag, which goes to the ultrasonic procedure instead; the identification before it makes
// the flag current.
int32_t PhotoSensorCalibration(ToolContext &t, int kind, const std::function<void()> &openUltrasonicDialog) {
    QX_Reply r = 0;
    if (!Open(t, "QXConnect", false, &r))
        return r;
    Identify(t);
    if (t.c.st.atmFw3Flag && kind == 1) {
        // Closed first because RunUltrasonicCalibration opens a connection of its own. With a
        // dialog callback, 0 is returned whatever happens inside the dialog.
        Close(t);
        // The ultrasonic sensor has a dialog of its own.
        if (openUltrasonicDialog) {
            openUltrasonicDialog();
            return 0;
        }
        return RunUltrasonicCalibration(t);
    }
    r = t.tp.QXPhotosCalibration(H(t), nullptr, kind);
    if (r != 0)
        ShowReplyMessage(t.c, r, "QX31_PhotosCalibration");
    Close(t);
    return r;
}

// Scans one document and hands the ultraviolet image to the caller, who must free it. The handle
// is passed on even when saving failed and the return value is non-zero, so the caller has to look
// at the handle and not at the result. After a failed scan or read it is null.
int32_t AcquireUvImage(ToolContext &t, HANDLE *uvImage) {
    *uvImage = nullptr;
    DoubleLeafingOff(t);
    t.tp.QXModifyPWMUltraViolet(H(t), nullptr, 100, 1, 0);
    QX_Reply r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'X', 42, 0, 1, 'W', 0, nullptr, 0, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX_DocHandle");
        return r;
    }
    HANDLE front = nullptr, back = nullptr, uv = nullptr;
    r = t.tp.QXReadImage(H(t), nullptr, 0, 'X', 0, 0, &front, &back, &uv, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX_ReadImage");
        // A failed read may have delivered some of the images, so each handle is tested and
        // released on its own.
        for (HANDLE *h : {&front, &back, &uv})
            if (*h)
                t.tp.QXFreeImage(nullptr, h);
        return r;
    }
    DemoSettings &s = t.c.st.settings;
    // The Images folder lies below the write folder, and a counter of 3 gives ImageUVH_0003.bmp.
    // The counter advances whether or not the save succeeds.
    const std::string file = Printf("%s%s/ImageUVH_%04d.bmp", t.c.st.writeFolder().c_str(), "Images", s.UvImageCounter);
    const int32_t saved = t.tp.QXSaveDIB(nullptr, uv, file.c_str());
    ++s.UvImageCounter;
    *uvImage = uv;
    for (HANDLE *h : {&front, &back})
        if (*h)
            t.tp.QXFreeImage(nullptr, h);
    return saved;
}

// The configuration decides the procedure, so the identification must come before the branch. With
// bit 0x01 two calibrations run on two sample documents, followed by a compensation computed from
// an ultraviolet scan. Without it a single calibration is enough.
void ScannerCalibrationCommand(ToolContext &t) {
    QX_Reply r = 0;
    if (!Open(t, "QX_Open", false, &r))
        return;
    DoubleLeafingOff(t);
    Identify(t);
    const uint8_t config2 = t.c.st.unitConfig[2];
    if (config2 & 0x01) {
        InfoBox(t, "Insert SamplDoc 069");
        r = t.tp.QXScannerCalibration(H(t), nullptr, 2);
        if (r == 0) {
            InfoBox(t, "Insert SamplDoc 055");
            r = t.tp.QXScannerCalibration(H(t), nullptr, 3);
        }
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX_ScannerCalibration");
            Close(t);
            return;
        }
        InfoBox(t, "Insert SamplDoc 069");
        HANDLE uv = nullptr;
        // The compensation runs just when the image was both read and saved. The release below is
        // separate, because the image may exist although saving it failed.
        if (AcquireUvImage(t, &uv) == 0) {
            r = t.tp.QXCISCompensation(H(t), nullptr, 2, uv, nullptr);
            if (r != 0)
                ShowReplyMessage(t.c, r, "QXCISCompensation");
        }
        if (uv)
            t.tp.QXFreeImage(nullptr, &uv);
    } else {
        InfoBox(t, "Insert SamplDoc 055");
        // Bit 0x02 selects calibration type 4, and without it type 0 is used. Bit 0x01 is known to
        // be clear in this branch.
        r = t.tp.QXScannerCalibration(H(t), nullptr, (config2 & 0x02) ? 4 : 0);
        if (r != 0)
            ShowReplyMessage(t.c, r, "QX_ScannerCalibration");
    }
    Close(t);
}

// Scans both sides and judges their background. The return value is the unit's reply if a device
// call failed, and otherwise the verdict, where 0 means passed.
int32_t CheckImagesBackground(ToolContext &t) {
    QX_Reply r = 0;
    if (!Open(t, "QX_Open", false, &r))
        return r;
    uint8_t config[8] = {};
    t.c.port.QXUnitConfiguration(H(t), nullptr, config, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    DoubleLeafingOff(t);
    uint8_t sense = 0, status[4] = {};
    t.c.port.QXPeripheralStatus(H(t), nullptr, &sense, status);
    // With the feeder empty the operator is alerted and the box is shown before the document is
    // handled.
    if (!(status[0] & 0x01)) {
        t.c.op.beep(700, 700);
        InfoBox(t, "Insert a document in the feeder");
    }
    r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'X', 21, 0, 1, 'W', 0, nullptr, 0, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX_DocHandle");
        Close(t);
        return r;
    }
    HANDLE front = nullptr, back = nullptr;
    r = t.tp.QXReadImage(H(t), nullptr, 0, 'X', 0, 0, &front, &back, nullptr, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX_ReadImage");
        Close(t);
        return r;
    }
    // The number shown with the document grows with each check, so successive scans are told apart
    // in the view.
    t.view.showDocument(t.ts.backgroundDocument++, front, back, "");
    auto bytes = [](HANDLE h) { return static_cast<const uint8_t *>(h); };
    int16_t row = -1;
    int verdict = 0;
    bool frontSide = true;
    // The row check on the front is made just when CountLightBands finds none; otherwise the
    // verdict of the front stays 0 and the rear decides.
    if (front && !CountLightBands(bytes(front), GlobalSize(front)))
        verdict = CheckBackgroundRows(bytes(front), GlobalSize(front), &row);
    // The rear is examined just when the front gave no fault. The flag and the row therefore
    // describe the side that produced the verdict, which the message below relies on.
    if (verdict == 0 && back) {
        frontSide = false;
        verdict = CheckBackgroundRows(bytes(back), GlobalSize(back), &row);
    }
    if (verdict == 0)
        InfoBox(t, "Check background PASSED !");
    else
        t.c.op.box(BackgroundMessage(frontSide, verdict, row), kToolCaption, MB_OK | MB_ICONERROR);
    t.tp.QXFreeImage(nullptr, &front);
    t.tp.QXFreeImage(nullptr, &back);
    Close(t);
    return verdict;
}

// Fetches the unit's configuration and turns it into the ten selections of the setup dialog. The
// first four raw bytes are kept in t.ts.setupConfig because SetupWrite needs the last of them to
// build its command.
int32_t SetupRead(ToolContext &t, std::array<int32_t, 10> &selections) {
    // Cleared first, so a failed read also withdraws the permission left by an earlier successful
    // one.
    t.ts.setupRead = false;
    const QX_Reply r = ShowUnitConfiguration(t.c, 0);
    if (r != 0)
        return r;
    t.ts.setupRead = true;
    std::copy(t.c.st.unitConfig, t.c.st.unitConfig + 4, t.ts.setupConfig.begin());
    selections = SetupSelections(t.c.st.unitConfig);
    std::copy(selections.begin(), selections.end(), t.c.st.settings.UnitSetupSelections);
    return 0;
}

// Accepts a write just after a successful SetupRead. The selections are stored in the settings
// before that check, so the operator's choices are kept even when the write is refused with -1.
int32_t SetupWrite(ToolContext &t, const std::array<int32_t, 10> &selections) {
    std::copy(selections.begin(), selections.end(), t.c.st.settings.UnitSetupSelections);
    if (!t.ts.setupRead) {
        InfoBox(t, "Before must do a Read !");
        return -1;
    }
    // One read permits one write. The flag drops before the command is sent, so even a failed
    // write must be preceded by a new read.
    t.ts.setupRead = false;
    const std::array<uint8_t, 4> bytes = SetupConfigBytes(selections, t.ts.setupConfig[3]);
    const int32_t r = t.tp.SendDirectUsbCommand(bytes.data());
    if (r != 0)
        ShowReplyMessage(t.c, r, "QX_SetConfiguration");
    return r;
}

// ---- test tools ---------------------------------------------------------------------------------------------------

bool DocSpeedCheck(ToolContext &t) {
    DemoSettings &s = t.c.st.settings;
    t.view.showResult(kResultNeutral, "Test in progress !");
    t.view.listLine("");
    bool ok = false;
    if (Open(t, "QX31_Open", true)) {
        Identify(t);
        if (static_cast<int16_t>(s.SpeedReads) <= 0) {
            ok = true;
        } else {
            // The budget of 2 is what the documents may cost together. DocSpeedCost rates the
            // spread between widest and narrowest character against two limits: a single cost of
            // 2, or two costs of 1, use it up and fail the test.
            int budget = 2;
            bool failed = false;
            for (int i = 0; i < s.SpeedReads; ++i) {
                // E13BWidthTest works on the connection opened above and leaves its measurement in
                // t.ts.width, which the following lines list and rate. A failed reading ends the
                // test at once.
                if (budget <= 0 || E13BWidthTest(t, 0, 1) != 0) {
                    failed = true;
                    break;
                }
                const WidthStats &w = t.ts.width;
                t.view.listLine(Printf(" %ld,           %ld,                %.2f,                  %.3f",
                                       static_cast<long>(w.minimum), static_cast<long>(w.maximum),
                                       static_cast<double>(w.mean), static_cast<double>(w.deviation)));
                budget -= DocSpeedCost(w.maximum - w.minimum, s.SpeedSpreadLow, s.SpeedSpreadHigh);
            }
            ok = !failed && budget > 0;
        }
        Close(t);
    }
    t.view.showResult(ok ? kResultGreen : kResultRed, ok ? "Calibration OK !" : "Calibration Failed !");
    return ok;
}

namespace {

// Handles one document, reads its codeline and resets the unit. The buffer must hold 257 zeroed
// bytes, since up to 256 may be filled and the callers treat it as a terminated text.
QX_Reply ReadCodelineOnce(ToolContext &t, SHORT sorter, char *codeline) {
    const DemoSettings &s = t.c.st.settings;
    QX_Reply r = t.tp.QXDocHandle(H(t), nullptr, static_cast<SHORT>(s.Stamp), static_cast<SHORT>(s.FrontPrintMode), 1,
                                  'N', 5, 0, sorter, 'W', 1, nullptr, 0, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_DocHandle");
        return r;
    }
    SHORT length = 256;
    r = t.tp.QXReadCodeline(H(t), nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr);
    if (r != 0)
        ShowReplyMessage(t.c, r, "QX31_ReadCodeline");
    r = t.c.port.QXReset(H(t), nullptr, '0');
    if (r != 0)
        ShowReplyMessage(t.c, r, "QX31_Reset");
    return r;
}

// Passes a document through with feeder argument 1. With connect false it runs on the caller's
// open connection and leaves it open; with true it makes and ends its own.
void EjectDocument(ToolContext &t, bool connect) {
    if (connect && !Open(t, "QX31_Open", true))
        return;
    const QX_Reply r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, 'N', 5, 1, 1, 'G', 1, nullptr, 0, nullptr);
    if (r != 0)
        ShowReplyMessage(t.c, r, "QX31_DocHandle");
    if (connect)
        Close(t);
}

}  // namespace

// Reads the configured number of documents and compares each codeline with the expected text. A
// differing codeline marks the test as failed but reading goes on; a failed device call stops it.
bool ReadCodelineTest(ToolContext &t, bool sortDocuments) {
    DemoSettings &s = t.c.st.settings;
    t.view.listLine("");
    t.view.showResult(kResultNeutral, "Test in progress !");
    if (!Open(t, "QX31_Open", true)) {
        t.view.showResult(kResultRed, "Test Failed !");
        return false;
    }
    Identify(t);
    bool ok = true, early = false;
    const int32_t reads = s.TestReads;
    // A codeline of the full 256 characters has no end of its own: one byte
    // more in the buffer, and the expected text taken by its size.
    const std::string expected(s.TestCodeline, strnlen(s.TestCodeline, sizeof s.TestCodeline));
    for (int32_t i = 0; i < reads; ++i) {
        char codeline[257] = {};
        // The sorter position depends on the index and the total, so ReadTestSorter can send
        // documents of one run to different places.
        if (ReadCodelineOnce(t, static_cast<SHORT>(ReadTestSorter(sortDocuments, i, reads)), codeline) != 0) {
            ok = false;
            // True when documents were still to come. In that case one more handling is made after
            // the loop to clear the path; after the last document it isn't needed.
            early = i < reads - 1;
            break;
        }
        // An empty expected text accepts any codeline. Otherwise an exclamation mark anywhere
        // fails the document, even if the expected text contained one too, and so does any
        // difference.
        if (!expected.empty() && (std::strchr(codeline, '!') || expected != codeline))
            ok = false;
        t.view.listLine(codeline);
        t.view.pump();
        // The setting is in seconds. The pause falls between documents and is skipped after the
        // last.
        if (i < reads - 1 && s.TestReadDelay > 0)
            t.view.wait(s.TestReadDelay * 1000);
    }
    if (!ok && early)
        EjectDocument(t, false);
    Close(t);
    t.view.showResult(ok ? kResultGreen : kResultRed, ok ? "Reads OK !" : "Test Failed !");
    return ok;
}

// Feeds documents until a call returns non-zero and stores what each one yields: signal, and on
// request codeline, OCR text, CMC7 data and front image. The files of one document share the
// counter in their names. The ending reply, which may simply be the one for no more documents, is
// shown under the name of the call that gave it.
void SaveSignalsRun(ToolContext &t, bool saveCodelines, bool reset, bool micrAndOcr, bool cmc7, bool saveImage) {
    DemoSettings &s = t.c.st.settings;
    const std::string folder = t.c.st.writeFolder() + "Dati/";
    // The folder is created on demand, and nothing is sent to the unit when that fails.
    if (!Exists(folder) && ::mkdir(folder.c_str(), 0755) != 0) {
        InfoBox(t, "Can't create the Folder \"Dati\" !!!");
        return;
    }
    const QX_Reply open = ConnectUnit(t.c, 1);
    if (open != 0 && open != 5) {
        ShowReplyMessage(t.c, open, "QX31_Open");
        return;
    }
    Identify(t);
    std::vector<uint8_t> signal(kSignalBytes, 0);
    std::ofstream codelines, ocrLines;
    // Reset starts both text files afresh and sets the signal counter to 0, so old numbered files
    // are overwritten one by one. Without it, lines are appended and the numbering goes on.
    const auto mode = reset ? std::ios::trunc : std::ios::app;
    if (saveCodelines)
        codelines.open(folder + "CodelineQX31.txt", mode);
    if (micrAndOcr)
        ocrLines.open(folder + "Codeline_Ocr_QX31.txt", mode);
    if (reset)
        s.E13BSignalCounter = 0;
    // The signal dump of the MICR decoder library when it is there.
    using DumpFn = int32_t (*)(const char *);
    static HMODULE inkSig = LoadLibraryA((t.c.st.programFolder + "InkSigReadlib.dll").c_str());
    // Static, so the library is looked up once in the life of the process and the first outcome is
    // kept, including a missing library. In that case the signal is written directly.
    static const auto dump = inkSig ? reinterpret_cast<DumpFn>(GetProcAddress(inkSig, "MICR_GenerateDump")) : nullptr;
    auto write = [](const std::string &name, const uint8_t *bytes, int32_t n) {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(bytes), std::max<int32_t>(n, 0));
    };
    // Used for the first document and again at the end of each turn, so both feeds take the same
    // arguments. Reading OCR as well needs 15 in place of 1 in the fifth one.
    auto handle = [&] {
        return t.tp.QXDocHandle(H(t), nullptr, static_cast<SHORT>(s.Stamp), 0, micrAndOcr ? 15 : 1, 'F', 5, 0,
                                static_cast<SHORT>(s.Sorter), 'W', 0, nullptr, 0, nullptr);
    };
    QX_Reply r = handle();
    const char *failed = "QX31_DocHandle";
    while (r == 0) {
        // One byte past the 256 the kit may fill, so the texts always end.
        char codeline[257] = {}, ocr[257] = {};
        SHORT length = 256, ocrLength = 256;
        r = micrAndOcr ? t.tp.QXReadCodelineWhitOCR(H(t), nullptr, codeline, &length, ocr, &ocrLength)
                       : t.tp.QXReadCodeline(H(t), nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr);
        if (r != 0) {
            failed = "QX31_ReadCodeline";
            break;
        }
        if (codelines.is_open())
            codelines << codeline << "\n";
        if (ocrLines.is_open())
            ocrLines << ocr << "\n";
        // The buffer is shared by the whole run, so it is cleared before each read to keep remains
        // of the previous document out.
        std::fill(signal.begin(), signal.end(), 0);
        int32_t n = static_cast<int32_t>(kSignalBytes);
        r = t.tp.QXReadE13BSignal(H(t), nullptr, signal.data(), &n);
        if (r != 0) {
            failed = "QX31_ReadE13BSignal";
            break;
        }
        n = std::clamp<int32_t>(n, 0, static_cast<int32_t>(kSignalBytes));
        if (cmc7) {
            write(folder + Printf("CMC7_signal_QX31_%04d.dvk", s.E13BSignalCounter), signal.data(), n);
            // The returned length is not used for the file: the whole block of 1024 bytes is
            // written, and it was zeroed beforehand.
            std::vector<uint8_t> data(1024, 0);
            int32_t dataLength = static_cast<int32_t>(data.size());
            r = t.tp.QXReadCMC7Signal(H(t), nullptr, data.data(), &dataLength);
            if (r != 0) {
                failed = "QX31_ReadCMC7Signal";
                break;
            }
            write(folder + Printf("CMC7_Data_QX31_%04d.dvk", s.E13BSignalCounter), data.data(),
                  static_cast<int32_t>(data.size()));
        } else {
            const std::string name = folder + Printf("SgnE13B_QX31_%04d.dvk", s.E13BSignalCounter);
            // The library function gets just the file name and writes the dump itself. When it is
            // missing or returns non-zero, the signal read above is saved under the same name.
            if (!dump || dump(name.c_str()) != 0)
                write(name, signal.data(), n);
        }
        if (saveImage) {
            HANDLE front = nullptr;
            r = t.tp.QXReadImage(H(t), nullptr, 1, 'F', 0, 0, &front, nullptr, nullptr, nullptr);
            if (r != 0) {
                failed = "QX31_ReadImage";
                break;
            }
            t.tp.QXSaveDIB(nullptr, front, (folder + Printf("Front_SgnE13B_%04d.bmp", s.E13BSignalCounter)).c_str());
            t.tp.QXFreeImage(nullptr, &front);
        }
        // Advances after the last file of the document. A turn that breaks off earlier leaves the
        // number free, and the next run uses it again.
        ++s.E13BSignalCounter;
        if (codeline[0]) {
            t.ts.lastSignalCodeline = codeline;
            t.view.listLine(codeline);
            if (micrAndOcr)
                t.view.listLine(ocr);
            t.view.pump();
        }
        // The comparison is made before the next document is fed, while this codeline is still at
        // hand.
        if (s.CheckCodeline)
            CompareCodelines(t.c, codeline, 1);
        r = handle();
        failed = "QX31_DocHandle";
    }
    ShowReplyMessage(t.c, r, failed);
    Close(t);
}

void DumpPwmOffsets(ToolContext &t, char side) {
    if (!Open(t, "QXConnect", false))
        return;
    int32_t size = 0;
    // The table is fetched in two calls: command 0 delivers the size as four bytes, command 1 the
    // data. The size must be positive and fit this buffer before it is used as a count. If either
    // call or the check fails, no file is written.
    std::vector<uint8_t> table(kReadBackBytes, 0);
    if (t.tp.QXGetPWMValues(H(t), side, 0, 4, reinterpret_cast<BYTE *>(&size)) == 0 && size > 0 &&
        static_cast<size_t>(size) <= table.size() && t.tp.QXGetPWMValues(H(t), side, 1, size, table.data()) == 0) {
        std::ofstream f(t.c.st.writeFolder() + (side == 'F' ? "PWMOffsetValue_Front.bin" : "PWMOffsetValue_Rear.bin"),
                        std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(table.data()), size);
    }
    Close(t);
}

// Saves one table of scanner coefficients to a file named after side and type, for example
// Coefficenti_Front_Red.bin for side F and type 3.
void DumpScannerCoefficients(ToolContext &t, char side, int type) {
    static const char *const kFront[6] = {"Gray", "Blue", "Green", "Red", "UVLow", "UVHigh"};
    // The front has types 0 to 5 and the rear just 0 to 3. The check also guards the index into
    // the name table, so it must stay before its use.
    if (type < 0 || type > (side == 'F' ? 5 : 3))
        return;
    if (!Open(t, "QXConnect", false))
        return;
    int32_t size = 0;
    std::vector<uint8_t> table(kReadBackBytes, 0);
    const SHORT kind = static_cast<SHORT>(type);
    // The same two calls as in DumpPwmOffsets: the size first, checked against the buffer, and
    // then the data.
    if (t.tp.QXReadScannerData(H(t), side, kind, 0, 4, &size) == 0 && size > 0 &&
        static_cast<size_t>(size) <= table.size() && t.tp.QXReadScannerData(H(t), side, kind, 1, size, table.data()) == 0) {
        const std::string name =
            t.c.st.writeFolder() + "Coefficenti_" + (side == 'F' ? "Front_" : "Rear_") + kFront[type] + ".bin";
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(table.data()), size);
    }
    Close(t);
}

// Reads a series of magnetic samples from the belt and looks for the first bad one. The unit is
// reset afterwards whether or not the test call succeeded.
void BeltTest(ToolContext &t) {
    if (!Open(t, "QXConnect", false))
        return;
    std::vector<uint8_t> buffer(30000, 0);
    int32_t n = static_cast<int32_t>(buffer.size());
    const QX_Reply r = t.tp.QXTestCinghia(H(t), nullptr, buffer.data(), &n);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QXTestCinghia");
    } else {
        // The unit's count is held to the buffer.
        const size_t count = static_cast<size_t>(std::clamp<int32_t>(n, 0, static_cast<int32_t>(buffer.size())));
        // A negative index means that no sample was bad; index 0 is already a find, so the
        // comparison must not include it.
        if (BeltFirstBadSample(buffer.data(), count) < 0)
            InfoBox(t, "Belt OK !");
        else
            ErrorBox(t, "Magnetic present in the Belt !");
    }
    t.c.port.QXReset(H(t), nullptr, '0');
    Close(t);
}

void PinchRollerCommand(ToolContext &t, int close) {
    if (!Open(t, "QXConnect", false))
        return;
    const QX_Reply r = t.tp.MIDELPinchRoller(H(t), static_cast<SHORT>(close));
    if (r != 0)
        ShowReplyMessage(t.c, r, "QXPinchRoller");
    Close(t);
}

// Loads the optional test library and returns null when it or any of its functions is missing.
// Callers may pass that null on to SerigraphyTest, which then makes the scan without the analysis.
std::unique_ptr<MicroHoleTester> LoadMicroHoleTester(const std::string &programFolder) {
    HMODULE lib = LoadLibraryA((programFolder + "DvkMicroHoleTester.dll").c_str());
    if (!lib)
        return nullptr;
    auto m = std::make_unique<MicroHoleTester>();
    // The library handle is kept beside the function pointers, because they are valid just as long
    // as the library stays loaded.
    m->library = lib;
    m->getCriteria = reinterpret_cast<decltype(m->getCriteria)>(GetProcAddress(lib, "MHTESTER_getCriteria"));
    m->create = reinterpret_cast<decltype(m->create)>(GetProcAddress(lib, "MHTESTER_new"));
    m->getPatternInfo = reinterpret_cast<decltype(m->getPatternInfo)>(GetProcAddress(lib, "MHTESTER_getPatternInfo"));
    m->passed = reinterpret_cast<decltype(m->passed)>(GetProcAddress(lib, "MHTESTER_passed"));
    m->destroy = reinterpret_cast<decltype(m->destroy)>(GetProcAddress(lib, "MHTESTER_free"));
    // All five functions are required. A partial set releases the library, so a tester that is
    // returned can be used without testing each pointer.
    if (!m->getCriteria || !m->create || !m->getPatternInfo || !m->passed || !m->destroy) {
        FreeLibrary(lib);
        return nullptr;
    }
    return m;
}

// Scans the sample document and lets the library judge its pattern. The front image belongs to
// this function and must outlive the tester object created from it, so it is freed at the very
// end.
void SerigraphyTest(ToolContext &t, const MicroHoleTester *tester) {
    if (!Open(t, "QXConnect", false))
        return;
    DoubleLeafingOff(t);
    InfoBox(t, "Insert Sampldoc 035");
    HANDLE front = nullptr;
    QX_Reply r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'F', 21, 0, 1, 'W', 0, nullptr, 0, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_DocHandle");
    } else if ((r = t.tp.QXReadImage(H(t), nullptr, 0, 'F', 0, 0, &front, nullptr, nullptr, nullptr)) != 0) {
        ShowReplyMessage(t.c, r, "QX31_ReadImage");
    }
    // The rest works on the image in memory, so the unit is released before the analysis and its
    // boxes.
    Close(t);
    if (r != 0 || !tester) {
        t.tp.QXFreeImage(nullptr, &front);
        return;
    }
    alignas(8) uint8_t criteria[200] = {};
    alignas(8) uint8_t info[136] = {};
    tester->getCriteria("QX31", criteria);
    int32_t error = 0;
    void *handle = tester->create(front, criteria, &error);
    if (!handle) {
        t.c.op.box(Printf("MHTESTER_new() fail, error = %d", error), kErrorCaption, MB_OK | MB_ICONERROR);
    } else {
        // The pattern information and the verdict are both copied into local storage before the
        // tester object is destroyed, so they may be used afterwards.
        tester->getPatternInfo(handle, info);
        uint8_t passed = 0;
        tester->passed(handle, &passed);
        tester->destroy(handle);
        if (passed) {
            t.c.op.box("Test Serigraphy passed !", kToolCaption, MB_OK | MB_ICONINFORMATION);
        } else {
            uint16_t flags = 0;
            // The failure flags are the first two bytes of the information block; copying them
            // avoids reading the byte array through a pointer of another type.
            std::memcpy(&flags, info, sizeof flags);
            t.c.op.box(SerigraphyFailureText(flags), kErrorCaption, MB_OK | MB_ICONINFORMATION);
        }
    }
    t.tp.QXFreeImage(nullptr, &front);
}

// Scans a test sheet, saves the image and a table of distances, and for the sheet other than 037
// also reads three printed lines and compares them with the known texts. The flag for sheet 037
// selects the image line to measure as well.
int32_t ReadTestImage(ToolContext &t, bool smplDoc037, bool colour) {
    QX_Reply r = 0;
    if (!Open(t, "QX_Connect", true, &r))
        return r;
    HANDLE front = nullptr;
    r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'F', colour ? 22 : 21, 0, 1, 'W', 0, nullptr, smplDoc037 ? 0 : 1,
                         nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX_DocHandle");
    } else if ((r = t.tp.QXReadImage(H(t), nullptr, 1, 'F', 0, 0, &front, nullptr, nullptr, nullptr)) != 0) {
        ShowReplyMessage(t.c, r, "QXReadImage");
    }
    if (r == 0 && front) {
        const DemoSettings &s = t.c.st.settings;
        t.tp.QXSaveDIB(nullptr, front, (t.c.st.writeFolder() + "FrontImage.bmp").c_str());
        if (colour) {
            // The distances are measured on the red plane of a colour scan.
            HANDLE plane = nullptr;
            t.tp.DVKExtractColor(front, 2, &plane);
            // If no plane was produced, the colour image stays in use. Otherwise it is freed and
            // replaced, so one variable owns whichever image is left and the single release at the
            // end is enough.
            if (plane != nullptr) {
                t.tp.QXFreeImage(nullptr, &front);
                front = plane;
            }
        }
        const std::vector<int32_t> table =
            DistanceTableOf(static_cast<const uint8_t *>(front), GlobalSize(front),
                            smplDoc037 ? s.TestImageLine1 : s.TestImageLine2);
        if (std::ofstream f(t.c.st.programFolder + "DistanceTable.txt", std::ios::trunc); f)
            for (int32_t d : table)
                f << d << "\n";
        if (!smplDoc037) {
            const CodelineReadOptions options{1, 'N'};
            const float rows[3] = {12, 8, 3};
            for (int line = 0; line < 3; ++line) {
                // One byte past the 256 the reader may fill.
                char text[257] = {};
                int32_t length = 256;
                r = t.tp.QXCodelineReadFromBitmap(nullptr, front, "C", 0, 0, rows[line], 84, 6, &options, text,
                                                  &length);
                // The three lines go to the controls 1035, 1036 and 1037. An empty result leaves
                // the earlier text of its control in place.
                if (text[0])
                    t.view.setText(1035 + line, text);
                if (r != 0)
                    continue;
                const int at = CardLineMismatch(kCardLines[line], text);
                // A negative position means that the line matches. The mismatch may lie behind the
                // end of a text that is too short, in which case the read character is reported as
                // a zero byte. The message counts lines from 1.
                if (at >= 0) {
                    const char expected = kCardLines[line][at];
                    const char read = static_cast<size_t>(at) < strnlen(text, 256) ? text[at] : '\0';
                    t.c.op.box(CardLineMessage(line + 1, at, expected, read), kErrorCaption, MB_OK);
                }
            }
        }
    }
    t.tp.QXFreeImage(nullptr, &front);
    Close(t);
    return r;
}

// Describes how far the extremes lie from the average. For 90, 100 and 110 the average is 100; the
// minimum gives (100 - 90) * 100 / 90 = 11.11 percent and the maximum 10.00. The lower figure is
// relative to the minimum and the upper one to the average. An empty list gives an empty text.
std::string DistanceStatsText(const std::vector<int32_t> &values) {
    if (values.empty())
        return {};
    int64_t sum = 0;
    int32_t m = 32000, M = 0;
    for (int32_t v : values) {
        sum += v;
        m = std::min(m, v);
        M = std::max(M, v);
    }
    // Integer division drops the fraction, so 10 and 11 average to 10. The sum is 64 bits wide,
    // which keeps long lists from overflowing.
    const int64_t a = sum / static_cast<int64_t>(values.size());
    // Distances of 0 (one-bar groups) leave nothing to divide by.
    const double below = m > 0 ? static_cast<double>(a - m) * 100.0 / m : 0.0;
    const double above = a > 0 ? static_cast<double>(M - a) * 100.0 / static_cast<double>(a) : 0.0;
    return Printf("Min. -%.2f%%    -    Average %d    -    Max. +%.2f%%", below, static_cast<int>(a), above);
}

// ---- certificates -------------------------------------------------------------------------------------------------

bool IsCertificateFile(const std::vector<uint8_t> &bytes) {
    // Empty input and anything above the size limit is turned down before the parser sees it,
    // which also keeps the length within the range of a long.
    if (bytes.empty() || bytes.size() > kCertificateBytes)
        return false;
    // d2i_PKCS12 moves the pointer it is given past the parsed data, so it works on a copy.
    // Parsing shows that the structure is PKCS#12; no password is needed, and the contents are not
    // decrypted.
    const unsigned char *p = bytes.data();
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12)
        return false;
    PKCS12_free(p12);
    return true;
}

// Reads the certificate stored in the unit into a file. It returns 0 on success, the unit's reply
// if a device call failed, and -1 for a bad count or a file that can't be written in full.
int32_t ReadCertificateCmd(ToolContext &t, const std::string &path) {
    QX_Reply r = 0;
    if (!Open(t, "QX31_Open", true, &r))
        return r;
    std::vector<uint8_t> block(kCertificateBytes, 0);
    // The kit's count is 16 bits: the block as far as it can tell.
    SHORT count = static_cast<SHORT>(std::min<size_t>(block.size(), 32767));
    r = t.tp.QXReadCertificate(H(t), nullptr, block.data(), &count);
    // The data is in memory by now, so the unit is released before the reply is judged, and no
    // later return needs to close it.
    Close(t);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX_ReadWriteCertificate");
        return r;
    }
    // The count comes back from the unit and is about to be the size of a write, so a negative one
    // or one beyond the block is refused before the target file is touched.
    if (count < 0 || static_cast<size_t>(count) > block.size()) {
        ErrorBox(t, "Certificate too long !");
        return -1;
    }
    // A private key may be inside: the owner alone reads the file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open applies just to a file it creates. An existing file keeps its old
    // permissions, so the fchmod below sets them again before any byte is written.
    if (fd < 0)
        return -1;
    ::fchmod(fd, 0600);
    const ssize_t written = ::write(fd, block.data(), static_cast<size_t>(count));
    ::close(fd);
    // A short write counts as failure too, since a cut certificate would be useless; the partial
    // file stays on the disk.
    return written == count ? 0 : -1;
}

// Checks size and format and asks the operator before the unit is opened, so a refused or
// cancelled file never reaches the device. Those cases return -1.
int32_t WriteCertificateCmd(ToolContext &t, const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return -1;
    // One byte more than the limit is requested: if it arrives, the file is too large, and there
    // is no need to ask for the file size. The vector is then cut to what was really read.
    std::vector<uint8_t> bytes(kCertificateBytes + 1);
    f.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(f.gcount()));
    if (bytes.size() > kCertificateBytes) {
        ErrorBox(t, "Certificate file too large !");
        return -1;
    }
    if (!IsCertificateFile(bytes)) {
        ErrorBox(t, "Not a PKCS#12 certificate file !");
        return -1;
    }
    if (t.c.op.box(Printf("Send the certificate %s to the unit ?", path.c_str()), kToolCaption,
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return -1;
    QX_Reply r = 0;
    if (!Open(t, "QX31_Open", true, &r))
        return r;
    r = t.tp.QXWriteCertificate(H(t), nullptr, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (r != 0)
        ShowReplyMessage(t.c, r, "QX_ReadWriteCertificate");
    Close(t);
    return r;
}

// ---- sensor byte tests --------------------------------------------------------------------------------------------

namespace {

// One exchange with a sensor, send then receive, over its own connection. The same buffer holds
// the command and then the answer, so it must be large enough for the greater of the two counts,
// and the command is overwritten.
QX_Reply SensorExchange(ToolContext &t, bool ink, uint8_t *bytes, size_t toSend, int32_t timeout,
                        size_t toReceive) {
    QX_Reply r = ConnectUnit(t.c, 1);
    // The ink detector path accepts replies 0 and 5, the ultrasonic path 14 as well.
    const bool connected = ink ? (r == 0 || r == 5) : Connected(r, false);
    if (!connected) {
        ShowReplyMessage(t.c, r, "QXConnect");
        return r;
    }
    r = ink ? t.tp.QXInkDetectionSendCmd(H(t), bytes, static_cast<int32_t>(toSend))
            : t.tp.QXSendBytes(H(t), bytes, static_cast<int32_t>(toSend));
    if (r != 0) {
        ShowReplyMessage(t.c, r, ink ? "QXInkDetectionSendCmd" : "QXSendBytes");
    } else {
        r = ink ? t.tp.QXInkDetectionReadBytes(H(t), bytes, static_cast<int32_t>(toReceive), timeout)
                : t.tp.QXReceiveBytes(H(t), bytes, static_cast<int32_t>(toReceive), timeout);
        if (r != 0)
            ShowReplyMessage(t.c, r, ink ? "QXInkDetectionReadBytes" : "QXReceiveBytes");
    }
    Close(t);
    return r;
}

}  // namespace

// Sends a command typed as hex text and returns the answer as display lines, or no lines if the
// exchange failed. The entered counts are stored for the next use in the settings of the chosen
// sensor, as typed and not as bounded.
std::vector<std::string> SensorCommandEntry(ToolContext &t, bool inkDetector, const std::string &text,
                                            uint16_t toSend, int32_t timeout, uint16_t toReceive) {
    DemoSettings &s = t.c.st.settings;
    // Counts are held to the buffer; an empty text sends zeros.
    const size_t send = BoundSensorCount(toSend), receive = BoundSensorCount(toReceive);
    HexCommand command = ParseHexCommand(text.substr(0, kSensorBufferBytes));
    // This box just informs; the exchange goes ahead with the bounded count. With 4 bytes to send
    // and 2 typed, it reports both numbers and then sends 4. An empty text gives no box.
    if (!text.empty() && command.typed < toSend)
        t.c.op.box(Printf("Missing bytes !\n\nBytes to Send = %d, bytes inserted = %d", toSend,
                          static_cast<int>(command.typed)),
                   kErrorCaption, MB_OK | MB_ICONINFORMATION);
    std::vector<std::string> lines;
    const QX_Reply r = SensorExchange(t, inkDetector, command.bytes.data(), send, timeout, receive);
    if (r == 0)
        lines = HexDisplayLines(command.bytes.data(), receive);
    if (inkDetector) {
        s.InkSendBytes = toSend;
        s.InkTimeout = timeout;
        s.InkReceiveBytes = toReceive;
    } else {
        s.UsSendBytes = toSend;
        s.UsTimeout = timeout;
        s.UsReceiveBytes = toReceive;
    }
    return lines;
}

// Prepares the feeder for one numbered calibration step and then runs that step for each document.
// Steps 3, 4, 7 and 8 need a document, 9 and 10 need no preparation, and the others start from an
// empty feeder and a reset.
int32_t UltrasonicPassageStep(ToolContext &t, int index, int32_t *status, const std::string &batch,
                              int documents) {
    QX_Reply r = ConnectUnit(t.c, 1);
    if (!Connected(r, false)) {
        ShowReplyMessage(t.c, r, "QXConnect");
        return r;
    }
    const std::string path = t.c.st.programFolder + "Ultrasonic.ini";
    if (index == 3 || index == 4 || index == 7 || index == 8) {
        char doc[260], steps[64];
        ReadToolIniValue("DocStats", "Doc1", "", doc, sizeof doc, path.c_str());
        InfoBox(t, Printf("Insert properly the document %s in the feeder", doc));
        r = t.tp.QXPhotosCalibration(H(t), nullptr, 1);
        // Steps 7 and 8 move the document forward by the number of steps in the ini file, with the
        // roller command sent first. Without the entry the movement is left out.
        if ((index == 7 || index == 8) &&
            ReadToolIniValue("Motor", "FlyTimeFwdSteps", "", steps, sizeof steps, path.c_str())) {
            r = t.tp.MIDELPinchRoller(H(t), 1);
            r = t.tp.QXMoveMotor(H(t), 0, std::atoi(steps), 1);
        }
        // Step 8 adds a movement in the other direction after the forward one, so the order of
        // these two blocks matters.
        if (index == 8 && ReadToolIniValue("Motor", "StaticDocRevSteps", "", steps, sizeof steps, path.c_str())) {
            r = t.tp.MIDELPinchRoller(H(t), 1);
            r = t.tp.QXMoveMotor(H(t), 1, std::atoi(steps), 1);
        }
    } else if (index != 9 && index != 10) {
        InfoBox(t, "Remove ALL Documents in the feeder !");
        r = t.c.port.QXReset(H(t), nullptr, '1');
    }
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QXPhotosCalibration");
    } else {
        char message[128] = {};
        for (int d = 0; d < documents; ++d) {
            r = t.tp.UltrasonicOnePassage(static_cast<int16_t>(index), batch.c_str(), status, message);
            if (r != 0 && index != 9)
                ShowReplyMessage(t.c, r, "QX31usbUltrasonicCalibrationOnePassage");
            r = t.tp.MIDELPinchRoller(H(t), 0);
        }
    }
    Close(t);
    return r;
}

// Collects 16 blocks of 128 bytes, which fill the 2048 bytes exactly, and appends them as one line
// of decimal numbers. The file is written after the last block, so a failure on the way leaves it
// unchanged. The name has no folder and refers to the current directory.
void ReadUltrasonicTables(ToolContext &t) {
    std::vector<uint8_t> table(2048, 0);
    for (int n = 0x60; n <= 0x6F; ++n) {
        // The buffer carries the two command bytes out and the 128 answer bytes back, so it is set
        // up afresh for each block.
        uint8_t bytes[kSensorBufferBytes] = {0x55, static_cast<uint8_t>(n)};
        if (SensorExchange(t, false, bytes, 2, 100, 128) != 0)
            return;
        // Command byte 0x60 fills offset 0, 0x61 offset 128, and 0x6F offset 1920.
        std::memcpy(&table[static_cast<size_t>(128 * (n - 0x60))], bytes, 128);
    }
    std::ofstream f("UltrasonicSensorData.txt", std::ios::app);
    for (uint8_t b : table)
        f << static_cast<int>(b) << ";";
    f << "\n";
}


// ---- small service dialogs ------------------------------------------------------------------------------------------

namespace {

// One device action: open (the accepted replies), the call, its failure
// shown, close; the call's reply or the open's.
template <class Call>
int32_t Wrapped(ToolContext &t, const char *openName, bool strict, const char *callName, Call call) {
    QX_Reply r = 0;
    if (!Open(t, openName, strict, &r))
        return r;
    // The call is a lambda and is run just here, after the open. Its H(t) is therefore evaluated
    // with the connection in place, which would not hold for arguments computed by the caller
    // beforehand.
    r = call();
    if (r != 0)
        ShowReplyMessage(t.c, r, callName);
    Close(t);
    return r;
}

}  // namespace

int32_t BeepCmd(ToolContext &t, int count, int on, int off) {
    return Wrapped(t, "QX31_Open", true, "QXBeep", [&] {
        return t.tp.QXBeep(H(t), nullptr, static_cast<SHORT>(count), static_cast<SHORT>(on), static_cast<SHORT>(off));
    });
}

int32_t LedCmd(ToolContext &t, int colour, int on, int off) {
    return Wrapped(t, "QX31_Open", true, "QXLED", [&] {
        return t.tp.QXLED(H(t), nullptr, static_cast<SHORT>(colour), static_cast<SHORT>(on), static_cast<SHORT>(off));
    });
}

// An empty path means that no file was chosen and returns 0 without touching the unit. The memory
// is read completely before the file is opened, so a failed read doesn't truncate an existing
// file.
int32_t DumpMemoryToFile(ToolContext &t, const std::string &path) {
    if (path.empty())
        return 0;
    std::vector<uint8_t> block(kDumpBlockBytes, 0);
    const int32_t r = Wrapped(t, "QX31_Open", true, "QX31_DumpPeripheralMemory", [&] {
        return t.tp.QXDumpPeripheralMemory(H(t), nullptr, block.data(), static_cast<int32_t>(block.size()), 0, 0);
    });
    if (r != 0)
        return r;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << DumpText(block.data(), block.size());
    // The stream state covers a failed open as well as a failed write, and both give -1.
    return f ? 0 : -1;
}

// Returns label and value pairs for display, or an empty list when the unit could not be read.
std::vector<std::pair<std::string, std::string>> ReadHistory(ToolContext &t) {
    uint8_t record[40] = {};
    // The record starts with its own size in the first two bytes, which has to be filled in before
    // the call.
    const uint16_t size = sizeof record;
    std::memcpy(record, &size, sizeof size);
    const int32_t r = Wrapped(t, "QX31_Open", true, "QX31_HistoryCommand",
                              [&] { return t.tp.QXHistoryCommand(H(t), nullptr, 1, record); });
    if (r != 0)
        return {};
    // Copies the four bytes out, since the record is a plain byte array and can't be relied on to
    // be aligned for 32-bit reads.
    auto at = [&](size_t offset) {
        uint32_t v = 0;
        std::memcpy(&v, record + offset, sizeof v);
        return v;
    };
    static const char *const kLabels[] = {
        "Nr. documents processed successfully", "Nr. of documents printed",        "Nr. of documents stamped",
        "Nr. documents retained",               "Nr. jammed in feedering",         "Nr. error in read MICR codeline",
        "Nr. error in read E13B codeline",      "Nr. of power ON of the peripheral",
    };
    std::vector<std::pair<std::string, std::string>> out;
    // The eight counters stand at offsets 4, 8 and so on up to 32. The working time follows at 36
    // and ends exactly at the 40 bytes of the record.
    for (size_t i = 0; i < 8; ++i)
        out.emplace_back(kLabels[i], std::to_string(at(4 + 4 * i)));
    out.emplace_back("Total time of work (hh:mm:ss)", HistoryTimeText(at(36)));
    return out;
}

int32_t ReadPhotosValueCmd(ToolContext &t, uint8_t first[kPhotoBlockBytes], uint8_t second[kPhotoBlockBytes]) {
    // Both blocks are cleared before the open, so the caller finds zeros and no old values if the
    // unit can't be reached.
    std::memset(first, 0, kPhotoBlockBytes);
    std::memset(second, 0, kPhotoBlockBytes);
    return Wrapped(t, "QXConnect", false, "QXReadPhotosValue",
                   [&] { return t.tp.QXReadPhotosValue(H(t), nullptr, first, second); });
}

std::vector<std::string> PhotoValueTexts(const uint8_t first[kPhotoBlockBytes], const uint8_t second[kPhotoBlockBytes]) {
    // Words are stored low byte first: the bytes 0x34 and 0x12 are shown as 0x1234. Three words
    // come from the first block and one from the second.
    auto word = [](const uint8_t *b, int i) { return static_cast<unsigned>(b[2 * i] | b[2 * i + 1] << 8); };
    return {Printf("0x%04x", word(first, 0)), Printf("0x%04x", word(first, 1)), Printf("0x%04x", word(first, 2)),
            Printf("0x%04x", word(second, 0))};
}

int32_t MoveMotorCmd(ToolContext &t, bool backward, int steps, bool synchronous) {
    QX_Reply r = ConnectUnit(t.c, 1);
    if (r != 0 && r != 5) {
        ShowReplyMessage(t.c, r, "QXConnect");
        return r;
    }
    // The roller command with 1 comes before the movement and the one with 0 after it, also when
    // the motor call failed, so the roller isn't left in the moving state.
    t.tp.MIDELPinchRoller(H(t), 1);
    r = t.tp.QXMoveMotor(H(t), backward ? 1 : 0, steps, synchronous ? 1 : 0);
    if (r != 0)
        ShowReplyMessage(t.c, r, "QXMoveMotor");
    r = t.tp.MIDELPinchRoller(H(t), 0);
    Close(t);
    return r;
}


// Translates the status bytes into bitmap numbers for six lamps. The last entry is -1 on a unit
// without the ultrasonic sensor, which tells the display that there is nothing to show.
std::array<int, 6> PhotoStatusBitmaps(const uint8_t status[4], bool ultrasonicUnit) {
    auto lamp = [](bool on) { return on ? kPhotoOnBitmap : kPhotoOffBitmap; };
    int us = -1;
    if (ultrasonicUnit) {
        const bool a = (status[1] & 0x20) != 0, b = (status[1] & 0x10) != 0;
        // Two bits give four pictures: 0x30 set in the second status byte gives 165, 0x20 alone
        // 166, 0x10 alone the on bitmap, and neither the off bitmap.
        us = a && b ? 165 : a ? 166 : b ? kPhotoOnBitmap : kPhotoOffBitmap;
    }
    return {lamp(status[0] & 0x01), lamp(status[0] & 0x02), lamp(status[1] & 0x01),
            lamp(status[1] & 0x02), lamp(status[1] & 0x04), us};
}

// Polls the sensors over one connection for as long as running returns true, and passes the lamp
// pictures to show. A failing status call ends the loop and its reply is returned.
int32_t PhotoStatusLoop(ToolContext &t, const std::function<bool()> &running,
                        const std::function<void(const std::array<int, 6> &)> &show) {
    QX_Reply r = 0;
    if (!Open(t, "QXConnect", false, &r))
        return r;
    const DemoState &st = t.c.st;
    // Needs both the configuration bit and a firmware text beginning with 3. It is worked out once
    // before the loop from the stored identification.
    const bool ultrasonic = (st.unitConfig[0] & 0x04) && st.firmwareVersion[0] == '3';
    // The lenient open may have left 5 or 14 here; clearing it makes the function return 0 if
    // running is false from the start.
    r = 0;
    while (running()) {
        uint8_t sense = 0, status[4] = {};
        r = t.c.port.QXPeripheralStatus(H(t), nullptr, &sense, status);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QXPeripheralStatus");
            break;
        }
        int32_t sensor = 0;
        char text[64] = {};
        r = t.c.port.QXUltrasonicDLStatus(H(t), &sensor, text);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "USDLdescription");
            break;
        }
        show(PhotoStatusBitmaps(status, ultrasonic));
        // The wait paces the polling and gives the view a chance to react between turns, so
        // running can become false.
        t.view.wait(250);
    }
    Close(t);
    return r;
}


// Scans one side and hands its image to the caller, who must free it. On failure the handle is
// null or has been released here. Just a reply of 0 to the open is accepted.
int32_t ScanQualitySide(ToolContext &t, bool front, bool colour, HANDLE *image) {
    *image = nullptr;
    QX_Reply r = ConnectUnit(t.c, 1);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_Open");
        return r;
    }
    const CHAR side = front ? 'F' : 'B';
    r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 1, side, colour ? 11 : 5, 0, 1, 'W', 0, nullptr, 0, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QX31_DocHandle");
    } else {
        // The front and rear images have separate output arguments. The caller's handle goes to
        // the one that matches the side, and the other is null.
        r = t.tp.QXReadImage(H(t), nullptr, 1, side, 0, 0, front ? image : nullptr, front ? nullptr : image, nullptr,
                             nullptr);
        if (r != 0) {
            ShowReplyMessage(t.c, r, "QX31_RedImage");
            if (*image)
                t.tp.QXFreeImage(nullptr, image);
        }
    }
    Close(t);
    return r;
}

// Builds the plain-text report: one line of minimum, maximum and average per colour, then a table
// with one row for each image line. The height sets the number of rows, whatever the length of the
// profiles.
std::string QualityReportText(const PatchStats &s, const LightProfiles &p, int32_t height, bool redReport) {
    const char *average = redReport ? "Average =%d" : "Average = %d";
    std::string out;
    auto line = [&](const char *name, const ChannelStats &c, const char *tail) {
        out += Printf("%s: Min = %d; Max = %d; ", name, c.minimum, c.maximum);
        char text[32];
        // The format is chosen at run time and differs by a single space, so this part goes
        // through snprintf directly and not through Printf, whose format is checked at compile
        // time.
        std::snprintf(text, sizeof text, average, c.average);
        out += text;
        out += tail;
    };
    line("Light Red   ", s.red, " \n");
    line("Light Green ", s.green, " \n");
    line("Light Blue  ", s.blue, " \n\n");
    out += "\tRed  \tGreen\tBlue \n";
    // Rows beyond the end of a profile are shown as 0, so a short or empty profile doesn't read
    // past its data.
    auto at = [](const std::vector<uint8_t> &v, int32_t i) { return static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : 0; };
    for (int32_t i = 0; i < height; ++i)
        out += Printf("%d - \t%d\t%d\t%d \n", i, at(p.red, i), at(p.green, i), at(p.blue, i));
    out += "\n\n\n";
    return out;
}

// Scans both sides of a card and reads its two-dimensional and linear barcodes. Both texts go to
// the view, and to the caller if texts is not null, even when the reader reported an error, so
// they may be empty.
int32_t ReadDriverLicenseCmd(ToolContext &t, int barcodeType, bool base64, bool grey, LicenseTexts *texts) {
    QX_Reply r = 0;
    if (!Open(t, "QXConnect", true, &r))
        return r;
    r = t.tp.QXDocHandle(H(t), nullptr, 0, 0, 0, 'X', grey ? 21 : 22, 0, 1, 'W', 0, nullptr, 1, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QXDocHandle");
        Close(t);
        return r;
    }
    HANDLE front = nullptr, rear = nullptr;
    r = t.tp.QXReadImage(H(t), nullptr, 2, 'X', 0, 0, &front, &rear, nullptr, nullptr);
    if (r != 0) {
        ShowReplyMessage(t.c, r, "QXReadImage");
    } else {
        // One byte past what the reader may fill, so the texts always end.
        char text2D[kLicense2DBytes + 1], text1D[kLicense1DBytes + 1];
        // Clears the texts and restores both lengths on every call, because the reader changes
        // them. A second attempt on the rear thus starts clean and shows nothing left over from
        // the front.
        auto read = [&](HANDLE image) {
            std::memset(text2D, 0, sizeof text2D);
            std::memset(text1D, 0, sizeof text1D);
            int32_t length2D = kLicense2DBytes, length1D = kLicense1DBytes;
            char level = 0;
            return t.tp.QXReadBarcodesDriverLicense(nullptr, image, static_cast<int16_t>(base64 ? 0x40 : 0), text2D,
                                                    &length2D, &level, barcodeType, text1D, &length1D);
        };
        r = read(front);
        // No symbol on the front: the card may have gone in turned over.
        if (r == -1301)
            r = read(rear);
        if (r != 0)
            ShowReplyMessage(t.c, r, "QXReadBarcodesDriverLicense");
        const std::string pdf417(text2D, strnlen(text2D, kLicense2DBytes));
        const std::string barcode(text1D, strnlen(text1D, kLicense1DBytes));
        t.view.setText(1264, pdf417);
        t.view.setText(1266, barcode);
        // The view gets the images while they are still valid; both are released below, after
        // success and failure alike.
        t.view.showDocumentTexts(1, front, rear, pdf417, barcode);
        if (texts)
            *texts = {pdf417, barcode};
    }
    t.tp.QXFreeImage(nullptr, &front);
    t.tp.QXFreeImage(nullptr, &rear);
    Close(t);
    return r;
}

}  // namespace qxw31
