#include "SimQx6xx.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "MicrSynth.h"

namespace qxsim {
namespace {

constexpr size_t kInquiryBytes = 64;
constexpr size_t kStatusBytes = 12;
constexpr size_t kMaxRead = 64u << 20;  // a piece read never asks for more
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kGarbageReply = 0xEE;
constexpr uint8_t kSenseRestarted = 0x80;  // StatusByte0: power came back since the last reset
constexpr uint8_t kS0Document = 0x01;
constexpr uint8_t kS0ImagesNotReady = 0x10;
constexpr uint8_t kS1Pocket1Full = 0x02;
constexpr uint8_t kS1Pocket2Full = 0x04;
// Sense ')': the sort comes too late, or (envelopes) a hole check is asked for.
constexpr uint8_t kSenseSortLate = 0x29;
constexpr size_t kTrackMax = 6;
constexpr uint32_t kBeltCapture = 4096;
constexpr uint32_t kOptSortOnCodeline = 0x8000;
constexpr uint32_t kOptPocketBits = 0xF000 & ~0x2000u;
constexpr uint32_t kOptPocket2 = 0x4000;

// Option word of the document command: the bits the unit acts on.
constexpr uint32_t kOptFront = 0x10000;
constexpr uint32_t kOptBoth = 0x30000;
constexpr uint32_t kOptModeLow = 0xE0;
constexpr uint32_t kOptModeHigh = 0xF000000;
constexpr uint32_t kOptCodeline = 0x380000;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Text fields of the inquiry are NUL-padded to their width.
void putText(std::vector<uint8_t> &a, size_t at, const std::string &text, size_t width) {
    for (size_t i = 0; i < width; ++i) a[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

enum class Kind { Grey4, Grey8, Colour, GreyUv, ColourUv };

struct ScanMode {
    Kind kind = Kind::Grey8;
    int dpi = 200;
};

// The scan the option word asks for.
ScanMode scanOf(uint32_t option) {
    switch (option & kOptModeHigh) {
    case 0x1000000: return {Kind::Grey4, 300};
    case 0x2000000: return {Kind::Grey8, 300};
    case 0x3000000: return {Kind::Colour, 300};
    case 0x6000000: return {Kind::GreyUv, 100};
    case 0x4000000: return {Kind::GreyUv, 200};
    case 0x5000000: return {Kind::GreyUv, 300};
    case 0x9000000: return {Kind::ColourUv, 100};
    case 0x7000000: return {Kind::ColourUv, 200};
    case 0x8000000: return {Kind::ColourUv, 300};
    default: break;
    }
    switch (option & kOptModeLow) {
    case 0x20: return {Kind::Grey4, 100};
    case 0x60: return {Kind::Grey4, 200};
    case 0x40: return {Kind::Grey8, 100};
    case 0x80: return {Kind::Grey8, 200};
    case 0xA0: return {Kind::Colour, 100};
    case 0xC0: return {Kind::Colour, 200};
    default: return {Kind::Grey8, 200};
    }
}

// Pixels of one scan line: the sensors differ by model and by how the unit
// reads them (4-bit, 8-bit, colour, grey with UV).
int linePixels(int model, Kind kind, int dpi) {
    if (dpi == 300) return 1296;
    const bool hundred = dpi == 100;
    switch (kind) {
    case Kind::Grey4:
        if (model == 6410) return hundred ? 424 : 848;
        if (hundred) return model == 6430 || model == 6440 || model == 6500 || model == 6411 ? 432 : 448;
        return 864;
    case Kind::Grey8:
        if (model == 6410) return hundred ? 424 : 848;
        if (hundred) return 432;
        return model == 6401 || model == 6430 || model == 6440 || model == 6500 || model == 6411 ? 864 : 848;
    case Kind::Colour:
        if (model == 6410) return hundred ? 424 : 848;
        return hundred ? 432 : 864;
    default: return hundred ? 432 : 864;
    }
}

// The sensor the unit carries, from what it says it is.
int sensorModel(const std::string &vendor, const uint8_t *config, const std::string &firmware) {
    auto starts = [&](const char *t) { return vendor.compare(0, std::strlen(t), t) == 0; };
    if (starts("D.V.K.  QX650")) return 6500;
    if (starts("D.V.K.  QX640/6")) return 6440;
    if (starts("D.V.K.  QX640/5")) return 6430;
    if (starts("D.V.K.  QX640S")) return 6400;
    if (starts("D.V.K.  QX640")) {
        if (config[1] & 0x08) return firmware.compare(0, 4, "1.00") == 0 ? 6410 : 6411;
        if (config[1] & 0x04) return 6420;
        if (firmware.size() >= 4 && firmware.compare(0, 3, "1.0") == 0 && firmware[3] >= '0' && firmware[3] <= '4')
            return 6400;
        return 6401;
    }
    return 0;
}

// A 300-dpi plane sampled at the scan's resolution: every 300/dpi-th line
// and pixel, nearest below; pixels past the page read the dark transport.
std::vector<uint8_t> sample(const std::vector<uint8_t> &page, int pageLines, int lines, int pixels, int dpi) {
    std::vector<uint8_t> out(static_cast<size_t>(lines) * pixels, 20);
    if (page.empty()) return out;
    for (int j = 0; j < lines; ++j) {
        const int sj = std::min(pageLines - 1, j * 300 / dpi);
        for (int i = 0; i < pixels; ++i) {
            const int si = i * 300 / dpi;
            if (si < kLinePixels) out[static_cast<size_t>(j) * pixels + i] = page[static_cast<size_t>(sj) * kLinePixels + si];
        }
    }
    return out;
}

// Colour planes of a page that has only grey: each channel tinted apart,
// so that a plane taken for another shows.
std::vector<uint8_t> channel(const DocumentImage &doc, bool rear, int c) {
    const auto &colour = rear ? doc.rearColour : doc.frontColour;
    const auto &grey = rear ? doc.rear : doc.front;
    std::vector<uint8_t> out(grey.size());
    static const int kTint[3] = {200, 230, 256};  // blue, green, red
    for (size_t k = 0; k < grey.size(); ++k)
        out[k] = colour.empty() ? static_cast<uint8_t>(grey[k] * kTint[c] / 256) : colour[k * 3 + c];
    return out;
}

// Raw order of a side: the front is scanned from the page's last column,
// the rear from its first; a scan line's pixel i is row i from the bottom.
// Interleaving heads read a line in three passes (front: raw pixel i is
// row (i mod 3) x n/3 + i div 3) or two (rear: even pixels the lower half,
// odd ones the upper); 4-bit rear bytes keep their pixel pairs together.
int rowOf(int i, int n, bool rear, bool interleaved, int bits) {
    if (!interleaved) return i;
    if (!rear) return (i % 3) * (n / 3) + i / 3;
    if (bits == 4) {
        const int m = i / 2;
        return (m & 1) ? n / 2 + m - 1 + (i & 1) : m + (i & 1);
    }
    return (i & 1) ? n / 2 + i / 2 : i / 2;
}

std::vector<uint8_t> rawOrder(const std::vector<uint8_t> &seen, int lines, int pixels, bool rear, int bits,
                              bool interleaved) {
    std::vector<uint8_t> raw;
    const int bytesPerLine = bits == 4 ? pixels / 2 : pixels;
    raw.resize(static_cast<size_t>(lines) * bytesPerLine);
    for (int s = 0; s < lines; ++s) {
        const int j = rear ? s : lines - 1 - s;
        const uint8_t *src = &seen[static_cast<size_t>(j) * pixels];
        uint8_t *dst = &raw[static_cast<size_t>(s) * bytesPerLine];
        for (int i = 0; i < pixels; ++i) {
            const uint8_t v = src[rowOf(i, pixels, rear, interleaved, bits)];
            if (bits == 4)
                dst[i / 2] = static_cast<uint8_t>((i & 1) ? (dst[i / 2] | (v << 4)) : v);
            else
                dst[i] = v;
        }
    }
    return raw;
}

Qx6xxScan scanSide(const DocumentImage &doc, bool rear, ScanMode mode, int model, bool headType2) {
    Qx6xxScan s;
    s.dpi = mode.dpi;
    s.pixels = linePixels(model, mode.kind, mode.dpi);
    s.lines = doc.lines * mode.dpi / 300;
    s.bits = mode.kind == Kind::Grey4 ? 4 : 8;
    auto seen = [&](const std::vector<uint8_t> &page) {
        auto v = sample(page, doc.lines, s.lines, s.pixels, s.dpi);
        if (s.bits == 4)
            for (auto &b : v) b = static_cast<uint8_t>(b >> 4);
        return v;
    };
    const bool colour = mode.kind == Kind::Colour || mode.kind == Kind::ColourUv;
    // The colour and UV scans of every head come interleaved.
    const bool il = headType2 || mode.kind == Kind::ColourUv;
    if (il) s.pixels = mode.dpi == 100 ? 432 : mode.dpi == 200 ? 864 : 1296;
    if (colour) {
        s.seenBlue = seen(channel(doc, rear, 0));
        s.seenGreen = seen(channel(doc, rear, 1));
        s.seenRed = seen(channel(doc, rear, 2));
        s.blue = rawOrder(s.seenBlue, s.lines, s.pixels, rear, 8, il);
        s.green = rawOrder(s.seenGreen, s.lines, s.pixels, rear, 8, il);
        s.red = rawOrder(s.seenRed, s.lines, s.pixels, rear, 8, il);
    } else {
        s.seenGrey = seen(rear ? doc.rear : doc.front);
        s.grey = rawOrder(s.seenGrey, s.lines, s.pixels, rear, s.bits, il);
    }
    // Only the front carries the UV lamp.
    if (!rear && (mode.kind == Kind::GreyUv || mode.kind == Kind::ColourUv)) {
        s.seenUv = seen(doc.ultraviolet);
        s.uv = rawOrder(s.seenUv, s.lines, s.pixels, false, 8, il);
    }
    return s;
}

uint32_t planeLength(const Qx6xxScan &s) {
    if (s.lines == 0) return 0;
    return static_cast<uint32_t>(s.lines) * static_cast<uint32_t>(s.bits == 4 ? s.pixels / 2 : s.pixels);
}

// The envelope window's dark square round the first template point
// (113 mm from the left, 50 mm from the bottom), 10 mm a side.
void envelope(DocumentImage &doc, bool square) {
    // An envelope is taller than a cheque: paper where the cheque leaves
    // the dark transport.
    for (auto &v : doc.front)
        if (v <= 30) v = 235;
    for (auto &v : doc.frontColour)
        if (v <= 30) v = 235;
    if (!square) return;
    const int cx = 113 * 300 * 10 / 254, cy = 50 * 300 * 10 / 254, half = 59;
    for (int j = std::max(0, cx - half); j < std::min(doc.lines, cx + half); ++j)
        for (int i = std::max(0, cy - half); i < std::min(kLinePixels, cy + half); ++i) {
            const size_t k = static_cast<size_t>(j) * kLinePixels + i;
            if (k < doc.front.size()) doc.front[k] = 10;
            if (k * 3 + 2 < doc.frontColour.size())
                doc.frontColour[k * 3] = doc.frontColour[k * 3 + 1] = doc.frontColour[k * 3 + 2] = 10;
        }
}

}  // namespace

Qx6xxUnit::Qx6xxUnit(int index, bool qx650, Scenario scenario, ManifestWriter manifest)
    : Unit({qx650 ? "QX650" : "QX640", static_cast<uint16_t>(qx650 ? 0x3132 : 0x3131),
            {kQx6xxStatus, kQx6xxCommand, kQx6xxData}, scenario.kernelDriver, scenario.winUsb, scenario.commonClass},
           index),
      qx650_(qx650),
      scenario_(std::move(scenario)),
      manifest_(std::move(manifest)),
      feeder_(scenario_.documents.begin(), scenario_.documents.end()),
      rng_(scenario_.seed ^ 0x640u) {
    vendor_ = !scenario_.vendor.empty() ? scenario_.vendor : qx650 ? "D.V.K.  QX650" : "D.V.K.  QX640/6";
    firmware_ = !scenario_.firmware.empty() ? scenario_.firmware : "4.01";
    if (scenario_.config.size() == 4) {
        std::copy(scenario_.config.begin(), scenario_.config.end(), config_);
    } else {
        config_[0] = 0x3B;  // MICR (CMC7 and E13B), ink-jet printer, both stamps
        config_[1] = 0x13;  // front and rear scanners, badge tracks 2-3; standard heads
        config_[2] = 0x00;
        config_[3] = 0x00;
    }
    restarted_ = scenario_.restarted;
    char serial[16];
    std::snprintf(serial, sizeof serial, "6XSIM%07d", (index + 1) % 10000000);
    serial_ = serial;
    sensorModel_ = sensorModel(vendor_, config_, firmware_);
    // A QX640/6 from firmware 6.0 with the bit-2 head reads interleaved.
    headType2_ = sensorModel_ == 6440 && (config_[1] & 0x04) && std::atof(firmware_.c_str()) >= 6.0;
}

void Qx6xxUnit::pushFront(DocumentSpec doc) {
    std::lock_guard<std::mutex> lock(mutex_);
    feeder_.push_front(std::move(doc));
}

int Qx6xxUnit::feederCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(feeder_.size());
}

Qx6xxScan Qx6xxUnit::lastScan(bool rear) {
    std::lock_guard<std::mutex> lock(mutex_);
    return rear ? rear_ : front_;
}

void Qx6xxUnit::onReplug() {
    // Power was lost: the document in flight and the print string are gone.
    holding_ = false;
    track_.clear();
    busyPolls_ = 0;
    senseOnce_ = 0;
    restarted_ = true;
}

// ---- answers ---------------------------------------------------------------------

uint8_t Qx6xxUnit::statusByte0() const {
    const bool settling = holding_ && !track_.empty() && track_.front().notReadyPolls > 0;
    return static_cast<uint8_t>((feeder_.empty() ? 0 : kS0Document) | (restarted_ ? kSenseRestarted : 0) |
                                (settling ? kS0ImagesNotReady : 0));
}

uint8_t Qx6xxUnit::statusByte1() const {
    uint8_t b = 0;
    for (int k = 0; k < 2; ++k)
        if (scenario_.pocketCapacity[k] > 0 && pocketCount_[k] >= scenario_.pocketCapacity[k])
            b |= k == 0 ? kS1Pocket1Full : kS1Pocket2Full;
    return b;
}

bool Qx6xxUnit::earlyFirmware() const {
    auto fwIn = [&](char first, char last) {
        return firmware_.size() >= 4 && firmware_.compare(0, 3, "1.0") == 0 && firmware_[3] >= first &&
               firmware_[3] <= last;
    };
    return (sensorModel_ == 6411 && fwIn('1', '4')) || (sensorModel_ == 6401 && fwIn('5', '8'));
}

// The head of the track reaches the scanner: its faults show from now on.
void Qx6xxUnit::becomeHead() {
    holding_ = false;
    if (track_.empty()) return;
    Held &h = track_.front();
    front_ = h.front;
    rear_ = h.rear;
    codelineAnswer_ = h.codeline;
    if (h.spec.lost) return;
    holding_ = true;
    busyPolls_ = h.spec.busyPolls;
    if (h.spec.jam) {
        // Stuck in the transport with everything behind it.
        jam_ = true;
        holding_ = false;
        track_.clear();
        return;
    }
    if (h.spec.doubleFeed) senseOnce_ = kSenseDoubleFeed;
    stallDataNext_ = h.spec.stall == 2;
    unplugAtRead_ = h.spec.unplugMs;
}

void Qx6xxUnit::leaveForPocket() {
    if (track_.empty()) return;
    const int k = track_.front().pocket == 2 ? 1 : 0;
    ++pocketCount_[k];
    track_.pop_front();
    becomeHead();
}

// Early units give the codeline with the images; the others as soon as the
// document passed the reading head, ahead of its images.
Qx6xxUnit::Held *Qx6xxUnit::reportedCodeline() {
    if (earlyFirmware()) return holding_ ? &track_.front() : nullptr;
    for (Held &h : track_) {
        if (h.spec.lost) break;
        if (!h.codelineRead && !h.codeline.empty()) return &h;
    }
    return nullptr;
}

uint16_t Qx6xxUnit::codelineLength() {
    const Held *h = reportedCodeline();
    if (h == nullptr) return 0;
    if (earlyFirmware() && h->codelineRead) return 255;
    return static_cast<uint16_t>(h->codeline.size());
}

void Qx6xxUnit::statusBlock(std::vector<uint8_t> a) {
    if (stallStatusNext_) {
        stallStatusNext_ = false;
        stallOnce(kQx6xxStatus);
        return;
    }
    if (garbageNext_ && a.size() == kStatusBytes) {
        garbageNext_ = false;
        for (auto &b : a) b = static_cast<uint8_t>(rng_());
        a[1] = kGarbageReply;
    }
    send(kQx6xxStatus, std::move(a));
}

void Qx6xxUnit::status(uint8_t sense, uint32_t imageLength, uint16_t codelineLength) {
    std::vector<uint8_t> a(kStatusBytes, 0);
    a[1] = sense;
    a[2] = statusByte0();
    a[3] = statusByte1();
    a[6] = static_cast<uint8_t>(codelineLength);
    a[7] = static_cast<uint8_t>(codelineLength >> 8);
    put32(&a[8], imageLength);
    statusBlock(std::move(a));
}

void Qx6xxUnit::inquiry() {
    std::vector<uint8_t> a(kInquiryBytes, 0);
    std::copy(config_, config_ + 4, a.begin());
    putText(a, 4, vendor_, 15);
    putText(a, 19, firmware_, 5);
    putText(a, 24, "KST0006401", 10);
    putText(a, 34, "INK6XX0001", 10);
    putText(a, 44, "20261201", 8);
    putText(a, 52, serial_, 12);
    send(kQx6xxStatus, std::move(a));
}

void Qx6xxUnit::inquiryExt() {
    std::vector<uint8_t> a(kInquiryBytes, 0);
    putText(a, 0, "2026/12/01", 10);
    a[10] = 0x5B;  // extended byte B
    a[11] = 0xA4;  // extended byte A
    putText(a, 12, "EXT6XX0001", 10);
    send(kQx6xxStatus, std::move(a));
}

void Qx6xxUnit::testUnit() {
    uint8_t sense = 0;
    // Hole checks are asked for only while the host has envelope handling on.
    const bool hole = envelopeState_ != 0 &&
                      (justReadCodeline_ ? lastCodelineHole_
                                         : holding_ && track_.front().spec.holeCheck != 0 && !track_.front().readStarted);
    justReadCodeline_ = false;
    if (busyPolls_ > 0) {
        --busyPolls_;
        sense = kSenseBusy;
    } else if (badgeWaiting_) {
        sense = kSenseBusy;
    } else if (jam_) {
        sense = kSenseJam;
    } else if (senseOnce_ != 0) {
        sense = senseOnce_;
        senseOnce_ = 0;
    } else if (sortDue_ && scenario_.sortLateMs > 0 &&
               GetTickCount() - codelineReadAt_ > static_cast<DWORD>(scenario_.sortLateMs)) {
        // The document moved on past the sorter's decision point.
        sortDue_ = false;
        sense = kSenseSortLate;
    } else if (hole) {
        sense = kSenseSortLate;
    } else if (empty_ && track_.empty()) {
        sense = kSenseFeederEmpty;
    }
    const uint16_t codeline = !badgeAnswer_.empty() ? static_cast<uint16_t>(badgeAnswer_.size()) : codelineLength();
    if (const Held *h = reportedCodeline(); h != nullptr && badgeAnswer_.empty() && codeline != 0) {
        // The document whose codeline is reported has just passed the MICR
        // head: its signal is the one the head holds.
        signalText_ = h->signalText;
        signalFont_ = h->signalFont;
    }
    const uint8_t s0 = statusByte0();
    if (holding_ && track_.front().notReadyPolls > 0) --track_.front().notReadyPolls;
    std::vector<uint8_t> a(kStatusBytes, 0);
    a[1] = sense;
    a[2] = s0;
    a[3] = statusByte1();
    a[6] = static_cast<uint8_t>(codeline);
    a[7] = static_cast<uint8_t>(codeline >> 8);
    put32(&a[8], holding_ ? planeLength(front_) : static_cast<uint32_t>(belt_.size()));
    statusBlock(std::move(a));
}

// ---- command dispatch -----------------------------------------------------------

void Qx6xxUnit::handle(const std::vector<uint8_t> &b) {
    if (byteBlockNext_) {
        // The bytes after a byte-block header get no answer.
        byteBlockNext_ = false;
        byteBlock_ = b;
        return;
    }
    // The E13B signal's second read must follow its first at once.
    const bool e13b = b.size() == 16 && b[0] == 0x28 && b[1] == 241;
    if (!e13b) e13bSecond_ = false;
    if (b.size() < 2) return status(kSenseParameter);
    switch (b[0]) {
    case 0x12:
        if (b.size() == 2 && b[1] == 0x12) return inquiry();
        break;
    case 0x14:
        if (b.size() == 2 && b[1] == 0x14) return inquiryExt();
        break;
    case 0x03:
        if (b.size() == 2 && b[1] == 0x03) return testUnit();
        break;
    case 0x24: return setWindow(b.data() + 1, b.size() - 1);
    case 0x23: return diagnostic(b.data() + 1, b.size() - 1);
    case 0x28:
        if (b.size() == 16) return readData(b.data());
        break;
    case 0x25:
        if (b.size() == 5) {
            byteBlockNext_ = le32(&b[1]) != 0;
            return status(0);
        }
        break;
    case 0x26:
        if (b.size() == 22) return unitMessage(b);
        break;
    case 0x04:
        if (b.size() == 14) {
            serial_.assign(reinterpret_cast<const char *>(&b[2]), strnlen(reinterpret_cast<const char *>(&b[2]), 12));
            return status(0);
        }
        break;
    case 0x02: return firmwareLine(b);
    case ':':
        // A firmware data block (hexadecimal record text, or ':', two digits
        // and the binary bytes of a "WD20" file) is taken as it comes.
        firmwareLines_.emplace_back(b.begin(), b.end());
        return send(kQx6xxStatus, {kAck});
    default: break;
    }
    status(kSenseParameter);
}

// Set-window payloads are told apart by their first byte and length: the
// document command's first byte is the low byte of its option word, which
// never takes the values of the other commands.
void Qx6xxUnit::setWindow(const uint8_t *p, size_t n) {
    if (n == 0) return status(kSenseParameter);
    if (p[0] == 0x01 && n == 5 && p[1] == 0x03) {
        // Reset of the printer's drop counter (history word 11); the track
        // and its documents stay as they are.
        inkCounterCleared_ = true;
        return status(0);
    }
    if (p[0] == 0x01 && n == 5) {
        // Reset: clears a jam and the restart flag, drops the document.
        jam_ = false;
        busyPolls_ = 0;
        senseOnce_ = 0;
        restarted_ = false;
        holding_ = false;
        track_.clear();
        empty_ = false;
        sortDue_ = false;
        badgeAnswer_.clear();
        badgeWaiting_ = false;
        return status(0);
    }
    if (p[0] == 0x02 && n >= 4 && p[1] == 0x80) {
        // Sort and print: the pocket of the document whose codeline was read last.
        sortDue_ = false;
        for (auto it = track_.rbegin(); it != track_.rend(); ++it) {
            if (it->codelineRead) {
                it->pocket = p[2] != 0 ? 2 : 1;
                break;
            }
        }
        printString_.assign(reinterpret_cast<const char *>(p + 4), strnlen(reinterpret_cast<const char *>(p + 4), n - 4));
        return status(0);
    }
    if (p[0] == 0x02) {
        // Print string (0x02 text NUL) or sort and print (0x02 0x80 ...).
        std::string text(reinterpret_cast<const char *>(p + 1), n - 1);
        printString_ = text.substr(0, text.find('\0'));
        return status(0);
    }
    // Envelope state: 0 off, 1 on, 2 and 3 the answer to a hole check (the
    // handling stays on).
    if (p[0] == 0x10 && n >= 3 && p[1] == 0x10) {
        if (qx650_ && (p[2] <= 1 || envelopeState_ != 0)) envelopeState_ = p[2];
        return status(0);
    }
    // Sorter criteria, double-feed sensor, mode and level.
    if (p[0] == 0x10 && n >= 2 && (p[1] == 0x08 || p[1] == 0x0B || p[1] == 0x20 || p[1] == 0x80))
        return status(0);
    // Photo sensors, wait for a document, stamp position, MICR settings,
    // image calibration (4 bytes); the scanner calibration.
    if (p[0] == 0x10 && n == 4 && p[1] == 0x40) {
        imageValue_ = static_cast<uint16_t>(p[2] | (p[3] << 8));
        return status(0);
    }
    if (p[0] == 0x10 && n == 4 && p[1] == 0x01) {
        // The history counters are erased.
        countersErased_ = true;
        return status(0);
    }
    if (p[0] == 0x10 && n == 4 && (p[1] == 0x02 || p[1] == 0x04)) return status(0);
    if (p[0] == 0x10 && p[1] == 0x04 && n == 5 && p[2] == 0x10) timeSample_ = static_cast<uint16_t>(p[3] | (p[4] << 8));
    if (p[0] == 0x10 && p[1] == 0x04 && n == 12 && p[2] == 0x04) timeSample_ = static_cast<uint16_t>(p[4] | (p[5] << 8));
    if (p[0] == 0x10 && p[1] == 0x04 && (n == 5 || n == 8 || n == 12)) return status(0);  // MICR time sample, trimmer
    if (p[0] == 0xE0 && n == 4) return status(0);
    if (p[0] == 0x00 && n == 4 && p[1] == 0x00) {
        if (scenario_.badgeWait) {
            // Busy until a swipe that never comes; a reset ends the wait.
            badgeWaiting_ = true;
            return status(kSenseBusy);
        }
        // Badge: the swipe is there at once.
        badgeAnswer_.assign(scenario_.badge.begin(), scenario_.badge.end());
        badgeAnswer_.push_back(0);
        return status(0);
    }
    if (n == 8) return documentHandling(le32(p), p[4]);
    status(kSenseParameter);
}

void Qx6xxUnit::diagnostic(const uint8_t *p, size_t n) {
    // Beep and LED commands (03 01, 03 02) get no answer; the AD value and
    // the electromagnet test (03 04, 03 03) do.
    if (n >= 2 && p[0] == 0x03 && (p[1] == 0x01 || p[1] == 0x02)) return;
    if (n == 6 && p[0] == 0x20 && p[1] == 0x01) std::copy(p + 2, p + 6, config_);
    if (n == 5 && p[0] == 0x20 && p[1] == 0x07) {
        // Belt test: 4096 bytes of the head's signal with no document.
        belt_.resize(kBeltCapture);
        for (size_t i = 0; i < belt_.size(); ++i) belt_[i] = static_cast<uint8_t>(128 + (i * 37 % 19) - 9);
        return status(0, kBeltCapture);
    }
    status(0);
}

// The MICR reader's text of a codeline: a character it rejects reads '!'.
std::string Qx6xxUnit::rejected(std::string text, int at) {
    for (char &c : text)
        if (c != ' ' && --at == 0) c = '!';
    return text;
}

void Qx6xxUnit::documentHandling(uint32_t option, uint8_t codelineByte) {
    (void)codelineByte;
    badgeAnswer_.clear();
    if (jam_) return status(kSenseJam);
    if (feeder_.empty()) {
        empty_ = true;
        return status(0);
    }
    empty_ = false;
    DocumentSpec spec = feeder_.front();
    feeder_.pop_front();
    ++fed_;
    DocumentImage doc = renderDocument(spec);
    if (manifest_) manifest_(fed_, spec.codelineGiven ? spec.codeline : makeCodeline(spec.font, spec.seed));
    if (spec.holeCheck != 0) envelope(doc, spec.holeCheck == 1);
    signalText_ = doc.codeline;
    signalFont_ = spec.font;

    Held h;
    h.spec = spec;
    h.signalText = doc.codeline;
    h.signalFont = spec.font;
    const ScanMode mode = scanOf(option);
    if (option & kOptFront) h.front = scanSide(doc, false, mode, sensorModel_, headType2_);
    if ((option & kOptBoth) == kOptBoth) h.rear = scanSide(doc, true, mode, sensorModel_, headType2_);
    if (h.front.lines == 0 && h.rear.lines == 0) {
        // No image asked for: the unit still holds a grey front to discard.
        h.front = scanSide(doc, false, mode, sensorModel_, headType2_);
    }

    // Codeline answer: MICR field 'C', bar-code field 'F', optical field 'A'.
    const uint32_t kinds = option & kOptCodeline;
    const bool micr = kinds == 0x200000 || kinds == 0x300000 || kinds == 0x280000;
    const bool bar = kinds == 0x100000 || kinds == 0x300000;
    const bool optical = kinds == 0x80000 || kinds == 0x280000;
    std::vector<std::string> fields;
    if (micr) fields.push_back("C" + rejected(doc.codeline, spec.rejectAt));
    if (bar) fields.push_back("F" + std::to_string(400000000u + spec.seed % 100000000u));
    if (optical) fields.push_back("A" + doc.codeline);
    if (!fields.empty()) {
        const bool separate = scenario_.separatedCodeline || kinds == 0x280000;
        if (separate && kinds != 0x280000) h.codeline.push_back(0);
        for (size_t i = 0; i < fields.size(); ++i) {
            h.codeline.insert(h.codeline.end(), fields[i].begin(), fields[i].end());
            if (separate || i + 1 == fields.size()) h.codeline.push_back(0);
        }
        h.codeline.resize(std::min<size_t>(h.codeline.size(), 256));
    }
    h.sortOnCodeline = (option & kOptSortOnCodeline) != 0;
    h.pocket = (option & kOptPocketBits) == kOptPocket2 ? 2 : 1;
    const bool first = track_.empty();
    track_.push_back(std::move(h));
    // The transport holds a few documents; a single-document host that
    // never read one leaves it behind for the next.
    if (track_.size() > kTrackMax) track_.pop_front();
    if (first || track_.size() == 1) becomeHead();

    garbageNext_ = spec.garbage;
    stallStatusNext_ = spec.stall == 1;
    status(0);
}

void Qx6xxUnit::readData(const uint8_t *b) {
    const uint8_t type = b[1], p2 = b[2], p3 = b[3];
    const uint32_t length = le32(&b[12]);
    if (length > kMaxRead) return status(kSenseParameter);
    if (type == 0) {
        const Qx6xxScan &s = (p3 & 0x02) ? rear_ : front_;
        const std::vector<uint8_t> *plane = nullptr;
        switch (p2) {
        case 0: plane = &s.grey; break;
        case 4: plane = &s.blue; break;
        case 2: plane = &s.green; break;
        case 1: plane = &s.red; break;
        case 8: plane = &s.uv; break;
        default: break;
        }
        status(0, planeLength(s));
        if (length == 0) {
            // The closing read of a side: the unit lets the data go.
            if ((p3 & 0x10) && ((p3 & 0x02) || rear_.lines == 0) && holding_) leaveForPocket();
            return;
        }
        // A non-zero bank asks for the last document scanned again.
        const bool bank = le32(&b[4]) != 0;
        if (!holding_ && !bank && !belt_.empty() && p2 == 0 && !(p3 & 0x02)) {
            // The belt's capture, once.
            std::vector<uint8_t> data(length, 0);
            std::copy_n(belt_.begin(), std::min<size_t>(belt_.size(), length), data.begin());
            belt_.clear();
            send(kQx6xxData, std::move(data));
            return;
        }
        if (holding_) track_.front().readStarted = true;
        std::vector<uint8_t> data(length, 0);
        if (plane != nullptr && (holding_ || bank))
            std::copy_n(plane->begin(), std::min<size_t>(plane->size(), length), data.begin());
        if (stallDataNext_) {
            stallDataNext_ = false;
            stallOnce(kQx6xxData);
            return;
        }
        if (unplugAtRead_ >= 0) {
            const DWORD ms = static_cast<DWORD>(unplugAtRead_);
            unplugAtRead_ = -1;
            data.resize(data.size() / 2);
            send(kQx6xxData, std::move(data));
            unplugWhenDrained(ms);
            return;
        }
        send(kQx6xxData, std::move(data));
        return;
    }
    if (type >= 241) return serviceRead(type, p2, p3, le32(&b[4]), length);
    status(0);
    std::vector<uint8_t> data(length, 0);
    if (type == 1) {
        if (!badgeAnswer_.empty()) {
            std::copy_n(badgeAnswer_.begin(), std::min(badgeAnswer_.size(), data.size()), data.begin());
            badgeAnswer_.clear();
        } else {
            // The codeline of the first document not yet asked for (the
            // head's again once every one was read).
            Held *next = nullptr;
            for (Held &h : track_) {
                if (h.spec.lost) break;
                if (!h.codelineRead && !h.codeline.empty()) {
                    next = &h;
                    break;
                }
            }
            const std::vector<uint8_t> &src = next != nullptr ? next->codeline : codelineAnswer_;
            std::copy_n(src.begin(), std::min(src.size(), data.size()), data.begin());
            if (next != nullptr) {
                next->codelineRead = true;
                // The MICR head's signal buffer holds the document whose
                // codeline the unit handed out last.
                signalText_ = next->signalText;
                signalFont_ = next->signalFont;
                justReadCodeline_ = true;
                lastCodelineHole_ = next->spec.holeCheck != 0;
                sortDue_ = next->sortOnCodeline;
                codelineReadAt_ = GetTickCount();
            }
        }
    }
    if (length > 0) send(kQx6xxStatus, std::move(data));
}

void Qx6xxUnit::firmwareLine(const std::vector<uint8_t> &b) {
    // STX text ETX xor [NUL]: the xor covers STX..ETX.
    size_t n = b.size();
    if (n >= 1 && b[n - 1] == 0 && n >= 4 && b[n - 3] == 0x03) --n;
    bool good = n >= 4 && b[n - 2] == 0x03;
    uint8_t x = 0;
    for (size_t i = 0; good && i + 1 < n; ++i) x ^= b[i];
    good = good && x == b[n - 1];
    if (good) firmwareLines_.emplace_back(b.begin() + 1, b.begin() + static_cast<long>(n) - 2);
    send(kQx6xxStatus, {good ? kAck : kNak});
}

// ---- service reads ------------------------------------------------------------------

// The history counters, word k of the unit's record (0 once erased).
uint32_t Qx6xxUnit::counter(int k) const {
    if (countersErased_ || (k == 11 && inkCounterCleared_)) return 0u;
    return static_cast<uint32_t>(100 * (k + 1) + 7);
}

// The codeline strip: a 4-bit bitmap file, 40 pixels wide and 300 high, the
// pixel at x and y (from the picture's top) being (x + 3 y) mod 16.  A read
// of 14 bytes gets the file header, any other the rest of the file.
std::vector<uint8_t> Qx6xxUnit::ocrStrip() const {
    constexpr int kWidth = 40, kHeight = 300;
    constexpr uint32_t kStride = (kWidth + 7) / 8 * 4;
    std::vector<uint8_t> f(14 + 40 + 64 + kStride * kHeight, 0);
    f[0] = 'B';
    f[1] = 'M';
    put32(&f[2], static_cast<uint32_t>(f.size()));
    put32(&f[10], 14 + 40 + 64);
    uint8_t *h = &f[14];
    put32(h, 40);
    put32(h + 4, kWidth);
    put32(h + 8, kHeight);
    h[12] = 1;
    h[14] = 4;
    put32(h + 20, kStride * kHeight);
    for (int k = 0; k < 16; ++k) h[40 + 4 * k] = h[41 + 4 * k] = h[42 + 4 * k] = static_cast<uint8_t>(17 * k);
    uint8_t *px = h + 40 + 64;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t v = static_cast<uint8_t>((x + 3 * y) % 16);
            uint8_t &b = px[static_cast<size_t>(kHeight - 1 - y) * kStride + static_cast<size_t>(x / 2)];
            b |= static_cast<uint8_t>(x % 2 ? v : v << 4);
        }
    return f;
}

void Qx6xxUnit::serviceRead(uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint32_t length) {
    if (type == 241) return e13bRead(length);
    if (type == 251) {
        status(0);
        const std::vector<uint8_t> file = ocrStrip();
        std::vector<uint8_t> data(length, 0);
        const size_t from = length == 14 ? 0 : 14;
        std::copy_n(file.begin() + static_cast<long>(from), std::min<size_t>(file.size() - from, length), data.begin());
        if (length > 0) send(kQx6xxStatus, std::move(data));
        return;
    }
    status(0);
    std::vector<uint8_t> data(length, 0);
    for (uint32_t i = 0; i < length; ++i) {
        switch (type) {
        case 242: data[i] = static_cast<uint8_t>((p4 + i) * 31u + p2); break;  // memory dump
        case 243: data[i] = static_cast<uint8_t>(0x20 + i); break;             // MICR time sample
        case 244: data[i] = static_cast<uint8_t>(0x80 + p2 * 8 + i); break;    // MICR data, trimmer
        case 250: data[i] = static_cast<uint8_t>(0x30 + i * 5); break;         // photo sensors
        case 252: data[i] = static_cast<uint8_t>(p2 + p3 * 3 + p4 + i); break;  // scanner data
        case 253: data[i] = static_cast<uint8_t>(p2 * 16 + p4 + i); break;     // PWM values
        default: break;
        }
    }
    if (type == 246 && signalFont_ == qxmicr::MicrFont::CMC7 && length > 0) {
        // The CMC7 head's samples of a CMC7 codeline, a 0 after them (an
        // E13B codeline gives none).
        const std::vector<uint8_t> samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::CMC7, signalText_, {});
        std::copy_n(samples.begin(), std::min<size_t>(samples.size(), length - 1), data.begin());
    }
    if (type == 243 && length >= 2) {
        data[0] = static_cast<uint8_t>(timeSample_);
        data[1] = static_cast<uint8_t>(timeSample_ >> 8);
    }
    if (type == 247)
        for (uint32_t i = 0; i < length && i < 2; ++i) data[i] = static_cast<uint8_t>(imageValue_ >> (8 * i));
    if (type == 245)
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(counter(static_cast<int>(i / 4)) >> (8 * (i % 4)));
    if (type == 242) {
        // Older units keep their counters in memory; the top byte of each
        // word but the twelfth is not part of the count.
        const uint32_t base = sensorModel_ == 6410 || sensorModel_ == 6411 || sensorModel_ == 6430 || sensorModel_ == 6440 ? 0x9000 : 0x7000;
        for (int k = 0; k < 13; ++k) {
            const uint32_t word = counter(k) | (k == 11 ? 0u : 0xAB000000u);
            for (int j = 0; j < 4; ++j) {
                const uint32_t at = base + 4u * static_cast<uint32_t>(k) + static_cast<uint32_t>(j);
                if (at >= p4 && at - p4 < length) data[at - p4] = static_cast<uint8_t>(word >> (8 * j));
            }
        }
    }
    if (length > 0) send(kQx6xxStatus, std::move(data));
}

// The E13B signal: a text header, CR, the count of the bytes from there on
// (two count bytes and the signal), then the signal.  Units from firmware
// 4.01 (and QX650s with configuration flag 0x20) give the header alone in
// the first block and the signal whole on the data pipe; the others give
// the stream in two parts, the second on the data pipe of a QX650.
void Qx6xxUnit::e13bRead(uint32_t length) {
    // The E13B head's samples of an E13B codeline; a CMC7 one gives none.
    std::vector<uint8_t> samples;
    if (signalFont_ == qxmicr::MicrFont::E13B) samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, signalText_, {});
    samples.resize(std::min<size_t>(samples.size(), 0xFFF0));
    const uint32_t kSignal = static_cast<uint32_t>(samples.size());
    std::vector<uint8_t> stream = {'E', '1', '3', 'B', 0x0D, static_cast<uint8_t>((kSignal + 2) & 0xFF),
                                   static_cast<uint8_t>((kSignal + 2) >> 8)};
    const size_t header = stream.size();
    stream.insert(stream.end(), samples.begin(), samples.end());
    const bool fromFw401 = (sensorModel_ == 6440 && std::atof(firmware_.c_str()) >= 4.01) || (qx650_ && (config_[1] & 0x20));
    status(0);
    std::vector<uint8_t> data(length, 0);
    bool dataPipe = false;
    if (!e13bSecond_) {
        const size_t n = fromFw401 ? header : stream.size();
        std::copy_n(stream.begin(), std::min<size_t>(n, length), data.begin());
        e13bSecond_ = true;
        e13bFirst_ = length;
    } else {
        const size_t from = fromFw401 ? header : e13bFirst_;
        if (from < stream.size()) std::copy_n(stream.begin() + static_cast<long>(from), std::min<size_t>(stream.size() - from, length), data.begin());
        dataPipe = fromFw401 || qx650_;
        e13bSecond_ = false;
    }
    if (length > 0) send(dataPipe ? kQx6xxData : kQx6xxStatus, std::move(data));
}

// Unit message: operation 1 stores values A and B and the 17 bytes,
// operation 0 answers value B and the bytes, operation 4 value A.
void Qx6xxUnit::unitMessage(const std::vector<uint8_t> &b) {
    const uint8_t op = b[1];
    if (op == 1) {
        messageA_ = b[2];
        messageB_ = b[4];
        message_.assign(b.begin() + 5, b.end());
    }
    status(op <= 1 || op == 4 ? 0 : kSenseParameter);
    if (op == 0) {
        std::vector<uint8_t> a(18, 0);
        a[0] = messageB_;
        std::copy(message_.begin(), message_.end(), a.begin() + 1);
        send(kQx6xxStatus, std::move(a));
    }
    if (op == 4) send(kQx6xxStatus, std::vector<uint8_t>(1, messageA_));
}

}  // namespace qxsim
