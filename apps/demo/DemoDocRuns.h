// The document runs on the unit the run command opened: the API's own
// automatic run and the one-document run, and what they record per
// document.
#pragma once

#include "DemoState.h"

namespace qxw31 {

class DemoFrame;

// The API feeds; the documents are collected, read, shown and filed one
// by one.  The last document's reply.
int32_t AutoDocHandleLoop(DemoContext &c, DemoFrame &frame);
// One document fed, read, shown and filed, with the release pass of a
// retained one and the unit's status after it: 0 or 7 go on, 40 the ink
// rule stopped the run, 1 no further document.
int32_t DocHandleLoop(DemoContext &c, DemoFrame &frame);
// The run a command asks for with the current settings.
int32_t RunDocuments(DemoContext &c, DemoFrame &frame, int command);

// One line of "Dati/InkDetectorData.txt" in the program folder with the
// sensor's tables, and the front image as a JPEG in "Dati/Temp".
void DumpInkDetectorData(DemoContext &c, const char *codeline, int32_t ink, bool withImage, HANDLE front);

// The images of the document the unit handled last, read again: both
// sides as "Side" asks, or one colour of them after dialog 147.
void ReloadImage(DemoContext &c, DemoFrame &frame);
void ReadSingleColour(DemoContext &c, DemoFrame &frame);

// The image commands on the last document's images.
constexpr int kConvertToBwCommand = 40064, kBrightnessCommand = 40040, kContrastCommand = 40041,
              kCutImageCommand = 40042;
void ImageCommand(DemoContext &c, DemoFrame &frame, int command);

// Documents fed, read and checked for micro-holes one by one until the
// operator or the feeder ends it (after the About box).
void MicroHoleVerificationRun(DemoContext &c, DemoFrame &frame);

}  // namespace qxw31
