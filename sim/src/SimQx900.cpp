#include "SimQx900.h"
#include "SimOcrDocs.h"

#include <algorithm>
#include <cstring>

namespace qxsim {
namespace {

constexpr size_t kInquiryBytes = 64;
constexpr size_t kSenseBytes = 24;
constexpr uint8_t kKeyBusy = 2;
constexpr uint8_t kKeyJam = 3;
constexpr uint8_t kKeyRefused = 5;
constexpr uint8_t kKeyEmpty = 6;
constexpr uint8_t kKeyDoubleFeed = 9;
constexpr uint8_t kKeyParameter = 11;
// Longest image read the unit serves: one plane of a long document.
constexpr uint32_t kMaxRead = 32u << 20;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putText(std::vector<uint8_t> &a, size_t at, const std::string &text, size_t width) {
    for (size_t i = 0; i < width; ++i) a[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

// Mode code of the 0x24 block: dpi, bits per pixel (4, 8 or 24).
bool modeOf(uint8_t code, int *dpi, int *bits) {
    switch (code) {
    case 0x03: *dpi = 100; *bits = 4; return true;
    case 0x01: *dpi = 200; *bits = 4; return true;
    case 0x02: *dpi = 100; *bits = 8; return true;
    case 0x00: *dpi = 200; *bits = 8; return true;
    case 0x11: *dpi = 100; *bits = 24; return true;
    case 0x10: *dpi = 200; *bits = 24; return true;
    default: return false;
    }
}

}  // namespace

uint32_t qx900Lines(const DocumentImage &doc, int dpi) {
    return static_cast<uint32_t>(dpi == 100 ? doc.lines / 3 : doc.lines * 2 / 3);
}

uint8_t qx900Sample(const DocumentImage &doc, bool front, int plane, int dpi, uint32_t col, uint32_t row) {
    const size_t line = dpi == 100 ? static_cast<size_t>(col) * 3 : static_cast<size_t>(col) * 3 / 2;
    const size_t px = dpi == 100 ? static_cast<size_t>(row) * 3 : static_cast<size_t>(row) * 3 / 2;
    const size_t at = line * kLinePixels + px;
    if (plane == 0) return (front ? doc.front : doc.rear)[at];
    const std::vector<uint8_t> &bgr = front ? doc.frontColour : doc.rearColour;
    if (!bgr.empty()) return bgr[at * 3 + static_cast<size_t>(plane - 1)];
    // No colour source: planes tinted apart, so one taken for another shows.
    const uint8_t g = (front ? doc.front : doc.rear)[at];
    return plane == 1 ? static_cast<uint8_t>(g * 3 / 4) : plane == 2 ? static_cast<uint8_t>(g * 7 / 8) : g;
}

Qx900Unit::Qx900Unit(int index, Scenario scenario, Manifest manifest)
    : Unit({"QX900", 0x3831, {kQx900Data, kQx900Command, kQx900Status}, true, false, scenario.commonClass}, index),
      scenario_(std::move(scenario)),
      manifest_(std::move(manifest)),
      feeder_(scenario_.documents.begin(), scenario_.documents.end()) {
    // "unit product=QX9VMT firmware=1.01": model text and version.
    std::string model = scenario_.product.empty() ? "QX900" : scenario_.product.substr(0, 6);
    model.resize(6, ' ');
    std::string version = scenario_.firmware.empty() ? "2.05" : scenario_.firmware.substr(0, 4);
    version.resize(4, ' ');
    product_ = model + version;
    // Default: MICR reader, encoder module, ink-jet printer, both scanners,
    // the extended status with seven pockets.
    const uint8_t def[4] = {0x0F, 0x03, 0x07, 0x00};
    for (int i = 0; i < 4; ++i) config_[i] = scenario_.config.size() == 4 ? scenario_.config[i] : def[i];
    encoder_ = (config_[0] & 0x04) != 0;
    vmt_ = model == "QX9VMT" || model == "QX9BRQ";
}

void Qx900Unit::onReplug() {
    feeding_ = false;
    track_.clear();
}

void Qx900Unit::pushFront(DocumentSpec doc) {
    std::lock_guard<std::mutex> lock(mutex_);
    feeder_.push_front(std::move(doc));
}

void Qx900Unit::setPocketFull(int pocket, bool full) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pocket >= 1 && pocket <= 21) pocketFull_[pocket] = full;
}

std::vector<Qx900Sorted> Qx900Unit::sorted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sorted_;
}

// The status block: lengths of what is ready at each station, the pocket
// conditions, the encoder exit flag.
void Qx900Unit::sense(uint8_t key) {
    std::vector<uint8_t> a(kSenseBytes, 0);
    if (garbageDue_) {
        garbageDue_ = false;
        uint32_t x = 0x9E3779B9u * (fed_ + 1);
        for (auto &b : a) b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
        a[0] = 0xEE;
        send(kQx900Status, std::move(a));
        return;
    }
    a[0] = key;
    if (TrackDoc *d = offered(0)) a[1] = d->codeline.empty() ? 255 : static_cast<uint8_t>(d->codeline.size());
    if (TrackDoc *d = offered(1)) put32(&a[2], d->bytesFront);
    if (TrackDoc *d = offered(2)) put32(&a[6], d->bytesRear);
    if (offered(3) != nullptr) a[15] |= 0x01;
    for (int p = 1; p <= 21; ++p) {
        if (!pocketFull_[p]) continue;
        const int index = p <= 15 ? (p - 1) / 3 : p <= 18 ? 9 : 10;
        static constexpr uint8_t kMasks[] = {0x02, 0x08, 0x20};
        a[10 + static_cast<size_t>(index)] |= kMasks[(p - 1) % 3];
    }
    if (stallStatusDue_) {
        // The answer is lost with the stalled transfer; the stall clears.
        stallStatusDue_ = false;
        stallOnce(kQx900Status);
        return;
    }
    send(kQx900Status, std::move(a));
}

void Qx900Unit::inquiry() {
    std::vector<uint8_t> a(kInquiryBytes, 0);
    std::memcpy(a.data(), config_, 4);
    putText(a, 4, product_, 10);
    putText(a, 14, "2026/10/01", 10);
    putText(a, 24, "E13B-CMC7", 10);
    putText(a, 34, "CIS200", 10);
    putText(a, 44, "INKJET-HP", 10);
    putText(a, 54, "POCKETS21", 10);
    send(kQx900Status, std::move(a));
    if (vmt_) {
        std::vector<uint8_t> m(16);
        for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(0xA0 + i);
        send(kQx900Status, std::move(m));
    }
}

// Station 0 codeline, 1 front, 2 rear, 3 encoder exit: the document whose
// piece is offered there, each piece only after the one before it was
// taken.
Qx900Unit::TrackDoc *Qx900Unit::offered(int station) {
    for (TrackDoc &d : track_) {
        if (d.single) {
            // One document at a time: codeline and front wait for the host
            // without acknowledgements; the rear comes after the print block.
            if (station == 0 && !d.codelineTaken) return &d;
            if (station == 1 && !d.frontTaken) return &d;
            if (station == 2 && (d.hasPrint || d.frontTaken) && !d.rearTaken) return &d;
            if (station == 3 && encoder_ && d.rearTaken && !d.encoderTaken) return &d;
            return nullptr;
        }
        switch (station) {
        case 0:
            if (!d.codelineTaken) return &d;
            break;
        case 1:
            if (!d.codelineTaken) return nullptr;
            if (!d.frontTaken) return &d;
            break;
        case 2:
            if (!d.frontTaken) return nullptr;
            if (!d.rearTaken) return &d;
            break;
        default:
            if (!encoder_ || !d.rearTaken) return nullptr;
            if (!d.encoderTaken) return &d;
            break;
        }
    }
    return nullptr;
}

void Qx900Unit::buildPlanes(TrackDoc &d) {
    int dpiF = 200, bitsF = 8, dpiR = 200, bitsR = 8;
    modeOf(modeFront_, &dpiF, &bitsF);
    modeOf(modeRear_, &dpiR, &bitsR);
    const DocumentImage img = renderDocument(d.spec);
    for (int side = 0; side < 2; ++side) {
        const bool front = side == 0;
        const int dpi = front ? dpiF : dpiR;
        const int bits = front ? bitsF : bitsR;
        const uint32_t lines = qx900Lines(img, dpi);
        const uint32_t height = dpi == 100 ? 432 : 864;
        const uint32_t perLine = bits == 4 ? height / 2 : height;
        std::vector<uint8_t> *planes = front ? d.front : d.rear;
        for (int plane = 0; plane < 4; ++plane) {
            // Colour scans keep their grey plane too ('F' and 'B' reads).
            if (bits != 24 && plane != 0) continue;
            std::vector<uint8_t> &out = planes[plane];
            out.assign(static_cast<size_t>(lines) * perLine, 0);
            for (uint32_t s = 0; s < lines; ++s) {
                // The front is scanned from its right edge, the rear from its left.
                const uint32_t col = front ? lines - 1 - s : s;
                uint8_t *line = out.data() + static_cast<size_t>(s) * perLine;
                if (bits == 4) {
                    for (uint32_t i = 0; i < perLine; ++i)
                        line[i] = static_cast<uint8_t>((qx900Sample(img, front, 0, dpi, col, 2 * i) >> 4) |
                                                       (qx900Sample(img, front, 0, dpi, col, 2 * i + 1) & 0xF0));
                } else {
                    for (uint32_t r = 0; r < perLine; ++r) line[r] = qx900Sample(img, front, plane, dpi, col, r);
                }
            }
        }
        const uint32_t bytes = static_cast<uint32_t>((bits == 24 ? planes[1] : planes[0]).size());
        (front ? d.bytesFront : d.bytesRear) = bytes;
    }
}

void Qx900Unit::feed() {
    DocumentSpec spec = feeder_.front();
    feeder_.pop_front();
    ++fed_;
    ++fedInRun_;
    TrackDoc d;
    d.number = fed_;
    d.single = toFeed_ == 1;
    d.spec = spec;
    d.codeline = spec.codelineGiven ? spec.codeline : makeCodeline(spec.font, spec.seed);
    if (manifest_) manifest_(fed_, d.codeline);
    // Toner carries no magnetic ink: the MICR reader finds nothing on a
    // codeline printed for optical reading.
    if (isOpticalDocument(spec)) d.codeline.clear();
    // A double feed is seen at the feeder: the unit feeds no more, lets the
    // track empty and then reports it.
    if (spec.doubleFeed) {
        feeding_ = false;
        doubleFeedDue_ = true;
    }
    busyPolls_ += spec.busyPolls;
    if (spec.garbage) garbageDue_ = true;
    if (spec.stall == 1) stallStatusDue_ = true;
    buildPlanes(d);
    track_.push_back(std::move(d));
}

// Feeds the next document once the newest one's codeline was taken, while
// the track has room and the run asks for more.
void Qx900Unit::advance() {
    if (!feeding_ || jammed_) return;
    if (!track_.empty() && !track_.back().codelineTaken) return;
    if (track_.size() >= kQx900Track || feeder_.empty()) return;
    if (toFeed_ != 0 && fedInRun_ >= toFeed_) return;
    if (feeder_.front().jam) {
        // It sticks in the feeder: the documents ahead still leave the
        // track, then the unit reports the jam until a reset.
        feeder_.pop_front();
        feeding_ = false;
        jamDue_ = true;
        return;
    }
    feed();
}

uint8_t Qx900Unit::senseKey() {
    advance();
    if (jamDue_ && track_.empty()) {
        jamDue_ = false;
        jammed_ = true;
    }
    if (jammed_) return kKeyJam;
    if (doubleFeedDue_ && track_.empty()) {
        doubleFeedDue_ = false;
        return kKeyDoubleFeed;
    }
    if (busyPolls_ > 0) {
        --busyPolls_;
        return kKeyBusy;
    }
    if (!track_.empty()) return kKeyBusy;
    if (feeding_ && !feeder_.empty() && (toFeed_ == 0 || fedInRun_ < toFeed_)) return kKeyBusy;
    feeding_ = false;
    return feeder_.empty() ? kKeyEmpty : 0;
}

// Commands that only move the track answer busy while it holds documents;
// conditions wait for the next test unit.
uint8_t Qx900Unit::quietKey() {
    if (jammed_) return kKeyJam;
    return !track_.empty() || feeding_ ? kKeyBusy : 0;
}

void Qx900Unit::toPockets(TrackDoc &d) {
    Qx900Sorted s;
    s.document = d.number;
    s.pocket = d.hasPrint ? d.pocket : -1;
    s.sortBlock = d.hasSort;
    s.text = d.text;
    sorted_.push_back(s);
}

void Qx900Unit::startRun(const uint8_t *b) {
    int dpi = 0, bits = 0;
    if (!modeOf(b[1], &dpi, &bits) || !modeOf(b[2], &dpi, &bits)) return sense(kKeyParameter);
    if (jammed_) return sense(kKeyJam);
    if (feeder_.empty()) return sense(kKeyEmpty);
    modeFront_ = b[1];
    modeRear_ = b[2];
    toFeed_ = static_cast<unsigned>(b[4] | (b[5] << 8));
    fedInRun_ = 0;
    feeding_ = true;
    advance();
    sense(0);
}

void Qx900Unit::readData(const uint8_t *b, size_t n) {
    if (n != 16) return sense(kKeyParameter);
    const uint32_t length = le32(b + 3);
    if (b[0] == 0x29) {
        TrackDoc *d = offered(0);
        std::vector<uint8_t> data(length, 0);
        if (d != nullptr) std::memcpy(data.data(), d->codeline.data(), std::min<size_t>(d->codeline.size(), length));
        sense(0);
        if (length > 0) send(kQx900Status, std::move(data));
        return;
    }
    if (b[0] == 0x28) {
        if (length == 0 || length > kMaxRead || length % 512 != 0) return sense(kKeyParameter);
        const bool rear = b[1] == 1 || b[1] == 3;
        const int plane = b[2] == 0 ? 0 : b[2] == 18 ? 1 : b[2] == 17 ? 2 : b[2] == 16 ? 3 : -1;
        TrackDoc *d = offered(rear ? 2 : 1);
        if (plane < 0 || d == nullptr) return sense(kKeyParameter);
        std::vector<uint8_t> &src = (rear ? d->rear : d->front)[plane];
        std::vector<uint8_t> out(length, 0);
        std::copy_n(src.begin(), std::min<size_t>(src.size(), length), out.begin());
        sense(0);
        if (d->single && rear && !d->acknowledged && (plane == 0 || plane == 3)) {
            // The document drops into its pocket once its rear has left the
            // unit (in colour the red plane comes last).
            d->rearTaken = true;
            toPockets(*d);
            track_.erase(std::find_if(track_.begin(), track_.end(), [&](const TrackDoc &t) { return &t == d; }));
            send(kQx900Data, std::move(out));
            return;
        }
        if (d->spec.stall == 2 && !d->frontStalled) {
            // The data are lost on a stalled endpoint; a second read works.
            d->frontStalled = true;
            stallOnce(kQx900Data);
            return;
        }
        if (d->spec.unplugMs >= 0) {
            // Half the data leave the unit, then it drops off the bus.
            const DWORD ms = static_cast<DWORD>(d->spec.unplugMs);
            d->spec.unplugMs = -1;
            out.resize(length / 2);
            send(kQx900Data, std::move(out));
            unplugWhenDrained(ms);
            return;
        }
        send(kQx900Data, std::move(out));
        return;
    }
    if ((b[0] >= 0x2A && b[0] <= 0x2F) || b[0] == 0x30 || b[0] == 0x38) {
        if (length > kMaxRead) return sense(kKeyParameter);
        sense(0);
        if (length > 0) send(b[0] == 0x2C ? kQx900Data : kQx900Status, serviceRead(b[0], length, le32(b + 7)));
        return;
    }
    sense(kKeyRefused);
    if (length > 0 && length <= kMaxRead)
        send(b[0] == 0x2C ? kQx900Data : kQx900Status, std::vector<uint8_t>(length, 0));
}

// The service reads: memory whose bytes are their address's low byte; an
// E13B signal of a 6-byte header ended by CR and a count of 1000 samples
// (the rest, 496 bytes, by the data read); thirteen history counters,
// big-endian; MICR, CMC7 and photo values that name their read.
std::vector<uint8_t> Qx900Unit::serviceRead(uint8_t opcode, uint32_t length, uint32_t address) {
    std::vector<uint8_t> data(length, 0);
    auto signal = [](uint32_t i) { return static_cast<uint8_t>(128 + static_cast<int>(i * 7 % 61) - 30); };
    switch (opcode) {
    case 0x2A:
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(address + i);
        break;
    case 0x2B: {
        static const char kHeader[] = "E13BS\r";
        for (uint32_t i = 0; i < length; ++i) data[i] = signal(i);
        std::memcpy(data.data(), kHeader, std::min<size_t>(6, length));
        if (length >= 8) {
            data[6] = 1000 & 0xFF;
            data[7] = 1000 >> 8;
        }
        break;
    }
    case 0x2C:
        for (uint32_t i = 0; i < length; ++i) data[i] = signal(512 + i);
        break;
    case 0x2E:
        for (uint32_t k = 0; k < 13 && 4 * k + 3 < length; ++k) {
            const uint32_t v = 0x01000000u * (k + 1) + 100u * k + fed_;
            data[4 * k] = static_cast<uint8_t>(v >> 24);
            data[4 * k + 1] = static_cast<uint8_t>(v >> 16);
            data[4 * k + 2] = static_cast<uint8_t>(v >> 8);
            data[4 * k + 3] = static_cast<uint8_t>(v);
        }
        break;
    default:
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(opcode + i);
        break;
    }
    return data;
}

void Qx900Unit::handle(const std::vector<uint8_t> &block) {
    if (block.empty()) return;
    const uint8_t *b = block.data();
    const size_t n = block.size();
    if (n >= 2 && b[0] == 'W' && b[1] == 'D') return send(kQx900Status, {0x15});
    // A firmware data record (Intel hex text) is taken as it comes.
    if (n >= 11 && b[0] == ':') return send(kQx900Status, {0x06});
    if (n >= 3 && b[0] == 0x02 && b[n - 2] == 0x03) {
        uint8_t x = 0;
        for (size_t i = 0; i + 1 < n; ++i) x ^= b[i];
        return send(kQx900Status, {static_cast<uint8_t>(x == b[n - 1] ? 0x06 : 0x15)});
    }
    switch (b[0]) {
    case 0x12:
        if (n == 2 && b[1] == 0x12) return inquiry();
        break;
    case 0x14:
        if (n == 2 && b[1] == 0x14) {
            std::vector<uint8_t> a(20, 0);
            putText(a, 0, "EXT2.05-01", 10);
            return send(kQx900Status, std::move(a));
        }
        break;
    case 0x13:
        if (n == 2 && b[1] == 0x13) {
            std::vector<uint8_t> a(12, 0);
            putText(a, 0, "QX9000000777", 12);
            return send(kQx900Status, std::move(a));
        }
        break;
    case 0x03:
        if (n == 2 && b[1] == 0x03) return sense(senseKey());
        break;
    case 0x25:  // reset
        if (n != 8 || (b[1] != '0' && b[1] != '1')) return sense(kKeyParameter);
        jammed_ = jamDue_ = doubleFeedDue_ = false;
        feeding_ = false;
        track_.clear();
        return sense(feeder_.empty() ? kKeyEmpty : 0);
    case 0x24:
        if (n != 8) return sense(kKeyParameter);
        return startRun(b);
    case 0x21: {  // a station's piece taken
        if (n != 2) return sense(kKeyParameter);
        const int station = b[1] == 0x04 ? 0 : b[1] == 0x01 ? 1 : b[1] == 0x02 ? 2 : b[1] == 0x08 ? 3 : -1;
        TrackDoc *d = station >= 0 ? offered(station) : nullptr;
        if (station < 0 || (station == 3 && !encoder_)) return sense(kKeyParameter);
        if (d != nullptr) {
            d->acknowledged = true;
            if (station == 0) d->codelineTaken = true;
            if (station == 1) d->frontTaken = true;
            if (station == 2) d->rearTaken = true;
            if (station == 3) d->encoderTaken = true;
            // Past the last station the document drops into its pocket.
            if ((station == 2 && !encoder_) || station == 3) {
                toPockets(*d);
                track_.erase(std::find_if(track_.begin(), track_.end(),
                                          [&](const TrackDoc &t) { return &t == d; }));
            }
        }
        return sense(quietKey());
    }
    case 0x20:  // sort block (encoder units): the next document without one
        if (n != 3 || b[1] != 0x02) return sense(kKeyParameter);
        for (TrackDoc &d : track_)
            if (!d.hasSort) {
                d.hasSort = true;
                break;
            }
        return sense(encoder_ ? kKeyBusy : kKeyRefused);
    case 0x23: {  // pocket and print text: the next document without one
        if (n < 3 || (b[2] != 0 && (n != static_cast<size_t>(b[2]) + 3 || b[n - 1] != 0x0D)))
            return sense(kKeyParameter);
        if (b[1] > 21 && b[1] != 0xFF) return sense(kKeyParameter);
        for (TrackDoc &d : track_)
            if (!d.hasPrint) {
                d.hasPrint = true;
                d.pocket = b[1];
                if (b[2] != 0) d.text.assign(reinterpret_cast<const char *>(b + 4), b[2] - 2);
                break;
            }
        return sense(quietKey());
    }
    case 0x22:  // stop: no more feeding; the track still completes
        if (n != 2 || b[1] != 0x22) return sense(kKeyParameter);
        feeding_ = false;
        return sense(quietKey());
    case 0x26:
        if (n != 2 || b[1] < 1 || b[1] > 7) return sense(kKeyParameter);
        return sense(0);
    case 0x04:
        if (n != 14) return sense(kKeyParameter);
        return sense(0);
    case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F: case 0x30: case 0x38:
        // 0x2E of 16 bytes is a read; 0x2E 0x01 alone clears the history.
        if (b[0] == 0x2E && b[1] == 0x01 && n == 16 && le32(b + 3) == 0) return sense(0);
        return readData(b, n);
    case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36:  // calibrations, trimmer
        if (n != 16) return sense(kKeyParameter);
        return sense(0);
    case 0x37:  // diagnostic: nothing is sent back
        return;
    default:
        break;
    }
    sense(kKeyRefused);
}

}  // namespace qxsim
