// A NetPod unit through the kit's exports: address, connect, a run,
// disconnect.
#include "NetPodSupport.h"
#include "QxApi.h"
#include "QxWin.h"

#include "services/QxLibraries.h"
#include "services/QxNetSlots.h"
#include "services/QxStartup.h"

#include <cstdio>
#include <jpeglib.h>
#include <cstdlib>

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

// Rows libjpeg decodes from a file; 0 when it cannot.
unsigned JpegRows(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return 0;
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    unsigned rows = 0;
    if (jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK) {
        jpeg_start_decompress(&c);
        std::vector<JSAMPLE> row(c.output_width * static_cast<unsigned>(c.output_components));
        JSAMPROW p[1] = {row.data()};
        while (c.output_scanline < c.output_height)
            rows += jpeg_read_scanlines(&c, p, 1);
        jpeg_finish_decompress(&c);
    }
    jpeg_destroy_decompress(&c);
    std::fclose(f);
    return rows;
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
    // The image library beside the kit, as a host installs it.
    const char *bin = std::getenv("QX_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_EQ(system(("ln -sf " + std::string(bin) + "/libPixkit.so " + folder_ + "libPixkit.so").c_str()), 0);
    CaricamentoLibrerie();
    ASSERT_NE(QxLibraryModule(QxLib::Pixkit), nullptr);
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
        EXPECT_EQ(JpegRows(front), 864u) << front;
        EXPECT_EQ(JpegRows(back), 864u) << back;
    }
    EXPECT_EQ(reply, 1);  // the end of the run
    EXPECT_EQ(got.size(), 50u);
    EXPECT_EQ(got, server_->codelinesFed());
    EXPECT_EQ(QXDisconnect(h, nullptr), 0);
    QxLibrariesUnloadAll();
}
