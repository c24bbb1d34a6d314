/*
 * Plays the document unit and the person at the screen, so that tests can run the demo with
 * neither. A test queues replies, documents and answers beforehand; port calls look up their reply
 * by function name through next(), operator dialogs pop queues of their own, and both sides write
 * journals that a test can compare. A successful feed or fetch moves the front of documents into
 * current, and later reads of codelines, images and micro holes draw on current, so they depend on
 * what was fed last. Images handed out are real grey DIBs, counted in liveImages until QXFreeImage
 * releases them. Free functions supply the QApplication, clean folders and fixture tables.
 */
#include "Qxw31TestSupport.h"

#include "QxWin.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QPrinter>

namespace qxw31test {

// Builds the one QApplication on the first call and returns it afterwards; it is never deleted, so
// no widget teardown runs at exit. The platform variable must be set before the constructor reads
// it, and the final 0 of setenv keeps a value the caller has already chosen.
QApplication &App() {
    // QApplication keeps references to argc and argv for its whole life, so they have to be static
    // rather than locals of the first call.
    static int argc = 1;
    static char name[] = "qxw31_tests";
    static char *argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

// Returns an empty folder with a trailing slash, so callers can append a file name directly: "a"
// in process 1234 gives /tmp/qxw31-1234/a/ when TMPDIR is unset or empty. The process number keeps
// parallel test runs apart. A second call with the same name in one process deletes what the first
// one left there.
std::string TempFolder(const std::string &name) {
    const char *base = std::getenv("TMPDIR");
    std::filesystem::path p = std::filesystem::path(base && *base ? base : "/tmp") /
                              ("qxw31-" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string() + "/";
}

std::string Joined(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += l + "\n";
    return out;
}

// Reads rows of key, tab, text, skipping empty lines and those starting with '#'. The split is at
// the first tab, so later tabs stay in the text. A file that cannot be opened gives an empty table
// rather than an error.
std::vector<std::pair<std::string, std::string>> FixtureTable(const std::string &name) {
    std::ifstream in(std::string(QXW31_FIXTURES) + "/" + name);
    std::vector<std::pair<std::string, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // With no tab, find returns npos and tab + 1 wraps to 0, so the whole line becomes both
        // the key and the text.
        const auto tab = line.find('\t');
        std::string text;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            // Backslash followed by n is the one escape: the four characters a\nb become a, a
            // newline, b. Other backslashes are copied as they are, including one at the end of
            // the line.
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
                text += '\n';
                ++i;
            } else {
                text += line[i];
            }
        }
        rows.emplace_back(line.substr(0, tab), text);
    }
    return rows;
}

// ---- the kit ----------------------------------------------------------------------------------------------------

namespace {

// Skips a null target, as callers may pass null for fields they don't want. Text is cut to size -
// 1 characters plus the terminator, so 19 characters fit by default.
void Put(LPSTR to, const std::string &text, size_t size = 20) {
    if (to)
        std::snprintf(to, size, "%s", text.c_str());
}

}  // namespace

// Takes the oldest reply queued under this function name, or 0 when none is left, so a test
// scripts just the calls that should not return 0. The journal line carries the arguments and the
// reply, such as "QXConnect(7) -> 5".
int32_t ScriptedPort::next(const std::string &name, const std::string &args) {
    int32_t reply = 0;
    auto it = replies.find(name);
    if (it != replies.end() && !it->second.empty()) {
        reply = it->second.front();
        it->second.pop_front();
    }
    std::string line = name + "(" + args + ") -> " + std::to_string(reply);
    // The probe is asked during the call, so the mark records the state at that moment and not at
    // the end of the test.
    if (greyProbe && greyProbe())
        line += " [grey]";
    journal.push_back(line);
    return reply;
}

QX_Reply ScriptedPort::QXConnect(HWND, HINSTANCE, SHORT u, SHORT *h) {
    // Replies 0 and 5 both count as connected and give handle 0; other replies give
    // QX_INVALID_CONNECTION. The handle therefore has to be tested on its own, not inferred from a
    // nonzero reply.
    const int32_t r = next("QXConnect", std::to_string(u));
    *h = r == 0 || r == 5 ? 0 : QX_INVALID_CONNECTION;
    return r;
}

QX_Reply ScriptedPort::QXConnectDiagnostica(HWND, HINSTANCE, SHORT u, SHORT *h) {
    // Follows the rule of QXConnect, but reply 14 also yields a usable handle here.
    const int32_t r = next("QXConnectDiagnostica", std::to_string(u));
    *h = r == 0 || r == 5 || r == 14 ? 0 : QX_INVALID_CONNECTION;
    return r;
}

QX_Reply ScriptedPort::QXSetIPAddress(SHORT u, const char *a, uint16_t p) {
    return next("QXSetIPAddress", std::to_string(u) + ", " + a + ", " + std::to_string(p));
}

QX_Reply ScriptedPort::QXSetNetworkName(SHORT u, const char *n, uint16_t p) {
    return next("QXSetNetworkName", std::to_string(u) + ", " + n + ", " + std::to_string(p));
}

QX_Reply ScriptedPort::QXUnitIdentify(SHORT, HWND, LPSTR s1, LPSTR s2, LPSTR s3, LPSTR s4, LPSTR, LPSTR, LPSTR,
                                      LPSTR, LPSTR, LPSTR, LPSTR, LPSTR, LPSTR) {
    const int32_t r = next("QXUnitIdentify", "");
    // The outputs are filled on reply 0 alone; after another reply the caller's buffers keep their
    // earlier contents.
    if (r == 0) {
        // Four raw bytes with no terminator, so this buffer must not be read as a string.
        if (s1) std::memcpy(s1, config, 4);
        Put(s2, device);
        Put(s3, firmware);
        Put(s4, date);
    }
    return r;
}

QX_Reply ScriptedPort::QXUnitConfiguration(SHORT, HWND, LPBYTE c, void *f, LPSTR t1, LPSTR t2, LPSTR t3, LPSTR t4,
                                           LPSTR t5, LPSTR, LPSTR t7, LPSTR, LPSTR t9, LPSTR, LPSTR, LPSTR) {
    // The caller's record begins with its own size as an int32; logging it lets a test check that
    // the size was set before the call.
    int32_t size = f ? *static_cast<int32_t *>(f) : 0;
    const int32_t r = next("QXUnitConfiguration", f ? std::to_string(size) : "no record");
    if (r == 0) {
        if (c) std::memcpy(c, config, 4);
        Put(t1, device);
        Put(t2, firmware);
        Put(t3, date);
        Put(t4, serial);
        // This parameter is typed as text but receives the raw bytes of board, so the caller's
        // buffer must hold at least sizeof board.
        if (t5) std::memcpy(t5, &board, sizeof board);
        Put(t7, inkJet);
        Put(t9, drawer, 64);
    }
    return r;
}

QX_Reply ScriptedPort::QXPeripheralStatus(SHORT, HWND, LPBYTE k, LPBYTE s) {
    *k = sense;
    // The key and status bytes are written whatever reply is scripted, unlike the identify calls.
    std::memcpy(s, status, sizeof status);
    // With feederSensor on, bit 0 of the first status byte follows the document queue and the
    // other bits stay as scripted: 0x41 becomes 0x40 once the queue is empty and stays 0x41 while
    // a document waits.
    if (feederSensor)
        s[0] = static_cast<uint8_t>((s[0] & ~0x01) | (documents.empty() ? 0 : 0x01));
    return next("QXPeripheralStatus", "");
}

QX_Reply ScriptedPort::QXConfigDoubleLeafingAndDocLength(SHORT, HWND, SHORT t, SHORT v, int32_t mn, int32_t mx) {
    return next("QXConfigDoubleLeafingAndDocLength", std::to_string(t) + ", " + std::to_string(v) + ", " +
                                                         std::to_string(mn) + ", " + std::to_string(mx));
}

QX_Reply ScriptedPort::QXUltrasonicSensorVersion(SHORT, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *) {
    LPSTR out[5] = {a, b, c, d, e};
    // Each of the five buffers must hold 16 bytes; null ones are skipped by Put.
    for (int i = 0; i < 5; ++i) Put(out[i], sensorVersion[i], 16);
    return next("QXUltrasonicSensorVersion", "");
}

QX_Reply ScriptedPort::QXInkDetectorVersion(SHORT, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *) {
    LPSTR out[5] = {a, b, c, d, e};
    for (int i = 0; i < 5; ++i) Put(out[i], inkVersion[i], 16);
    return next("QXInkDetectorVersion", "");
}

QX_Reply ScriptedPort::QXUltrasonicDLStatus(SHORT, int32_t *s, LPSTR t) {
    *s = sensorStatus;
    Put(t, sensorText, 64);
    return next("QXUltrasonicDLStatus", "");
}

QX_Reply ScriptedPort::QXInkDetectorStatus(SHORT, LPBYTE s, LPSTR t) {
    *s = static_cast<uint8_t>(sensorStatus);
    Put(t, sensorText, 64);
    return next("QXInkDetectorStatus", "");
}

// The result comes from drawerReply. next() is called for its journal line, whose arrow shows the
// reply queued under this name and not the value returned.
int32_t ScriptedPort::TL_DrawerStatus(int32_t *raw) {
    *raw = drawerStatus;
    next("TL_DrawerStatus", "");
    return drawerReply;
}

int32_t ScriptedPort::TL_DrawerErrorDescription(int32_t c, char *t) {
    Put(t, "Drawer closed", 64);
    return next("TL_DrawerErrorDescription", std::to_string(c));
}

int32_t ScriptedPort::QXSaveJPEG(HANDLE, HANDLE, int32_t q, const char *f) {
    return next("QXSaveJPEG", std::to_string(q) + ", " + f);
}

int32_t ScriptedPort::QXSavePNG(HANDLE, HANDLE, int32_t q, int32_t m, int32_t p, const char *f) {
    return next("QXSavePNG", std::to_string(q) + ", " + std::to_string(m) + ", " + std::to_string(p) + ", " + f);
}

int32_t ScriptedPort::QXSaveTIFF(HANDLE, HANDLE, const char *f, int32_t t, int32_t m, int32_t p) {
    return next("QXSaveTIFF", std::string(f) + ", " + std::to_string(t) + ", " + std::to_string(m) + ", " +
                                  std::to_string(p));
}

// The handle is set to null whatever the reply, so a caller gets no image even when the reply is
// 0.
int ScriptedPort::DVKLoadDIBimage(LPCSTR p, HANDLE *i) {
    *i = nullptr;
    return next("DVKLoadDIBimage", p);
}

namespace {

// %g drops trailing zeros, so 1.50 is logged as 1.5 and 10.0 as 10, which keeps journal lines
// short and easy to compare.
std::string F(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", static_cast<double>(v));
    return b;
}

// Quotes real strings so that a null pointer and an empty string look different in the journal:
// null against "".
std::string Q(const char *t) { return t ? "\"" + std::string(t) + "\"" : "null"; }

// Joins with a comma and a space. The test is on the text so far, so an empty first part leaves no
// separator behind it.
std::string Args(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string &p : parts) {
        if (!out.empty())
            out += ", ";
        out += p;
    }
    return out;
}

std::string N(long v) { return std::to_string(v); }
// A zero character is written as 0, since a NUL inside the line would break comparisons; the digit
// '0' looks the same in the journal.
std::string C(char c) { return c ? std::string(1, c) : std::string("0"); }

// Takes the buffer size from the caller's own length argument and, unlike Put, also writes nothing
// when that size is 0.
void Text(char *to, const std::string &text, size_t size) {
    if (to && size)
        std::snprintf(to, size, "%s", text.c_str());
}

}  // namespace

// Each call allocates a new DIB that the caller owns and raises liveImages. It has to go back
// through QXFreeImage for the count to return to zero.
HANDLE ScriptedPort::image() {
    ++liveImages;
    return GreyDib(40, 20);
}

// Clears the caller's handle after freeing, so a second call on the same variable does nothing and
// the count drops once. It writes no journal line and always replies 0.
QX_Reply ScriptedPort::QXFreeImage(HWND, HANDLE *i) {
    if (i && *i) {
        GlobalFree(*i);
        *i = nullptr;
        --liveImages;
    }
    return 0;
}

// Logs the first two key bytes alone, enough to tell keys apart in a journal line; k must point to
// at least two bytes.
QX_Reply ScriptedPort::QXSetSignatureKey(SHORT, HWND, const uint8_t *k, int32_t b, int32_t r) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X", k[0], k[1]);
    return next("QXSetSignatureKey", Args({hex, N(b), N(r)}));
}

QX_Reply ScriptedPort::QXLoadString(SHORT, HWND, CHAR f, SHORT l, const char *t) {
    return next("QXLoadString", Args({C(f), N(l), Q(t)}));
}

QX_Reply ScriptedPort::QXLoadStringWithCounterEx(SHORT, HWND, CHAR f, const char *t, SHORT l, int32_t n, SHORT st) {
    return next("QXLoadStringWithCounterEx", Args({C(f), Q(t), N(l), N(n), N(st)}));
}

QX_Reply ScriptedPort::QXLoadDigitalStringWithCounter(SHORT, HWND, CHAR s, const char *t, SHORT l, int32_t n,
                                                      SHORT st, const char *f, int32_t, int32_t, int32_t, int32_t,
                                                      int32_t, int32_t, float, float) {
    return next("QXLoadDigitalStringWithCounter", Args({C(s), Q(t), N(l), N(n), N(st), Q(f)}));
}

QX_Reply ScriptedPort::QXModifyPWMUltraViolet(SHORT, HWND, int32_t v, int32_t c, int32_t e) {
    return next("QXModifyPWMUltraViolet", Args({N(v), N(c), N(e)}));
}

// Reads a 288 byte record by offset: an int32 at 4 and a uint16 at 284. A record with those set to
// 3 and 50 and one further nonzero byte is logged as "stop 3, wait 50, others 1".
QX_Reply ScriptedPort::QXBuilderSetting(SHORT, HWND, void *r) {
    const auto *b = static_cast<const uint8_t *>(r);
    int32_t stop = 0;
    uint16_t wait = 0;
    std::memcpy(&stop, b + 4, 4);
    std::memcpy(&wait, b + 284, 2);
    int others = 0;
    // Counts nonzero bytes outside the two decoded fields, in 0 to 3, 8 to 283 and 286 to 287, so
    // a test notices when something else in the record was set.
    for (int i = 0; i < 288; ++i)
        if (b[i] && (i < 4 || (i >= 8 && i < 284) || i >= 286))
            ++others;
    return next("QXBuilderSetting", Args({"stop " + N(stop), "wait " + N(wait), "others " + N(others)}));
}

int32_t ScriptedPort::QXViewOCRRectangle(int32_t f, int32_t v) { return next("QXViewOCRRectangle", Args({N(f), N(v)})); }

QX_Reply ScriptedPort::QXDocHandle(SHORT, HWND, SHORT st, SHORT v, SHORT c, CHAR s, SHORT m, SHORT fe, SHORT so,
                                   SHORT wt, SHORT b, int32_t *n, SHORT t, void *r) {
    const int32_t reply = next("QXDocHandle", Args({N(st), N(v), N(c), C(s), N(m), "feeder " + N(fe),
                                                    "sorter " + N(so), C(static_cast<char>(wt)), N(b), N(t),
                                                    r ? "&ink" : "none"}));
    // A document moves when the reply is 0 or 7 and fe is 0. An empty queue then makes current a
    // blank Document, and fed still goes up, so numbering continues without scripted documents.
    if ((reply == 0 || reply == 7) && fe == 0) {
        current = documents.empty() ? Document{} : documents.front();
        if (!documents.empty())
            documents.pop_front();
        ++fed;
    }
    // The number is reported on every call, so a call that moved nothing repeats the previous one.
    if (n)
        *n = fed;
    // The ink result does not depend on the reply: after a failed feed it is still that of the
    // earlier current document.
    if (r && fe == 0)
        *static_cast<int32_t *>(r) = current.ink;
    return reply;
}

QX_Reply ScriptedPort::QXReadCodeline(SHORT, HWND, LPSTR c, SHORT *cl, LPSTR, SHORT *, LPSTR, SHORT *) {
    // *cl is the size of the caller's buffer on entry and is not updated. The text is written
    // whatever the reply.
    const int32_t reply = next("QXReadCodeline", N(*cl));
    Text(c, current.hardware, static_cast<size_t>(*cl));
    return reply;
}

QX_Reply ScriptedPort::QXReadImage(SHORT, HWND, SHORT cb, CHAR s, SHORT, int32_t, HANDLE *f, HANDLE *r, HANDLE *f2,
                                   HANDLE *) {
    const int32_t reply = next("QXReadImage", Args({N(cb), C(s)}));
    // Replies 0 and 1 deliver images; after others the handles are left untouched, so callers
    // should set them to null first.
    if (reply == 0 || reply == 1) {
        if (f && s != 'B' && s != 'C' && s != 'D' && s != 'E')
            *f = image();
        if (r && s != 'F' && s != 'G' && s != 'H' && s != 'I')
            *r = image();
        if (f2 && current.uv)
            *f2 = image();
    }
    return reply;
}

QX_Reply ScriptedPort::QXReadImageMH(SHORT, HWND, SHORT cb, CHAR s, SHORT, int32_t, HANDLE *f, HANDLE *r,
                                     HANDLE *f2, HANDLE *, SHORT vh, SHORT u, SHORT nr, void *mh) {
    const int32_t reply = next("QXReadImageMH", Args({N(cb), C(s), N(vh), N(u), N(nr)}));
    // The caller must pass a region with its text pointers and sizes already set, because the
    // texts are cut to those sizes. Region and images are filled whatever the reply, and s is
    // logged without choosing sides.
    auto *region = static_cast<MicroHoleRegion *>(mh);
    region->authentic = current.authentic;
    Text(region->frontText, current.holeFront, region->frontTextSize);
    Text(region->rearText, current.holeRear, region->rearTextSize);
    if (f) *f = image();
    if (r) *r = image();
    if (f2 && current.uv) *f2 = image();
    return reply;
}

// Records the start of an automatic run and moves no document; QXGetDocData or QXGetDocDataMH then
// takes them one at a time.
QX_Reply ScriptedPort::QXAutoDocHandle(SHORT, HWND, SHORT st, SHORT v, SHORT c, SHORT m, SHORT fe, SHORT so,
                                       SHORT nd, SHORT cb, CHAR s, SHORT t, SHORT si, const char *dir,
                                       const char *base, float x, float y, float sw, float sh, SHORT o, int32_t,
                                       SHORT ff, int32_t q, int32_t sm, int32_t pn, SHORT wt, SHORT b, void *, void *,
                                       void *) {
    // Only the last path component is logged, so that the parent folders, which vary by machine
    // and process, stay out of the journal. A path ending in a slash gives an empty name.
    const std::string folder = dir ? std::filesystem::path(dir).filename().string() : "null";
    return next("QXAutoDocHandle",
                Args({N(st), N(v), N(c), N(m), "feeder " + N(fe), "sorter " + N(so), N(nd), N(cb), C(s), N(t),
                      N(si), folder, Q(base), F(x), F(y), F(sw), F(sh), N(o), N(ff), N(q), N(sm), N(pn),
                      C(static_cast<char>(wt)), N(b)}));
}

QX_Reply ScriptedPort::QXGetDocData(SHORT, HWND, int32_t *n, LPSTR, LPSTR, LPSTR, LPSTR, HANDLE *f, HANDLE *b,
                                    HANDLE *f2, HANDLE *, LPSTR sw, LPSTR hw, LPSTR bc, LPSTR, SHORT *, int32_t *,
                                    int32_t *ink, void *) {
    const bool have = !documents.empty();
    const int32_t reply = next("QXGetDocData", "");
    // A document is handed over on replies 0, 7, 11 and on -1101 or below. An empty queue leaves
    // the outputs untouched but does not change the reply, so the test has to queue the reply that
    // ends the caller's loop.
    if (have && (reply == 0 || reply == 7 || reply == 11 || reply <= -1101)) {
        current = documents.front();
        documents.pop_front();
        *n = ++fed;
        *f = image();
        *b = image();
        if (current.uv) *f2 = image();
        Text(sw, current.software, 256);
        Text(hw, current.hardware, 256);
        Text(bc, current.barcode, 256);
        if (ink) *ink = current.ink;
    }
    return reply;
}

QX_Reply ScriptedPort::QXGetDocDataMH(SHORT, HWND, int32_t *n, LPSTR, LPSTR, LPSTR, LPSTR, HANDLE *f, HANDLE *b,
                                      HANDLE *f2, HANDLE *, LPSTR sw, LPSTR hw, LPSTR bc, LPSTR, SHORT *, int32_t *,
                                      SHORT vh, SHORT u, SHORT nr, void *mh) {
    const bool have = !documents.empty();
    const int32_t reply = next("QXGetDocDataMH", Args({N(vh), N(u), N(nr)}));
    // Delivers on 0, 7 and 11; no negative reply takes a document here, unlike in QXGetDocData.
    // The counter fed is shared by both functions and QXDocHandle.
    if (have && (reply == 0 || reply == 7 || reply == 11)) {
        current = documents.front();
        documents.pop_front();
        *n = ++fed;
        *f = image();
        *b = image();
        if (current.uv) *f2 = image();
        Text(sw, current.software, 256);
        Text(hw, current.hardware, 256);
        Text(bc, current.barcode, 256);
        // Filled only along with a delivered document, so after another reply the region still
        // holds what the caller put there.
        auto *region = static_cast<MicroHoleRegion *>(mh);
        region->authentic = current.authentic;
        Text(region->frontText, current.holeFront, region->frontTextSize);
        Text(region->rearText, current.holeRear, region->rearTextSize);
    }
    return reply;
}

int32_t ScriptedPort::QXCodelineReadFromBitmap(HANDLE, HANDLE i, const char *t, int16_t u, float x, float y,
                                               float sw, float sh, const CodelineReadOptions *o, char *text,
                                               int32_t *l) {
    const int32_t reply = next("QXCodelineReadFromBitmap",
                               Args({i ? "image" : "none", Q(t), N(u), F(x), F(y), F(sw), F(sh), N(o->spaceMode),
                                     C(static_cast<char>(o->readType)), N(*l)}));
    // The type "G" gets a fixed text so a test can tell that read from the others, which return
    // ocrText. The incoming *l is the buffer size and stays unchanged.
    Text(text, std::string(t) == "G" ? "GARABIC" : ocrText, static_cast<size_t>(*l));
    return reply;
}

int32_t ScriptedPort::QXReadBarcodeFromBitmap(HANDLE, HANDLE, int32_t t, int32_t x, int32_t y, int32_t sw, int32_t sh,
                                              char *text, int32_t *l) {
    const int32_t reply = next("QXReadBarcodeFromBitmap", Args({N(t), N(x), N(y), N(sw), N(sh), N(*l)}));
    // A suffix shows which type was asked for: with barcodeText "123", type 61 gives 123-DM, type
    // 62 gives 123-QR and others give 123.
    Text(text, barcodeText + (t == 61 ? "-DM" : t == 62 ? "-QR" : ""), static_cast<size_t>(*l));
    return reply;
}

int32_t ScriptedPort::QXReadPdf417FromBitmap(HANDLE, HANDLE, char *text, int32_t *l, char *, int32_t, int32_t,
                                             int32_t, int32_t) {
    const int32_t reply = next("QXReadPdf417FromBitmap", N(*l));
    Text(text, "PDF1", static_cast<size_t>(*l));
    return reply;
}

int32_t ScriptedPort::QXGetNextBarcode(HANDLE, char *text, int32_t *l) {
    // Running out of barcodes replies 13 without going through next(), so replies queued for this
    // name are kept for calls that still have a barcode.
    if (nextBarcodes.empty()) {
        journal.push_back("QXGetNextBarcode(" + N(*l) + ") -> 13");
        return 13;
    }
    const int32_t reply = next("QXGetNextBarcode", N(*l));
    Text(text, nextBarcodes.front(), static_cast<size_t>(*l));
    // The barcode is used up whatever the reply was, so a scripted failure also consumes one.
    nextBarcodes.pop_front();
    return reply;
}

// The result image is allocated even when a failing reply is scripted, so the caller has to free
// it in that case too. QXMergeImageGrayAndUV and QXConvertUVtoBWEx do the same.
int32_t ScriptedPort::QXMergeImageColorAndUV(HANDLE, HANDLE, HANDLE, float, int32_t, HANDLE *out) {
    *out = image();
    return next("QXMergeImageColorAndUV", "");
}

int32_t ScriptedPort::QXMergeImageGrayAndUV(HANDLE, HANDLE, HANDLE, float, int32_t, HANDLE *out) {
    *out = image();
    return next("QXMergeImageGrayAndUV", "");
}

int32_t ScriptedPort::QXConvertUVtoBWEx(HANDLE, HANDLE, HANDLE, float, int32_t, int32_t p, HANDLE *out) {
    *out = image();
    return next("QXConvertUVtoBWEx", N(p));
}

QX_Reply ScriptedPort::QXInkDetectionSendCmd(SHORT, const BYTE *b, int32_t n) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02X %02X", b[0], b[1]);
    return next("QXInkDetectionSendCmd", Args({hex, N(n)}));
}

QX_Reply ScriptedPort::QXInkDetectionReadBytes(SHORT, BYTE *b, int32_t n, int32_t t) {
    const int32_t reply = next("QXInkDetectionReadBytes", Args({N(n), N(t)}));
    // A good read copies at most sizeof inkBytes; if n is larger, the rest of the buffer stays as
    // it was. A failed read overwrites all n bytes, so a caller that ignores the reply sees 0xAA
    // and not its old data.
    if (reply == 0)
        std::memcpy(b, inkBytes, static_cast<size_t>(n) < sizeof inkBytes ? static_cast<size_t>(n) : sizeof inkBytes);
    else
        std::memset(b, 0xAA, static_cast<size_t>(n));  // what a failed read may leave
    return reply;
}

int32_t ScriptedPort::QXImageBrightness(HANDLE, HANDLE i, int32_t v, HANDLE *out) {
    const int32_t reply = next("QXImageBrightness", Args({i ? "image" : "none", N(v)}));
    // A new image is made on reply 0 alone, and the input image stays with the caller, who then
    // owns both. Contrast, black and white conversion and cutting keep the same rule.
    if (reply == 0) *out = image();
    return reply;
}

int32_t ScriptedPort::QXImageContrast(HANDLE, HANDLE i, int32_t v, HANDLE *out) {
    const int32_t reply = next("QXImageContrast", Args({i ? "image" : "none", N(v)}));
    if (reply == 0) *out = image();
    return reply;
}

int32_t ScriptedPort::QXConvertImageToBW(HANDLE, int32_t m, HANDLE i, HANDLE *out, int32_t p, float) {
    const int32_t reply = next("QXConvertImageToBW", Args({N(m), i ? "image" : "none", N(p)}));
    if (reply == 0) *out = image();
    return reply;
}

int32_t ScriptedPort::QXCutImage(HANDLE, HANDLE i, int32_t u, float x, float y, float sw, float sh, HANDLE *out) {
    const int32_t reply = next("QXCutImage", Args({i ? "image" : "none", N(u), F(x), F(y), F(sw), F(sh)}));
    if (reply == 0) *out = image();
    return reply;
}

int32_t ScriptedPort::QXReadMicroHolesCodelines(HANDLE, HANDLE f, HANDLE r, int32_t v, int16_t u, int16_t n,
                                                MicroHoleRegion *m) {
    const int32_t reply = next("QXReadMicroHolesCodelines",
                               Args({f ? "image" : "none", r ? "image" : "none", N(v), N(u), N(n)}));
    // The region is filled from current, not from the images passed in, and whatever the reply.
    m->authentic = current.authentic;
    Text(m->frontText, current.holeFront, m->frontTextSize);
    return reply;
}

// ---- the operator -------------------------------------------------------------------------------------------

int ScriptedOperator::box(const std::string &text, const std::string &caption, unsigned type) {
    journal.push_back("box [" + caption + "] " + text + (type & MB_YESNO ? " (yes/no)" : "") +
                      (greyProbe && greyProbe() ? " [grey]" : ""));
    // The low four bits of type hold the button set and the icon bits sit above them, so they are
    // masked off before comparing. With no answer queued, a yes/no question gets No and other
    // boxes get OK.
    if (answers.empty())
        return (type & 0x0F) == MB_YESNO ? IDNO : IDOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

void ScriptedOperator::beep(int hertz, int milliseconds) {
    journal.push_back("beep " + std::to_string(hertz) + " " + std::to_string(milliseconds));
}

// Returns -1 when no number is queued. The limits are ignored, so a test can also feed a number
// outside the range asked for.
int ScriptedOperator::askNumber(const std::string &title, const std::string &, int, int, int start) {
    journal.push_back("number [" + title + "] " + std::to_string(start));
    if (numbers.empty())
        return -1;
    const int n = numbers.front();
    numbers.pop_front();
    return n;
}

// Open, save and print share the one files queue, so a test lists the names in the order in which
// the dialogs will appear. An empty queue returns an empty name.
std::string ScriptedOperator::openFileName(const std::string &title) {
    journal.push_back("open [" + title + "]");
    if (files.empty())
        return std::string();
    const std::string f = files.front();
    files.pop_front();
    return f;
}

std::string ScriptedOperator::saveFileName(const std::string &title) {
    journal.push_back("save [" + title + "]");
    if (files.empty())
        return std::string();
    const std::string f = files.front();
    files.pop_front();
    return f;
}

bool ScriptedOperator::setUpPrinter(QPrinter &printer) {
    journal.push_back("print");
    if (files.empty())
        return false;
    // Printing goes to a PDF at the queued path, so no real printer is needed and a test can
    // inspect the file. With no name queued the printer is left unchanged and false is returned.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(files.front()));
    files.pop_front();
    return true;
}

void ScriptedOperator::peripheralStatus(const qxw31::PeripheralStatusView &view) {
    journal.push_back("status dialog " + std::to_string(view.dialogId) + (greyProbe && greyProbe() ? " [grey]" : ""));
    // Keeps a copy, so a test can examine the view after the dialog call has returned.
    statusViews.push_back(view);
}

void ScriptedOperator::showText(const std::string &title, const std::string &path) {
    journal.push_back("text [" + title + "] " + path);
}

// Builds a packed 8 bit DIB: header, 256 colour entries of 4 bytes, then the pixel rows. The
// caller owns the handle, and a direct call here is not counted in liveImages.
HANDLE GreyDib(int width, int height) {
    // DIB rows are padded to a multiple of 4 bytes: width 40 stays 40, width 42 becomes 44. A 40
    // by 20 image thus takes 40 + 1024 + 800 = 1864 bytes.
    const size_t stride = (static_cast<size_t>(width) + 3) / 4 * 4;
    const size_t bytes = sizeof(BITMAPINFOHEADER) + 1024 + stride * static_cast<size_t>(height);
    HANDLE dib = GlobalAlloc(GPTR, bytes);
    auto *p = static_cast<uint8_t *>(GlobalLock(dib));
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(height));
    // DIB resolution is in pixels per metre; 7874 is 200 per inch, as 200 / 0.0254 is about 7874.
    h.biXPelsPerMeter = 7874;
    h.biYPelsPerMeter = 7874;
    std::memcpy(p, &h, sizeof h);
    for (int i = 0; i < 256; ++i) {
        // An identity grey palette: blue, green and red all equal the index, so a pixel byte is
        // its own brightness. The fourth byte stays 0 from the zeroed allocation.
        p[sizeof h + 4 * i] = p[sizeof h + 4 * i + 1] = p[sizeof h + 4 * i + 2] = static_cast<uint8_t>(i);
    }
    uint8_t *bits = p + sizeof h + 1024;
    // Paints the same left to right ramp in each row: at width 40, x = 0 gives 0, x = 20 gives 130
    // and x = 39 gives 255. Equal rows make the bottom-up order of a DIB irrelevant. A width of 1
    // divides by 1 instead of 0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
    GlobalUnlock(dib);
    return dib;
}

int ScriptedOperator::documentHandle(qxw31::DemoSettings &s, const uint8_t *unitConfig, const std::string &) {
    char config[16];
    std::snprintf(config, sizeof config, "%02X %02X %02X", unitConfig[0], unitConfig[1], unitConfig[2]);
    journal.push_back(std::string("dialog 305 config ") + config + (greyProbe && greyProbe() ? " [grey]" : ""));
    // Without a queued answer the dialog returns 0 and the settings stay as they are.
    const int answer = dialogAnswers.empty() ? 0 : dialogAnswers.front();
    if (!dialogAnswers.empty())
        dialogAnswers.pop_front();
    // The edit runs before returning, and on answer 1 alone. editSettings is not used up, so it
    // applies again at each later dialog answered with 1.
    if (answer == 1 && editSettings)
        editSettings(s);
    return answer;
}

// Always answers 1, so this dialog cannot be declined from a script; editRelease, when set,
// changes the settings on each call.
int ScriptedOperator::releaseDocument(qxw31::DemoSettings &s, const uint8_t *) {
    journal.push_back(std::string("dialog 306") + (greyProbe && greyProbe() ? " [grey]" : ""));
    if (editRelease)
        editRelease(s);
    return 1;
}

int ScriptedOperator::singleColour(qxw31::DemoSettings &) {
    journal.push_back(std::string("dialog 147") + (greyProbe && greyProbe() ? " [grey]" : ""));
    // The default here is 1, while documentHandle defaults to 0, so a test that does not care
    // about colour needs no entry.
    if (colourAnswers.empty())
        return 1;
    const int a = colourAnswers.front();
    colourAnswers.pop_front();
    return a;
}

// Has no queue: threshold is always set to 8 and the result is always 450.
int ScriptedOperator::thresholdInput(int16_t &threshold) {
    journal.push_back(std::string("dialog 142") + (greyProbe && greyProbe() ? " [grey]" : ""));
    threshold = 8;
    return 450;
}

// Kind 0 is logged as brightness and any other kind as contrast, but both take their values from
// the one imageValues queue, in call order. An empty queue gives 0.
int ScriptedOperator::imageValue(int kind) {
    journal.push_back(std::string("dialog 322 ") + (kind == 0 ? "brightness" : "contrast") +
                      (greyProbe && greyProbe() ? " [grey]" : ""));
    if (imageValues.empty())
        return 0;
    const int v = imageValues.front();
    imageValues.pop_front();
    return v;
}

// Logs the dialog and leaves the settings unchanged, so the caller goes on with the cut window it
// already had.
void ScriptedOperator::cutWindow(qxw31::DemoSettings &) { journal.push_back(std::string("dialog 313") + (greyProbe && greyProbe() ? " [grey]" : "")); }

}  // namespace qxw31test
