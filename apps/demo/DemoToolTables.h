// The values the service tools compute: reply maps, byte texts, signal
// analysis, trimmer and time-sample arithmetic, image checks, plots.  No
// unit, no widgets: every function here answers from its arguments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxw31 {

// ---- direct USB channel -----------------------------------------------------

// A unit reply byte (taken as a signed 16-bit number) as an API reply;
// answers 0 for the success rows (0, 2, 25), 1 otherwise.
int MapDirectUsbReply(int unitByte, int32_t *apiCode);
// An open that failed answers its own byte: 129 no unit, 128 a system error.
int32_t MapDirectUsbOpenFailure(int openByte);

// ---- packed DIBs ---------------------------------------------------------------

struct DibInfo {
    int32_t width = 0, height = 0;  // height > 0: bottom-up rows
    int bits = 0;
    size_t stride = 0, pixelOffset = 0;
    int32_t yPixelsPerMetre = 0;
};
// Checks a packed DIB (40-byte header or larger, 1/4/8/24 bits, no
// compression, all rows inside size); false for anything else.
bool ReadDibInfo(const uint8_t *dib, size_t size, DibInfo &info);

// ---- plot bitmaps ------------------------------------------------------------

constexpr int kPlotBlack = 0, kPlotGreen = 124, kPlotDarkRed = 132, kPlotGrey = 182, kPlotOrange = 240,
              kPlotWhite = 255;

// An 8-bit plot DIB with its 256-colour palette; row 0 is the bottom row.
class PlotDib {
public:
    PlotDib(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    // Outside the bitmap: nothing drawn, 255 read.
    void set(int x, int y, uint8_t colour);
    uint8_t at(int x, int y) const;
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::array<uint8_t, 3> paletteRgb(int index) const;

private:
    int width_, height_;
    std::vector<uint8_t> bytes_;
};

int RoundUp4(int n);
// The plot width of a character-width analysis: n / 14 + 24 to a multiple of 4.
int WidthPlotWidth(size_t signalLength);
// Bytes before the first 0 (at most size).
size_t SignalLength(const uint8_t *signal, size_t size);

// Writes text with the 7x9 plot font, its lowest row at row; answers the
// column after it.  narrowDot: 3 pixels after a '.'.
int PlotText(PlotDib &plot, int column, int row, const std::string &text, bool narrowDot = false);
// The glyph of a character (digits also as the values 0..9); nullptr when
// the font has none.  Nine rows of seven '#' or '.' from the top.
const char *const *PlotGlyph(char c);

struct WidthStats {
    int32_t minimum = 1785, maximum = 0;
    float mean = 0, deviation = 0;
    std::vector<int32_t> widths;  // as measured, not limited to 349
};
// The width analysis of a signal (n bytes before its first 0) and its picture.
WidthStats PlotCharWidths(const uint8_t *signal, size_t size, PlotDib &plot);
// Only the widths: samples from the end of a peak to the end of the
// seventh after it, after trimming three peaks at each end.
std::vector<int32_t> CharWidths(const uint8_t *signal, size_t n);

void PlotE13BSignal(const uint8_t *signal, size_t length, PlotDib &plot);
void PlotMicrCalSignal(const uint8_t *signal, size_t length, PlotDib &plot);

// ---- MICR calibration -----------------------------------------------------

struct MinimaStats {
    int16_t count = 0;
    float sum = 0;
    int32_t lowest = 0;
    int16_t countAtLowest = 0;
};
int SignalMinimaStats(const uint8_t *signal, size_t length, MinimaStats &out);
int32_t SignalMinimaGap(const uint8_t *signal, size_t length);
// (128 - sum / n) x 0.012890625 x 100 / 1.32; 0 when no minimum counts.
float SignalPercentage(float sum, int32_t n);
// n of the percentage: the count less the minima at 0.
int32_t PercentageCount(const MinimaStats &s);
uint8_t TrimmerFromPercent(float percent, uint8_t trimmer, int target);
uint8_t TrimmerFromPercentOld(float percent, uint8_t trimmer, int target);

struct TimeSampleStep {
    bool badAssembly = false;  // widths spread more than 11
    bool good = false;         // the document counts as good
    int32_t value = 0;         // the new time sample
};
TimeSampleStep NextTimeSample(int32_t value, int32_t minWidth, int32_t maxWidth);

struct ImageCorrection {
    bool withinTolerance = false;
    uint16_t value = 0;
};
// X theoretical and W read pixels; firmwareMajor: first character of the
// unit's firmware version.
ImageCorrection CorrectImageValue(float theoretical, float read, uint16_t value, char firmwareMajor);

// ---- image background -------------------------------------------------------

int CheckBackgroundRows(const uint8_t *dib, size_t size, int16_t *row);
// From the first pixel of each row (bottom-up) and the vertical resolution.
bool CountLightBandsOf(const std::vector<uint8_t> &firstColumn, int32_t yPixelsPerMetre, int *bands = nullptr);
bool CountLightBands(const uint8_t *dib, size_t size, int *bands = nullptr);
std::string BackgroundMessage(bool front, int verdict, int row);

// ---- "Setup" dialog ---------------------------------------------------------

// Combo selections in the settings' order: Head MICR Reader, Voiding Front
// Stamp, Ink-Jet Printer, Badge reader, Process Card, Powered by, Scanner
// Type, Double Leafing, ATM Configuration, Security Paper.
std::array<uint8_t, 4> SetupConfigBytes(const std::array<int32_t, 10> &selections, uint8_t lastConfig3);
std::array<int32_t, 10> SetupSelections(const uint8_t config[4]);

// ---- INI files --------------------------------------------------------------

// The value cut at its first '#' (with the blanks and tabs before it);
// answers its length, 0 for missing or empty.
size_t CutIniComment(char *value);
size_t ReadToolIniValue(const char *section, const char *key, const char *defaultText, char *buffer,
                        size_t bufferSize, const char *path);

// ---- message tables ---------------------------------------------------------

std::string InkDetectorReplyText(int replyByte);
// The box of an ultrasonic calibration failure; empty for replies outside
// -310..-329 (those go to the reply texts).
std::string UltrasonicErrorText(int32_t reply, int statusByte);
std::string SerigraphyFailureText(uint16_t errorFlags);
extern const char *const kUltrasonicPassages[11];

// ---- service dialogs ----------------------------------------------------------

struct BadgeTracks {
    std::string track[3];
    bool refused = false;  // tracks 1 and 3 without 2
};
// tracks: 0x20, 0x40, 0x80 bits; text of length bytes (cut at the buffer).
BadgeTracks SplitBadge(uint8_t tracks, const char *text, size_t length);
std::string BadgeTrack3Display(const std::string &track3);
std::string HistoryTimeText(uint32_t unitsOf300s);
// "%08X:" lines of 16 bytes, " %02X", " %02X -" after the eighth; lines
// after the first start with "\r\n".
std::string DumpText(const uint8_t *bytes, size_t size);

// ---- sensor byte tests ------------------------------------------------------

constexpr size_t kSensorBufferBytes = 4096;
uint8_t ParseHexByte(const std::string &text);
struct HexCommand {
    std::vector<uint8_t> bytes;  // kSensorBufferBytes, zero past the typed ones
    size_t typed = 0;            // pieces typed
};
HexCommand ParseHexCommand(const std::string &text);
std::vector<std::string> HexDisplayLines(const uint8_t *bytes, size_t count);
// Counts bounded to the buffer.
size_t BoundSensorCount(uint32_t count);

// ---- test tools -------------------------------------------------------------

// The first sample outside 110..145 (from 10 up to n - 401), -1 when none.
int32_t BeltFirstBadSample(const uint8_t *samples, size_t n);
// What one document of the speed check costs of its budget.
int DocSpeedCost(int32_t spread, int low, int high);
// Sorter of read i of count: 1 when sorting or last, else 5.
int ReadTestSorter(bool sortDocuments, int32_t read, int32_t count);
extern const char *const kCardLines[3];
// The first of 32 positions where the read line differs (terminator
// included), -1 when none.
int CardLineMismatch(const char *expected, const char *read);
std::string CardLineMessage(int line, int position, char expected, char read);
// Distances from each bar to the bar n - 1 further on along one row.
std::vector<int32_t> DistanceTable(const uint8_t *row, int32_t width, int n);
std::vector<int32_t> DistanceTableOf(const uint8_t *dib, size_t size, int n);

// ---- image quality checks ---------------------------------------------------

struct ChannelStats {
    int minimum = 255, maximum = 0, average = 0;
};
struct PatchStats {
    ChannelStats red, green, blue;
};
struct LightProfiles {
    std::vector<uint8_t> red, green, blue;  // one per image row, bottom-up
};
constexpr int kStripWidth = 80;
enum class Patch { White, Red, Green, Blue, Yellow, Black };
int PatchColumn(Patch p);
PatchStats PatchLightStatistics(const uint8_t *dib, size_t size, int column, int width, LightProfiles &profiles);
std::string PatchStatsText(const PatchStats &s);
bool CheckColourTestImage(const uint8_t *dib, size_t size, std::string &message);
struct GreyCheck {
    bool passed = false;
    int rowDifference = 0, whiteSpread = 0;
    std::string message;
};
GreyCheck CheckGreyTestImage(const uint8_t *dib, size_t size);
std::array<uint32_t, 256> GreyHistogram(const uint8_t *dib, size_t size);
// The grey level with the highest count (the lowest on a tie).
int HistogramPeak(const std::array<uint32_t, 256> &counts);
void ReduceLightProfiles(int32_t height, LightProfiles &p, const uint8_t reference[3]);
PlotDib PlotHistogram(uint32_t highest, const std::array<uint32_t, 256> &counts);
PlotDib PlotLightProfiles(int32_t height, bool colour, const LightProfiles &p);

}  // namespace qxw31
