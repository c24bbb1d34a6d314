// One strip read whole through the recogniser's exported read call, the
// way a cheque application asks for a codeline.
#pragma once
#include <string>
#include <vector>

#include "DvkDecod.h"
#include "PrintSuiteGrade.h"

namespace printsuite {

// The text read after the font letter ('B' for every OCR-B font); false
// when the read failed.  `info`, when given, gets the read's boxes (256).
inline bool ReadStrip(decltype(&DECODE_ReadText) readText, const Strip &s, const std::vector<uint8_t> &dib,
                      std::string &read, int32_t &rc, TextInfo *info = nullptr) {
    ReadTextOptions o{};
    o.font = s.font;
    o.readType = 'N';
    o.space = 'C';
    o.bLocalSearchMode = 1;
    o.bShowErrorsMode = 1;
    char text[256] = {};
    rc = readText(dib.data(), 0, 0, Le32(&dib[4]), Le32(&dib[8]), 0, &o, int32_t(sizeof text), text, info);
    const char letter = s.font == 'C' || s.font == 'F' ? 'B' : s.font;
    const bool ok = rc >= 0 && text[0] == letter;
    read = ok ? std::string(text + 1) : std::string();
    return ok;
}

}  // namespace printsuite
