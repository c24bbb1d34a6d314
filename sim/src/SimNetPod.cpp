// The simulated NetPod: listeners, the TLS pairing, and the unit behind
// it answering the single-pass commands.
#include "SimNetPod.h"

#include "SimDocument.h"

#include <arpa/inet.h>
#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qxsim {

namespace {

// Bytes of an image that go over the secure link ahead of the rest. For an 8-bit DIB that is the
// 40-byte header, the 1024-byte palette and the first 136 bytes of pixels. sendDib and
// sendCompressed both pad shorter data with zeroes to this size, so a host can read a full head
// without knowing the image's length.
constexpr size_t kHead = 1200;

// Appends the low 16 bits of x, low byte first. Higher bits are dropped, which is what lets Put32
// hand over its whole value for the first half.
void Put16(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t> &v, uint32_t x) {
    Put16(v, x);
    Put16(v, x >> 16);
}
// Get16 and Get32 build the value byte by byte, so p needs no alignment and the host's byte order
// plays no part. They are the counterparts of Put16 and Put32.
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t *p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// The number a host must name in its 'C' command to open this model. 0 stands for an unknown
// model, and start() refuses to run with it. The QX640 goes by 602, on the wire 5A 02.
uint16_t UnitCode(const std::string &model) {
    if (model == "QX31") return 31;
    if (model == "QX120") return 120;
    if (model == "QX170") return 170;
    if (model == "QX640") return 602;
    return 0;
}
// Anything not listed gets the QX640's name; start() has by then turned away models without a unit
// code, so only the QX640 itself gets that far.
const char *ProductId(const std::string &model) {
    if (model == "QX31") return "QX31/NP_01";
    if (model == "QX120") return "QX120/3_01";
    if (model == "QX170") return "QX170/NP_01";
    return "QX640/NP_01";
}

// Bits per pixel and resolution of a scan mode's images.
void ModeFormat(int mode, int *bits, int *dpi) {
    // Modes without a case of their own, 5 among them, come out as 8 bits at 200 dpi. The JPEG,
    // TIFF and ultraviolet images depend on that: dibOf is asked for mode 5 when they are made.
    switch (mode) {
    case 1: *bits = 1; *dpi = 200; return;
    case 2: *bits = 4; *dpi = 100; return;
    case 3: *bits = 4; *dpi = 200; return;
    case 4: *bits = 8; *dpi = 100; return;
    case 10: *bits = 24; *dpi = 100; return;
    case 11: *bits = 24; *dpi = 200; return;
    case 20: *bits = 4; *dpi = 300; return;
    case 21: *bits = 8; *dpi = 300; return;
    case 22: *bits = 24; *dpi = 300; return;
    default: *bits = 8; *dpi = 200; return;
    }
}

// A part of a plane in 300-dpi lines [x0, x1) and pixels [k0, k1).
struct Box {
    int x0, x1, k0, k1;
};

// The unit's clear-black threshold until the host sets one ("setPA").
constexpr int kClearBlackThreshold = 64;

// What a clear-black cut keeps of a plane: the lines and the pixels in
// which at least an eighth of the samples are brighter than the threshold
// (the paper); the dark transport around them goes.  The whole plane when
// there is no paper.
Box PaperBox(const std::vector<uint8_t> &plane, int lines, int threshold) {
    // Both counts are filled in a single pass over the plane: bright samples per line and bright
    // samples per pixel position. Each is then trimmed on its own to give one axis of the box.
    std::vector<int> perLine(static_cast<size_t>(lines), 0), perPixel(kLinePixels, 0);
    for (int x = 0; x < lines; ++x) {
        const uint8_t *line = plane.data() + static_cast<size_t>(x) * kLinePixels;
        for (int k = 0; k < kLinePixels; ++k)
            if (line[k] > threshold) {
                ++perLine[static_cast<size_t>(x)];
                ++perPixel[static_cast<size_t>(k)];
            }
    }
    // Trims from both ends inward until a count reaches need. Dark stretches between two bright
    // ones therefore stay inside the span. Returns false, leaving from and to untouched, when no
    // count is high enough.
    auto span = [](const std::vector<int> &counts, int need, int *from, int *to) {
        const int n = static_cast<int>(counts.size());
        int a = 0, b = n;
        while (a < n && counts[static_cast<size_t>(a)] < need) ++a;
        while (b > a && counts[static_cast<size_t>(b - 1)] < need) --b;
        if (a >= b) return false;
        *from = a;
        *to = b;
        return true;
    };
    // The result is built in paper and taken over only when both axes were found. Otherwise a
    // plane with bright lines but no bright pixel rows would come back half cut. For 1800 lines a
    // line needs 162 bright pixels (1296 / 8) and a pixel row needs 225 bright lines (1800 / 8).
    Box box{0, lines, 0, kLinePixels};
    Box paper{};
    if (plane.size() >= static_cast<size_t>(lines) * kLinePixels && span(perLine, kLinePixels / 8, &paper.x0, &paper.x1) &&
        span(perPixel, lines / 8, &paper.k0, &paper.k1))
        box = paper;
    return box;
}

// A packed DIB of a part of a plane (line j = column j, pixel k = row k
// from the bottom), as the unit sends it.
std::vector<uint8_t> MakeDib(const std::vector<uint8_t> &plane, const Box &box, int bits, int dpi) {
    // The size scales down from 300 dpi with integer division: a whole plane of 1800 lines at 200
    // dpi gives 1200 columns by 864 rows.
    const int width = (box.x1 - box.x0) * dpi / 300, height = (box.k1 - box.k0) * dpi / 300;
    // DIB rows are padded to whole 32-bit words. 1200 pixels of 4 bits are 4800 bits, or 150
    // words, so the stride is 600 bytes. Tiff and Jpeg work out the same stride from the header
    // and must stay in step with this.
    const int stride = ((width * bits + 31) / 32) * 4;
    // A palette of 2, 16 or 256 entries follows the header; 24-bit images have none and their
    // pixels start right at byte 40.
    const int colours = bits <= 8 ? 1 << bits : 0;
    std::vector<uint8_t> dib(40 + 4 * colours + static_cast<size_t>(stride) * height, 0);
    uint8_t *h = dib.data();
    auto put32 = [&](int at, uint32_t v) { std::memcpy(h + at, &v, 4); };
    // A BITMAPINFOHEADER. Fields not set here stay zero, which gives an uncompressed image, and
    // the positive height means that the bottom row comes first.
    put32(0, 40);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    h[12] = 1;
    h[14] = static_cast<uint8_t>(bits);
    put32(20, static_cast<uint32_t>(stride * height));
    // Resolution in pixels per metre: 200 dpi becomes 200 * 10000 / 254 = 7874. Tiff turns it back
    // into dpi with rounding.
    put32(24, static_cast<uint32_t>(dpi * 10000 / 254));
    put32(28, static_cast<uint32_t>(dpi * 10000 / 254));
    put32(32, static_cast<uint32_t>(colours));
    // An even grey ramp from 0 to 255, so 4-bit entry i is grey 17 * i and 8-bit entry i is grey
    // i. The fourth byte of each entry is reserved and stays zero.
    for (int i = 0; i < colours; ++i) {
        uint8_t g = static_cast<uint8_t>(colours == 2 ? i * 255 : i * 255 / (colours - 1));
        h[40 + 4 * i] = h[41 + 4 * i] = h[42 + 4 * i] = g;
    }
    uint8_t *px = h + 40 + 4 * colours;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = px + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            size_t at = static_cast<size_t>(box.x0 + x * 300 / dpi) * kLinePixels +
                        static_cast<size_t>(box.k0 + y * 300 / dpi);
            // A position past the end of the plane reads as white, so a plane shorter than its
            // line count still gives an image of full size.
            uint8_t v = at < plane.size() ? plane[at] : 255;
            switch (bits) {
            case 1:
                // The leftmost pixel sits in the highest bit, and greys from 128 up are white
                // (palette entry 1).
                if (v >= 128) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
                break;
            // Keeps the upper four bits of the grey, the even column in the high half of the byte.
            // Grey 200 is stored as 12 and shows as palette grey 204.
            case 4: row[x / 2] |= static_cast<uint8_t>((v >> 4) << (x % 2 ? 0 : 4)); break;
            case 8: row[x] = v; break;
            // 24-bit images carry the grey plane in all three channels; the colour planes of the
            // document are not used here.
            default: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v; break;
            }
        }
    }
    return dib;
}

// Bitonal TIFF file bytes of a DIB, as the unit makes them: one
// uncompressed strip, 0 white, a pixel black when its grey is below the
// threshold (a grey level; larger values count as 255).
std::vector<uint8_t> Tiff(const std::vector<uint8_t> &dib, int threshold) {
    // Everything about the picture is read back from the DIB's own header, so any depth that
    // MakeDib produces can be passed in.
    const uint8_t *h = dib.data();
    const uint32_t width = Get32(h + 4), height = Get32(h + 8);
    const int bits = h[14];
    const int colours = bits <= 8 ? 1 << bits : 0;
    const size_t stride = ((width * static_cast<uint32_t>(bits) + 31) / 32) * 4;
    const uint8_t *px = h + 40 + 4 * colours;
    // The inverse of the conversion in MakeDib. The added 5000 rounds what was cut off there: 7874
    // * 254 + 5000 = 2004996, which divides down to 200.
    const uint32_t dpi = (Get32(h + 24) * 254 + 5000) / 10000;
    // The threshold comes from a 16-bit command field. Held to 255, even the largest value leaves
    // pure white (255) white, as a pixel must be below the level to turn black; a threshold of 0
    // blackens nothing.
    const int level = std::min(threshold, 255);
    const size_t rowBytes = (width + 7) / 8;
    // File layout: the 8-byte header, then the directory (a count, 12 entries of 12 bytes and a
    // zero offset that ends the directory chain), the two resolution fractions at 158 and the
    // pixels at 174. Adding a tag means raising kEntries, from which the later offsets follow.
    constexpr uint32_t kEntries = 12, kIfd = 8, kRationals = kIfd + 2 + 12 * kEntries + 4, kData = kRationals + 16;
    std::vector<uint8_t> out(kData + rowBytes * height, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        out[at] = static_cast<uint8_t>(v);
        out[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    // "II" declares little-endian numbers, matching put16 and put32; 42 is the TIFF signature.
    out[0] = out[1] = 'I';
    put16(2, 42);
    put32(4, kIfd);
    put16(kIfd, kEntries);
    // Tag, type and value of each entry, in rising tag order as TIFF demands. Types are 3 for 16
    // bits, 4 for 32 bits and 5 for a fraction, whose value is the offset where it is stored.
    // Every entry holds a single value, hence the fixed count of 1 below.
    const uint32_t entries[kEntries][3] = {
        {256, 4, width},  {257, 4, height},   {258, 3, 1},           {259, 3, 1},
        {262, 3, 0},      {273, 4, kData},    {277, 3, 1},           {278, 4, height},
        {279, 4, static_cast<uint32_t>(rowBytes * height)},          {282, 5, kRationals},
        {283, 5, kRationals + 8},            {296, 3, 2}};
    for (uint32_t i = 0; i < kEntries; ++i) {
        const size_t at = kIfd + 2 + 12 * i;
        put16(at, entries[i][0]);
        put16(at + 2, entries[i][1]);
        put32(at + 4, 1);
        // A 16-bit value takes the first half of the 4-byte value field and the second half stays
        // zero.
        if (entries[i][1] == 3)
            put16(at + 8, entries[i][2]);
        else
            put32(at + 8, entries[i][2]);
    }
    // Horizontal and vertical resolution, each written as the fraction dpi / 1.
    for (uint32_t r = 0; r < 2; ++r) {
        put32(kRationals + 8 * r, dpi);
        put32(kRationals + 8 * r + 4, 1);
    }
    for (uint32_t y = 0; y < height; ++y) {
        // TIFF rows run from the top down and DIB rows from the bottom up, so the rows are read in
        // reverse.
        const uint8_t *row = px + static_cast<size_t>(height - 1 - y) * stride;
        uint8_t *to = out.data() + kData + rowBytes * y;
        for (uint32_t x = 0; x < width; ++x) {
            int v;
            switch (bits) {
            case 1: v = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0; break;
            // Multiplying by 17 spreads the 16 levels over the full range (15 becomes 255), so
            // that a threshold means the same grey at each depth.
            case 4: v = ((row[x / 2] >> (x % 2 ? 0 : 4)) & 15) * 17; break;
            case 8: v = row[x]; break;
            default: v = row[3 * x + 1]; break;
            }
            if (v < level)
                to[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return out;
}

// JPEG file bytes of an 8-bit or 24-bit DIB.
std::vector<uint8_t> Jpeg(const std::vector<uint8_t> &dib, int quality) {
    // Whatever the depth of the DIB, the result is a single-channel grey JPEG. Lines are expanded
    // to 8 bits one at a time and handed to libjpeg.
    const uint8_t *h = dib.data();
    const int width = static_cast<int>(Get32(h + 4)), height = static_cast<int>(Get32(h + 8));
    const int bits = h[14];
    const int colours = bits <= 8 ? 1 << bits : 0;
    const int stride = ((width * bits + 31) / 32) * 4;
    const uint8_t *px = h + 40 + 4 * colours;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates and grows this buffer itself. Ownership passes to this function, which
    // copies the bytes out and frees it at the end; jpeg_destroy_compress does not do so.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first. They also reset the
    // quality, so jpeg_set_quality has to come after.
    jpeg_set_defaults(&c);
    // Callers pass 100 minus the value in the command, so a request of 25 arrives here as 75.
    // libjpeg brings values outside 1 to 100 into that range.
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> line(static_cast<size_t>(width));
    while (c.next_scanline < c.image_height) {
        // next_scanline counts from the top, while the DIB begins with its bottom row.
        const uint8_t *row = px + static_cast<size_t>(height - 1 - static_cast<int>(c.next_scanline)) * stride;
        for (int x = 0; x < width; ++x) {
            switch (bits) {
            case 1: line[x] = (row[x / 8] & (0x80 >> (x % 8))) ? 255 : 0; break;
            case 4: line[x] = static_cast<uint8_t>(((row[x / 2] >> (x % 2 ? 0 : 4)) & 15) * 17); break;
            case 8: line[x] = row[x]; break;
            default: line[x] = row[3 * x + 1]; break;
            }
        }
        JSAMPROW r = line.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Flushes the last data; out and size hold their final values from here on, so the copy below
    // must not move ahead of this call.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

// A document that has been fed, with its place in the feeding order (from 1). It is not changed
// once another session can see it.
struct Document {
    int number = 0;
    DocumentImage image;
};

} // namespace

// State shared by the acceptor and the session threads. The configuration, the listeners, the port
// and the TLS context are set before the acceptor starts, and sessions read them without the lock.
// The fields from the lock down are guarded by it.
struct NetPodServer::Impl {
    NetPodConfig config;
    // -1 means not listening. Without a TLS listener the unit still serves plain connections, and
    // a session that asks for encryption is hung up on.
    int plainListen = -1, tlsListen = -1;
    uint16_t port = 0;
    SSL_CTX *ctx = nullptr;
    // Set once by stop() and not cleared again, so a server object runs a single time. The
    // acceptor looks at it at least every 100 ms and a session between commands.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::mutex lock;  // everything below
    // Threads of finished connections stay here too, until stop() joins them all.
    std::vector<std::thread> sessions;
    // Sockets that stop() shuts down to wake sessions blocked in a read.
    std::vector<int> openFds;
    // The command blocks as received, of all sessions in order of arrival, for tests to inspect.
    std::vector<std::vector<uint8_t>> commands;
    std::vector<std::string> fed;
    // A single pending fault. The step that it concerns takes it through takeFault, which clears
    // it, so it strikes once.
    NetPodFault fault = NetPodFault::None;
    // Unlike the pending fault, these stay on once set. With empty set, feed() hands out nothing
    // whatever remaining says.
    bool resetRefused = false, counterMinus1 = false, empty = false;
    std::string badge;
    bool badgeSet = false;
    // Documents still in the feeder. fedCount is the number of the last one fed, so the next is
    // fedCount + 1.
    int remaining = 0;
    int fedCount = 0;
    int jammedAt = 0;  // the feeder document whose jam was answered
    int connections = 0;
    bool lastEncrypted = false;
    // The unit's run and document.
    bool runActive = false;
    // Documents left in the run. A run started with 0 has no limit, as the count goes down only
    // while it is above 0.
    int runLeft = 0;
    // 'F' front, 'B' rear, 'X' both.
    char runSide = 'X';
    int runScanMode = 5;
    int runClearBlack = 0;
    // The document in the unit: shared, so that a session still sending it
    // keeps it while another session feeds the next.
    std::shared_ptr<Document> current;
    // The last block received for each "setPn", whole and keyed by its five-letter name. Of these
    // the unit acts on "setPA", the clear-black threshold.
    std::map<std::string, std::vector<uint8_t>> params;
    // The module coming in block by block, and the modules stored.
    std::vector<uint8_t> moduleData;
    std::vector<NetPodModule> modules;

    // The feeder document with this number (from 1); null without a feeder.
    const DocumentSpec *feederSpec(int number) const {
        // Documents added with addDocuments() can run past the configured list. For those the
        // answer is null and feed() makes a document from the seed.
        const auto &f = config.feeder;
        return number >= 1 && static_cast<size_t>(number) <= f.size() ? &f[static_cast<size_t>(number) - 1] : nullptr;
    }

    // Takes the pending fault if it is one of the kinds the caller can act out, and leaves others
    // for the step they belong to. It locks by itself, and the mutex is not recursive, so it must
    // not be called with the lock held.
    NetPodFault takeFault(std::initializer_list<NetPodFault> kinds) {
        std::lock_guard<std::mutex> hold(lock);
        for (NetPodFault k : kinds)
            if (fault == k) {
                fault = NetPodFault::None;
                return k;
            }
        return NetPodFault::None;
    }

    void session(int fd);
    void acceptLoop();
};

namespace {

// One client connection: the plain socket and, when encrypted, the TLS
// one.  Reads block; the server's stop shuts the sockets.
struct Link {
    // Both sockets are owned by the session, which closes them in its finish step; Link itself
    // releases nothing.
    int fd = -1;
    int tlsFd = -1;
    // Null on an unencrypted connection, where writeSecure falls back to the plain socket. The
    // host then sees head and rest in one stream.
    SSL *ssl = nullptr;
    // Ends the command loop after the current command. It also silences writePlain, so a last
    // reply has to be sent before this is set.
    bool broken = false;

    // recv may deliver any part of what was asked for, hence the loop. False means that the peer
    // hung up or the read failed before all n bytes came; the contents of data are then
    // incomplete.
    bool readAll(void *data, size_t n) {
        uint8_t *p = static_cast<uint8_t *>(data);
        while (n > 0) {
            ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) {
                broken = true;
                return false;
            }
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // Sends everything or marks the link broken. MSG_NOSIGNAL turns a write to a closed connection
    // into an error instead of a signal.
    bool writePlain(const void *data, size_t n) {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        while (n > 0 && !broken) {
            ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
            if (r <= 0) {
                broken = true;
                return false;
            }
            p += r;
            n -= static_cast<size_t>(r);
        }
        return !broken;
    }
    bool write(const std::vector<uint8_t> &v) { return writePlain(v.data(), v.size()); }
    bool writeSecure(const void *data, size_t n) {
        if (ssl == nullptr)
            return writePlain(data, n);
        // SSL_write has no defined result for a length of zero, which an empty codeline would
        // cause.
        if (n == 0)
            return true;
        return SSL_write(ssl, data, static_cast<int>(n)) == static_cast<int>(n);
    }
    // The two-byte result that leads most answers, on the plain socket even when the link is
    // encrypted. Negative results go out in two's complement: -3 is FD FF.
    void reply(int16_t r) {
        std::vector<uint8_t> v;
        Put16(v, static_cast<uint16_t>(r));
        write(v);
    }
    // Bytes already waiting or arriving within quietMs.
    std::vector<uint8_t> readBurst(int quietMs) {
        // Collects until quietMs pass without new bytes, or until the peer closes. A close is not
        // recorded here; the next readAll runs into it.
        std::vector<uint8_t> out;
        uint8_t buf[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, quietMs) != 1)
                break;
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
};

// Whole lengths of the "setPn" blocks (0: no such parameter).  A plain
// table: a session thread of a server left running at exit may still read
// it after the process's destructors have run.
size_t ParamLength(char which) {
    // The lengths count the five letters of the name as well, so the session reads length - 5 more
    // bytes. "setPA" has 6 and thus a single value byte, at index 5.
    static constexpr struct {
        char which;
        size_t length;
    } kLengths[] = {{'1', 9}, {'2', 6}, {'3', 6}, {'4', 7}, {'5', 9}, {'6', 18}, {'8', 7}, {'9', 6}, {'A', 6},
                    {'B', 6}, {'C', 8}, {'D', 15}, {'F', 19}, {'G', 13}, {'H', 7}, {'I', 7}, {'J', 8}};
    for (const auto &l : kLengths)
        if (l.which == which)
            return l.length;
    return 0;
}

} // namespace

NetPodServer::NetPodServer(NetPodConfig config) : impl_(std::make_unique<Impl>()) {
    // A configured feeder decides the number of documents; the plain count applies only when the
    // list is empty.
    impl_->config = std::move(config);
    impl_->remaining =
        impl_->config.feeder.empty() ? impl_->config.documents : static_cast<int>(impl_->config.feeder.size());
}

// The threads use the Impl behind impl_, so they have to be joined before the member is destroyed.
NetPodServer::~NetPodServer() { stop(); }

uint16_t NetPodServer::port() const { return impl_->port; }

// Opens a listener on the loopback interface, so other machines cannot reach it. Port 0 lets the
// system choose a free one. Returns -1 when the port cannot be had.
static int Listen(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a new server take a fixed port again while connections of an earlier one linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Opens the ports, loads the certificate and starts the acceptor, in that order. On false no
// thread runs and error, when given, tells why.
bool NetPodServer::start(std::string *error) {
    Impl &s = *impl_;
    if (UnitCode(s.config.model) == 0) {
        if (error) *error = "no such NetPod unit: " + s.config.model;
        return false;
    }
    // The TLS port must be the plain port plus one. With port 0 the system picks only the first:
    // if it gives 40000 and 40001 is taken, 40000 is given up and another pair is tried, up to 64
    // times. With a fixed port there is no other pair to try.
    for (int attempt = 0; attempt < 64 && s.plainListen < 0; ++attempt) {
        int plain = Listen(s.config.port);
        if (plain < 0)
            break;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(plain, reinterpret_cast<sockaddr *>(&a), &len);
        uint16_t p = ntohs(a.sin_port);
        // Port 65535 has no successor; adding one would wrap round to 0 and listen on a random
        // port.
        int tls = p == 0xFFFF ? -1 : Listen(static_cast<uint16_t>(p + 1));
        // For a fixed port a missing TLS port is accepted, and the unit then serves plain
        // connections only.
        if (tls >= 0 || s.config.port != 0) {
            s.plainListen = plain;
            s.tlsListen = tls;
            s.port = p;
        } else {
            ::close(plain);
        }
    }
    if (s.plainListen < 0) {
        if (error) *error = "no port pair free";
        return false;
    }
    // The pair is opened first and the TLS port closed afterwards, so the plain port is chosen as
    // usual and a host's connection to P + 1 finds nobody listening.
    if (s.config.tlsPortClosed && s.tlsListen >= 0) {
        ::close(s.tlsListen);
        s.tlsListen = -1;
    }
    // Without a certificate there is no context, and sessions that ask for encryption end right
    // after the preamble.
    if (!s.config.tls.certPem.empty()) {
        s.ctx = SSL_CTX_new(TLS_server_method());
        BIO *c = BIO_new_mem_buf(s.config.tls.certPem.data(), static_cast<int>(s.config.tls.certPem.size()));
        X509 *cert = PEM_read_bio_X509(c, nullptr, nullptr, nullptr);
        BIO *k = BIO_new_mem_buf(s.config.tls.keyPem.data(), static_cast<int>(s.config.tls.keyPem.size()));
        EVP_PKEY *key = PEM_read_bio_PrivateKey(k, nullptr, nullptr, nullptr);
        // The context takes its own references to the certificate and the key, which is why both
        // can be freed right after.
        SSL_CTX_use_certificate(s.ctx, cert);
        SSL_CTX_use_PrivateKey(s.ctx, key);
        X509_free(cert);
        EVP_PKEY_free(key);
        BIO_free(c);
        BIO_free(k);
    }
    // Comes last, since the thread and its sessions read the listeners, the port and the context
    // without locking.
    s.acceptor = std::thread([&s] {
        // Named (its sessions inherit it), so that a profile tells the unit's work from the host's.
        pthread_setname_np(pthread_self(), "sim-netpod");
        s.acceptLoop();
    });
    return true;
}

// The order matters: first the acceptor, so that no session is added any more, then the sessions,
// and only then the listeners and the context that sessions still use.
void NetPodServer::stop() {
    Impl &s = *impl_;
    // A second call, such as the destructor's after an explicit stop, returns at once.
    if (s.stopping.exchange(true))
        return;
    if (s.plainListen >= 0)
        ::shutdown(s.plainListen, SHUT_RDWR);
    if (s.acceptor.joinable())
        s.acceptor.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        for (int fd : s.openFds)
            ::shutdown(fd, SHUT_RDWR);
        // Moved out so that the joins below run without the lock. A session takes the lock while
        // it finishes, and joining it with the lock held would deadlock.
        sessions.swap(s.sessions);
    }
    for (auto &t : sessions)
        t.join();
    if (s.plainListen >= 0)
        ::close(s.plainListen);
    if (s.tlsListen >= 0)
        ::close(s.tlsListen);
    if (s.ctx)
        SSL_CTX_free(s.ctx);
    s.plainListen = s.tlsListen = -1;
    s.ctx = nullptr;
}

void NetPodServer::Impl::acceptLoop() {
    while (!stopping.load()) {
        pollfd p{plainListen, POLLIN, 0};
        // The time limit lets the loop notice stopping even when nobody connects.
        if (::poll(&p, 1, 100) != 1)
            continue;
        int fd = ::accept4(plainListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The socket is listed before its thread starts, so stop() can wake the session however
        // early it blocks in a read.
        std::lock_guard<std::mutex> hold(lock);
        ++connections;
        openFds.push_back(fd);
        sessions.emplace_back([this, fd] { session(fd); });
    }
}

// ---- the unit --------------------------------------------------------------------
void NetPodServer::Impl::session(int fd) {
    // A client gone mid-write must not end the host process: TLS writes
    // cannot pass MSG_NOSIGNAL, so this thread keeps SIGPIPE blocked.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Link link;
    link.fd = fd;
    int one = 1;
    // Replies are often two bytes long; without this they could be held back until the host
    // acknowledges earlier data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Every way out of the session passes through here. The TLS state goes first, as its shutdown
    // still writes to its socket. The plain socket's entry becomes -1 before the close, under the
    // lock, so that stop() does not shut down a later socket given the same number.
    auto finish = [&] {
        if (link.ssl) {
            SSL_shutdown(link.ssl);
            SSL_free(link.ssl);
        }
        if (link.tlsFd >= 0)
            ::close(link.tlsFd);
        std::lock_guard<std::mutex> hold(lock);
        for (auto &f : openFds)
            if (f == fd) f = -1;
        ::close(fd);
    };

    // The preamble names the data mode; an encrypted link pairs with the
    // next TLS connection on P + 1.
    char pre[14] = {};
    // The plain preamble has 11 characters and the encrypted one 14. Reading 11 is enough to tell
    // them apart without waiting for bytes that a plain client does not send.
    if (!link.readAll(pre, 11)) return finish();
    bool encrypted = false;
    if (std::memcmp(pre, "DATI_ENCRY", 10) == 0) {
        if (!link.readAll(pre + 11, 3)) return finish();
        encrypted = true;
        if (tlsListen < 0 || ctx == nullptr) return finish();
        // The host has 11 seconds to open its second connection. Pairing goes by time alone: the
        // next connection on the TLS port is taken as this client's.
        pollfd p{tlsListen, POLLIN, 0};
        if (::poll(&p, 1, 11000) != 1) return finish();
        link.tlsFd = ::accept4(tlsListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (link.tlsFd < 0) return finish();
        {
            // Listed before the handshake, so that stop() can also end a client that connects and
            // then stays silent.
            std::lock_guard<std::mutex> hold(lock);
            openFds.push_back(link.tlsFd);
        }
        link.ssl = SSL_new(ctx);
        SSL_set_fd(link.ssl, link.tlsFd);
        if (SSL_accept(link.ssl) != 1) {
            ERR_clear_error();
            return finish();
        }
    } else if (std::memcmp(pre, "DATI_NORMAL", 11) != 0) {
        return finish();
    }

    // Records a command once it has been read whole. It takes the lock, so call it outside any
    // locked block.
    auto keep = [this](const std::vector<uint8_t> &block) {
        std::lock_guard<std::mutex> hold(lock);
        commands.push_back(block);
    };

    // Feeds the next document; false when the feeder is empty.
    auto feed = [this]() -> bool {
        // The lock is held for the whole feed, rendering included, so another session sees either
        // the previous document or the finished new one.
        std::lock_guard<std::mutex> hold(lock);
        if (empty || remaining <= 0)
            return false;
        --remaining;
        ++fedCount;
        DocumentSpec spec;
        // Gives each document its own codeline and pixels, the same on every run with the same
        // configuration. With seed 1 the third document gets 7919 + 3 = 7922.
        spec.seed = config.seed * 7919u + static_cast<uint32_t>(fedCount);
        if (const DocumentSpec *own = feederSpec(fedCount)) {
            // A feeder entry replaces the whole specification, its seed included.
            spec = *own;
            // The document's own image fault, unless a test set one.
            if (fault == NetPodFault::None)
                fault = own->garbage ? NetPodFault::HugeImage
                        : own->unplugMs >= 0 ? NetPodFault::DropMidImage
                        : own->stall != 0 ? NetPodFault::HeadPause
                                          : NetPodFault::None;
        }
        // A fresh object instead of a reused one: a session still sending the previous document
        // keeps its own reference to it.
        current = std::make_shared<Document>();
        current->number = fedCount;
        current->image = renderDocument(spec);
        fed.push_back(current->image.codeline);
        if (!config.manifest.empty())
            if (FILE *m = std::fopen(config.manifest.c_str(), "a")) {
                std::fprintf(m, "%d %s\n", fedCount, current->image.codeline.c_str());
                std::fclose(m);
            }
        return true;
    };

    // An image: its head on the secure link, the rest on the plain one.
    auto sendDib = [&](std::vector<uint8_t> dib) {
        // Takes the image faults only, so a fault that a feed has set strikes the first DIB sent
        // after it.
        NetPodFault f = takeFault(
            {NetPodFault::HeadGap, NetPodFault::HeadPause, NetPodFault::DropMidImage, NetPodFault::HugeImage});
        if (f == NetPodFault::HugeImage) {
            // Bytes 20 to 23 of the header hold the pixel data's size. The header then claims
            // about 2 GB, while the amount really sent does not change.
            const uint32_t huge = 0x7FFFFFF0u;
            std::memcpy(dib.data() + 20, &huge, 4);
        }
        // Small images are filled up to a full head; this also keeps the subtraction for the rest
        // from going below zero.
        if (dib.size() < kHead)
            dib.resize(kHead, 0);
        if (f == NetPodFault::HeadGap) {
            link.writeSecure(dib.data(), kHead / 2);
            // The pause lasts gapMs at least, and on until the host has given
            // up and speaks again or hangs up (30 s at most), so it outlasts
            // the host's wait however late the host's thread runs.
            std::this_thread::sleep_for(std::chrono::milliseconds(config.gapMs));
            // Input on the plain socket means that the host speaks again, POLLRDHUP that it hung
            // up. Polling in steps of 100 ms also lets stop() end the wait.
            for (int waited = 0; waited < 30000 && !stopping.load(); waited += 100) {
                pollfd p{fd, POLLIN | POLLRDHUP, 0};
                if (poll(&p, 1, 100) != 0) break;
            }
            link.writeSecure(dib.data() + kHead / 2, kHead - kHead / 2);
        } else if (f == NetPodFault::HeadPause) {
            // Here the second half follows after gapMs whatever the host does, unlike the gap
            // above, which waits for the host's reaction.
            link.writeSecure(dib.data(), kHead / 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(config.gapMs));
            link.writeSecure(dib.data() + kHead / 2, kHead - kHead / 2);
        } else {
            link.writeSecure(dib.data(), kHead);
        }
        size_t rest = dib.size() - kHead;
        if (f == NetPodFault::DropMidImage) {
            // Half of the remaining bytes go out, then the connection is cut, so the host is left
            // waiting in the middle of the pixels.
            link.writePlain(dib.data() + kHead, rest / 2);
            ::shutdown(fd, SHUT_RDWR);
            link.broken = true;
            return;
        }
        link.writePlain(dib.data() + kHead, rest);
    };
    // A compressed file travels as a four-byte length on the plain socket, a full head on the
    // secure one and the remainder on the plain one. The length is the file's own: 900 bytes are
    // announced as 900 but fill a head of 1200, and of 5000 bytes 3800 follow the head.
    auto sendCompressed = [&](const std::vector<uint8_t> &bytes) {
        std::vector<uint8_t> len;
        Put32(len, static_cast<uint32_t>(bytes.size()));
        link.write(len);
        std::vector<uint8_t> head(kHead, 0);
        std::memcpy(head.data(), bytes.data(), std::min(bytes.size(), kHead));
        link.writeSecure(head.data(), kHead);
        if (bytes.size() > kHead)
            link.writePlain(bytes.data() + kHead, bytes.size() - kHead);
    };
    // Null until the first document has been fed. The returned reference keeps the document alive
    // after the lock is released.
    auto now = [this]() {
        std::lock_guard<std::mutex> hold(lock);
        return current;
    };
    // ClearBlack 1 and 2 cut the transport off each side (the ultraviolet
    // plane, dark everywhere, where its front is cut); 0 keeps it.
    auto dibOf = [&](char which, int mode, int clearBlack) {
        int bits, dpi;
        ModeFormat(which == 'U' ? 5 : mode, &bits, &dpi);
        const std::shared_ptr<Document> doc = now();
        const DocumentImage &im = doc->image;
        Box box{0, im.lines, 0, kLinePixels};
        if (clearBlack == 1 || clearBlack == 2) {
            int threshold = kClearBlackThreshold;
            {
                // The lock covers just the threshold lookup; the cutting and scaling run without
                // it.
                std::lock_guard<std::mutex> hold(lock);
                if (auto p = params.find("setPA"); p != params.end())
                    threshold = p->second[5];
            }
            box = PaperBox(which == 'B' ? im.rear : im.front, im.lines, threshold);
        }
        return MakeDib(which == 'F' ? im.front : which == 'B' ? im.rear : im.ultraviolet, box, bits, dpi);
    };
    // A 16-bit length on the plain socket, then the characters on the secure one. The fault
    // announces 65535 characters and sends none.
    auto sendCodeline = [&]() {
        std::vector<uint8_t> v;
        if (takeFault({NetPodFault::LongCodeline}) == NetPodFault::LongCodeline) {
            Put16(v, 0xFFFF);
            link.write(v);
            return;
        }
        const std::shared_ptr<Document> doc = now();
        const std::string c = doc ? doc->image.codeline : std::string();
        Put16(v, static_cast<uint32_t>(c.size()));
        link.write(v);
        link.writeSecure(c.data(), c.size());
    };
    // Scan modes that add an ultraviolet image after the front; 43 is not among them.
    auto secondFront = [](int mode) { return (mode >= 40 && mode <= 42) || (mode >= 44 && mode <= 46); };
    // The host tells the images apart by their order alone: front, ultraviolet, rear. After a
    // double feed (reply 7) the ultraviolet image is left out.
    auto sendDocumentDibs = [&](char side, int mode, int reply, int clearBlack) {
        if (side == 'F' || side == 'X') {
            sendDib(dibOf('F', mode, clearBlack));
            if (secondFront(mode) && reply == 0)
                sendDib(dibOf('U', mode, clearBlack));
        }
        if (side == 'B' || side == 'X')
            sendDib(dibOf('B', mode, clearBlack));
    };
    // Reply of a document request: jam, double feed, end of the feeder.
    auto documentReply = [&](bool *carries) -> int16_t {
        *carries = false;
        // Replies are 0 for a document, 1 for an empty feeder, 3 for a jam and 7 for a double
        // feed. With 0 and 7 a document was fed and carries is true; with 1 and 3 nothing left the
        // feeder.
        NetPodFault f = takeFault({NetPodFault::Jam, NetPodFault::DoubleFeed, NetPodFault::Empty});
        if (f == NetPodFault::Empty) {
            std::lock_guard<std::mutex> hold(lock);
            empty = true;
        }
        if (f == NetPodFault::Jam)
            return 3;
        bool doubleFeed = false;
        {
            // A feeder document's jam is answered once; the next request
            // feeds it.
            std::lock_guard<std::mutex> hold(lock);
            // Looks at the next document without taking it, so a jammed one stays in the feeder.
            // The lock is released before feed(), which locks for itself.
            if (const DocumentSpec *next = remaining > 0 && !empty ? feederSpec(fedCount + 1) : nullptr) {
                if (next->jam && jammedAt != fedCount + 1) {
                    jammedAt = fedCount + 1;
                    return 3;
                }
                doubleFeed = next->doubleFeed;
            }
        }
        if (!feed())
            return 1;  // feeder empty
        *carries = true;
        return f == NetPodFault::DoubleFeed || doubleFeed ? 7 : 0;
    };

    // One command per turn, chosen by its first byte. Commands carry no common length field, so
    // each case has to read exactly its own number of bytes; one too few or too many would shift
    // all that follow.
    while (!link.broken && !stopping.load()) {
        uint8_t first;
        if (!link.readAll(&first, 1))
            break;
        std::vector<uint8_t> b{first};
        // Appends n bytes to the command, so that offsets below count from its first letter. When
        // the read fails the link is broken, the case is left and the loop ends.
        auto more = [&](size_t n) {
            size_t at = b.size();
            b.resize(at + n);
            return link.readAll(b.data() + at, n);
        };
        switch (first) {
        // Open: 'c' as second letter asks for encryption, then comes the unit code. Both must
        // match the preamble's mode and the configured model, otherwise the answer is -3. The wish
        // is noted even when the open is refused.
        case 'C': {
            if (!more(3)) break;
            keep(b);
            {
                std::lock_guard<std::mutex> hold(lock);
                lastEncrypted = b[1] == 'c';
            }
            if ((b[1] == 'c') != encrypted || Get16(&b[2]) != UnitCode(config.model)) {
                link.reply(-3);
                break;
            }
            link.reply(0);
            // 22 bytes of identity with the product name from byte 6. Copying at most 15
            // characters leaves the last byte zero as its end.
            std::vector<uint8_t> id(22, 0);
            id[0] = static_cast<uint8_t>(UnitCode(config.model));
            std::strncpy(reinterpret_cast<char *>(id.data() + 6), ProductId(config.model), 15);
            link.write(id);
            break;
        }
        case 'A': {
            if (!more(4)) break;
            // "AStop" is five bytes and a run's start 38, so the first five are read before
            // deciding how many more to expect.
            if (std::memcmp(b.data() + 1, "Stop", 4) == 0) {
                keep(b);
                std::lock_guard<std::mutex> hold(lock);
                runActive = false;
                link.reply(0);
                break;
            }
            if (!more(33)) break;
            keep(b);
            {
                // From the start block: scan mode at byte 10, number of documents at 16,
                // clear-black at 18 and side at 20. They hold for the 'G' commands that follow.
                std::lock_guard<std::mutex> hold(lock);
                runActive = true;
                runScanMode = Get16(&b[10]);
                runLeft = Get16(&b[16]);
                runSide = static_cast<char>(b[20]);
                runClearBlack = Get16(&b[18]);
            }
            link.reply(0);
            break;
        }
        // Feeds one document outside a run and sends the reply only. Its codeline and images are
        // fetched afterwards with 'c' and 'i'.
        case 'H': {
            if (!more(21)) break;
            keep(b);
            bool carries;
            int16_t r = documentReply(&carries);
            {
                std::lock_guard<std::mutex> hold(lock);
                runScanMode = Get16(&b[8]);
            }
            link.reply(r);
            break;
        }
        // The next document of a run, sent straight after the reply: codeline first, then images.
        // "Gall" names its own image formats; any other form sends the DIBs chosen when the run
        // started.
        case 'G': {
            if (!more(22)) break;
            keep(b);
            bool all = std::memcmp(b.data() + 1, "all", 3) == 0;
            bool carries = false;
            int16_t r;
            {
                bool ended;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    ended = !runActive;
                }
                // With no run active nothing is fed, and the answer is the same as for an empty
                // feeder.
                r = ended ? 1 : documentReply(&carries);
            }
            int mode, left, clearBlack;
            char side;
            {
                // Copies the run's settings before sending, as another session may start a new run
                // meanwhile. In a run of 3 the third document brings runLeft to 0 and ends the
                // run, so a fourth request is answered with 1.
                std::lock_guard<std::mutex> hold(lock);
                mode = runScanMode;
                side = runSide;
                clearBlack = runClearBlack;
                if (carries && runLeft > 0 && --runLeft == 0)
                    runActive = false;
                // A reply without a document ends the run; the jammed
                // document is the next run's first.
                if (r == 3)
                    runActive = false;
                left = runLeft;
            }
            (void)left;
            link.reply(r);
            if (!carries)
                break;
            sendCodeline();
            if (!all) {
                sendDocumentDibs(side, mode, r, clearBlack);
                break;
            }
            // Bit 1 or 8 asks for JPEG, 2 for TIFF and 4 for DIBs, and 0 counts as DIBs. Formats
            // combine and go out in that order: with 6 the TIFF files come first, then the DIBs.
            const uint16_t flags = Get16(&b[4]);
            const char dibSide = static_cast<char>(b[6]), jpegSide = static_cast<char>(b[9]);
            const int q = 100 - Get16(&b[17]);
            if (flags & 9) {
                if (jpegSide == 'F' || jpegSide == 'X') {
                    // Compressed images are made from an 8-bit 200-dpi DIB whatever the run's scan
                    // mode; the ultraviolet image that follows stays an uncompressed DIB.
                    sendCompressed(Jpeg(dibOf('F', 5, clearBlack), q));
                    if (secondFront(mode)) sendDib(dibOf('U', mode, clearBlack));
                }
                if (jpegSide == 'B' || jpegSide == 'X')
                    sendCompressed(Jpeg(dibOf('B', 5, clearBlack), q));
            }
            if (flags & 2) {
                const char tiffSide = static_cast<char>(b[12]);
                const int threshold = Get16(&b[19]);
                if (tiffSide == 'F' || tiffSide == 'X') {
                    sendCompressed(Tiff(dibOf('F', 5, clearBlack), threshold));
                    if (secondFront(mode)) sendDib(dibOf('U', mode, clearBlack));
                }
                if (tiffSide == 'B' || tiffSide == 'X')
                    sendCompressed(Tiff(dibOf('B', 5, clearBlack), threshold));
            }
            if ((flags & 4) || flags == 0)
                sendDocumentDibs(dibSide, mode, r, clearBlack);
            break;
        }
        // Reads images of the document last fed, as often as the host likes. "itif" and "ijpg" ask
        // for files, any other form for DIBs. Bytes 8 and 9 are the JPEG quality value in one and
        // the scan mode in the other.
        case 'i': {
            if (!more(23)) break;
            keep(b);
            if (!now()) {
                link.reply(1);
                break;
            }
            const char side = static_cast<char>(Get16(&b[6]));
            const int clearBlack = Get16(&b[4]);
            if (std::memcmp(b.data() + 1, "tif", 3) == 0) {
                link.reply(0);
                const int threshold = Get16(&b[10]);
                if (side == 'F' || side == 'X') sendCompressed(Tiff(dibOf('F', 5, clearBlack), threshold));
                if (side == 'B' || side == 'X') sendCompressed(Tiff(dibOf('B', 5, clearBlack), threshold));
                break;
            }
            if (std::memcmp(b.data() + 1, "jpg", 3) == 0) {
                link.reply(0);
                const int q = 100 - Get16(&b[8]);
                if (side == 'F' || side == 'X') sendCompressed(Jpeg(dibOf('F', 5, clearBlack), q));
                if (side == 'B' || side == 'X') sendCompressed(Jpeg(dibOf('B', 5, clearBlack), q));
                break;
            }
            link.reply(0);
            const int mode = Get16(&b[8]);
            // A rear-only read still leads with one head: the rear's, sent twice.
            if (side == 'B') {
                auto rear = dibOf('B', mode, clearBlack);
                link.writeSecure(rear.data(), kHead);
            }
            sendDocumentDibs(side, mode, 0, clearBlack);
            break;
        }
        // The codeline of the document last fed; reply 1, with nothing after it, when there is
        // none.
        case 'c':
            if (!more(1)) break;
            keep(b);
            link.reply(now() ? 0 : 1);
            if (now()) sendCodeline();
            break;
        // Reads the badge. A badge that was set stays, so later reads return it again.
        case 'b': {
            if (!more(5)) break;
            keep(b);
            std::string data;
            bool set;
            {
                std::lock_guard<std::mutex> hold(lock);
                set = badgeSet;
                data = badge;
            }
            if (takeFault({NetPodFault::LongBadge}) == NetPodFault::LongBadge) {
                set = true;
                // 257 characters, a length whose two bytes are both 1.
                data.assign(257, '7');
            }
            if (set) {
                link.reply(0);
                std::vector<uint8_t> v;
                Put16(v, static_cast<uint32_t>(data.size()));
                v.insert(v.end(), data.begin(), data.end());
                link.write(v);
                break;
            }
            // No badge: the read waits until a reset ends it.
            uint8_t r[18];
            // The session blocks here, on the 18 bytes of a reset. That single command gets two
            // replies: one ends the pending read, the other answers the reset.
            if (!link.readAll(r, 1) || r[0] != 'R' || !link.readAll(r + 1, 17)) break;
            keep(std::vector<uint8_t>(r, r + 18));
            link.reply(10);  // badge read aborted
            link.reply(0);   // the reset's own reply
            break;
        }
        // Status: a zero result and five bytes, of which the second has its lowest bit set while
        // documents wait in the feeder.
        case 'S': {
            keep(b);
            std::vector<uint8_t> v;
            Put16(v, 0);
            bool docs;
            {
                std::lock_guard<std::mutex> hold(lock);
                docs = remaining > 0 && !empty;
            }
            v.push_back(0);
            v.push_back(docs ? 0x01 : 0x00);
            v.push_back(0);
            v.push_back(0);
            v.push_back(0);
            link.write(v);
            break;
        }
        // A fixed block of 180 bytes, recorded and acknowledged without further effect.
        case 'L':
            if (!more(179)) break;
            keep(b);
            link.reply(0);
            break;
        // Closes the session. The reply has to go first, since nothing more is written once the
        // link is marked broken.
        case 'D':
            keep(b);
            link.reply(0);
            link.broken = true;
            break;
        // Answers 9 for as long as a refusal is set, otherwise 0. A reset leaves the run and the
        // current document as they are.
        case 'R': {
            if (!more(17)) break;
            keep(b);
            bool refused;
            {
                std::lock_guard<std::mutex> hold(lock);
                refused = resetRefused;
            }
            link.reply(refused ? 9 : 0);
            break;
        }
        case 'I':
            if (!more(1)) break;
            keep(b);
            // The length of any other 'I' command is not known, so the start of the next one could
            // not be found; the connection ends instead.
            if (b[1] != 'U') {
                link.broken = true;
                break;
            }
            {
                link.reply(0);
                // A zeroed block of 108 bytes with text at fixed places. Each copy is one byte
                // shorter than its field, so every text ends in a zero.
                std::vector<uint8_t> id(108, 0);
                id[0] = static_cast<uint8_t>(UnitCode(config.model));
                std::strncpy(reinterpret_cast<char *>(&id[8]), ProductId(config.model), 15);
                std::strncpy(reinterpret_cast<char *>(&id[24]), "1.00", 11);
                std::strncpy(reinterpret_cast<char *>(&id[36]), "2026-12-01", 11);
                std::strncpy(reinterpret_cast<char *>(&id[48]), "SIM000001", 15);
                id[64] = 0x34;
                id[65] = 0x12;
                std::strncpy(reinterpret_cast<char *>(&id[68]), "FPGA 7", 11);
                std::strncpy(reinterpret_cast<char *>(&id[80]), "INK 2", 11);
                std::strncpy(reinterpret_cast<char *>(&id[92]), "NETPOD 1", 15);
                link.write(id);
            }
            break;
        // The text goes out with a 16-bit length in front and no terminating zero.
        case 'v': {
            if (!more(5)) break;
            keep(b);
            link.reply(0);
            const std::string text = "NetPod sim 1.0";
            std::vector<uint8_t> v;
            Put16(v, static_cast<uint32_t>(text.size()));
            v.insert(v.end(), text.begin(), text.end());
            link.write(v);
            break;
        }
        case 'h': {
            if (!more(1)) break;
            keep(b);
            link.reply(0);
            if (b[1] == '1') {
                // A recognisable pattern: the byte values 0 to 255, twice over.
                std::vector<uint8_t> v(512, 0);
                for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i);
                link.write(v);
            }
            break;
        }
        // The digit at byte 4 decides how many more bytes belong to the command and what follows
        // the reply. '2' and '5' carry a 16-bit length at byte 6, '7' a 32-bit one at byte 5;
        // digits without a branch below get the reply alone.
        case 'r': {
            if (!more(4)) break;
            const char digit = static_cast<char>(b[4]);
            if (digit == '2' || digit == '5') {
                if (!more(3)) break;
            } else if (digit == '7') {
                if (!more(4)) break;
            }
            keep(b);
            link.reply(0);
            std::vector<uint8_t> v;
            if (digit == '1') {
                Put16(v, 64);
                v.resize(66, 0x55);
            } else if (digit == '2' || digit == '5') {
                v.assign(Get16(&b[6]), 0x22);
            } else if (digit == '7') {
                // The length is the host's to choose; the cap keeps one request from allocating
                // more than 1 MiB.
                v.assign(std::min<uint32_t>(Get32(&b[5]), 1u << 20), 0x77);
            } else if (digit == '3') {
                Put16(v, 321);
            } else if (digit == '8') {
                bool minus;
                int count;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    minus = counterMinus1;
                    count = fedCount;
                }
                // The count of documents fed. The fault sends FF FF 00 00: 65535 as a 32-bit
                // number, but -1 to a host that reads the low half as a signed 16-bit one.
                Put32(v, minus ? 0x0000FFFFu : static_cast<uint32_t>(count));
            }
            link.write(v);
            break;
        }
        case 's': {
            if (!more(4)) break;
            if (std::memcmp(b.data(), "setR1", 5) == 0) {
                if (!more(20)) break;
            } else if (std::memcmp(b.data(), "setR2", 5) == 0) {
                if (!more(16)) break;
            } else if (std::memcmp(b.data(), "setP", 4) == 0) {
                // The table gives the whole length of the block, of which five bytes are already
                // read. An unknown letter has no length, so the stream cannot be followed any
                // further and the link is dropped.
                const size_t length = ParamLength(static_cast<char>(b[4]));
                if (length == 0) {
                    link.broken = true;
                    break;
                }
                if (!more(length - 5)) break;
                std::lock_guard<std::mutex> hold(lock);
                // Stores the whole block, name included, in place of an earlier one. The lock ends
                // with this branch, before keep() takes it again.
                params[std::string("setP") + static_cast<char>(b[4])] = b;
            } else {
                link.broken = true;
                break;
            }
            keep(b);
            link.reply(0);
            break;
        }
        // Module download. 'D' and 'd' blocks carry a 16-bit length at byte 4 and their data from
        // byte 6, and are joined in moduleData until a 'w' line closes the module.
        case 'd': {
            if (!more(3)) break;
            const char kind = static_cast<char>(b[3]);
            if (kind == 'D' || kind == 'd') {
                if (!more(2)) break;
                if (!more(Get16(&b[4]))) break;
                std::lock_guard<std::mutex> hold(lock);
                // 'D' starts a module, 'd' continues it.
                if (kind == 'D')
                    moduleData.assign(b.begin() + 6, b.end());
                else
                    moduleData.insert(moduleData.end(), b.begin() + 6, b.end());
            } else {
                // Lines without a length: their data is what came in one burst.
                auto rest = link.readBurst(50);
                b.insert(b.end(), rest.begin(), rest.end());
                if (kind == 'w' && b.size() >= 7) {
                    // The module's end: three attribute bytes, then its path.
                    NetPodModule m;
                    m.attributes.assign(b.begin() + 4, b.begin() + 7);
                    m.path.assign(b.begin() + 7, b.end());
                    std::lock_guard<std::mutex> hold(lock);
                    // The swap hands over the collected bytes without copying and leaves
                    // moduleData empty for the next module.
                    m.data.swap(moduleData);
                    modules.push_back(std::move(m));
                }
            }
            keep(b);
            link.reply(0);
            break;
        }
        // With an unknown first byte the command's length is unknown too, so the session ends.
        default:
            link.broken = true;
            break;
        }
    }
    finish();
}

// ---- test controls -----------------------------------------------------------------
void NetPodServer::setFault(NetPodFault fault) {
    // The refused reset and the counter fault are switched on for good. Any other replaces a fault
    // still waiting to strike, and None withdraws it.
    std::lock_guard<std::mutex> hold(impl_->lock);
    if (fault == NetPodFault::ResetRefused)
        impl_->resetRefused = true;
    else if (fault == NetPodFault::CounterMinus1)
        impl_->counterMinus1 = true;
    else
        impl_->fault = fault;
}
void NetPodServer::setBadge(const std::string &data) {
    // Applies to badge reads that arrive from now on; one already waiting goes on waiting for its
    // reset.
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->badge = data;
    impl_->badgeSet = true;
}
void NetPodServer::addDocuments(int n) {
    // Added documents follow the configured ones and are made from the seed.
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->remaining += n;
}
std::vector<std::vector<uint8_t>> NetPodServer::commands() {
    // Returns a copy made under the lock, as sessions may append while the caller reads. The lists
    // returned below work the same way.
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->commands;
}
std::vector<NetPodModule> NetPodServer::modules() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->modules;
}
std::vector<std::string> NetPodServer::codelinesFed() {
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->fed;
}
int NetPodServer::connections() {
    // Counts each accepted plain connection, also one that fails at the preamble; the paired TLS
    // connections are not included.
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->connections;
}
bool NetPodServer::lastOpenEncrypted() {
    // What the last 'C' command asked for, whether or not it was granted.
    std::lock_guard<std::mutex> hold(impl_->lock);
    return impl_->lastEncrypted;
}

} // namespace qxsim
