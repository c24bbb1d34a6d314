// The simulated QX170: the unit side of its command set.  Answers come on
// the answer pipe (0x81), image planes and the magnetic signal's body on
// the data pipe (0x83); every command arrives on the command pipe (0x02).
#include "SimQx170.h"

#include "MicrSynth.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qxsim {
namespace {

constexpr uint8_t kSenseUnknown = 0xEE;  // a reply byte no table knows
constexpr uint8_t kStatusInFeeder = 0x01;
constexpr uint8_t kStatusPocketFull = 0x10;
constexpr uint8_t kStatusResetLost = 0x80;
constexpr uint8_t kAck = 0x06, kNak = 0x15, kStx = 0x02, kEtx = 0x03;
constexpr size_t kShadingBytes = 2 * kLinePixels;
// Blue, green and red of a colour unit, /256 of the grey.
constexpr int kTint[3] = {272, 258, 242};

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putText(uint8_t *p, size_t n, const std::string &text) {
    std::memset(p, ' ', n);
    std::memcpy(p, text.data(), std::min(n, text.size()));
}

int widthOf(int dpi) { return dpi == 100 ? 432 : dpi == 200 ? 864 : 1296; }

// Version text "d.dd" as a number of hundredths.
int versionOf(const std::string &v) {
    if (v.size() < 4 || v[1] != '.') return 0;
    return (v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
}

}  // namespace

int Qx170Unit::SensorPosition(Qx170Readout order, int k, int w) {
    switch (order) {
    case Qx170Readout::OlHalves:
        return k % 2 == 0 ? k / 2 : w / 2 + (k - 1) / 2;
    case Qx170Readout::OlBytePairs: {
        const int b = k / 2;  // a byte of two pixels keeps its pair together
        return (b % 2 == 0 ? b : w / 2 + b - 1) + k % 2;
    }
    case Qx170Readout::Thirds:
        return (k % 3) * (w / 3) + k / 3;
    default:
        return k;
    }
}

Qx170Unit::Qx170Unit(int index, Scenario scenario, ManifestWriter manifest)
    : Unit(UnitIdentity{"QX170", 0x3232, {kQx170Answer, kQx170Command, kQx170Data}, scenario.kernelDriver,
                        scenario.winUsb, scenario.commonClass},
           index),
      scenario_(std::move(scenario)),
      manifest_(std::move(manifest)),
      feeder_(scenario_.documents.begin(), scenario_.documents.end()),
      rng_(scenario_.seed),
      cis_(scenario_.seed, scenario_.cis) {
    cis_.shareLamps();
    const Qx170Setup &s = scenario_.qx170;
    std::memcpy(cfg_, s.cfg, 4);
    product_ = s.product;
    firmware_ = s.firmware;
    resetLost_ = s.resetLost;
    // The variant the unit's firmware implies: how it reads its sensor out
    // and whether it leaves the shading to the host.
    const int v = versionOf(firmware_);
    const bool uv = (cfg_[1] & 0x04) != 0, colour = (cfg_[1] & 0x20) != 0;
    const bool ol = product_.compare(0, 8, "QX170_OL") == 0 ? colour
                    : product_.compare(0, 5, "QX170") == 0 && !uv && colour;
    if (uv && (firmware_[0] == '8' || (firmware_[0] == '7' && firmware_.size() > 2 && firmware_[2] >= '5'))) {
        readout_ = Qx170Readout::Thirds;
        softShading_ = v >= 753 && firmware_[0] == '7';
    } else if (ol) {
        readout_ = Qx170Readout::OlHalves;
    }
    a4_ = product_.compare(0, 8, "QX170_A4") == 0;
    uvAd_ = 5;
    // The flash calibration blocks: entry i of the table at byte offset o
    // holds a multiplier and a subtractor of its own.
    for (int side = 0; side < 2; ++side) {
        flash_[side].assign(48416, 0);
        for (size_t at = 512; at + 1 < flash_[side].size(); at += 2) {
            const uint16_t e = static_cast<uint16_t>((((at / 2 + side) % 512) << 7) | ((at / 2 + 3 * side) % 128));
            flash_[side][at] = static_cast<uint8_t>(e);
            flash_[side][at + 1] = static_cast<uint8_t>(e >> 8);
        }
    }
    Shading five = unitShading(5);
    shading_.planes = {five.planes[0], five.planes[1], five.planes[3], five.planes[4]};
    if (scenario_.cis.documents) {
        // Never calibrated: grey tables that change nothing.
        for (int side = 0; side < 2; ++side) {
            std::fill(shading_.planes[side].offset.begin(), shading_.planes[side].offset.end(), 0);
            std::fill(shading_.planes[side].gain.begin(), shading_.planes[side].gain.end(), 128);
        }
    }
}

void Qx170Unit::pushFront(DocumentSpec doc) {
    std::lock_guard<std::mutex> lock(mutex_);
    feeder_.push_front(std::move(doc));
    feederEmptySense_ = false;
}

int Qx170Unit::feederCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(feeder_.size());
}

void Qx170Unit::onReplug() {
    // Power lost: the documents inside and their faults are gone.
    disarmFaults();
    jam_ = false;
    haveDoc_ = false;
    behind_.clear();
    secondPiece_ = 0;
    resetLost_ = true;
}

void Qx170Unit::disarmFaults() {
    garbageNext_ = stallStatusNext_ = stallData_ = false;
    unplugAtRead_ = -1;
}

void Qx170Unit::answer16(uint8_t reply, bool faultable) {
    std::vector<uint8_t> a(16, 0);
    a[1] = reply;
    if (!faultable) return send(kQx170Answer, std::move(a));
    if (garbageNext_) {
        garbageNext_ = false;
        for (auto &b : a) b = static_cast<uint8_t>(rng_());
        a[1] = kSenseUnknown;
    }
    if (stallStatusNext_) {
        stallStatusNext_ = false;
        stallOnce(kQx170Answer);
        replyLost_ = true;
        return;
    }
    send(kQx170Answer, std::move(a));
}

void Qx170Unit::handle(const std::vector<uint8_t> &block) {
    replyLost_ = false;
    if (secondPiece_ != 0) {
        // The second piece of a two-piece print string: the text, its NUL
        // and one spare byte.
        size_t want = secondPiece_;
        secondPiece_ = 0;
        if (block.size() != want) return answer16(kSenseParameter);
        const char *text = reinterpret_cast<const char *>(block.data());
        printString_.assign(text, strnlen(text, block.size()));
        return answer16(kSenseOk);
    }
    if (block.empty()) return answer16(kSenseRefused);
    const uint8_t *b = block.data();
    const size_t n = block.size();
    if (cisPieces_ != 0) {
        // Scanner-data upload of the VE: 32-byte pieces, each acknowledged;
        // a refused piece ends it and the unit keeps its tables.
        ++cisPiece_;
        if (n != 32 || cis_.refusesPiece(cisPiece_)) {
            cisPieces_ = 0;
            return ack(kNak);
        }
        cisTables_.insert(cisTables_.end(), b, b + n);
        if (--cisPieces_ == 0 && scenario_.cis.documents && cisTables_.size() >= 2 * kShadingBytes)
            for (int side = 0; side < 2; ++side)
                for (size_t k = 0; k < kLinePixels; ++k) {
                    const size_t at = (static_cast<size_t>(side) * kLinePixels + k) * 2;
                    const unsigned e = cisTables_[at] | cisTables_[at + 1] << 8;
                    shading_.planes[static_cast<size_t>(side)].offset[k] = static_cast<uint8_t>(e & 0x7F);
                    shading_.planes[static_cast<size_t>(side)].gain[k] = static_cast<uint16_t>(e >> 7);
                }
        return ack(kAck);
    }
    if (uploadLeft_ != 0) {
        // Byte-block upload: pieces of at most 180 bytes, each acknowledged.
        if (n > 180 || n > uploadLeft_) {
            uploadLeft_ = 0;
            return ack(kNak);
        }
        uploadLeft_ -= n;
        return ack(kAck);
    }
    if (flashLeft_ != 0) {
        // Flash tables: blocks of at most 128 bytes, each acknowledged; a
        // 16-byte answer after the last.
        if (n > 128 || n > flashLeft_) {
            flashLeft_ = 0;
            return ack(kNak);
        }
        flashLeft_ -= n;
        flashIn_.insert(flashIn_.end(), b, b + n);
        ack(kAck);
        if (flashLeft_ == 0) {
            flash_[flashSide_] = flashIn_;
            answer16(kSenseOk);
        }
        return;
    }
    if (b[0] == 0x25 && n >= 4) {
        // VE calibration commands: 0x25 and the payload.
        if (n == 6 && b[1] == 0x80 && b[2] == 0x03 && b[3] == 0x07) {
            // A length that is not whole planes is refused and no piece follows.
            const size_t length = b[4] | (b[5] << 8);
            const bool good = length % 2592 == 0 && length != 0;
            cisPieces_ = good ? length / 32 : 0;
            cisPiece_ = 0;
            cisTables_.clear();
            return answer16(good ? kSenseOk : kSenseParameter);
        }
        uint8_t reply = kSenseOk;
        if (cis_.command(b + 1, n - 1, &reply)) return answer16(reply);
    }
    switch (b[0]) {
    case 0x12:
        if (n == 2 && b[1] == 0x12) return inquiry(false);
        break;
    case 0x13:
        if (n == 2 && b[1] == 0x13 && (cfg_[2] & 0x10)) return inquiry(true);
        break;
    case 0x03:
        if (n == 2 && b[1] == 0x03) return testUnit();
        break;
    case 0x24:
        return setWindow(b + 1, n - 1);
    case 0x26:
        return twoPiece(block);
    case 0x23:
        return;  // beep and light commands: no answer
    case 0x28:
        if (n == 16) return readData(b);
        break;
    case 0x30:  // password: op, sub-code, n, n text bytes
        if (n >= 4 && n == 4u + b[3] && b[3] <= 60) {
            password_.assign(reinterpret_cast<const char *>(b + 4), b[3]);
            return answer16(kSenseOk);
        }
        return answer16(kSenseParameter);
    case 0x04:  // serial number: code, 12 characters NUL-padded
        if (n == 14) {
            scenario_.qx170.serial.assign(reinterpret_cast<const char *>(b + 2), strnlen(reinterpret_cast<const char *>(b + 2), 12));
            return answer16(kSenseOk);
        }
        return answer16(kSenseParameter);
    case 0x35:  // byte-block upload header: u32 count
        if (n == 5) {
            const size_t count = b[1] | (b[2] << 8) | (b[3] << 16) | (static_cast<size_t>(b[4]) << 24);
            if (count == 0 || count > 65536) return answer16(kSenseParameter);
            uploadLeft_ = count;
            return answer16(kSenseOk);
        }
        return answer16(kSenseParameter);
    case kStx: {  // firmware record: STX text ETX checksum (a checksum of 0 need not come)
        // Data records carry raw bytes: the ETX is the last byte before the
        // checksum, or the last one when the checksum 0 was left out.
        uint8_t x = 0;
        for (size_t i = 0; i + 1 < n; ++i) x ^= b[i];
        const bool good = (n >= 3 && b[n - 2] == kEtx && x == b[n - 1]) ||
                          (n >= 2 && b[n - 1] == kEtx && (x ^ b[n - 1]) == 0);
        if (!good) return ack(kNak);
        return firmwareRecord(block);
    }
    default:
        break;
    }
    // A data record: ':', two digits of count, the bytes.
    if (n >= 3 && b[0] == ':' && std::isdigit(b[1]) && std::isdigit(b[2]) &&
        n == 3u + static_cast<size_t>((b[1] - '0') * 10 + (b[2] - '0')))
        return firmwareRecord(block);
    // A line of printable text is an unframed firmware record.
    if (std::all_of(block.begin(), block.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; }))
        return firmwareRecord(block);
    answer16(kSenseRefused);
}

void Qx170Unit::inquiry(bool expansion) {
    const Qx170Setup &s = scenario_.qx170;
    if (expansion) {
        std::vector<uint8_t> a(66, 0);
        putText(&a[4], 10, s.expansion1);
        putText(&a[14], 10, s.expansion2);
        return send(kQx170Answer, std::move(a));
    }
    std::vector<uint8_t> a(64, 0);
    std::memcpy(&a[0], cfg_, 4);
    putText(&a[4], 8, product_);
    putText(&a[12], 8, firmware_);
    putText(&a[20], 10, s.date);
    a[30] = 0x31;
    a[31] = static_cast<uint8_t>(index_ + 1);
    putText(&a[34], 10, s.textA);
    putText(&a[44], 12, s.serial);
    putText(&a[56], 8, s.textB);
    send(kQx170Answer, std::move(a));
}

void Qx170Unit::testUnit() {
    std::vector<uint8_t> a(16, 0);
    uint8_t sense = jam_ ? kSenseJam : kSenseOk;
    uint8_t st0 = feeder_.empty() ? 0 : kStatusInFeeder;
    if (resetLost_) st0 |= kStatusResetLost;
    if (badgeWait_ == -2 || badgeWait_ > 0) {
        // Waiting for a swipe.
        if (badgeWait_ > 0) --badgeWait_;
        sense = kSenseBusy;
    } else if (badgeWait_ == 0) {
        badgeWait_ = -1;
        badgeReady_ = true;
    }
    if (badgeReady_ && sense == kSenseOk) {
        const uint16_t n = scenario_.qx170.badgeEmpty ? 0 : static_cast<uint16_t>(scenario_.badge.size());
        a[6] = static_cast<uint8_t>(n);
        a[7] = static_cast<uint8_t>(n >> 8);
    } else if (!belt_.empty() && !haveDoc_) {
        put32(&a[8], static_cast<uint32_t>(belt_.size()));
    } else if (sense == kSenseBusy) {
    } else if (haveDoc_ && busyPolls_ > 0) {
        --busyPolls_;
        sense = kSenseBusy;
    } else if (haveDoc_ && !jam_) {
        // The next unread codeline and the planes of the document in hand;
        // a double feed shows with the codeline of the document it hit.
        uint8_t docSense = docSense_;
        const DocumentImage *c = codelineDoc(&docSense);
        if (docSense != 0) sense = docSense;
        if (scenario_.qx170.pocketFull) st0 |= kStatusPocketFull;
        const uint16_t code =
            c ? static_cast<uint16_t>(c->codeline.size() + 2 + scenario_.qx170.optical.size()) : 0;
        a[6] = static_cast<uint8_t>(code);
        a[7] = static_cast<uint8_t>(code >> 8);
        put32(&a[8], static_cast<uint32_t>(plane(0, false).size()));
        put32(&a[12], static_cast<uint32_t>(plane(0, true).size()));
    } else if (!haveDoc_ && !jam_ && feederEmptySense_) {
        sense = kSenseFeederEmpty;
    }
    a[1] = sense;
    a[2] = st0;
    if (garbageNext_) {
        garbageNext_ = false;
        a[1] = kSenseUnknown;
    }
    send(kQx170Answer, std::move(a));
}

void Qx170Unit::setWindow(const uint8_t *p, size_t n) {
    if (n == 12 && p[0] == 0 && p[1] == 0 && p[3] == 0 &&
        (p[2] == 0x20 || p[2] == 0x40 || p[2] == 0x80 || p[2] == 0x60 || p[2] == 0xC0 || p[2] == 0xE0)) {
        // A badge read: busy until a swipe (or a reset).
        badgeReady_ = false;
        badgeWait_ = scenario_.qx170.badgeNever ? -2 : scenario_.qx170.badgePolls;
        if (badgeWait_ == 0) {
            badgeWait_ = -1;
            badgeReady_ = true;
            return answer16(kSenseOk);
        }
        return answer16(kSenseBusy);
    }
    if (n == 12 && p[0] == 0) return documentHandling(p);
    if (n == 5 && p[0] == 0x20 && p[1] == 0x07) {  // belt test: the unit records its E13B head over the belt
        belt_.assign(static_cast<size_t>(scenario_.qx170.belt), 0);
        for (size_t i = 0; i < belt_.size(); ++i)
            belt_[i] = static_cast<uint8_t>(i % 150 == 75 ? 60 : 150 + (i * 7) % 20);
        return answer16(kSenseOk);
    }
    if (n == 5 && p[0] == 0x01) {  // reset
        jam_ = false;
        disarmFaults();
        busyPolls_ = 0;
        docSense_ = 0;
        resetLost_ = false;
        haveDoc_ = false;
        behind_.clear();
        feederEmptySense_ = false;
        badgeWait_ = -1;
        badgeReady_ = false;
        return answer16(kSenseOk);
    }
    if (n >= 2 && p[0] == 0x02) {  // one-piece print string
        printString_.assign(reinterpret_cast<const char *>(p + 1), strnlen(reinterpret_cast<const char *>(p + 1), n - 1));
        return answer16(kSenseOk);
    }
    if (n == 6 && p[0] == 0x20 && p[1] == 0x01) {  // configuration bytes
        std::memcpy(cfg_, p + 2, 4);
        return answer16(kSenseOk);
    }
    if (n == 5 && p[0] == 0x20 && p[1] == 0x30) {  // flash tables: 3-byte count, then blocks
        flashLeft_ = p[2] | (p[3] << 8) | (p[4] << 16);
        flashIn_.clear();
        return ack(flashLeft_ ? kAck : kNak);
    }
    if ((n == 5 && p[0] == 0x20 && p[1] == 0x0A) || (n == 5 && p[0] == 0x20 && p[1] == 0x0F))
        return answer16(kSenseOk);  // diagnostic value, UV run set-up
    if (n >= 4 && p[0] == 0x20 && p[1] == 0x80) {  // history cleared
        history_.fill(0);
        return answer16(kSenseOk);
    }
    if (n >= 3 && p[0] == 0x20 && p[1] == 0x40) {  // test command: kept as the unit's test data
        service_.testCommand(p, n);
        return answer16(kSenseOk);
    }
    if (n == 5 && p[0] == 0x10 && p[1] == 0x80 && SimService170::refusesSelfCalibration(firmware_))
        return answer16(kSenseRefused);
    if (n == 5 && p[0] == 0x10 && p[1] == 0x80 && scenario_.cis.documents) selfCalibration();
    // The other unit settings (0x20 xx) and calibrations (0x10 xx) are
    // taken as they come; tests read them back from the wire.
    if (n >= 4 && (p[0] == 0x20 || p[0] == 0x10)) return answer16(kSenseOk);
    answer16(kSenseRefused);
}

void Qx170Unit::twoPiece(const std::vector<uint8_t> &block) {
    // 26 03 nL nH: a print string of n characters follows in a second
    // transfer.
    if (block.size() != 4 || block[1] != 0x03) return answer16(kSenseRefused);
    const size_t len = block[2] | (block[3] << 8);
    if (len > 1020) return answer16(kSenseParameter);
    secondPiece_ = len + 2;
    answer16(kSenseOk);
}

void Qx170Unit::documentHandling(const uint8_t *p) {
    if (jam_) return answer16(kSenseJam);
    if (feeder_.empty()) {
        // A document still in the unit stays there to be read.
        feederEmptySense_ = true;
        return answer16(kSenseFeederEmpty);
    }
    feederEmptySense_ = false;
    Held h;
    h.option = static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    h.dpi = (h.option & 0x100000) ? 300 : (h.option & 0x80000) ? 200 : 100;
    h.fourBit = (h.option & 0x40000) == 0;
    DocumentSpec spec = std::move(feeder_.front());
    feeder_.pop_front();
    ++fed_;
    h.doc = renderDocument(spec);
    if (manifest_) manifest_(fed_, h.doc.codeline);
    h.busyPolls = spec.busyPolls;
    h.sense = spec.doubleFeed ? kSenseDoubleFeed : 0;
    h.jam = spec.jam;
    h.garbage = spec.garbage;
    h.stallStatus = spec.stall == 1;
    h.stallData = spec.stall == 2;
    h.unplugMs = spec.unplugMs;
    // The unit took the document: its faults come when it is handled, not
    // in this answer.
    answer16(kSenseOk, false);
    // The unit holds two documents: a third command pushes the oldest out.
    if (haveDoc_ && behind_.size() >= 1) nextInHand();
    behind_.push_back(std::move(h));
    if (!haveDoc_) nextInHand();
}

// One plane of the document in hand as the unit reads it out: lines of W
// pixels (4-bit: two per byte, the first in the low nibble), fronts from
// the document's last line.  planeMask 0 grey, 1 red, 2 green, 4 blue,
// 8 ultraviolet.
// The order in which the unit reads a side's sensor out, by its variant
// (OL, UV firmware or neither) and the planes the document command asked
// for: the builder table of the unit's raw layout.
Qx170Readout Qx170Unit::readoutOf(bool rear) const {
    const bool ol = readout_ == Qx170Readout::OlHalves, uvfw = readout_ == Qx170Readout::Thirds;
    const uint32_t planes = option_ & 0x1800;
    if (fourBit_)  // 16 greys
        return ol ? Qx170Readout::OlBytePairs : uvfw && !rear ? Qx170Readout::Thirds : Qx170Readout::Plain;
    if (planes == 0)  // 256 greys
        return ol ? Qx170Readout::OlHalves : uvfw && !rear ? Qx170Readout::Thirds : Qx170Readout::Plain;
    if (planes == 0x1000)  // grey and ultraviolet: the front never in halves
        return rear ? (ol ? Qx170Readout::OlHalves : Qx170Readout::Plain)
                    : (uvfw ? Qx170Readout::Thirds : Qx170Readout::Plain);
    if (ol)  // colour, and the OL unit's pair and single-plane scans
        return Qx170Readout::OlHalves;
    if (planes == 0x800)  // colour
        return uvfw && !rear ? Qx170Readout::Thirds : Qx170Readout::Plain;
    // 0x1800: colour + UV on a unit that has both, else the pair planes.
    return colourUv() && !rear ? Qx170Readout::Thirds : Qx170Readout::Plain;
}

bool Qx170Unit::colourUv() const {
    return (option_ & 0x1800) == 0x1800 && !fourBit_ && (cfg_[1] & 0x24) == 0x24 &&
           readout_ != Qx170Readout::OlHalves;
}

std::vector<uint8_t> Qx170Unit::plane(uint8_t planeMask, bool rear) const {
    if (!haveDoc_) return {};
    const bool uvMode = (option_ & 0x1800) == 0x1000;
    // While the host shades, the grey and UV lines of the shaded scans come
    // whole at 1296 pixels.
    const Qx170Readout order = readoutOf(rear);
    const bool whole = softShading_ && !fourBit_ && (planeMask == 0 || planeMask == 8) && (!rear || uvMode);
    const int lineDpi = whole ? std::max(dpi_, 200) : dpi_;
    int w = whole ? 1296 : widthOf(dpi_);
    if (a4_ && planeMask == 0 && order == Qx170Readout::Plain) w = dpi_ == 100 ? 856 : dpi_ == 200 ? 1712 : 2560;
    const int lines = doc_.lines * lineDpi / 300;
    const std::vector<uint8_t> &grey = rear ? doc_.rear : doc_.front;
    const std::vector<uint8_t> &colour = rear ? doc_.rearColour : doc_.frontColour;
    const int c = planeMask == 4 ? 0 : planeMask == 2 ? 1 : 2;
    const ShadingPlane *shade = nullptr;
    if (whole && uvMode) {
        if (planeMask == 0) shade = &shading_.planes[rear ? 1 : 0];
        if (planeMask == 8) shade = &shading_.planes[2];  // finished with the low-contrast tables
    }
    std::vector<uint8_t> out(static_cast<size_t>(lines) * static_cast<size_t>(fourBit_ ? w / 2 : w), 0);
    for (int i = 0; i < lines; ++i) {
        const int j = (rear ? i : lines - 1 - i) * 300 / lineDpi;
        for (int k = 0; k < w; ++k) {
            const int row = SensorPosition(order, k, w);
            const size_t src = static_cast<size_t>(j) * kLinePixels + static_cast<size_t>(row * 1296 / w);
            uint8_t t;
            if (planeMask == 8)
                t = rear || doc_.ultraviolet.empty() ? 0 : doc_.ultraviolet[src];
            else if (planeMask == 0)
                t = grey[src];
            else
                t = colour.empty() ? static_cast<uint8_t>(std::min(255, grey[src] * kTint[c] / 256)) : colour[src * 3 + static_cast<size_t>(c)];
            if (planeMask == 0 && scenario_.cis.documents)
                t = documentGrey(rear, row * 1296 / w, t, shade != nullptr);
            else if (shade)
                t = shade->raw(row, t);
            const size_t at = static_cast<size_t>(i) * static_cast<size_t>(fourBit_ ? w / 2 : w);
            if (fourBit_)
                out[at + static_cast<size_t>(k / 2)] |= static_cast<uint8_t>((t >> 4) << (k % 2 ? 4 : 0));
            else
                out[at + static_cast<size_t>(k)] = t;
        }
    }
    return out;
}

std::vector<uint8_t> Qx170Unit::shadingTable(uint8_t side, uint8_t table) const {
    const ShadingPlane *pl = nullptr;
    if (side == 'F' && table == 0) pl = &shading_.planes[0];
    if (side == 'B' && table == 0) pl = &shading_.planes[1];
    if (side == 'F' && table == 4) pl = &shading_.planes[2];
    if (side == 'F' && table == 5) pl = &shading_.planes[3];
    if (!pl) return {};
    std::vector<uint8_t> out(kShadingBytes);
    for (int k = 0; k < kLinePixels; ++k) {
        const uint16_t e = static_cast<uint16_t>((pl->gain[static_cast<size_t>(k)] << 7) | pl->offset[static_cast<size_t>(k)]);
        out[2 * static_cast<size_t>(k)] = static_cast<uint8_t>(e);
        out[2 * static_cast<size_t>(k) + 1] = static_cast<uint8_t>(e >> 8);
    }
    return out;
}

// The optical reader's strip of the codeline: 400 x 40 pixels of 16 greys,
// a pattern of its own per column band and row.
std::vector<uint8_t> Qx170Unit::ocrStrip() {
    constexpr int w = kOcrWidth, h = kOcrHeight, stride = ((w * 4 + 31) / 32) * 4;
    constexpr uint32_t offset = 14 + 40 + 64, size = offset + stride * h;
    std::vector<uint8_t> f(size, 0);
    f[0] = 'B';
    f[1] = 'M';
    put32(&f[2], size);
    put32(&f[10], offset);
    put32(&f[14], 40);
    put32(&f[18], w);
    put32(&f[22], h);
    f[26] = 1;
    f[28] = 4;
    put32(&f[34], stride * h);
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) f[54 + 4 * i + c] = static_cast<uint8_t>(i * 17);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = static_cast<uint8_t>(OcrPixel(x, y));
            f[offset + static_cast<size_t>(y * stride + x / 2)] |= static_cast<uint8_t>(x % 2 ? v : v << 4);
        }
    return f;
}

// Exactly length bytes (zero past the data); a short-read unit sends the
// answer-pipe data in two transfers.
void Qx170Unit::sendData(uint8_t ep, std::vector<uint8_t> bytes, uint32_t length) {
    // A lost answer takes what would follow it on the same pipe along.
    if (ep == kQx170Answer && replyLost_) return;
    bytes.resize(length, 0);
    if (ep == kQx170Answer && scenario_.qx170.shortRead && length > 1) {
        std::vector<uint8_t> first(bytes.begin(), bytes.begin() + length / 2);
        send(ep, std::move(first));
        send(ep, std::vector<uint8_t>(bytes.begin() + length / 2, bytes.end()));
        return;
    }
    if (length) send(ep, std::move(bytes));
}

void Qx170Unit::readData(const uint8_t *b) {
    const uint8_t type = b[1], p2 = b[2], p3 = b[3];
    const uint32_t p4 = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
    const uint32_t length = b[12] | (b[13] << 8) | (b[14] << 16) | (static_cast<uint32_t>(b[15]) << 24);
    switch (type) {
    case 0:
        return filmRead(p2, p3, length);
    case 1: {  // codeline: MICR text, NUL, optical text, NUL
        // Only the codeline of the document in hand carries its faults.
        answer16(kSenseOk, haveDoc_ && !codelineRead_);
        std::vector<uint8_t> t;
        if (badgeReady_) {
            badgeReady_ = false;
            t.assign(scenario_.badge.begin(), scenario_.badge.end());
            t.push_back(0);
        } else if (const DocumentImage *c = codelineDoc(nullptr, true)) {
            t.assign(c->codeline.begin(), c->codeline.end());
            t.push_back(0);
            t.insert(t.end(), scenario_.qx170.optical.begin(), scenario_.qx170.optical.end());
            t.push_back(0);
        }
        return sendData(kQx170Answer, std::move(t), length);
    }
    case 241: {  // E13B signal: a 512-byte head block, then its count on the data pipe
        answer16(kSenseOk);
        std::vector<uint8_t> samples;
        if (haveDoc_ && doc_.font == qxmicr::MicrFont::E13B)
            samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::E13B, doc_.codeline, qxmicr::SignalOptions{});
        // The head block first, the body at the next read.
        e13bHeadSent_ = !e13bHeadSent_;
        if (e13bHeadSent_) {
            std::vector<uint8_t> block(512, 0);
            std::memcpy(block.data(), "E13B", 4);
            block[4] = 0x0D;
            block[5] = static_cast<uint8_t>(samples.size());
            block[6] = static_cast<uint8_t>(samples.size() >> 8);
            return sendData(kQx170Answer, std::move(block), length);
        }
        return sendData(kQx170Data, std::move(samples), length);
    }
    case 254:  // test data of the last test command
        answer16(kSenseOk);
        return sendData(kQx170Answer, service_.testData(p4), length);
    case 246: {  // CMC7 signal, zero-ended
        answer16(kSenseOk);
        std::vector<uint8_t> samples;
        if (haveDoc_ && doc_.font == qxmicr::MicrFont::CMC7)
            samples = qxmicr::SynthesiseSamples(qxmicr::MicrFont::CMC7, doc_.codeline, qxmicr::SignalOptions{});
        return sendData(kQx170Answer, std::move(samples), length);
    }
    case 251: {  // the OCR strip: a 4-bit bitmap file, its 14-byte file header first
        answer16(kSenseOk);
        std::vector<uint8_t> file = ocrStrip();
        if (length == 14) return sendData(kQx170Answer, std::vector<uint8_t>(file.begin(), file.begin() + 14), 14);
        return sendData(kQx170Answer, std::vector<uint8_t>(file.begin() + 14, file.end()), length);
    }
    case 252: {  // scanner data: the shading tables, or the whole flash block (table 64)
        std::vector<uint8_t> t = p3 == 64 ? flash_[p2 == 'B' ? 1 : 0] : shadingTable(p2, p3);
        // A block written back (20 30) carries no side: it is the side read last.
        if (p3 == 64) flashSide_ = p2 == 'B' ? 1 : 0;
        if (t.empty()) {
            answer16(kSenseParameter);
            return sendData(kQx170Answer, {}, length);
        }
        answer16(kSenseOk);
        if (p4 == 0) {
            std::vector<uint8_t> n(4);
            put32(n.data(), static_cast<uint32_t>(t.size()));
            return sendData(kQx170Answer, std::move(n), length);
        }
        return sendData(kQx170Answer, std::move(t), length);
    }
    case 253: {  // lamp data: the UV AD value at byte 21 (30 bytes) or 5 (6)
        answer16(kSenseOk);
        std::vector<uint8_t> d(std::max<uint32_t>(length, 30), 0);
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(0x40 + i);
        d[length == 6 ? 5 : 21] = uvAd_;
        return sendData(kQx170Answer, std::move(d), length);
    }
    case 245: {  // history: eleven 32-bit counters
        answer16(kSenseOk);
        std::vector<uint8_t> h(44);
        for (size_t i = 0; i < 11; ++i) put32(&h[4 * i], history_[i]);
        return sendData(kQx170Answer, std::move(h), length);
    }
    case 242: case 243: case 244: case 247: case 249: case 250: {  // memory, MICR settings, sensors
        answer16(kSenseOk);
        std::vector<uint8_t> d(length);
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(type + i);
        return sendData(kQx170Answer, std::move(d), length);
    }
    default:
        answer16(kSenseRefused);
        return sendData(kQx170Answer, {}, length);
    }
}

void Qx170Unit::filmRead(uint8_t planeMask, uint8_t p3, uint32_t length) {
    const bool rear = (p3 & 0x02) != 0, last = (p3 & 0x10) != 0;
    if (cis_.active() && !haveDoc_) {  // a raw calibration scan of the VE
        answer16(kSenseOk);
        return sendData(kQx170Data, cis_.scan(length / 512 * 512), length);
    }
    if (!haveDoc_ && !belt_.empty() && planeMask == 0 && !rear) {
        answer16(kSenseOk);
        std::vector<uint8_t> b = belt_;
        return sendData(kQx170Data, std::move(b), length);
    }
    if (!haveDoc_) {
        answer16(kSenseParameter);
        return sendData(kQx170Data, {}, length);
    }
    answer16(kSenseOk);
    // A colour + UV scan reads the front blue and red at half the line
    // rate: blue from the even lines, red from the odd ones.
    std::vector<uint8_t> data = plane(planeMask, rear);
    if (!rear && colourUv() && (planeMask == 4 || planeMask == 1)) {
        const size_t w = static_cast<size_t>(widthOf(dpi_));
        const size_t lines = data.size() / w;
        std::vector<uint8_t> half;
        for (size_t i = planeMask == 4 ? 0 : 1; i < lines; i += 2)
            half.insert(half.end(), data.begin() + static_cast<long>(i * w), data.begin() + static_cast<long>((i + 1) * w));
        data = std::move(half);
    }
    if (stallData_) {
        stallData_ = false;  // the data never come
    } else if (unplugAtRead_ >= 0 && length > 1) {
        data.resize(length, 0);
        send(kQx170Data, std::vector<uint8_t>(data.begin(), data.begin() + length / 2));
        unplugWhenDrained(static_cast<DWORD>(unplugAtRead_));
        unplugAtRead_ = -1;
        return;
    } else {
        sendData(kQx170Data, std::move(data), length);
    }
    if (last) nextInHand();
}

// Record k of a download (the scenario's nak=k) is refused every time it
// comes; the others are taken and kept for tests.
void Qx170Unit::firmwareRecord(const std::vector<uint8_t> &block) {
    if (block == fwRefused_) return ack(kNak);
    if (++fwRecords_ == scenario_.qx170.nakRecord) {
        fwRefused_ = block;
        return ack(kNak);
    }
    firmware_records.push_back(block);
    ack(kAck);
    std::string release;
    if (service_.firmwareLine(block, &release)) {
        // A whole image of the calibration library's: the unit restarts on it.
        firmware_ = release;
        unplugWhenDrained(scenario_.cis.noReturn ? 0 : static_cast<DWORD>(scenario_.cis.returnMs));
    }
}

void Qx170Unit::nextInHand() {
    haveDoc_ = !behind_.empty();
    if (!haveDoc_) return;
    Held &h = behind_.front();
    doc_ = std::move(h.doc);
    option_ = h.option;
    dpi_ = h.dpi;
    fourBit_ = h.fourBit;
    busyPolls_ = h.busyPolls;
    docSense_ = h.sense;
    codelineRead_ = h.codelineRead;
    e13bHeadSent_ = false;
    // Its faults hit the reads of this document: a jam stops the transport
    // with it inside, the other faults hit its answers and its planes.
    jam_ = h.jam;
    garbageNext_ = h.garbage;
    stallStatusNext_ = h.stallStatus;
    stallData_ = h.stallData;
    unplugAtRead_ = h.unplugMs;
    behind_.pop_front();
}

const DocumentImage *Qx170Unit::codelineDoc(uint8_t *sense, bool take) {
    if (haveDoc_ && !codelineRead_) {
        if (take) codelineRead_ = true;
        return &doc_;
    }
    for (Held &h : behind_)
        if (!h.codelineRead) {
            if (sense) *sense = h.sense;
            if (take) h.codelineRead = true;
            return &h.doc;
        }
    return nullptr;
}

// The unit's own calibration: dark and white of its sensor under the
// settings it keeps, words as the calibration library builds them.
void Qx170Unit::selfCalibration() {
    for (int side = 0; side < 2; ++side) {
        ShadingPlane &pl = shading_.planes[static_cast<size_t>(side)];
        for (int k = 0; k < kLinePixels; ++k) {
            const int dark = cis_.documentLevel(side, k, 0, nullptr, false);
            const int white = cis_.documentLevel(side, k, 255, nullptr, false);
            const bool narrow = white - dark <= 64;
            pl.offset[static_cast<size_t>(k)] = static_cast<uint8_t>(narrow ? 127 : dark & 127);
            pl.gain[static_cast<size_t>(k)] = static_cast<uint16_t>(narrow ? 128 : std::max(128, 32767 / (white - dark)));
        }
    }
}

// A document grey through the sensor; compensated by the unit with its
// tables, or raw when the host shades.
uint8_t Qx170Unit::documentGrey(bool rear, int pixel, uint8_t t, bool hostShades) const {
    const int side = rear ? 1 : 0;
    const int raw = cis_.documentLevel(side, pixel, t, nullptr, false);
    if (hostShades) return static_cast<uint8_t>(raw);
    const ShadingPlane &pl = shading_.planes[static_cast<size_t>(side)];
    const int d = std::max(0, raw - pl.offset[static_cast<size_t>(pixel)]);
    return static_cast<uint8_t>(std::min(255, d * pl.gain[static_cast<size_t>(pixel)] / 128));
}

}  // namespace qxsim
