// Synthetic documents: cheque-like front, rear and ultraviolet planes
// with a printed codeline, and the raw lines a QX31 sends of them.
#pragma once

#include "MicrSynth.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxsim {

constexpr int kLinePixels = 1296;  // one 300-dpi CIS line
constexpr int kDpi = 300;

// What a document in the feeder is made of; faults ride along with it.
struct DocumentSpec {
    qxmicr::MicrFont font = qxmicr::MicrFont::E13B;
    std::string codeline;   // empty: made from the seed
    bool codelineGiven = false;
    double skewDegrees = 0.0;
    int noise = 0;          // +- grey levels
    bool background = false;  // security pattern on the paper
    int lines = 1800;       // length along the transport (6 inches)
    bool ink = true;        // magnetic ink seen by the ink detector
    uint32_t seed = 1;
    // Faults when this document is fed.
    bool jam = false;
    bool doubleFeed = false;
    int busyPolls = 0;
    int notReadyPolls = 0;  // test units before its feed that answer "not ready"
    int stall = 0;          // 1 status pipe, 2 data pipe
    int unplugMs = -1;      // -1 none, 0 until told, else replug after ms
    bool garbage = false;
    // QX650 envelopes: 1 the unit asks a hole check and the window's dark
    // square is there, 2 it asks and the square is not.
    int holeCheck = 0;
    bool lost = false;      // fed, but never reaches the scanner
    // QX640/QX650: character N (1-based, blanks not counted) of the codeline
    // is one the MICR reader rejects: its codeline answer holds '!' there.
    int rejectAt = 0;
    // Micro-perforated text (SimMicroHoles): punched characters, the side
    // whose first columns show the glass ladder (0 front, 1 rear, -1 none),
    // and dots printed in ink in place of holes.
    std::string microholes;
    int microholePattern = 0;
    bool fakeHoles = false;
    // Pixels of the caller (tests) in place of the synthetic ones.
    struct Pixels {
        int lines = 0;
        std::vector<uint8_t> front, rear, ultraviolet;        // lines x 1296
        std::vector<uint8_t> frontColour, rearColour;         // lines x 1296 x 3 (B, G, R)
    };
    std::shared_ptr<Pixels> pixels;
    // The MICR head calibration document: minima instead of a codeline.
    bool micrCalibration = false;
    // A codeline printed for optical reading only (SimOcrDocs): 'A' OCR-A,
    // 'B' OCR-B, 'X' CMC7, 'X' and E13B; 0 the magnetic codeline.
    char opticalFont = 0;
    // Chance per character of a short loss of the magnetic signal.
    double signalDropout = 0.0;
    // A cheque whose head signal is the regular peak train that the MICR
    // time-sample calibration measures.
    bool micrTimeSample = false;
};

// The planes of a document: line j of a side is column j of that side's
// image as the host shows it (left to right), pixel k of a line is row k
// counted from the bottom edge.
struct DocumentImage {
    int lines = 0;
    std::vector<uint8_t> front, rear, ultraviolet;
    std::vector<uint8_t> frontColour, rearColour;  // empty: derived from grey
    std::string codeline;
    qxmicr::MicrFont font = qxmicr::MicrFont::E13B;
    // From the front image's right edge to the codeline's right end.
    double codelineRightInch = 0.3125;
    uint32_t seed = 1;
    double signalDropout = 0.0;  // as DocumentSpec
};

std::string makeCodeline(qxmicr::MicrFont font, uint32_t seed);
DocumentImage renderDocument(const DocumentSpec &spec);
// The same into a document whose planes are reused (a unit's last one).
void renderDocument(const DocumentSpec &spec, DocumentImage &doc);

// ---- the unit's CIS sensors ------------------------------------------------

// One plane of the scanner data: per pixel position of a line, the dark
// offset (7 bits) and the gain (9 bits) that make the sensor's raw value
// v into (v - offset) x gain / divisor.  The sensor itself is the inverse:
// a document grey t comes out as the raw value that compensates back to t
// (or t + 1, the rounding of the integer gain).
struct ShadingPlane {
    std::vector<uint8_t> offset;
    std::vector<uint16_t> gain;
    int divisor = 128;
    uint8_t raw(int k, uint8_t t) const;
};

// The planes of a unit's scanner data, in their order: 2 (grey), 5
// (grey+UV: front grey of grey+UV scans, UV low and high contrast) or 8
// (colour: front/rear blue, green, red).  Every plane differs from the
// others, so a plane taken for another shows.
struct Shading {
    std::vector<ShadingPlane> planes;
    // The scanner data as the unit sends them: 1296 words per plane,
    // bits 0..6 the offset, bits 7..15 the gain.
    std::vector<uint8_t> tableBytes() const;
};
Shading unitShading(size_t planes);

// What each plane's sensor makes of every document grey at every pixel
// (256 lines of 1296 raw values a plane, one per grey): built once for a
// unit's fixed sensors.
struct SensorTables {
    SensorTables() = default;
    explicit SensorTables(const Shading &shading);
    std::vector<std::vector<uint8_t>> planes;
};

// ---- the film-read stream ---------------------------------------------------

// Block layouts of the film-read stream.
enum class Layout { GreyPairs, ColourPairs, Triples };

struct StreamRequest {
    Layout layout = Layout::GreyPairs;
    bool front = true;
    bool rear = true;
    bool beltTest = false;  // E13B words carry the belt signal instead
    const Shading *shading = nullptr;  // null: an ideal sensor (raw = document)
    // The shading's sensor tables made once (null: made for this stream).
    const SensorTables *tables = nullptr;
    // A unit whose documents go through its own sensor model: the raw
    // level of plane p (the shading plane's number), pixel k, document
    // grey t; below 0 leaves that plane to the shading above.
    std::function<int(size_t p, int k, uint8_t t)> sensor;
};

// The film-read stream of a document: 512-byte blocks with the E13B and
// CMC7 words first; front (and ultraviolet) lines in reverse order.  The
// stream ends with the document's last pixel byte, so its last block is
// usually a part of one.
std::vector<uint8_t> buildFilmStream(const DocumentImage &doc, const StreamRequest &request);
// The same into a stream whose memory is reused.
void buildFilmStream(const DocumentImage &doc, const StreamRequest &request, std::vector<uint8_t> &out);
// The plane bytes (front, rear or UV) of a stream of that layout and length.
size_t planeBytesOf(Layout layout, size_t streamBytes);

}  // namespace qxsim
