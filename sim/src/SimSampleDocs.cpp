/*
 * Builds the pixel planes of a known test sheet: flat paper first, then bands or a patch written
 * over it. The level and start functions also drive the drawing, so a caller that computes
 * expected values with them gets the numbers that are in the planes.
 */
#include "SimSampleDocs.h"

#include "SimDocument.h"

namespace qxsim {

int sample069Bright(int pixel) { return 180 + (pixel * 7) % 40; }
int sample069Dark(int pixel) { return 20 + pixel % 7; }
// A model other than 170 gets the QX31 position.
int sample069BrightStart(int model) { return model == 170 ? 1300 : 2100; }
int sample069DarkStart(int model) { return model == 170 ? 400 : 1200; }

bool sampleDocument(int number, int model, SampleDocument *doc) {
    *doc = SampleDocument();
    if (number == 69) {
        doc->lines = sample069BrightStart(model) + 294 + 200;
        const size_t n = static_cast<size_t>(doc->lines) * kLinePixels;
        doc->front.assign(n, 200);
        doc->rear.assign(n, 200);
        doc->ultraviolet.assign(n, kSample069Paper);
        const int bright = sample069BrightStart(model), dark = sample069DarkStart(model);
        for (int j = 0; j < doc->lines; ++j)
            for (int k = 0; k < kLinePixels; ++k) {
                uint8_t &v = doc->ultraviolet[static_cast<size_t>(j) * kLinePixels + k];
                if (j >= bright && j < bright + 294) v = static_cast<uint8_t>(sample069Bright(k));
                if (j >= dark && j < dark + 358) v = static_cast<uint8_t>(sample069Dark(k));
            }
        return true;
    }
    if (number == 309) {
        doc->lines = 1600;
        const size_t n = static_cast<size_t>(doc->lines) * kLinePixels;
        for (auto *plane : {&doc->front, &doc->rear}) plane->assign(n, kSample309Paper);
        for (auto *plane : {&doc->frontColour, &doc->rearColour}) plane->assign(3 * n, kSample309Paper);
        for (int j = kSample309First; j < kSample309End; ++j)
            for (int k = 0; k < kLinePixels; ++k) {
                const size_t at = static_cast<size_t>(j) * kLinePixels + k;
                doc->front[at] = doc->rear[at] = kSample309Grey;
                for (int c = 0; c < 3; ++c)
                    doc->frontColour[3 * at + c] = doc->rearColour[3 * at + c] =
                        static_cast<uint8_t>(kSample309Colour[c]);
            }
        return true;
    }
    // The document was reset above, so it is left with zero lines and empty planes.
    return false;
}

}  // namespace qxsim
