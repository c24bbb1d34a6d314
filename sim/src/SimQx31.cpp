#include "SimQx31.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qxsim {
namespace {

constexpr size_t kInquiryBytes = 64;
constexpr size_t kAnswerBytes = 16;
constexpr size_t kUploadBlock = 32;
// The AD record the unit keeps: bytes 0..58 as the AD write carries them
// (byte 56 the UV level of the high-contrast table), byte 59 the value byte
// of the last write, bytes 60..63 the unit's own (zero).  The write comes as
// a 64-byte payload: 80 03 0B, the value, bytes 0..58, one unused byte.
constexpr size_t kAdRecordBytes = 64;
constexpr size_t kAdPayloadBytes = 64;
constexpr size_t kAdWritten = 59;
constexpr size_t kAdUvLevel = 56;
constexpr uint8_t kDefaultUvLevel = 6;
constexpr size_t kTablePlaneBytes = 2592;
constexpr size_t kHistoryBytes = 36;
constexpr size_t kMaxCertificate = 8192;
constexpr size_t kMaxScannerData = 8 * kTablePlaneBytes;
constexpr size_t kMaxRead = 64u << 20;  // a film read never asks for more
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kGarbageReply = 0xEE;  // outside every known reply
// The loader's FwVersion: 'B' and 'T' as sixth and seventh characters tell
// the host to skip the tables and the reset of its open.
constexpr const char *kLoaderFirmware = "1.00-BT";
// StatusByte0 and StatusByte1 bits.
constexpr uint8_t kS0Document = 0x01, kS0Ink = 0x10, kS0Ready = 0x40, kS0PrintLost = 0x80;
constexpr uint8_t kS1BothPhotos = 0x03;
// Config_1 bit 5: documents are seen by both photo sensors.
constexpr uint8_t kCfg1BothPhotos = 0x20;

// History slots (4-byte counters of the 36-byte answer).
enum { kHProcessed, kHPrinted, kHStamped, kHRetained, kHJams, kHMicrErrors, kHDoubleFeeds, kHPowerOn, kHWorkTime };

// Document-handling flags the unit looks at.
constexpr uint32_t kFlagStamp = 0x100;
constexpr uint32_t kFlagValidate = 0x400;
constexpr uint32_t kFlagUv = 0x2000;
constexpr uint32_t kFlagFront = 0x10000;
constexpr uint32_t kFlagRear = 0x20000;
constexpr uint32_t kFlagBelt = 0x80000;
constexpr uint32_t kFlagColour = 0x100000;
constexpr uint32_t kFlagRetain = 0x4000;  // Sorter 0
constexpr uint32_t kBadgeMask = 0xE00000;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

void putText(std::vector<uint8_t> &a, size_t at, const std::string &text, size_t width) {
    for (size_t i = 0; i < width; ++i) a[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

std::vector<uint8_t> fit(std::vector<uint8_t> data, size_t length) {
    data.resize(length, 0);
    return data;
}

}  // namespace

Qx31Unit::Qx31Unit(int index, Scenario scenario, ManifestWriter manifest)
    : Unit({"QX31", 0x3531, {kQx31Status, kQx31Command, kQx31Data}, scenario.kernelDriver, scenario.winUsb,
            scenario.commonClass},
           index),
      scenario_(std::move(scenario)),
      manifest_(std::move(manifest)),
      feeder_(scenario_.documents.begin(), scenario_.documents.end()),
      rng_(scenario_.seed ^ 0xA5A5u),
      cis_(scenario_.seed, scenario_.cis),
      ink_(scenario_.inkDetector, scenario_.seed),
      ultrasonic_(scenario_.ultrasonic, scenario_.seed) {
    config_[0] = 0x1D;  // MICR reader, double-feed sensor, ink-jet printer, readiness retry
    config_[1] = 0x13;  // front and rear scanners, badge tracks 1-2-3; one photo sensor
    config_[2] = scenario_.kind == UnitKind::Colour ? 0x06 : scenario_.kind == UnitKind::GreyUv ? 0x05 : 0x04;
    config_[3] = 0x00;
    // A scenario may fit the unit otherwise (an ATM unit, no USB power).
    if (scenario_.config.size() == 4) std::copy(scenario_.config.begin(), scenario_.config.end(), config_);
    char id[32];
    std::snprintf(id, sizeof id, "QX31SIM%05d", (index + 1) % 100000);
    unitId_ = id;
    adRecord_.resize(kAdRecordBytes);
    for (size_t i = 0; i < kAdWritten; ++i) adRecord_[i] = static_cast<uint8_t>(0x40 + i);
    adRecord_[kAdUvLevel] = kDefaultUvLevel;
    shading_ = unitShading(scenario_.kind == UnitKind::Colour ? 8 : scenario_.kind == UnitKind::GreyUv ? 5 : 2);
    scannerData_ = shading_.tableBytes();
    sensorTables_ = SensorTables(shading_);
    if (scenario_.cis.documents) factoryCalibration();
    history_[kHPowerOn] = 1;
}

void Qx31Unit::pushFront(DocumentSpec doc) {
    std::lock_guard<std::mutex> lock(mutex_);
    feeder_.push_front(std::move(doc));
}

int Qx31Unit::feederCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(feeder_.size());
}

Qx31Unit::DoubleFeed Qx31Unit::doubleFeed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return doubleFeed_;
}

std::vector<uint8_t> Qx31Unit::lastSetWindow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSetWindow_;
}

void Qx31Unit::onReplug() {
    // A unit that was off the bus has lost the document in flight.
    newStream().clear();
    lastDoc_ = {};
    readOffset_ = 0;
    readDone_ = false;
    senseAfterRead_ = 0;
    busyPolls_ = 0;
    upload_ = Upload::None;
    beltPending_ = false;
    history_[kHPowerOn]++;
    // Power was lost: the ink-jet print string must be sent again.
    printLost_ = !printString_.empty();
    if (downloadOpen_) loader_ = true;
    downloadOpen_ = false;
    downloadRecords_ = 0;
    if (restartPending_) {
        // Back from the restart after a download: the new firmware's texts.
        restartPending_ = false;
        if (!scenario_.qx31.newFirmware.empty()) scenario_.qx31.firmware = scenario_.qx31.newFirmware;
        if (!scenario_.qx31.newInkJet.empty()) scenario_.qx31.inkJet = scenario_.qx31.newInkJet;
    }
}

// ---- answers ------------------------------------------------------------------

void Qx31Unit::status(std::vector<uint8_t> a) {
    if (stallStatusNext_) {
        stallStatusNext_ = false;
        stallOnce(kQx31Status);
        return;
    }
    if (garbageNext_ && a.size() == kAnswerBytes) {
        garbageNext_ = false;
        for (auto &b : a) b = static_cast<uint8_t>(rng_());
        a[1] = kGarbageReply;
    }
    send(kQx31Status, std::move(a));
}

void Qx31Unit::answer16(uint8_t reply) {
    std::vector<uint8_t> a(kAnswerBytes, 0);
    a[1] = reply;
    status(std::move(a));
}

void Qx31Unit::inquiry() {
    std::vector<uint8_t> a(kInquiryBytes, 0);
    std::copy(config_, config_ + 4, a.begin());
    putText(a, 4, "QX31", 8);
    putText(a, 12, loader_ ? kLoaderFirmware : scenario_.qx31.firmware, 8);
    putText(a, 20, "2026-01-15", 10);
    putText(a, 30, "16", 2);
    putText(a, 32, unitId_, 12);
    putText(a, 44, scenario_.qx31.inkJet, 12);
    status(std::move(a));
}

void Qx31Unit::testUnit() {
    std::vector<uint8_t> a(kAnswerBytes, 0);
    uint8_t sense = kSenseOk;
    bool ready = true;
    const bool inTransport = !stream_->empty() && !readDone_;
    if (busyPolls_ > 0) {
        --busyPolls_;
        sense = kSenseBusy;
        ready = false;
    } else if (!inTransport && !feeder_.empty() && feeder_.front().notReadyPolls > 0) {
        // Settling before the next document: good sense, not ready yet.
        --feeder_.front().notReadyPolls;
        ready = false;
    } else if (jam_) {
        sense = kSenseJam;
    } else if (readDone_ && senseAfterRead_) {
        // A document's own condition is told once, after its data were read.
        sense = senseAfterRead_;
        senseAfterRead_ = 0;
    }
    a[1] = sense;
    bool loaded = !feeder_.empty();
    a[2] = static_cast<uint8_t>((loaded ? kS0Document : 0) | (lastInk_ ? kS0Ink : 0) | (ready ? kS0Ready : 0) |
                                (printLost_ ? kS0PrintLost : 0));
    // Only a unit with both photo sensors reports them.
    a[3] = loaded && (config_[1] & kCfg1BothPhotos) ? kS1BothPhotos : 0x00;
    a[7] = static_cast<uint8_t>(std::min<size_t>(lastDoc_.codeline.size(), 255));
    put32(&a[8], static_cast<uint32_t>(stream_->size()));
    put32(&a[12], static_cast<uint32_t>(rearBytes_));
    status(std::move(a));
}

// ---- command dispatch ---------------------------------------------------------

void Qx31Unit::handle(const std::vector<uint8_t> &b) {
    if (upload_ != Upload::None) return uploadBlock(b);
    if (b.empty()) return answer16(kSenseRefused);
    if (loader_ && loaderRefuses(b)) return answer16(kSenseRefused);
    switch (b[0]) {
    case 0x12:
        if (b.size() == 2 && b[1] == 0x12) return inquiry();
        break;
    case 0x03:
        if (b.size() == 2 && b[1] == 0x03) return testUnit();
        break;
    case 0x24:
        if (b.size() >= 2) {
            lastSetWindow_.assign(b.begin() + 1, b.end());
            return setWindow(b.data() + 1, b.size() - 1);
        }
        break;
    case 0x28:
        if (b.size() == 16) return readData(b.data());
        break;
    case 0x04:
        if (b.size() >= 3) {
            std::string id(reinterpret_cast<const char *>(b.data() + 2), b.size() - 2);
            id = id.substr(0, std::min(id.find('\0'), size_t(12)));
            if (!id.empty()) unitId_ = id;
            return answer16(id.empty() ? kSenseParameter : kSenseOk);
        }
        break;
    case 0x30:
        if (b.size() == 5) {
            history_[kHMicrErrors]++;
            return answer16(kSenseOk);
        }
        break;
    default:
        break;
    }
    // Anything else is taken for a firmware record.
    firmwareRecord(b);
}

void Qx31Unit::firmwareRecord(const std::vector<uint8_t> &b) {
    bool ok = true;
    std::string text;
    if (b[0] == 0x02) {
        // STX text ETX checksum: the XOR of STX..ETX; a checksum of 0 does
        // not travel (the host sends up to the first NUL).
        size_t etx = b.size() >= 2 && b[b.size() - 1] == 0x03 ? b.size() - 1 : b.size() - 2;
        ok = b.size() >= 3 && b[etx] == 0x03;
        if (ok) {
            uint8_t x = 0;
            for (size_t i = 0; i <= etx; ++i) x ^= b[i];
            uint8_t sent = etx + 1 < b.size() ? b[etx + 1] : 0;
            ok = x == sent;
            text.assign(b.begin() + 1, b.begin() + static_cast<long>(etx));
        }
    } else {
        for (uint8_t c : b) ok = ok && c >= 0x20 && c < 0x7F;
        text.assign(b.begin(), b.end());
    }
    // Record k of this download is refused however often it comes.
    if (ok && scenario_.qx31.refuseRecord > 0 && downloadRecords_ + 1 == scenario_.qx31.refuseRecord) ok = false;
    const bool endRecord = ok && text.compare(0, 11, ":00000001FF") == 0;
    if (ok) {
        ++firmwareRecords_;
        ++downloadRecords_;
        // The end record completes the image: the loader hands over to it.
        downloadOpen_ = !endRecord;
        if (endRecord) loader_ = false;
    }
    status({ok ? kAck : kNak});
    // The end record: the unit takes the new firmware and restarts, off
    // the bus once its answer was read.
    if (ok && text.compare(0, 11, ":00000001FF") == 0 &&
        (scenario_.qx31.restartMs >= 0 || scenario_.qx31.restartNever)) {
        restartPending_ = true;
        unplugWhenDrained(scenario_.qx31.restartNever ? 0 : static_cast<DWORD>(std::max(1, scenario_.qx31.restartMs)));
    }
}

void Qx31Unit::startUpload(Upload kind, size_t length, bool keep) {
    uploadExpected_ = (length + kUploadBlock - 1) / kUploadBlock;
    upload_ = uploadExpected_ ? kind : Upload::None;
    uploadLength_ = length;
    uploadKeep_ = keep;
    uploadData_.clear();
}

void Qx31Unit::uploadBlock(const std::vector<uint8_t> &b) {
    // A refused piece ends the upload on the unit: the old tables stay.
    if (upload_ == Upload::ScannerData && cis_.refusesPiece(static_cast<int>(uploadData_.size() / kUploadBlock) + 1)) {
        upload_ = Upload::None;
        uploadData_.clear();
        return status({kNak});
    }
    uploadData_.insert(uploadData_.end(), b.begin(), b.end());
    bool ok = b.size() == kUploadBlock;
    if (--uploadExpected_ == 0) {
        // The last block is always whole; what lies past the length is fill.
        uploadData_.resize(uploadLength_);
        if (uploadKeep_) (upload_ == Upload::Certificate ? certificate_ : scannerData_) = uploadData_;
        upload_ = Upload::None;
    }
    status({ok ? kAck : kNak});
}

void Qx31Unit::setWindow(const uint8_t *p, size_t n) {
    auto at = [&](size_t i) -> uint8_t { return i < n ? p[i] : 0; };
    const uint8_t f = p[0], s = at(1);
    if (cis_.active() && cis_.window(p, n, scenario_.kind == UnitKind::Colour, adRecord_)) { newStream() = cis_.scan(); readOffset_ = 0; readDone_ = true; return answer16(kSenseOk); }
    if (f == 0x00 && n >= 5) return documentHandling(le32(p));
    if (f == 0x01) {
        // Reset: clears a jam, busy states and uploads.
        jam_ = false;
        busyPolls_ = 0;
        senseAfterRead_ = 0;
        badgeArmed_ = false;
        return answer16(kSenseOk);
    }
    if (f == 0x02) {
        if (n < 3 || n > 73) return answer16(kSenseParameter);
        std::string text(reinterpret_cast<const char *>(p + 2), n - 2);
        printString_ = text.substr(0, text.find('\0'));
        printLost_ = false;
        return answer16(kSenseOk);
    }
    if (f == 0x03 && (s == 0x01 || s == 0x02)) return answer16(kSenseOk);
    if (f == 0x10) {
        switch (s) {
        case 0x02: return answer16(kSenseOk);
        case 0x08:
            if (n < 6) return answer16(kSenseParameter);
            std::copy(p + 2, p + 6, config_);
            return answer16(kSenseOk);
        case 0x20:
            trimmer_[0] = at(2);
            trimmer_[1] = at(3);
            return answer16(kSenseOk);
        case 0x40:
            imageValue_ = static_cast<uint16_t>(at(2) | (at(3) << 8));
            return answer16(kSenseOk);
        default: break;
        }
    }
    if (f == 0x20) {
        switch (s) {
        case 0x07:
            timeSample_ = static_cast<uint16_t>(at(2) | (at(3) << 8));
            timeSample2_ = at(4);
            return answer16(kSenseOk);
        case 0x0B:
            // Type, sensitivity, 0, DocMax, X, DocMin (16-bit little-endian).
            if (n >= 11) {
                doubleFeed_.type = at(2);
                doubleFeed_.sensitivity = at(3);
                doubleFeed_.docMax = static_cast<uint16_t>(at(5) | (at(6) << 8));
                doubleFeed_.x = static_cast<uint16_t>(at(7) | (at(8) << 8));
                doubleFeed_.docMin = static_cast<uint16_t>(at(9) | (at(10) << 8));
            }
            return answer16(kSenseOk);
        case 0x0F:
            pinchClosed_ = at(2) != 0;
            return answer16(kSenseOk);
        case 0x11:
            ink_.calibrationMode(at(2) != 0);
            return answer16(kSenseOk);
        case 0x08:
        case 0x10: return answer16(kSenseOk);
        case 0x09: {
            size_t count = static_cast<size_t>(at(2) | (at(3) << 8));
            // The host sends no blocks after a refused header.
            if (count == 0 || count > kMaxCertificate) return answer16(kSenseParameter);
            startUpload(Upload::Certificate, count, true);
            return answer16(kSenseOk);
        }
        case 0x0D:
        case 0x0E: {
            size_t count = static_cast<size_t>(at(2) | (at(3) << 8));
            // The command bytes follow 20 0D/0E and the count, all inside the payload.
            if (count == 0 || n < 4 || count > n - 4) return answer16(kSenseParameter);
            sensorCommand(s == 0x0E, p + 4, count);
            return answer16(kSenseOk);
        }
        default: break;
        }
    }
    if (f == 0x30) {
        std::fill(std::begin(history_), std::end(history_), 0);
        return answer16(kSenseOk);
    }
    uint8_t cisReply = kSenseOk;
    if (f == 0x80 && cis_.command(p, n, &cisReply)) {
        // The calibration scans read the sheet as the sensor now sees it.
        newStream() = cis_.active() ? cis_.scan() : std::vector<uint8_t>{};
        readOffset_ = 0;
        readDone_ = true;
        return answer16(cisReply);
    }
    if (f == 0x80 && s == 0x03) {
        uint8_t op = at(2);
        if (op == 0x0A) {
            // The closed pinch roller carries the document in the feeder.
            if (pinchClosed_ && !feeder_.empty()) ultrasonic_.move(at(3), at(4) | at(5) << 8);
            return answer16(kSenseOk);
        }
        if (op == 0x0B) {
            if (n != kAdPayloadBytes) return answer16(kSenseParameter);
            std::copy(p + 4, p + 4 + kAdWritten, adRecord_.begin());
            adRecord_[kAdWritten] = p[3];
            return answer16(kSenseOk);
        }
        if (op == 0x07) {
            size_t length = static_cast<size_t>(at(3) | (at(4) << 8));
            // The host sends the blocks whatever the answer, so they are
            // taken in either case; a bad length keeps the old tables.
            bool good = length > 0 && length <= kMaxScannerData && length % kTablePlaneBytes == 0;
            startUpload(Upload::ScannerData, length, good);
            return answer16(good ? kSenseOk : kSenseParameter);
        }
    }
    answer16(kSenseRefused);
}

void Qx31Unit::sensorCommand(bool inkDetector, const uint8_t *bytes, size_t n) {
    if (inkDetector) {
        inkAnswer_ = ink_.command(bytes, n);
        return;
    }
    ultrasonic_.loaded(!feeder_.empty());
    ultrasonicAnswer_ = ultrasonic_.command(bytes, n);
}

// ---- documents ----------------------------------------------------------------

void Qx31Unit::documentHandling(uint32_t flags) {
    if ((flags & kBadgeMask) && (flags & ~kBadgeMask) == 0) {
        badgeArmed_ = true;
        return answer16(kSenseOk);
    }
    if (jam_) return answer16(kSenseJam);
    const bool belt = (flags & kFlagBelt) != 0;
    const bool retain = !belt && (flags & kFlagRetain) != 0;
    // A retained document waits in the transport for the next handling.  One
    // that sorts or ejects (no retain bit) takes it in place of the feeder's
    // next; one that retains again pushes it to the pocket unread and feeds
    // a new one, as an automatic run does document after document.
    std::optional<DocumentSpec> held;
    held.swap(inPath_);
    if (held && !belt && !retain) return handleDocument(flags, *held);
    if (belt) inPath_.swap(held);  // the belt test leaves the transport alone
    if (feeder_.empty()) return answer16(kSenseFeederEmpty);
    // The belt test is armed first and the driver then waits for the test
    // document, so it stays in the feeder until its data were read.
    DocumentSpec spec = feeder_.front();
    if (!belt) takeFromFeeder();
    if (retain && !spec.jam) {
        DocumentSpec kept = spec;
        kept.doubleFeed = false;
        kept.busyPolls = 0;
        kept.stall = 0;
        kept.unplugMs = -1;
        kept.garbage = false;
        inPath_ = std::move(kept);
        history_[kHRetained]++;
    }
    handleDocument(flags, spec);
}

void Qx31Unit::handleDocument(uint32_t flags, const DocumentSpec &spec) {
    const bool belt = (flags & kFlagBelt) != 0;
    beltPending_ = belt;
    renderDocument(atImageValue(spec), lastDoc_);
    history_[kHProcessed]++;
    if ((flags & kFlagValidate) && !printString_.empty()) history_[kHPrinted]++;
    if (flags & kFlagStamp) history_[kHStamped]++;
    readOffset_ = 0;
    readDone_ = false;
    senseAfterRead_ = 0;
    lastInk_ = ink_.document(spec.ink);
    if (!belt) ultrasonic_.documentTaken();
    busyPolls_ = spec.busyPolls;
    stallDataNext_ = spec.stall == 2;
    unplugAtRead_ = spec.unplugMs;
    // Faults of the status pipe hit the first answer after this one.
    auto armStatusFaults = [&] {
        garbageNext_ = spec.garbage;
        stallStatusNext_ = spec.stall == 1;
    };
    if (spec.jam) {
        jam_ = true;
        newStream().clear();
        rearBytes_ = 0;
        history_[kHJams]++;
        answer16(kSenseOk);
        return armStatusFaults();
    }
    if (spec.doubleFeed) {
        senseAfterRead_ = kSenseDoubleFeed;
        history_[kHDoubleFeeds]++;
    }
    StreamRequest req;
    req.layout = (flags & kFlagColour) ? Layout::ColourPairs : (flags & kFlagUv) ? Layout::Triples : Layout::GreyPairs;
    req.beltTest = (flags & kFlagBelt) != 0;
    req.shading = &shading_;
    req.tables = &sensorTables_;
    if (scenario_.cis.documents) {
        const bool segmented = scenario_.kind == UnitKind::Colour || scenario_.kind == UnitKind::GreyUv;
        const bool colour = scenario_.kind == UnitKind::Colour;
        // The grey planes come from the CIS the calibration measures.
        req.sensor = [this, segmented, colour](size_t plane, int k, uint8_t t) {
            return plane > 1 ? -1 : cis_.documentLevel(static_cast<int>(plane), k, t, segmented ? &adRecord_ : nullptr, colour);
        };
    }
    if (!req.beltTest && (flags & (kFlagFront | kFlagRear))) {
        req.front = (flags & kFlagFront) != 0;
        req.rear = (flags & kFlagRear) != 0;
    }
    std::vector<uint8_t> &stream = newStream();
    buildFilmStream(lastDoc_, req, stream);
    if (spec.micrCalibration && !req.beltTest) micrCalibrationSignal(stream);
    if (spec.micrTimeSample && !req.beltTest) micrTimeSampleSignal(stream);
    rearBytes_ = planeBytesOf(req.layout, stream.size());
    answer16(kSenseOk);
    armStatusFaults();
}

// The calibration document's head signal: 50 minima 110 samples apart on a
// level of 128.  Their depth is the head amplifier's swing, which follows
// the trimmer's resistor 1800 + 39 x trimmer; at the nominal trimmer it is
// 102.4 levels (100 % of the calibration target).
void Qx31Unit::micrCalibrationSignal(std::vector<uint8_t> &stream) const {
    constexpr size_t kBlock = 512;
    constexpr int kMinima = 50, kSpacing = 110, kLead = 100;
    const double swing = 102.4 * (1800.0 + 39.0 * trimmer_[0]) / (1800.0 + 39.0 * kNominalTrimmer);
    const int depth = std::clamp(static_cast<int>(std::lround(128.0 - swing)), 1, 127);
    std::vector<uint8_t> s(static_cast<size_t>(kLead + kSpacing * (kMinima - 1) + kLead), 128);
    for (int m = 0; m < kMinima; ++m)
        for (int d = -8; d <= 8; ++d) {
            uint8_t &v = s[static_cast<size_t>(kLead + kSpacing * m + d)];
            v = static_cast<uint8_t>(std::min<int>(v, std::min(128, depth + 8 * std::abs(d))));
        }
    size_t at = 0;
    for (size_t b = 0; b * kBlock + 1 < stream.size(); ++b) {
        uint8_t *h = &stream[b * kBlock];
        h[0] = at < s.size() ? s[at++] : 0;
        h[1] = at < s.size() ? s[at++] : 0;
    }
}

std::vector<uint8_t> &Qx31Unit::newStream() {
    // A piece the host has not read yet keeps the old stream alive.
    if (stream_.use_count() > 1) stream_ = std::make_shared<std::vector<uint8_t>>();
    return *stream_;
}

void Qx31Unit::takeFromFeeder() {
    DocumentSpec spec = std::move(feeder_.front());
    feeder_.pop_front();
    ++fed_;
    if (manifest_) manifest_(fed_, spec.codelineGiven ? spec.codeline : makeCodeline(spec.font, spec.seed));
}

void Qx31Unit::finishRead() {
    readDone_ = true;
    if (beltPending_ && !feeder_.empty()) takeFromFeeder();
    beltPending_ = false;
}

void Qx31Unit::readData(const uint8_t *b) {
    const uint8_t type = b[1], p2 = b[2], p3 = b[3];
    const uint32_t p4 = le32(b + 4);
    const size_t length = le32(b + 12);
    if (length > kMaxRead) return answer16(kSenseParameter);
    std::vector<uint8_t> data;
    uint8_t reply = kSenseOk;
    switch (type) {
    case 0: {
        if (p2 == 2) {
            // Closing exchange of a read in pieces.
            finishRead();
            answer16(kSenseOk);
            return;
        }
        if (p2 == 0) readOffset_ = 0;
        // Without a document the read is refused, and its length still
        // sent (zeros).  The first read of a document answers busy: the
        // unit streams the data while it still moves the document.
        const std::vector<uint8_t> &stream = *stream_;
        reply = stream.empty() ? kSenseParameter : readDone_ ? kSenseOk : kSenseBusy;
        const size_t from = std::min(readOffset_, stream.size());
        const size_t take = std::min(length, stream.size() - from);
        readOffset_ = from + length;
        if (p2 == 0 && p3 == 0 && readOffset_ >= stream.size() && !stream.empty()) finishRead();
        answer16(reply);
        if (stallDataNext_) {
            stallDataNext_ = false;
            stallOnce(kQx31Data);
            return;
        }
        if (unplugAtRead_ >= 0) {
            // Half the data leave the unit, then it drops off the bus.
            DWORD ms = static_cast<DWORD>(unplugAtRead_);
            unplugAtRead_ = -1;
            const size_t half = length / 2;
            send(kQx31Data, stream_, from, std::min(take, half), half - std::min(take, half));
            unplugWhenDrained(ms);
            return;
        }
        // The host reads the piece from the stream itself, zeros past its end.
        if (length) send(kQx31Data, stream_, from, take, length - take);
        return;
    }
    case 1:
        if (badgeArmed_) {
            badgeArmed_ = false;
            data.assign(scenario_.badge.begin(), scenario_.badge.end());
        } else {
            data.assign(lastDoc_.codeline.begin(), lastDoc_.codeline.end());
        }
        break;
    case 16:
        if (p2 == 3 && p4 == 0) {
            data.resize(4);
            put32(data.data(), static_cast<uint32_t>(adRecord_.size()));
        } else if (p2 == 3) {
            data = adRecord_;
        } else {
            for (size_t i = 0; i < length && i < 256; ++i) data.push_back(static_cast<uint8_t>(p2 * 16 + i));
        }
        break;
    case 242:
        for (size_t i = 0; i < length && i < 65536; ++i) data.push_back(static_cast<uint8_t>((p4 + i) ^ 0x5A));
        break;
    case 243:
        data = {static_cast<uint8_t>(timeSample_), static_cast<uint8_t>(timeSample_ >> 8), timeSample2_};
        break;
    case 244: data = {trimmer_[0], trimmer_[1]}; break;
    case 245:
        data.resize(kHistoryBytes);
        for (size_t i = 0; i < 9; ++i) put32(&data[i * 4], history_[i]);
        break;
    case 247: data = {static_cast<uint8_t>(imageValue_), static_cast<uint8_t>(imageValue_ >> 8)}; break;
    case 248: data = std::move(ultrasonicAnswer_); ultrasonicAnswer_.clear(); break;
    case 249: data = scannerData_; break;
    case 250: {
        bool loaded = !feeder_.empty();
        data = {0, 0, 0, 0, 0, 0, 0x80, 0x00};
        for (int i = 0; i < 6; ++i) data[i] = loaded ? 0xC8 : 0x1E;
        break;
    }
    case 251:
        if (p2 == 0) {
            data.resize(2);
            put16(data.data(), static_cast<uint32_t>(certificate_.size()));
        } else {
            data = certificate_;
        }
        break;
    case 254: data = std::move(inkAnswer_); inkAnswer_.clear(); break;
    default: reply = kSenseRefused; break;
    }
    answer16(reply);
    // Every status-pipe read gets exactly the length asked for, so the
    // host's read loop always ends.
    if (length) send(kQx31Status, fit(std::move(data), length));
}

// A unit never calibrated: grey tables that leave the raw levels as they
// are (gain 128, no dark), and on UV and colour units a record of middle
// lamps, offsets and gains for the grey scans.
void Qx31Unit::factoryCalibration() {
    for (size_t at = 0; at < 2 * 2 * 1296; at += 2) {
        scannerData_[at] = 0x00;
        scannerData_[at + 1] = 0x40;
    }
    if (scenario_.kind != UnitKind::Colour && scenario_.kind != UnitKind::GreyUv) return;
    for (int at : {0, 2, 4, 26, 28, 30}) {
        adRecord_[static_cast<size_t>(at)] = 300 & 0xFF;
        adRecord_[static_cast<size_t>(at) + 1] = 300 >> 8;
    }
    for (int at = 38; at <= 42; ++at) adRecord_[static_cast<size_t>(at)] = 136;
    // Converters of the same kind, not matched to each other.
    const uint8_t gains[5] = {80, 24, 96, 28, 92};
    for (int i = 0; i < 5; ++i) adRecord_[static_cast<size_t>(i < 3 ? 43 + i : 52 + i - 3)] = gains[i];
}

// The unit's own commands, as the dispatch above tells them from records;
// the loader answers inquiry, test unit and records only.
bool Qx31Unit::loaderRefuses(const std::vector<uint8_t> &b) const {
    switch (b[0]) {
    case 0x24: return b.size() >= 2;
    case 0x28: return b.size() == 16;
    case 0x04: return b.size() >= 3;
    case 0x30: return b.size() == 5;
    default: return false;
    }
}

// A cheque's head signal as the time-sample calibration measures it: one
// peak and one minimum per period on a level of 128.  The time sample is the
// head's sampling period, so the peaks lie 16 samples apart (seven of them
// span 112) at the nominal value and closer together at a larger one; the
// swing follows the trimmer as the calibration document's does.
void Qx31Unit::micrTimeSampleSignal(std::vector<uint8_t> &stream) const {
    constexpr size_t kBlock = 512;
    constexpr double kPeaks = 180.0;
    constexpr size_t kMaxSamples = 12000;  // inside the host's 16384-byte signal buffer
    const double period = 16.0 * kNominalTimeSample / std::max<int>(timeSample_, 1);
    const double swing = 80.0 * (1800.0 + 39.0 * trimmer_[0]) / (1800.0 + 39.0 * kNominalTrimmer);
    const size_t n = std::min(kMaxSamples, static_cast<size_t>(period * kPeaks));
    std::vector<uint8_t> s(n);
    for (size_t j = 0; j < n; ++j) {
        const double v = 128.0 + swing * std::cos(2.0 * M_PI * static_cast<double>(j) / period);
        s[j] = static_cast<uint8_t>(std::clamp<long>(std::lround(v), 1, 255));
    }
    size_t at = 0;
    for (size_t b = 0; b * kBlock + 1 < stream.size(); ++b) {
        uint8_t *h = &stream[b * kBlock];
        h[0] = at < s.size() ? s[at++] : 0;
        h[1] = at < s.size() ? s[at++] : 0;
    }
}

// The unit sets its line period from the image value: a larger value takes
// fewer lines of the same document.  Pixels given by a test stay as given.
DocumentSpec Qx31Unit::atImageValue(const DocumentSpec &spec) const {
    DocumentSpec out = spec;
    if (!spec.pixels && imageValue_ != kNominalImageValue && imageValue_ != 0)
        out.lines = std::max(64, static_cast<int>(std::lround(static_cast<double>(spec.lines) * kNominalImageValue /
                                                             imageValue_)));
    return out;
}

}  // namespace qxsim
