// The printed test documents of the CIS compensation as they lie in the
// feeder: SAMPLDOC 069 (an ultraviolet bright band and a dark band) and
// SAMPLDOC 309 (a grey and colour patch), with known levels per sensor
// pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace qxsim {

struct SampleDocument {
    int lines = 0;  // along the transport, 300 dpi
    // lines x 1296 (colour: x 3, B G R); empty planes are white.
    std::vector<uint8_t> front, rear, ultraviolet, frontColour, rearColour;
};

// SAMPLDOC 069: lines [bright, bright + 294) of the ultraviolet plane hold
// the bright band, [dark, dark + 358) the dark band; the rest is paper.
// The QX31 reads its bands from columns 2100 and 1200, the QX170 from 1300
// and 400: the document is printed for the model (31 or 170).
int sample069Bright(int pixel);
int sample069Dark(int pixel);
int sample069BrightStart(int model);
int sample069DarkStart(int model);
constexpr int kSample069Paper = 90;

// SAMPLDOC 309: a patch over lines [200, 1400) of grey 170 and colour
// B 150, G 170, R 190 on paper of 230.
constexpr int kSample309First = 200, kSample309End = 1400;
constexpr int kSample309Grey = 170, kSample309Paper = 230;
constexpr int kSample309Colour[3] = {150, 170, 190};

// False for a number other than 69 or 309.
bool sampleDocument(int number, int model, SampleDocument *doc);

}  // namespace qxsim
