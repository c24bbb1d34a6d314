/*
 * Gives each test a settings folder, a simulated unit and short time-outs, along with helpers that
 * turn bytes and TIFF files into values easy to compare. SetUp writes the CA file and the
 * settings; a test then calls Start for a server and Open for a slot, and TearDown releases the
 * client before the server. The CA file and the certificate the tests hand to the server must come
 * from the same Identity, or the client would have no reason to trust the unit.
 */
#include "NetPodSupport.h"

#include <tiffio.h>
#include <cstdio>

#include "services/QxStartup.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

// Bytes become two capital digits parted by spaces, so {10, 255} gives "0A FF". The last space is
// dropped, and an empty input gives an empty string.
std::string Hex(const std::vector<uint8_t> &bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Built once per process, on first use.
qxsim::TlsIdentity &NetPodFixture::Identity() {
    static qxsim::TlsIdentity id = qxsim::MakeTlsIdentity({"127.0.0.1", "localhost"}, false);
    return id;
}

void NetPodFixture::SetUp() {
    // The process id keeps test programs that run at the same time out of each other's folder.
    folder_ = testing::TempDir() + "netpod" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("mkdir -p " + folder_).c_str()), 0);
    caFile_ = folder_ + "ca.pem";
    std::ofstream(caFile_) << Identity().caCertPem;
    WriteSettings("");
    // This is a reference, so the changes reach the client's own settings; times are in
    // milliseconds.
    auto &t = netpod::NetTimeouts();
    t.connect = 3000;
    t.reply = 5000;
    t.openReply = 3000;
    t.followUp = 1000;
    t.plainPause = 0;
}

void NetPodFixture::TearDown() {
    netpod::ResetClientForTests();
    if (server_)
        server_->stop();
    server_.reset();
    QxProcessAttach(nullptr);
    std::remove((folder_ + "QxApi.ini").c_str());
}

// Replaces the whole file, so settings from an earlier call do not remain. The stream closes
// before the attach, which needs the finished file.
void NetPodFixture::WriteSettings(const std::string &extra) {
    std::ofstream(folder_ + "QxApi.ini") << "[NetPod]\nCAFile=" << caFile_ << "\n" << extra;
    QxProcessAttach(folder_.c_str());
}

std::unique_ptr<qxsim::NetPodServer> NetPodFixture::Start(const std::string &model, qxsim::TlsIdentity tls,
                                                          int documents, bool tlsPortClosed) {
    qxsim::NetPodConfig c;
    c.model = model;
    c.tls = std::move(tls);
    c.documents = documents;
    c.tlsPortClosed = tlsPortClosed;
    c.gapMs = 2500;
    auto s = std::make_unique<qxsim::NetPodServer>(c);
    std::string error;
    EXPECT_TRUE(s->start(&error)) << error;
    return s;
}

int32_t NetPodFixture::Open(int16_t model, uint16_t port, int16_t *slot) {
    *slot = -1;
    return netpod::QXspEth_Open(model, nullptr, nullptr, "127.0.0.1", port, slot);
}

std::vector<std::vector<uint8_t>> NetPodFixture::After(qxsim::NetPodServer &s, size_t skip) {
    auto all = s.commands();
    // The clamp makes a skip beyond the end give an empty list: with 5 commands and a skip of 7,
    // both iterators are the end.
    return std::vector<std::vector<uint8_t>>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
}

bool ReadTiff(const std::string &path, TiffSeen *seen) {
    TIFF *t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr)
        return false;
    uint16_t photometric = 0;
    bool ok = TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &seen->width) == 1 &&
              TIFFGetField(t, TIFFTAG_IMAGELENGTH, &seen->height) == 1 &&
              TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &seen->bits) == 1 &&
              TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)));
    seen->black = 0;
    for (uint32_t y = 0; ok && y < seen->height; ++y) {
        ok = TIFFReadScanline(t, row.data(), y) == 1;
        for (uint32_t x = 0; ok && seen->bits == 1 && x < seen->width; ++x) {
            // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted down by 5.
            const bool set = (row[x / 8] >> (7 - x % 8)) & 1;
            // A set bit is black in a min-is-white file and a clear bit is black otherwise.
            seen->black += set == (photometric == PHOTOMETRIC_MINISWHITE) ? 1 : 0;
        }
    }
    TIFFClose(t);
    return ok;
}

bool ReadTiff(const void *data, size_t size, const std::string &path, TiffSeen *seen) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(data, 1, size, f) == size;
    // The close comes first so that it happens even after a short write, and so the bytes are
    // flushed before libtiff opens the file.
    return std::fclose(f) == 0 && written && ReadTiff(path, seen);
}
