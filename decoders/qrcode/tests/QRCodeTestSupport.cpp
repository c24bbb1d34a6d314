/*
 * Turns a text into the module matrix that zint or qrencode draws for it, and a matrix back into
 * text through the QR decoder. Both makers fill the caller's matrix and return an error message,
 * empty on success. decodeMatrix binds the support libraries first, then converts the matrix to
 * the decoder's bitmap, builds the symbol and decodes it. The binding lives in a static frame,
 * because the module state keeps a pointer to it after the call.
 */
#include "QRCodeTestSupport.h"

#include "QxWin.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>

namespace qrtest {

std::string binDir()
{
    const char *d = std::getenv("QX_BIN_DIR");
    return d ? d : ".";
}

void useSupportLibraries()
{
    static DecoderFrame frame;
    static bool done = false;
    if (done)
        return;
    // Set before the loading, so the libraries are tried once per process and a failure is
    // reported by the first call alone.
    done = true;
    frame.rs = LoadLibraryA((binDir() + "/DvkRS.DLL").c_str());
    frame.locate = LoadLibraryA((binDir() + "/DvkBarcodeLocate.DLL").c_str());
    ASSERT_NE(frame.rs, nullptr);
    ASSERT_NE(frame.locate, nullptr);
    frame.rsCreate = reinterpret_cast<decltype(frame.rsCreate)>(GetProcAddress(frame.rs, "DVKRS_CreateEnviroment"));
    frame.rsCorrect = reinterpret_cast<decltype(frame.rsCorrect)>(GetProcAddress(frame.rs, "DVKRS_CorrectErrors"));
    frame.locFind = reinterpret_cast<decltype(frame.locFind)>(GetProcAddress(frame.locate, "DVKBARCODELOCATE_Find"));
    frame.locFree =
        reinterpret_cast<decltype(frame.locFree)>(GetProcAddress(frame.locate, "DVKBARCODELOCATE_FreeRgnSet"));
    ASSERT_EQ(frame.rsCreate(2, 256, 285, 0, &frame.env), 0);
    frame.ready = true;
    QRCode::ModuleState &s = QRCode::state();
    s.frame = &frame;
    // initQRCodeDecoder throws on a list that is already filled, so it is emptied first.
    s.adjPts.clear();
    QRCode::initQRCodeDecoder(s.adjPts);
}

std::string zintQR(const std::string &text, int level, int version, int mask, qxfix::Matrix &m,
                   const std::vector<std::string> &extra)
{
    std::vector<std::string> argv = {"zint", "-b", "58", "--dump", "--secure=" + std::to_string(level)};
    if (version > 0)
        argv.push_back("--vers=" + std::to_string(version));
    // Zero is a real mask, so only a negative value leaves the choice to zint; for the version, 0
    // does.
    if (mask >= 0)
        argv.push_back("--mask=" + std::to_string(mask));
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--data=" + text);
    std::string out;
    if (!qxfix::runTool(argv, "", out))
        return "zint failed";
    return qxfix::matrixFromZintDump(out, m);
}

std::string qrencode(const std::string &text, char level, int version, qxfix::Matrix &m,
                     const std::vector<std::string> &extra)
{
    std::vector<std::string> argv = {"qrencode", "-t", "ASCII", "-m", "0", "-l", std::string(1, level)};
    if (version > 0)
        argv.insert(argv.end(), {"-v", std::to_string(version)});
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::string out;
    if (!qxfix::runTool(argv, text, out))
        return "qrencode failed";
    std::vector<std::string> rows;
    std::string row;
    for (char c : out) {
        if (c == '\n') {
            rows.push_back(row);
            row.clear();
        } else {
            row += c;
        }
    }
    // Two characters a module; the dark modules' bounding box is the symbol.
    int x0 = INT32_MAX, x1 = -1, y0 = INT32_MAX, y1 = -1;
    // Finder patterns in three corners reach all four edges, so the box has the symbol's full size
    // whatever the data. A version 1 symbol at columns 0 to 41 gives (41 - 0 + 1) / 2 = 21
    // modules.
    for (int y = 0; y < int(rows.size()); ++y)
        for (int x = 0; x < int(rows[size_t(y)].size()); ++x)
            if (rows[size_t(y)][size_t(x)] == '#')
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    if (x1 < 0)
        return "no symbol from qrencode";
    m.width = (x1 - x0 + 1) / 2;
    m.height = y1 - y0 + 1;
    m.dark.assign(size_t(m.width) * size_t(m.height), 0);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) {
            const std::string &r = rows[size_t(y0 + y)];
            const size_t at = size_t(x0 + 2 * x);
            // The first character of each pair decides; past the end of a short row a module
            // counts as light.
            m.dark[size_t(y) * size_t(m.width) + size_t(x)] = at < r.size() && r[at] == '#';
        }
    // For qrencode -v is a minimum: a text that does not fit gets a larger version.
    if (version > 0 && m.width != 17 + 4 * version)
        return "qrencode made another version";
    return "";
}

QRCode::Bitmap toBitmap(const qxfix::Matrix &m)
{
    QRCode::Bitmap b(m.height, m.width);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            b(y, x) = m.at(x, y) ? 0 : 1;
    return b;
}

std::string decodeMatrix(const qxfix::Matrix &m, int *corrected)
{
    useSupportLibraries();
    const QRCode::QRCodeSymbol symbol(toBitmap(m));
    const auto r = QRCode::QRCodeDecoder::decode(symbol);
    if (corrected)
        *corrected = r->corrected;
    return r->text;
}

}  // namespace qrtest
