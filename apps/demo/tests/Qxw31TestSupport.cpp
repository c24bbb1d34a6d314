#include "Qxw31TestSupport.h"

#include "QxWin.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QPrinter>

namespace qxw31test {

QApplication &App() {
    static int argc = 1;
    static char name[] = "qxw31_tests";
    static char *argv[] = {name, nullptr};
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication *app = new QApplication(argc, argv);
    return *app;
}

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

std::vector<std::pair<std::string, std::string>> FixtureTable(const std::string &name) {
    std::ifstream in(std::string(QXW31_FIXTURES) + "/" + name);
    std::vector<std::pair<std::string, std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto tab = line.find('\t');
        std::string text;
        for (size_t i = tab + 1; i < line.size(); ++i) {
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

void Put(LPSTR to, const std::string &text, size_t size = 20) {
    if (to)
        std::snprintf(to, size, "%s", text.c_str());
}

}  // namespace

int32_t ScriptedPort::next(const std::string &name, const std::string &args) {
    int32_t reply = 0;
    auto it = replies.find(name);
    if (it != replies.end() && !it->second.empty()) {
        reply = it->second.front();
        it->second.pop_front();
    }
    std::string line = name + "(" + args + ") -> " + std::to_string(reply);
    if (greyProbe && greyProbe())
        line += " [grey]";
    journal.push_back(line);
    return reply;
}

QX_Reply ScriptedPort::QXConnect(HWND, HINSTANCE, SHORT u, SHORT *h) {
    const int32_t r = next("QXConnect", std::to_string(u));
    *h = r == 0 || r == 5 ? 0 : QX_INVALID_CONNECTION;
    return r;
}

QX_Reply ScriptedPort::QXConnectDiagnostica(HWND, HINSTANCE, SHORT u, SHORT *h) {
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
    if (r == 0) {
        if (s1) std::memcpy(s1, config, 4);
        Put(s2, device);
        Put(s3, firmware);
        Put(s4, date);
    }
    return r;
}

QX_Reply ScriptedPort::QXUnitConfiguration(SHORT, HWND, LPBYTE c, void *f, LPSTR t1, LPSTR t2, LPSTR t3, LPSTR t4,
                                           LPSTR t5, LPSTR, LPSTR t7, LPSTR, LPSTR t9, LPSTR, LPSTR, LPSTR) {
    int32_t size = f ? *static_cast<int32_t *>(f) : 0;
    const int32_t r = next("QXUnitConfiguration", f ? std::to_string(size) : "no record");
    if (r == 0) {
        if (c) std::memcpy(c, config, 4);
        Put(t1, device);
        Put(t2, firmware);
        Put(t3, date);
        Put(t4, serial);
        if (t5) std::memcpy(t5, &board, sizeof board);
        Put(t7, inkJet);
        Put(t9, drawer, 64);
    }
    return r;
}

QX_Reply ScriptedPort::QXPeripheralStatus(SHORT, HWND, LPBYTE k, LPBYTE s) {
    *k = sense;
    std::memcpy(s, status, sizeof status);
    return next("QXPeripheralStatus", "");
}

QX_Reply ScriptedPort::QXConfigDoubleLeafingAndDocLength(SHORT, HWND, SHORT t, SHORT v, int32_t mn, int32_t mx) {
    return next("QXConfigDoubleLeafingAndDocLength", std::to_string(t) + ", " + std::to_string(v) + ", " +
                                                         std::to_string(mn) + ", " + std::to_string(mx));
}

QX_Reply ScriptedPort::QXUltrasonicSensorVersion(SHORT, LPSTR a, LPSTR b, LPSTR c, LPSTR d, LPSTR e, void *) {
    LPSTR out[5] = {a, b, c, d, e};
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

int ScriptedPort::DVKLoadDIBimage(LPCSTR p, HANDLE *i) {
    *i = nullptr;
    return next("DVKLoadDIBimage", p);
}

// ---- the operator -------------------------------------------------------------------------------------------

int ScriptedOperator::box(const std::string &text, const std::string &caption, unsigned type) {
    journal.push_back("box [" + caption + "] " + text + (type & MB_YESNO ? " (yes/no)" : "") +
                      (greyProbe && greyProbe() ? " [grey]" : ""));
    if (answers.empty())
        return (type & 0x0F) == MB_YESNO ? IDNO : IDOK;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

void ScriptedOperator::beep(int hertz, int milliseconds) {
    journal.push_back("beep " + std::to_string(hertz) + " " + std::to_string(milliseconds));
}

int ScriptedOperator::askNumber(const std::string &title, const std::string &, int, int, int start) {
    journal.push_back("number [" + title + "] " + std::to_string(start));
    if (numbers.empty())
        return -1;
    const int n = numbers.front();
    numbers.pop_front();
    return n;
}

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
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(files.front()));
    files.pop_front();
    return true;
}

void ScriptedOperator::peripheralStatus(const qxw31::PeripheralStatusView &view) {
    journal.push_back("status dialog " + std::to_string(view.dialogId) + (greyProbe && greyProbe() ? " [grey]" : ""));
    statusViews.push_back(view);
}

void ScriptedOperator::showText(const std::string &title, const std::string &path) {
    journal.push_back("text [" + title + "] " + path);
}

HANDLE GreyDib(int width, int height) {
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
    h.biXPelsPerMeter = 7874;
    h.biYPelsPerMeter = 7874;
    std::memcpy(p, &h, sizeof h);
    for (int i = 0; i < 256; ++i) {
        p[sizeof h + 4 * i] = p[sizeof h + 4 * i + 1] = p[sizeof h + 4 * i + 2] = static_cast<uint8_t>(i);
    }
    uint8_t *bits = p + sizeof h + 1024;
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
    const int answer = dialogAnswers.empty() ? 0 : dialogAnswers.front();
    if (!dialogAnswers.empty())
        dialogAnswers.pop_front();
    if (answer == 1 && editSettings)
        editSettings(s);
    return answer;
}

}  // namespace qxw31test
