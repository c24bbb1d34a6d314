#include "SimQx120.h"

#include <algorithm>
#include <cstring>

#include "MicrSynth.h"

namespace qxsim {
namespace {

constexpr size_t kInquiryBytes = 64;
constexpr uint8_t kReplyRefused = 5;
constexpr uint8_t kReplyParameter = 11;
constexpr uint8_t kReplyFeederEmpty = 6;
constexpr uint8_t kReplyBusy = 2;
constexpr uint8_t kReplyJam = 3;
constexpr uint8_t kReplyDoubleFeed = 25;
constexpr uint8_t kReplyAborted = 4;
constexpr uint8_t kReplyGarbage = 0xEE;
constexpr uint32_t kLineBytes = 848;
// Longest read the unit serves: its largest document memory.
constexpr uint32_t kMaxRead = 0x800000;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void putText(std::vector<uint8_t> &a, size_t at, const std::string &text, size_t width) {
    for (size_t i = 0; i < width; ++i) a[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// Reverses the order of the scan positions (each `bytes` long) of a plane.
void reversePositions(std::vector<uint8_t> &plane, size_t bytes) {
    const size_t n = plane.size() / bytes;
    for (size_t i = 0; i < n / 2; ++i)
        std::swap_ranges(plane.begin() + static_cast<long>(i * bytes), plane.begin() + static_cast<long>((i + 1) * bytes),
                         plane.begin() + static_cast<long>((n - 1 - i) * bytes));
}

}  // namespace

std::vector<uint8_t> qx120Plane(const DocumentImage &doc, char side, uint32_t *lines) {
    const std::vector<uint8_t> &src = side == 'B' ? doc.rear : doc.front;
    const uint32_t n = static_cast<uint32_t>(doc.lines) * 2 / 3;
    std::vector<uint8_t> out(static_cast<size_t>(n) * kLineBytes);
    for (uint32_t j = 0; j < n; ++j) {
        const size_t from = static_cast<size_t>(j) * 3 / 2 * kLinePixels;
        for (uint32_t k = 0; k < kLineBytes; ++k) out[j * kLineBytes + k] = src[from + k * kLinePixels / kLineBytes];
    }
    *lines = n;
    return out;
}

std::vector<uint8_t> qx120Colour(const DocumentImage &doc, char side, bool halfRate, uint32_t *triples) {
    // Blue, green, red tints of the front (x/256), as the synthetic cheques have them.
    static constexpr int kTint[3] = {272, 258, 242};
    uint32_t lines = 0;
    const std::vector<uint8_t> grey = qx120Plane(doc, side, &lines);
    const uint32_t step = halfRate ? 2 : 1;
    const uint32_t n = lines / step;
    std::vector<uint8_t> out(static_cast<size_t>(n) * 3 * kLineBytes);
    for (uint32_t t = 0; t < n; ++t)
        for (int c = 0; c < 3; ++c)
            for (uint32_t k = 0; k < kLineBytes; ++k) {
                const int v = grey[static_cast<size_t>(t) * step * kLineBytes + k];
                out[(static_cast<size_t>(t) * 3 + c) * kLineBytes + k] =
                    static_cast<uint8_t>(side == 'B' ? v : std::min(255, v * kTint[c] / 256));
            }
    *triples = n;
    return out;
}

Qx120Unit::Qx120Unit(int index, Scenario scenario, Manifest manifest)
    : Unit({"QX120", 0x3231, {kQx120Status, kQx120Command, kQx120Data}, scenario.kernelDriver, scenario.winUsb,
            scenario.commonClass},
           index),
      scenario_(std::move(scenario)),
      manifest_(std::move(manifest)),
      feeder_(scenario_.documents.begin(), scenario_.documents.end()),
      refusalsLeft_(scenario_.firmwareRefusals),
      noise_(scenario_.seed * 2654435761u + 1) {
    product_ = scenario_.product.empty() ? "QX120USBA1" : scenario_.product;
    // Only the plain USB unit answers with the short status block.
    statusBytes_ = product_.compare(0, 8, "QX120USB") == 0 ? 12 : 16;
    config_[0] = 0x0D;  // MICR reader, bit 3 the endorser; bit 1 clear: no reset needed before each document
    config_[1] = 0x25;  // bit 2: badge reader; bit 5: ink detector
    const std::string variant = product_.substr(0, 8);
    if (variant == "QX120/3_" || variant == "QX120/4_" || product_.compare(0, 10, "QX120COL") == 0)
        memorySize_ = 0x400000;
    halfRateColour_ = variant == "QX120/4_" || product_.compare(0, 8, "QX120COL") == 0;
    memFront_.assign(memorySize_, 0);
    memRear_.assign(memorySize_, 0);
}

void Qx120Unit::onReplug() {
    sense_ = 0;
    stallStatusNext_ = garbageNext_ = false;
    unplugAtRead_ = -1;
}

void Qx120Unit::answer(std::vector<uint8_t> a) {
    if (stallStatusNext_) {
        // The answer is lost: the host's read meets a stalled endpoint once.
        stallStatusNext_ = false;
        stallOnce(kQx120Status);
        return;
    }
    if (garbageNext_) {
        garbageNext_ = false;
        for (auto &b : a) {
            noise_ = noise_ * 1103515245u + 12345u;
            b = static_cast<uint8_t>(noise_ >> 16);
        }
        if (a.size() > 1) a[1] = kReplyGarbage;
    }
    send(kQx120Status, std::move(a));
}

void Qx120Unit::status(uint8_t reply) {
    std::vector<uint8_t> a(statusBytes_, 0);
    a[1] = reply;
    answer(std::move(a));
}

void Qx120Unit::inquiry() {
    std::vector<uint8_t> a(kInquiryBytes, 0);
    std::memcpy(a.data(), config_, 4);
    putText(a, 4, product_, 10);
    putText(a, 14, "2026/11/02", 10);
    putText(a, 24, "E13B-CMC7", 10);
    putText(a, 34, "CIS200", 10);
    putText(a, 44, serial_, 12);
    putText(a, 56, "01", 2);
    send(kQx120Status, std::move(a));
}

void Qx120Unit::testUnit() {
    std::vector<uint8_t> a(statusBytes_, 0);
    a[1] = sense_;
    if (badgeAborted_) {
        badgeAborted_ = false;
        a[1] = kReplyAborted;
    } else if (badgePending_) {
        a[1] = kReplyBusy;
    } else if (jam_) {
        a[1] = kReplyJam;
    } else if (busyTests_ > 0) {
        --busyTests_;
        a[1] = kReplyBusy;
    } else if (doubleFeedNext_) {
        doubleFeedNext_ = false;
        a[1] = kReplyDoubleFeed;
    }
    std::memcpy(&a[2], statusBytes4_, 4);
    // Bits 0 and 1 of the first status byte: documents in the feeder.
    a[2] = static_cast<uint8_t>((a[2] & ~0x03) | (feeder_.empty() ? 0 : 0x03));
    if (lastInk_) a[2] |= 0x20;  // the ink detector flagged the last document
    a[6] = static_cast<uint8_t>(lenCodeline_);
    a[7] = static_cast<uint8_t>(lenCodeline_ >> 8);
    for (int i = 0; i < 4; ++i) a[8 + i] = static_cast<uint8_t>(lenFront_ >> (8 * i));
    if (statusBytes_ >= 16)
        for (int i = 0; i < 4; ++i) a[12 + i] = static_cast<uint8_t>(lenBack_ >> (8 * i));
    answer(std::move(a));
}

void Qx120Unit::setWindow(const uint8_t *p, size_t n) {
    if (n == 0) return status(kReplyParameter);
    switch (p[0]) {
    case 0x00:  // one document; option bytes 1..3 are bits 8..31 of the word
        if (n != 5) return status(kReplyParameter);
        if (p[1] == 0 && p[3] == 0 && p[4] == 0) return badge(p[2]);
        return document(static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                        static_cast<uint32_t>(p[3]) << 24);
    case 0x20:  // settings; 0x0D carries an ink-detector command
        if (n == 4 && p[1] == 0x09) {
            // Certificate upload: the blocks follow raw, 32 bytes each; this
            // answer is the long status block on every variant.
            certRemaining_ = static_cast<size_t>(p[2] | (p[3] << 8));
            certificate_.clear();
            send(kQx120Status, std::vector<uint8_t>(16, 0));
            return;
        }
        if (n >= 4 && p[1] == 0x0D) {
            const size_t len = static_cast<size_t>(p[2] | (p[3] << 8));
            if (len == 0 || len + 4 != n) return status(kReplyParameter);
            inkCommand(p + 4, len);
            return status(0);
        }
        if (p[1] == 0x06 && n == 5 && p[2] == 0 && p[3] == 0 && p[4] == 0) {
            // Belt test: the belt runs past the MICR head; its signal waits in
            // the memory for an image read at address 0 without a line window.
            beltPending_ = true;
            beltSignal_.resize(3000);
            for (size_t i = 0; i < beltSignal_.size(); ++i)
                beltSignal_[i] = static_cast<uint8_t>(128 + ((i * 37) % 61) - 30);
            lenFront_ = static_cast<uint32_t>(beltSignal_.size());
            lenBack_ = 0;
            return status(0);
        }
        // In-image calibration, double feed, wait for a document, scanner
        // light, MICR time sample, double-feed mode.
        if ((p[1] == 0x01 && n == 5) || (p[1] == 0x02 && n == 3) || (p[1] == 0x04 && n == 3) ||
            (p[1] == 0x05 && n == 5) || (p[1] == 0x07 && n == 5) || (p[1] == 0x08 && n == 3) ||
            (p[1] == 0x0B && n == 9))
            return status(0);
        return status(kReplyRefused);
    case 0x10:  // history clear, photo calibration, diagnostic mode, trimmer, image calibration
        if ((p[1] == 0x01 || p[1] == 0x02 || p[1] == 0x04 || p[1] == 0x20) && n == 5) return status(0);
        // 0x10 0x10: the black-and-white threshold, or one to five optical windows of ten bytes.
        if (p[1] == 0x10 && n == 3) return status(0);
        if (p[1] == 0x10 && n >= 12 && n <= 52 && (n - 2) % 10 == 0) {
            windows_.assign(p + 2, p + n);
            return status(0);
        }
        if (p[1] == 0x40 && n == 4) return status(0);
        return status(kReplyParameter);
    case 0x80:  // scanner calibration
        if (n != 5) return status(kReplyParameter);
        return status(0);
    case 0x02:  // print string: font code and text, or the rest of a long one
        printed_.assign(reinterpret_cast<const char *>(p + 1), n - 1);
        return status(0);
    case 0x01:  // reset: type 0 or 1 in the second byte
        if (n != 5 || p[1] > 1) return status(kReplyParameter);
        ++resets_;
        sense_ = 0;
        badgeAborted_ = badgePending_;
        badgePending_ = false;
        jam_ = false;
        busyTests_ = 0;
        doubleFeedNext_ = false;
        writeAddress_ = 0;
        lenCodeline_ = 0;
        lenFront_ = lenBack_ = 0;
        return status(0);
    default:
        return status(kReplyRefused);
    }
}

// A badge read: bits 5..7 of the selection byte pick the tracks (none is
// still a read).  The swipe is there at once, unless the scenario lets it
// never come: then the command and every test unit answer busy until a reset.
void Qx120Unit::badge(uint8_t) {
    if (scenario_.badgeWait) {
        badgePending_ = true;
        return status(kReplyBusy);
    }
    codeline_ = scenario_.badge;
    optical_.clear();
    lenCodeline_ = static_cast<uint16_t>(std::min<size_t>(codeline_.size() + 1, 256));
    status(0);
}

void Qx120Unit::document(uint32_t options) {
    if (jam_) return status(kReplyJam);
    if (feeder_.empty()) return status(kReplyFeederEmpty);
    DocumentSpec spec = feeder_.front();
    feeder_.pop_front();
    beltPending_ = false;
    e13bSent_ = 0;
    ++fed_;
    jam_ = spec.jam;
    lastInk_ = spec.ink;
    font_ = spec.font;
    doubleFeedNext_ = spec.doubleFeed;
    busyTests_ = spec.busyPolls;
    stallDataNext_ = spec.stall == 2;
    unplugAtRead_ = spec.unplugMs;
    codeline_ = spec.codelineGiven ? spec.codeline : makeCodeline(spec.font, spec.seed);
    if (manifest_) manifest_(fed_, codeline_);
    const bool micr = (options & 0x100000) != 0;
    const bool optical = (options & 0x1000000) != 0;
    optical_ = optical ? codeline_ : std::string();
    lenCodeline_ = micr || optical ? static_cast<uint16_t>(std::min<size_t>(codeline_.size() + 1, 256)) : 0;
    // Both sides at 200 dpi, in one stretch of the memory (the front and the
    // rear plane at the same addresses), after the previous document.
    // A colour-plane side sends the scan-mode bits without side bits: the
    // unit scans both sides and the host reads the planes it wants.
    const uint32_t sides = (options & 0xF0000) != 0 || (options & 0x1800) == 0 ? options & 0xF0000 : 0xF0000;
    const bool memoryMode = (options & 0x1800) == 0 && (config_[0] & 0x02) == 0;
    if (!memoryMode) writeAddress_ = 0;
    uint32_t bytes = 0;
    colour_ = (options & 0x1800) == 0x1000;
    if (sides != 0) {
        DocumentImage img = renderDocument(spec);
        uint32_t lines = 0;
        std::vector<uint8_t> front =
            colour_ ? qx120Colour(img, 'F', halfRateColour_, &lines) : qx120Plane(img, 'F', &lines);
        // The front passes the head from the document's right end: its
        // first scan position is the image's last column.
        reversePositions(front, colour_ ? 3 * kLineBytes : kLineBytes);
        const std::vector<uint8_t> rear =
            colour_ ? qx120Colour(img, 'B', halfRateColour_, &lines) : qx120Plane(img, 'B', &lines);
        bytes = std::min<uint32_t>(static_cast<uint32_t>(front.size()), memorySize_);
        for (uint32_t i = 0; i < bytes; ++i) {
            memFront_[(writeAddress_ + i) % memorySize_] = front[i];
            memRear_[(writeAddress_ + i) % memorySize_] = rear[i];
        }
    }
    if (memoryMode) {
        writeAddress_ = (writeAddress_ + bytes) % memorySize_;
        lenFront_ = writeAddress_;
        lenBack_ = 0;
    } else {
        lenFront_ = (sides & 0x30000) != 0 ? bytes : 0;
        lenBack_ = (sides & 0xC0000) != 0 ? bytes : 0;
    }
    status(0);
    // Faults of the status pipe hit the first answer after the feed's own.
    garbageNext_ = spec.garbage;
    stallStatusNext_ = spec.stall == 1;
}

// Image data from the memory: p4 the start address, p5 the first column of
// each line, p6 the column where each line's part ends; the unit converts while it
// sends (p2 1: 16 grey levels, two pixels a byte; p3 bit 4 clear: 100 dpi,
// every second line and pixel).
void Qx120Unit::filmRead(const uint8_t *b) {
    const uint32_t length = le32(b + 12);
    const bool rear = (b[3] & 0x01) != 0;
    const bool full = (b[3] & 0x10) != 0;
    const bool grey16 = b[2] == 1;
    const uint32_t start = le32(b + 4) % memorySize_;
    const uint32_t column = static_cast<uint32_t>(b[8] | (b[9] << 8));
    const uint32_t end = static_cast<uint32_t>(b[10] | (b[11] << 8));
    if (beltPending_ && start == 0 && column == 0 && end == 0 && length > 0 && length <= kMaxRead) {
        // The belt signal, as long as asked (zeros past its end).
        std::vector<uint8_t> out(length, 0);
        std::memcpy(out.data(), beltSignal_.data(), std::min<size_t>(length, beltSignal_.size()));
        status(0);
        send(kQx120Data, std::move(out));
        return;
    }
    if (length == 0 || length > kMaxRead || end <= column || end > kLineBytes || b[2] > 2)
        return status(kReplyParameter);
    // p2 2: one plane of a colour scan, the line at the start address of
    // each three-line position (only a colour scan has planes).
    const bool plane = b[2] == 2;
    if (plane && !colour_)
        return status(kReplyParameter);
    const uint32_t width = end - column;
    status(0);
    if (stallDataNext_) {
        // The data never come: the host's read fails, the memory keeps the document.
        stallDataNext_ = false;
        stallOnce(kQx120Data);
        return;
    }
    const std::vector<uint8_t> &mem = rear ? memRear_ : memFront_;
    std::vector<uint8_t> out;
    out.reserve(length);
    const uint32_t step = full ? 1 : 2;
    // Colour at 100 dpi: every second scan position, all three of its lines.
    auto lineAt = [&](uint32_t i) {
        if (plane) return i * 3 * step;
        return colour_ && !full ? (i / 3) * 6 + i % 3 : i * step;
    };
    for (uint32_t i = 0; out.size() < length; ++i) {
        const uint32_t line = lineAt(i);
        const uint32_t at = start + line * kLineBytes + column;
        for (uint32_t k = 0; k < width && out.size() < length; k += step * (grey16 ? 2 : 1)) {
            const uint8_t a = mem[(at + k) % memorySize_];
            if (grey16) {
                const uint8_t c = mem[(at + k + step) % memorySize_];
                out.push_back(static_cast<uint8_t>((a >> 4) | (c & 0xF0)));
            } else {
                out.push_back(a);
            }
        }
    }
    if (unplugAtRead_ >= 0) {
        // Half the data leave the unit, then it drops off the bus.
        const DWORD ms = static_cast<DWORD>(unplugAtRead_);
        unplugAtRead_ = -1;
        out.resize(out.size() / 2);
        send(kQx120Data, std::move(out));
        unplugWhenDrained(ms);
        return;
    }
    send(kQx120Data, std::move(out));
}

void Qx120Unit::readData(const uint8_t *b, size_t n) {
    if (n != 16) return status(kReplyParameter);
    const uint32_t length = le32(b + 12);
    if (b[1] == 0x01) {
        // Codeline block: the MICR text, its NUL, the optical text, its NUL.
        std::vector<uint8_t> data(length, 0);
        std::string both = codeline_;
        both.push_back('\0');
        both += optical_;
        std::memcpy(data.data(), both.data(), std::min<size_t>(both.size(), length));
        status(0);
        if (length > 0) send(kQx120Status, std::move(data));
        return;
    }
    if (b[1] == 0x00) return filmRead(b);
    if (b[1] == 0xF1 && length > 0 && length <= kMaxRead) return e13bRead(length);
    if (b[1] == 0xFB) {
        // Certificate area: block 0 its length (16 bits), block 1 the bytes.
        std::vector<uint8_t> data(length, 0);
        if (b[2] == 0) {
            const size_t size = certificate_.size();
            if (length >= 2) data[0] = static_cast<uint8_t>(size), data[1] = static_cast<uint8_t>(size >> 8);
        } else {
            std::memcpy(data.data(), certificate_.data(), std::min<size_t>(certificate_.size(), length));
        }
        status(0);
        if (length > 0) send(kQx120Status, std::move(data));
        return;
    }
    if (b[1] == 0xF6 && length <= kMaxRead) {
        // The CMC7 head's samples of a CMC7 codeline, as many as the read
        // holds with a 0 after them (none for an E13B codeline).
        std::vector<uint8_t> data(length, 0);
        if (font_ == qxmicr::MicrFont::CMC7 && length > 0) {
            const std::vector<uint8_t> samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::CMC7, codeline_, {});
            std::memcpy(data.data(), samples.data(), std::min<size_t>(samples.size(), length - 1));
        }
        status(0);
        if (length > 0) send(kQx120Status, std::move(data));
        return;
    }
    if (b[1] >= 0xF2 && b[1] <= 0xF7 && length <= kMaxRead) {
        // Service reads: memory bytes are the low byte of their address;
        // the history's 34 bytes count up from 1; other bytes name the read.
        std::vector<uint8_t> data(length, 0);
        const uint32_t address = le32(b + 4);
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(b[1] == 0xF2 ? address + i : b[1] == 0xF5 ? i + 1 : b[1] + i);
        status(0);
        if (length > 0) send(kQx120Status, std::move(data));
        return;
    }
    if (b[1] == 0xF8) {
        // The ink detector's last answer, zero-padded to the length asked.
        std::vector<uint8_t> data(length, 0);
        std::memcpy(data.data(), inkAnswer_.data(), std::min<size_t>(inkAnswer_.size(), length));
        status(0);
        if (length > 0) send(kQx120Status, std::move(data));
        return;
    }
    status(kReplyRefused);
    // Refused reads still send what was asked, so the host's read ends.
    if (length > 0 && length <= kMaxRead)
        send(b[1] == 0x00 ? kQx120Data : kQx120Status, std::vector<uint8_t>(length, 0));
}

// Firmware: a framed "WD" item (STX, text, ETX, XOR of STX..ETX) or an
// Intel-HEX record as plain text; one answer byte, 0x06 taken, 0x15
// refused.  The end records are not answered: the unit restarts.
void Qx120Unit::firmwareItem(const std::vector<uint8_t> &block) {
    const std::string text(block.begin(), block.end());
    if (text.compare(0, 21, ":203FE0005CC10F005CC1") == 0 || text.compare(0, 21, ":203FE00027C10F0027C1") == 0) {
        ++restarts_;
        sense_ = 0;
        jam_ = badgePending_ = badgeAborted_ = false;
        writeAddress_ = 0;
        lenCodeline_ = 0;
        lenFront_ = lenBack_ = 0;
        return;
    }
    uint8_t answer = 0x06;
    if (block[0] == 0x02) {
        uint8_t x = 0;
        for (size_t i = 0; i + 1 < block.size(); ++i) x ^= block[i];
        if (block.size() < 5 || block[block.size() - 2] != 0x03 || x != block.back()) answer = 0x15;
    } else if (refusalsLeft_ > 0) {
        --refusalsLeft_;
        answer = 0x15;
    }
    send(kQx120Status, std::vector<uint8_t>{answer});
}

// The ink detector: status 'T', version '?', calibration commands 0x41,
// blocks 0x55 (status, two sample arrays, identification), the LED setting
// 'R'/'W'.  A document with ink gives samples around half the setting, one
// without around 30.
void Qx120Unit::inkCommand(const uint8_t *c, size_t n) {
    auto block = [](std::vector<uint8_t> &b, int word, unsigned v) {
        b[2 * word] = static_cast<uint8_t>(v);
        b[2 * word + 1] = static_cast<uint8_t>(v >> 8);
    };
    inkAnswer_.clear();
    if (c[0] == 'T') {
        inkAnswer_ = {64};
    } else if (c[0] == '?') {
        // Name, two three-digit versions, date, serial at bytes 0, 9, 13, 16 and 24.
        const std::string v = "GRSIM001 010 0202026110212345678";
        inkAnswer_.assign(v.begin(), v.end());
    } else if (c[0] == 0x41 && n >= 4) {
        if (c[1] == 0x01) inkTarget_ = static_cast<uint16_t>((c[2] << 8) | c[3]);
        inkAnswer_ = {0x40};
    } else if (c[0] == 0x55 && n >= 2) {
        std::vector<uint8_t> b(128, 0);
        if (c[1] == 0x10) {
            block(b, 0, 100);
            block(b, 1, 50);
            block(b, 3, 300);
            block(b, 4, inkTarget_);
            std::memcpy(&b[64], "SIM STATUS", 10);
        } else if (c[1] == 0x6C || c[1] == 0x70) {
            const int avg = lastInk_ ? inkSetting_ / 2 : 30;
            for (int i = 0; i < 64; ++i) {
                const int v = avg + (i % 5) - 2;
                block(b, i, static_cast<unsigned>(c[1] == 0x6C ? v : v / 2));
            }
        } else if (c[1] == 0x00) {
            std::memcpy(&b[96], "SIMID001", 8);
            std::memcpy(&b[112], "GRMOD001", 8);
        }
        inkAnswer_ = std::move(b);
    } else if (c[0] == 'R' && n >= 3) {
        inkAnswer_ = {static_cast<uint8_t>(inkSetting_ >> 8), static_cast<uint8_t>(inkSetting_)};
    } else if (c[0] == 'W' && n >= 5) {
        inkSetting_ = static_cast<uint16_t>((c[3] << 8) | c[4]);
        inkAnswer_ = {0x40};
    } else if (c[0] != 0xAA) {
        inkAnswer_ = {49};  // SyntaxError
    }
}

void Qx120Unit::handle(const std::vector<uint8_t> &block) {
    if (block.empty()) return;
    const uint8_t *b = block.data();
    const size_t n = block.size();
    if (certRemaining_ > 0) {
        const size_t take = std::min(certRemaining_, block.size());
        certificate_.insert(certificate_.end(), block.begin(), block.begin() + static_cast<long>(take));
        certRemaining_ -= take;
        return send(kQx120Status, std::vector<uint8_t>{0x06});
    }
    if (b[0] == 0x02 || b[0] == ':') return firmwareItem(block);
    if (n == 2 && b[0] == 0x12 && b[1] == 0x12) return inquiry();
    if (n == 2 && b[0] == 0x03 && b[1] == 0x03) return testUnit();
    if (b[0] == 0x24) return setWindow(b + 1, n - 1);
    if (b[0] == 0x28) return readData(b, n);
    if (b[0] == 0x04) return serialNumber(b, n);
    status(kReplyRefused);
}

// The serial number: 0x04, a value byte, twelve text bytes (zero-padded);
// the answer is the long status block whatever the variant.
void Qx120Unit::serialNumber(const uint8_t *b, size_t n) {
    std::vector<uint8_t> a(16, 0);
    if (n != 14) {
        a[1] = kReplyParameter;
    } else {
        const char *text = reinterpret_cast<const char *>(b + 2);
        serial_.assign(text, strnlen(text, 12));
    }
    send(kQx120Status, std::move(a));
}

// The E13B signal of the last document: a text header ended by a carriage
// return, the data length (16 bits), the head's samples of an E13B
// codeline (none for a CMC7 one).  The QX120/7_ and /8_ send the header
// alone in the first 512 bytes and the samples apart.
std::vector<uint8_t> Qx120Unit::e13bBlock() const {
    static const std::string kHeader = "E13B SIGNAL";
    const std::vector<uint8_t> data = font_ == qxmicr::MicrFont::E13B
                                          ? qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, codeline_, {})
                                          : std::vector<uint8_t>();
    const size_t samples = std::min<size_t>(data.size(), 0xFFFF);
    std::vector<uint8_t> block(kHeader.begin(), kHeader.end());
    block.push_back(13);
    block.push_back(static_cast<uint8_t>(samples));
    block.push_back(static_cast<uint8_t>(samples >> 8));
    const bool apart = product_.compare(0, 8, "QX120/7_") == 0 || product_.compare(0, 8, "QX120/8_") == 0;
    if (apart) block.resize(512, 0);
    block.insert(block.end(), data.begin(), data.begin() + static_cast<long>(samples));
    return block;
}

// The first read (from the block's start) comes on the status pipe; the
// next one brings the rest on the data pipe, as long as asked.
void Qx120Unit::e13bRead(uint32_t length) {
    const std::vector<uint8_t> block = e13bBlock();
    std::vector<uint8_t> out(length, 0);
    const size_t from = std::min<size_t>(e13bSent_, block.size());
    std::memcpy(out.data(), block.data() + from, std::min<size_t>(length, block.size() - from));
    const bool first = e13bSent_ == 0;
    e13bSent_ = first && block.size() > length ? length : 0;
    status(0);
    send(first ? kQx120Status : kQx120Data, std::move(out));
}

}  // namespace qxsim
