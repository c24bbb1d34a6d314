// The document runs: which run a command starts and for how many documents.
#pragma once

#include "DemoSettings.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qxw31 {

struct RunPlan {
    bool automatic = false;  // the API's own run, else one-document runs repeated
    uint32_t count = 1;      // documents at most
};

// "Read One Doc." (40002) runs one document; "Manual" (40005) and "Repeat
// manual" (40026) let the API run the documents unless the pocket, the
// document type or an ink rule needs the program to see each one.
RunPlan PlanRun(int command, const DemoSettings &s);

// The endorsement's font letter: 'B' bold, 'N' normal, 'A' for "Print 15";
// lower case for the high font.
char EndorsementLetter(const DemoSettings &s);

// The codeline the API reads while feeding (CodeLine of the run call).
int CodelineArgument(const DemoSettings &s, bool automatic);

// Software codeline, else hardware, else barcode text; unchanged when all
// are empty.
void UpdateLastCodeline(std::string &last, const char *software, const char *hardware, const char *barcode);

// 40 when the document breaks the ink rule, else the reply.
int32_t InkRule(const DemoSettings &s, int32_t inkResult, int32_t reply);

// Barcode texts one behind the other, each with its NUL, in a fixed
// buffer; every read is given the room that is left, never more.
class BarcodeTexts {
public:
    explicit BarcodeTexts(size_t size) : bytes_(size, '\0') {}
    char *first() { return bytes_.data(); }
    // Where the next text goes, behind the last one's NUL, and its room.
    char *next();
    int32_t room() const;
    // Takes the text written at next().
    void commit();
    // All texts, in order.
    std::vector<std::string> texts() const;
    void clear();

private:
    std::vector<char> bytes_;
    size_t end_ = 0;  // bytes in use, NULs included
};

// The codeline file of a run in the program folder: "CodelineQX31.txt", or
// "CodelineMicroHolesQX31.txt" when the API reads the micro-holes (with its
// header when opened anew).  Truncated when NewCodelineFile is set.
std::FILE *OpenCodelineFile(const std::string &folder, bool microHole, const DemoSettings &s);
// One document's lines.
std::string CodelineLines(const char *hardware, const char *software, const char *barcode);
// One ink-detector block: the command was sent (else the block is left
// out), and the 128 bytes read (else an empty field, never stale bytes).
struct InkBlock {
    bool sent = false, read = false;
    uint8_t bytes[128] = {};
};
// A line of "InkDetectorData.txt": stamp, codeline, ink result, document
// width (empty without image), tables A and B, the state block.
std::string InkDetectorLine(const std::string &stamp, const char *codeline, int32_t ink, bool haveImage,
                            int32_t widthPixels, int32_t xPelsPerMeter, const InkBlock &tableA, const InkBlock &tableB,
                            const InkBlock &state);
// The JPEG of a dump in folder (with its '/'), named by the stamp; "_2",
// "_3" ... when documents of one second already have one.
std::string InkImagePath(const std::string &folder, const std::string &stamp);

std::string MicroHoleLine(bool verified, const char *front, const char *rear, const char *arabic,
                          const char *hardware);

}  // namespace qxw31
