// A NetPod unit through the kit's exports: address, connect, a run,
// disconnect.
#include "NetPodSupport.h"
#include "QxApi.h"
#include "QxWin.h"

#include "services/QxLibraries.h"
#include "services/QxNetSlots.h"
#include "services/QxStartup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

using namespace netpod;

class NetPodExports : public NetPodFixture {};

TEST_F(NetPodExports, ConnectRunAndDisconnectThroughTheExports) {
    server_ = Start("QX31", Identity(), 5);
    EXPECT_EQ(QXSetIPAddress(30, "127.0.0.1", server_->port()), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 30, &h), 0);
    ASSERT_GE(h, 16);
    EXPECT_NE(LinkOf(h - 16), nullptr);
    EXPECT_EQ(Hex(server_->commands()[0]), "43 63 1F 00");

    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 3, 0, 'X', 0, 5, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 11,
                              0, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i) {
        char codeline[256] = {};
        HANDLE f = nullptr, r = nullptr;
        int32_t nr = 0;
        QX_Reply reply = QXGetDocData(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &r, nullptr, nullptr,
                                      nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        GlobalFree(f);
        GlobalFree(r);
        if (reply != 0)
            break;
        EXPECT_EQ(nr, i + 1);
        got.push_back(codeline);
    }
    EXPECT_EQ(got, server_->codelinesFed());
    EXPECT_EQ(got.size(), 3u);
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    EXPECT_EQ(LinkOf(h - 16), nullptr);
}

namespace {

// A grey picture as libjpeg decodes a file, top row first (the first
// component of each pixel); empty when it cannot.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    // Mean grey of the rectangle [x0, x1) x [y0, y1).
    double Mean(int x0, int y0, int x1, int y1) const {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += grey[static_cast<size_t>(y) * width + x];
        return sum / ((x1 - x0) * (y1 - y0));
    }
    // How many pixels of the rectangle are darker than ink's 100.
    int Dark(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += grey[static_cast<size_t>(y) * width + x] < 100;
        return n;
    }
};

Picture JpegPicture(const std::string &path) {
    Picture p;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return p;
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&c);
        const unsigned n = static_cast<unsigned>(c.output_components);
        std::vector<JSAMPLE> row(c.output_width * n);
        JSAMPROW r[1] = {row.data()};
        p.width = static_cast<int>(c.output_width);
        while (c.output_scanline < c.output_height && jpeg_read_scanlines(&c, r, 1) == 1)
            for (unsigned x = 0; x < c.output_width; ++x)
                p.grey.push_back(row[x * n]);
        p.height = static_cast<int>(p.grey.size()) / std::max(p.width, 1);
        jpeg_finish_decompress(&c);
    }
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return p;
}

unsigned JpegRows(const std::string &path) { return static_cast<unsigned>(JpegPicture(path).height); }

// The kit's image library beside the test's settings, as a host installs it.
void InstallPixkit(const std::string &folder) {
    const char *bin = std::getenv("QX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(system(("ln -sf " + std::string(bin) + "/libPixkit.so " + folder + "libPixkit.so").c_str()), 0);
    CaricamentoLibrerie();
    ASSERT_NE(QxLibraryModule(QxLib::Pixkit), nullptr);
}

} // namespace

// Fifty documents of a run through the exports, saved as JPEG files the
// run names and libjpeg reads, then the end of the run.
TEST_F(NetPodExports, FiftyDocumentsSavedAsJpegThroughTheExports) {
    server_ = Start("QX31", Identity(), 60);
    ASSERT_EQ(QXSetIPAddress(30, "127.0.0.1", server_->port()), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 30, &h), 0);
    ASSERT_GE(h, 16);
    InstallPixkit(folder_);
    const std::string out = folder_ + "run50/";
    ASSERT_EQ(system(("rm -rf " + out + " && mkdir -p " + out).c_str()), 0);
    ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 50, 0, 'X', 0, 4, out.c_str(), "Doc", 0, 0, 0, 0, 0, 0,
                              10, 128, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
              0);
    std::vector<std::string> got;
    QX_Reply reply = 0;
    char front[260] = {}, back[260] = {};
    for (int i = 0; i < 60; ++i) {
        char codeline[256] = {};
        int32_t nr = 0;
        reply = QXGetDocData(h, nullptr, &nr, front, back, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (reply != 0)
            break;
        EXPECT_EQ(nr, i + 1);
        got.push_back(codeline);
        char number[8];
        std::snprintf(number, sizeof number, "%04d", i);
        EXPECT_EQ(std::string(front), out + "Doc" + number + "FF.JPG");
        EXPECT_EQ(std::string(back), out + "Doc" + number + "BB.JPG");
        EXPECT_EQ(JpegRows(front), static_cast<unsigned>(kLineHeight200)) << front;
        EXPECT_EQ(JpegRows(back), static_cast<unsigned>(kLineHeight200)) << back;
    }
    EXPECT_EQ(reply, 1);  // the end of the run
    EXPECT_EQ(got.size(), 50u);
    EXPECT_EQ(got, server_->codelinesFed());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    QxLibrariesUnloadAll();
}

// A QX31 behind a NetPod, scan mode 5 (256 greys at 200 dpi): the unit
// sends the whole cheque, 6 inches long, and cuts the black transport away
// when ClearBlack asks (1, and 2 the same), as the images of a run saved
// as JPEG show: paper from edge to edge, the bank name at the left end,
// the codeline at the bottom right; with ClearBlack 0 the transport stays
// above the cheque.
TEST_F(NetPodExports, TheUnitSendsTheWholeChequeAndCutsTheBlackAsAsked) {
    const struct {
        int16_t clearBlack;
        int height;
    } cases[] = {{1, kChequeHeight200}, {2, kChequeHeight200}, {0, kLineHeight200}};
    server_ = Start("QX31", Identity(), 3);
    ASSERT_EQ(QXSetIPAddress(30, "127.0.0.1", server_->port()), 0);
    SHORT h = -1;
    ASSERT_EQ(QXConnect(nullptr, nullptr, 30, &h), 0);
    InstallPixkit(folder_);
    const std::string out = folder_ + "whole/";
    ASSERT_EQ(system(("rm -rf " + out + " && mkdir -p " + out).c_str()), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clearBlack);
        const std::string base = "cb" + std::to_string(c.clearBlack) + "_";
        ASSERT_EQ(QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, 1, 1, c.clearBlack, 'F', 0, 4, out.c_str(),
                                  base.c_str(), 0, 0, 0, 0, 0, 0, 10, 200, 0, 0, 'G', 0, nullptr, nullptr, nullptr),
                  0);
        char front[260] = {}, codeline[256] = {};
        ASSERT_EQ(QXGetDocData(h, nullptr, nullptr, front, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        const Picture p = JpegPicture(front);
        ASSERT_EQ(p.width, kDocWidth200) << front;
        ASSERT_EQ(p.height, c.height) << front;
        const int w = p.width, hgt = p.height, top = hgt - kChequeHeight200;
        // The transport (grey 20) above the cheque only when it is kept.
        if (top > 0) {
            EXPECT_LT(p.Mean(0, 0, w, top), 60.0);
        }
        // Paper (226) along the cheque's top and bottom edges and at both
        // ends: nothing of it cut off, no black band.
        EXPECT_GT(p.Mean(0, top, w, top + 10), 180.0);
        EXPECT_GT(p.Mean(0, hgt - 6, w, hgt), 180.0);
        EXPECT_GT(p.Mean(0, top, 20, hgt), 170.0);
        EXPECT_GT(p.Mean(w - 20, top, w, hgt), 170.0);
        // The bank name at the cheque's left end: a dark bar from 0.3 inch,
        // 0.2 to 0.33 inch below the top edge.
        EXPECT_GT(p.Dark(70, top + 43, 330, top + 64), 250 * 20 * 9 / 10);
        // The codeline: ink at the bottom right, its right end 0.3125 inch
        // from the right edge and its baseline 0.1875 inch above the bottom.
        EXPECT_GT(p.Dark(w - 62 - 300, hgt - 37 - 24, w - 62, hgt - 37), 500);
        EXPECT_EQ(p.Dark(w - 50, hgt - 37 - 24, w, hgt - 37), 0);
    }
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    QxLibrariesUnloadAll();
}
