/*
 * Replaces the kit, the view and the operator in tests of the tools, so that a test can compare
 * the calls a tool makes with the text it expects. Port methods other than QXFreeImage pass their
 * name and arguments to port_.next, whose result is the reply. Outputs come from fields and queues
 * the test fills beforehand, or from fixed byte patterns. Queues are used from the front, and an
 * empty one gives an empty text or a null image. The view and the operator keep journals of their
 * own, and ToolRig supplies default settings and a temporary folder.
 */
#include "DemoToolFakes.h"

#include "QxWin.h"

#include <cstdio>
#include <cstring>

namespace qxw31tooltest {

namespace {

// Bytes are separated by a blank with none in front, so 01 and AB give "01 AB". The four bytes of
// cell hold the blank, two digits and the NUL.
std::string Hex(const BYTE *b, int32_t n) {
    std::string out;
    char cell[4];
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", b[i]);
        out += cell;
    }
    return out;
}

std::string N(long v) { return std::to_string(v); }

}  // namespace

// GMEM_FIXED memory has its own address as handle, so h can be written through directly. The block
// belongs to whoever receives it and is released with GlobalFree, as QXFreeImage does.
HANDLE GlobalDib(const std::vector<uint8_t> &bytes) {
    HANDLE h = GlobalAlloc(GMEM_FIXED, bytes.size());
    std::memcpy(h, bytes.data(), bytes.size());
    return h;
}

// Side and wait are written as characters, the rest as numbers. The document number is not set, so
// the caller's variable keeps the value it had.
QX_Reply ToolFakePort::QXDocHandle(SHORT, HWND, SHORT a, SHORT b, SHORT c, CHAR side, SHORT scan, SHORT feeder,
                                   SHORT sorter, SHORT wait, SHORT beep, int32_t *, SHORT type, void *) {
    return port_.next("QXDocHandle", N(a) + "," + N(b) + "," + N(c) + "," + std::string(1, side) + "," + N(scan) +
                                         "," + N(feeder) + "," + N(sorter) + "," + std::string(1, char(wait)) +
                                         "," + N(beep) + "," + N(type));
}

// The length is the buffer's room on the way in and the text's length on the way out. A line
// longer than the room is cut to leave space for the NUL. A queued line is used up even when the
// reply is an error.
QX_Reply ToolFakePort::QXReadCodeline(SHORT, HWND, LPSTR text, SHORT *length, LPSTR, SHORT *, LPSTR, SHORT *) {
    const int32_t r = port_.next("QXReadCodeline", "");
    std::string line;
    if (!codelines.empty()) {
        line = codelines.front();
        codelines.pop_front();
    }
    std::snprintf(text, static_cast<size_t>(*length), "%s", line.c_str());
    *length = static_cast<SHORT>(std::strlen(text));
    return r;
}

QX_Reply ToolFakePort::QXReadCodelineWhitOCR(SHORT, HWND, LPSTR text, SHORT *length, LPSTR ocr, SHORT *ocrLength) {
    const int32_t r = port_.next("QXReadCodelineWhitOCR", "");
    // Each of the two texts has its own queue, so a test can leave one empty while the other still
    // delivers.
    auto take = [](std::deque<std::string> &q, LPSTR out, SHORT *n) {
        std::string line;
        if (!q.empty()) {
            line = q.front();
            q.pop_front();
        }
        std::snprintf(out, static_cast<size_t>(*n), "%s", line.c_str());
        *n = static_cast<SHORT>(std::strlen(out));
    };
    take(codelines, text, length);
    take(ocrCodelines, ocr, ocrLength);
    return r;
}

// The buffer is filled whatever the reply, and the pattern starts again at 0 after 255. The length
// stays as asked for.
QX_Reply ToolFakePort::QXReadCMC7Signal(SHORT, HWND, BYTE *buffer, int32_t *length) {
    const int32_t r = port_.next("QXReadCMC7Signal", N(*length));
    for (int32_t i = 0; i < *length; ++i)
        buffer[i] = static_cast<BYTE>(i);
    return r;
}

// Parameter 0 asks for the table's size and receives four bytes whatever length says. Other
// parameters receive 10, 11, 12 and so on in hex. After an error the buffer is left untouched.
QX_Reply ToolFakePort::QXGetPWMValues(SHORT, int32_t selector, int32_t parameter, int32_t length, BYTE *buffer) {
    const int32_t r = port_.next("QXGetPWMValues", std::string(1, static_cast<char>(selector)) + ", " + N(parameter) +
                                                       ", " + N(length));
    if (r == 0 && parameter == 0)
        std::memcpy(buffer, &tableSize, 4);
    else if (r == 0)
        for (int32_t i = 0; i < length; ++i)
            buffer[i] = static_cast<BYTE>(0x10 + i);
    return r;
}

// Works like QXGetPWMValues, with copy 0 asking for the size. The pattern starts at 0x20 instead
// of 0x10, so a test can tell which table it was given.
QX_Reply ToolFakePort::QXReadScannerData(SHORT, int32_t side, SHORT table, SHORT copy, int32_t size, void *output) {
    const int32_t r = port_.next("QXReadScannerData", std::string(1, static_cast<char>(side)) + ", " + N(table) + ", " +
                                                          N(copy) + ", " + N(size));
    if (r == 0 && copy == 0)
        std::memcpy(output, &tableSize, 4);
    else if (r == 0)
        for (int32_t i = 0; i < size; ++i)
            static_cast<BYTE *>(output)[i] = static_cast<BYTE>(0x20 + i);
    return r;
}

QX_Reply ToolFakePort::QXReadImage(SHORT, HWND, SHORT clear, CHAR side, SHORT, int32_t, HANDLE *front, HANDLE *back,
                                   HANDLE *front2, HANDLE *) {
    const int32_t r = port_.next("QXReadImage", N(clear) + "," + std::string(1, side));
    // Images go out in the order front, back, front2. A null pointer is passed over without using
    // up an image, so the queue must hold only those the caller asks for. After an error the
    // outputs are null and the queue is unchanged.
    for (HANDLE *out : {front, back, front2}) {
        if (!out)
            continue;
        *out = nullptr;
        if (r == 0 && !images.empty()) {
            *out = GlobalDib(images.front());
            images.pop_front();
        }
    }
    return r;
}

QX_Reply ToolFakePort::QXFreeImage(HWND, HANDLE *image) {
    // Clearing the caller's handle makes a second call on it harmless. Nothing is journalled, so
    // tests see no trace of the release.
    if (image && *image) {
        GlobalFree(*image);
        *image = nullptr;
    }
    return 0;
}

int32_t ToolFakePort::QXSaveDIB(HANDLE, HANDLE, const char *file) {
    // Only the name after the last slash is journalled, which keeps the temporary folder out of
    // the expected text. Without a slash, npos + 1 is 0 and the whole name is used.
    const std::string f = file;
    return port_.next("QXSaveDIB", f.substr(f.rfind('/') + 1));
}

QX_Reply ToolFakePort::QXReadE13BSignal(SHORT, HWND, BYTE *buffer, int32_t *length) {
    const int32_t r = port_.next("QXReadE13BSignal", N(*length));
    // Only a reply of 0 takes a signal from the queue, cut to the caller's room, and sets the
    // length to what was copied. Otherwise buffer and length stay as they were.
    if (r == 0 && !signals.empty()) {
        const std::vector<uint8_t> s = signals.front();
        signals.pop_front();
        const size_t n = std::min<size_t>(s.size(), static_cast<size_t>(*length));
        std::memcpy(buffer, s.data(), n);
        *length = static_cast<int32_t>(n);
    }
    return r;
}

QX_Reply ToolFakePort::QXReadTrimmerMICR(SHORT, HWND, BYTE type, BYTE *buffer, int32_t) {
    buffer[0] = trimmer;
    return port_.next("QXReadTrimmerMICR", N(type));
}

QX_Reply ToolFakePort::QXSetTrimmerMICR(SHORT, HWND, SHORT type, int32_t value) {
    // Kept as one byte, so 300 would read back as 44. The value is stored even if the reply is an
    // error, and QXReadTrimmerMICR then returns it.
    trimmer = static_cast<uint8_t>(value);
    return port_.next("QXSetTrimmerMICR", N(type) + ", " + N(value));
}

QX_Reply ToolFakePort::QXReadTimeSampleMICR(SHORT, HWND, BYTE type, BYTE *buffer, int32_t) {
    // Two bytes, low one first: 0x1234 is returned as 34 12. The buffer needs room for both.
    buffer[0] = static_cast<BYTE>(timeSample);
    buffer[1] = static_cast<BYTE>(timeSample >> 8);
    return port_.next("QXReadTimeSampleMICR", N(type));
}

QX_Reply ToolFakePort::QXSetTimeSampleMICR(SHORT, HWND, BYTE type, int32_t value) {
    timeSample = static_cast<uint16_t>(value);
    return port_.next("QXSetTimeSampleMICR", N(type) + ", " + N(value));
}

QX_Reply ToolFakePort::QXImageCalibration(SHORT, HWND, SHORT flag, SHORT *value) {
    // Flag 0 reads the stored value and other flags replace it. The journal line is built
    // afterwards, so for a read it shows the value handed out.
    if (flag == 0)
        *value = imageValue;
    else
        imageValue = *value;
    return port_.next("QXImageCalibration", N(flag) + ", " + N(*value));
}

QX_Reply ToolFakePort::QXInkDetectionSendCmd(SHORT, const BYTE *bytes, int32_t count) {
    return port_.next("QXInkDetectionSendCmd", Hex(bytes, count));
}

QX_Reply ToolFakePort::QXInkDetectionReadBytes(SHORT, BYTE *buffer, int32_t count, int32_t timeout) {
    // The pattern A0, A1 and so on is written whatever the reply, so a test of a failed read must
    // not expect an untouched buffer.
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<BYTE>(0xA0 + i);
    return port_.next("QXInkDetectionReadBytes", N(count) + ", " + N(timeout));
}

QX_Reply ToolFakePort::QXSendBytes(SHORT, const BYTE *bytes, int32_t count) {
    return port_.next("QXSendBytes", Hex(bytes, count));
}

QX_Reply ToolFakePort::QXReceiveBytes(SHORT, BYTE *buffer, int32_t count, int32_t timeout) {
    for (int32_t i = 0; i < count; ++i)
        buffer[i] = static_cast<BYTE>(i);
    return port_.next("QXReceiveBytes", N(count) + ", " + N(timeout));
}

QX_Reply ToolFakePort::QXInkDetectorCalibration(SHORT, int32_t step, int32_t target, LPSTR message) {
    std::snprintf(message, 128, "%s", "NoiseMax");
    return port_.next("QXInkDetectorCalibration", N(step) + ", " + N(target));
}

QX_Reply ToolFakePort::QXUltrasonicCalibration(SHORT, int32_t step, const char *doc, LPSTR message) {
    std::snprintf(message, 128, "%s", "FlyTime");
    // A null name is replaced before it is joined, since a std::string cannot take a null pointer.
    return port_.next("QXUltrasonicCalibration", N(step) + ", " + (doc ? doc : "NULL"));
}

QX_Reply ToolFakePort::QXPhotosCalibration(SHORT, HWND, int32_t type) { return port_.next("QXPhotosCalibration", N(type)); }

QX_Reply ToolFakePort::QXInkDetectorLoadCmds(SHORT, const char *file) {
    return port_.next("QXInkDetectorLoadCmds", file ? file : "(null)");
}

QX_Reply ToolFakePort::QXUltrasonicLoadCmds(SHORT, const char *file) {
    return port_.next("QXUltrasonicLoadCmds", file ? file : "(null)");
}

QX_Reply ToolFakePort::QXScannerCalibration(SHORT, HWND, int32_t type) {
    return port_.next("QXScannerCalibration", N(type));
}

QX_Reply ToolFakePort::QXCISCompensation(SHORT, HWND, int32_t parameter, void *buffer1, void *buffer2) {
    // The buffers are journalled by whether they are given and not by address, which would change
    // from run to run.
    return port_.next("QXCISCompensation", N(parameter) + (buffer1 ? ", image" : ", (null)") + (buffer2 ? ", buffer" : ", 0"));
}

QX_Reply ToolFakePort::QXModifyPWMUltraViolet(SHORT, HWND, int32_t value, int32_t contrast, int32_t extra) {
    return port_.next("QXModifyPWMUltraViolet", N(value) + ", " + N(contrast) + ", " + N(extra));
}

QX_Reply ToolFakePort::QXBeep(SHORT, HWND, SHORT n, SHORT on, SHORT off) {
    return port_.next("QXBeep", N(n) + ", " + N(on) + ", " + N(off));
}

QX_Reply ToolFakePort::QXLED(SHORT, HWND, SHORT type, SHORT on, SHORT off) {
    return port_.next("QXLED", N(type) + ", " + N(on) + ", " + N(off));
}

QX_Reply ToolFakePort::QXDumpPeripheralMemory(SHORT, HWND, BYTE *buffer, int32_t size, int32_t address, int32_t v3) {
    const int32_t r = port_.next("QXDumpPeripheralMemory", N(size) + ", " + N(address) + ", " + N(v3));
    if (r == 0)
        for (int32_t i = 0; i < size; ++i)
            buffer[i] = static_cast<BYTE>(i * 7);
    return r;
}

QX_Reply ToolFakePort::QXHistoryCommand(SHORT, HWND, int32_t type, void *record) {
    // The caller must set the record's first two bytes to its size before the call, because they
    // are read here.
    const int32_t r = port_.next("QXHistoryCommand", N(type) + ", size " + N(*static_cast<uint16_t *>(record)));
    // Those two bytes are kept and the history follows from offset 2, at most 40 - 2 = 38 bytes of
    // it.
    if (r == 0 && history.size() > 2)
        std::memcpy(static_cast<uint8_t *>(record) + 2, history.data() + 2, std::min<size_t>(history.size(), 40) - 2);
    return r;
}

QX_Reply ToolFakePort::QXReadPhotosValue(SHORT, HWND, BYTE *values1, BYTE *values2) {
    const int32_t r = port_.next("QXReadPhotosValue", "");
    if (r == 0) {
        // Both lists are copied whole, so the caller's buffers must be at least as long as photos1
        // and photos2.
        std::copy(photos1.begin(), photos1.end(), values1);
        std::copy(photos2.begin(), photos2.end(), values2);
    }
    return r;
}

QX_Reply ToolFakePort::QXDoubleLeafingSensibility(SHORT, HWND, SHORT type, SHORT value) {
    return port_.next("QXDoubleLeafingSensibility", N(type) + ", " + N(value));
}

QX_Reply ToolFakePort::QXTestCinghia(SHORT, HWND, BYTE *buffer, int32_t *length) {
    const int32_t r = port_.next("QXTestCinghia", N(*length));
    std::memcpy(buffer, belt.data(), std::min<size_t>(belt.size(), static_cast<size_t>(*length)));
    *length = static_cast<int32_t>(belt.size());
    return r;
}

QX_Reply ToolFakePort::QXReadBadge(SHORT, HWND, SHORT format, SHORT max, LPSTR text, SHORT *length) {
    // There is never a badge to read: the text is empty and the length 0, whatever the reply.
    text[0] = '\0';
    *length = 0;
    return port_.next("QXReadBadge", N(format) + ", " + N(max));
}

QX_Reply ToolFakePort::MIDELPinchRoller(SHORT, SHORT action) { return port_.next("MIDELPinchRoller", N(action)); }

QX_Reply ToolFakePort::QXMoveMotor(SHORT, int32_t d, int32_t s, int32_t w) {
    return port_.next("QXMoveMotor", N(d) + ", " + N(s) + ", " + N(w));
}

QX_Reply ToolFakePort::UltrasonicOnePassage(int16_t step, const char *batch, int32_t *status, char *) {
    *status = passageStatus;
    return port_.next("UltrasonicOnePassage", N(step) + ", " + batch);
}

int32_t ToolFakePort::DVKExtractColor(HANDLE image, SHORT plane, HANDLE *result) {
    // A missing image is named in the journal but does not fail by itself; the reply decides that.
    // The result is a new block, or null after an error or when planes is empty.
    const int32_t r = port_.next("DVKExtractColor", N(plane) + (image ? "" : ", no image"));
    *result = nullptr;
    if (r == 0 && !planes.empty()) {
        *result = GlobalDib(planes.front());
        planes.pop_front();
    }
    return r;
}

int32_t ToolFakePort::QXCodelineReadFromBitmap(HANDLE, HANDLE, const char *type, int16_t unit, float x, float y,
                                               float w, float h, const CodelineReadOptions *o, char *text,
                                               int32_t *length) {
    char args[120];
    // %g drops needless zeros, so 4.0 is written as 4 and 10.5 as 10.5. The read type follows the
    // space mode directly: 1 and A give 1A.
    std::snprintf(args, sizeof args, "%s, %d, %g, %g, %g, %g, %d%c", type, unit, static_cast<double>(x),
                  static_cast<double>(y), static_cast<double>(w), static_cast<double>(h), o->spaceMode, o->readType);
    const int32_t r = port_.next("QXCodelineReadFromBitmap", args);
    std::string line;
    // Shares its queue with the QXReadCodeline methods, so a test that uses both must queue the
    // lines in the order of the calls.
    if (!codelines.empty()) {
        line = codelines.front();
        codelines.pop_front();
    }
    std::snprintf(text, static_cast<size_t>(*length), "%s", line.c_str());
    *length = static_cast<int32_t>(std::strlen(text));
    return r;
}

int32_t ToolFakePort::QXReadBarcodesDriverLicense(HANDLE, HANDLE image, int16_t base, char *text2D, int32_t *length2D,
                                                  char *, int32_t type1D, char *text1D, int32_t *length1D) {
    // The image's first pixel byte tells which side was read.
    std::string side = "none";
    if (image) {
        const auto *h = static_cast<const BITMAPINFOHEADER *>(image);
        // The pixels follow the header and the colour table. A biClrUsed of 0 means a full table
        // up to 8 bits per pixel: with 8 bits and a header of 40 bytes they start at 40 + 4 x 256
        // = 1064.
        const uint32_t colours = h->biClrUsed ? h->biClrUsed : h->biBitCount <= 8 ? 1u << h->biBitCount : 0u;
        side = std::to_string(static_cast<const uint8_t *>(image)[h->biSize + 4 * colours]);
    }
    const int32_t r = port_.next("QXReadBarcodesDriverLicense", side + ", " + N(base) + ", " + N(*length2D) + ", " +
                                                                    N(type1D) + ", " + N(*length1D));
    std::pair<std::string, std::string> texts;
    if (!licenses.empty()) {
        texts = licenses.front();
        licenses.pop_front();
    }
    // Copies by length, so a NUL inside the text survives. A text that fills the room exactly gets
    // no closing NUL, and the caller must go by the length.
    auto put = [](const std::string &from, char *to, int32_t *length) {
        const size_t n = std::min(from.size(), static_cast<size_t>(*length));
        std::memcpy(to, from.data(), n);
        if (n < static_cast<size_t>(*length))
            to[n] = 0;
        *length = static_cast<int32_t>(n);
    };
    put(texts.first, text2D, length2D);
    put(texts.second, text1D, length1D);
    return r;
}

QX_Reply ToolFakePort::QXReadCertificate(SHORT, HWND, BYTE *c, SHORT *n) {
    const int32_t r = port_.next("QXReadCertificate", N(*n));
    // The copy is held to the caller's room, which the journal line above records. With tellLength
    // set the length returned is toldLength instead of the certificate's size, so a test can try
    // lengths that do not match.
    std::memcpy(c, certificate.data(), std::min<size_t>(certificate.size(), static_cast<size_t>(*n)));
    *n = tellLength ? toldLength : static_cast<SHORT>(certificate.size());
    return r;
}

QX_Reply ToolFakePort::QXWriteCertificate(SHORT, HWND, const BYTE *c, int32_t n) {
    // The bytes replace the certificate whatever the reply, so the next QXReadCertificate returns
    // them.
    certificate.assign(c, c + n);
    return port_.next("QXWriteCertificate", N(n));
}

int32_t ToolFakePort::SendDirectUsbCommand(const uint8_t config[4]) {
    return port_.next("SendDirectUsbCommand", Hex(config, 4));
}

void ToolFakeView::showPlot(const std::string &title, const qxw31::PlotDib &plot) {
    // Only the plot's title and size are recorded; its pixels are not compared.
    journal_.push_back("plot [" + title + "] " + std::to_string(plot.width()) + "x" + std::to_string(plot.height()));
}

void ToolFakeView::showDocument(int32_t number, HANDLE front, HANDLE rear, const std::string &codeline) {
    // The sides appear only when given, so document 3 with a front alone reads "document 3 front".
    journal_.push_back("document " + std::to_string(number) + (front ? " front" : "") + (rear ? " rear" : "") +
                       (codeline.empty() ? "" : " " + codeline));
}

void ToolFakeView::showDocumentTexts(int32_t number, HANDLE front, HANDLE rear, const std::string &first,
                                     const std::string &second) {
    // The brackets keep an empty text visible as [], which the form without them would lose.
    journal_.push_back("document " + std::to_string(number) + (front ? " front" : "") + (rear ? " rear" : "") +
                       " [" + first + "] [" + second + "]");
}

void ToolFakeView::showResult(int bitmap, const std::string &text) {
    // The last result is kept apart as well, so a test can check it without searching the journal.
    lastBitmap = bitmap;
    lastResult = text;
    journal_.push_back("result " + std::to_string(bitmap) + " " + text);
}

void ToolFakeView::listLine(const std::string &text) {
    // An empty text is the signal to clear the list, so it can never be a line of its own.
    if (text.empty())
        list.clear();
    else
        list.push_back(text);
}

// The pause is recorded but not carried out, so tests of long waits run at full speed.
void ToolFakeView::wait(int milliseconds) { journal_.push_back("wait " + std::to_string(milliseconds)); }

void ToolFakeView::setText(int control, const std::string &text) {
    // The map holds the latest text of each control, while the journal keeps every change in
    // order.
    texts[control] = text;
    journal_.push_back("text " + std::to_string(control) + " " + text);
}

int ToolOperator::box(const std::string &text, const std::string &caption, unsigned type) {
    // The base class must run first: it adds the line that journal.back() then copies into
    // shared_.
    const int answer = ScriptedOperator::box(text, caption, type);
    shared_.push_back(journal.back());
    return answer;
}

void ToolOperator::beep(int hertz, int milliseconds) {
    ScriptedOperator::beep(hertz, milliseconds);
    shared_.push_back(journal.back());
}

ToolRig::ToolRig() {
    qxw31::SetDefaults(st.settings);
    st.programFolder = qxw31test::TempFolder("tools");
}

std::string ToolRig::journal() const {
    std::string out;
    // Lines that start with QXSetIPAddress are left out, so expected texts need not list them.
    // Searching backwards from position 0 can match only at the very start.
    for (const std::string &l : port.journal)
        if (l.rfind("QXSetIPAddress", 0) != 0)
            out += l + "\n";
    return out;
}

}  // namespace qxw31tooltest
