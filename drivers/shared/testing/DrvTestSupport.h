// What the drivers' test programs share: the kit's folder, the simulated
// unit chosen for the USB layer, a record of the command-pipe writes, the
// simulator's manifest and JPEG files read back by libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "QxWin.h"

// The folder of the kit's libraries: QX_BIN_DIR, else the working folder.
std::string TestBinDir();

// Bytes as hex text, "24 01 00 00 00 00".
std::string HexOf(const uint8_t *data, size_t n);

std::string NoBlanks(std::string s);

// Width and height of a JPEG file as libjpeg decodes it (0, 0 when it cannot).
std::pair<int, int> JpegSize(const std::string &path);

// The lines of a text file (none when it cannot be read).
std::vector<std::string> FileLines(const std::string &path);

// The codelines of a simulator manifest, in feeding order.
std::vector<std::string> ManifestCodelines(const std::string &manifest);

// The calls the recording stand-in of the reporting library (the library
// file at `path`) heard since the last look, one a line, in order.
std::vector<std::string> MetrixStandInCalls(const char *path);
// The kit's folder linked entry by entry into `dir`, the library file
// `name` replaced by the one at `replacement`: a folder to attach the kit
// from with one library of its own.
void LinkKitWith(const std::string &dir, const std::string &name, const std::string &replacement);
// Such a folder with the reporting stand-in at `path` and a QxApi.ini
// holding `ini`.
void PlaceKitWithMetrixStandIn(const std::string &dir, const char *path, const std::string &ini);

// zint's modules of a symbol (`args` as zint's command line takes them),
// one row of its dump per symbol row, 1 for a dark module; none when zint
// cannot be run.
std::vector<std::vector<uint8_t>> ZintRows(const std::string &args);
// The modules printed in `ink` onto pixels laid out as the simulator takes
// them (line j the document's column j, `linePixels` each, counted from the
// bottom edge): each module `module` pixels wide and `rowHeight` high, the
// symbol's top-left corner at column `left`, `top` pixels below the top edge.
void PaintModules(std::vector<uint8_t> &pixels, int linePixels, const std::vector<std::vector<uint8_t>> &rows,
                  int left, int top, int module, int rowHeight, uint8_t ink);

// An entry of the simulator library that the USB layer loaded.
FARPROC SimLibraryEntry(const char *name);
template <class F>
F SimEntry(const char *name) {
    return reinterpret_cast<F>(SimLibraryEntry(name));
}

// The writes a driver's tap saw on the command pipe, as hex text.
void RecordTapped(const uint8_t *data, size_t n);
std::vector<std::string> Tapped();
void ClearTapped();
size_t CountTapped(const std::string &hex);
// Called with each status-pipe answer before the driver sees it (null: none).
void SetAnswerFilter(std::function<void(uint8_t *answer, uint32_t length)> filter);
void FilterAnswer(uint8_t *answer, uint32_t length);

// The simulated units named (e.g. "QX640,QX650") for the USB layer, from a
// scenario text (empty: ten clean cheques); Select and Release bracket a
// test.  The scenario file's name starts with `prefix` and holds the
// process id, so that test programs that run at once keep theirs apart.
class SimSelection {
public:
    void Select(const std::string &binDir, const char *models, const std::string &scenario,
                const std::string &prefix);
    void Release();
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// A second process that takes a unit's reservation the way a driver does
// (`reserve` runs in it: true when it holds the unit) and keeps it until
// Release.
class OtherProcessHolds {
public:
    OtherProcessHolds() = default;
    OtherProcessHolds(const OtherProcessHolds &) = delete;
    OtherProcessHolds &operator=(const OtherProcessHolds &) = delete;
    ~OtherProcessHolds();
    // True once the other process says it holds the unit.
    bool Take(const std::function<bool()> &reserve);
    // The other process is still alive.
    bool Alive() const;
    // Lets it go and waits for it: true when it ended cleanly.
    bool Release();

private:
    int child_ = -1;
    int ready_[2] = {-1, -1}, done_[2] = {-1, -1};
};
