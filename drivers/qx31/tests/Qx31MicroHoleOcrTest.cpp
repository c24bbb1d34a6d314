// An OCR run of type 77 on the simulated QX31 reads perforated text with
// font 'M' of the recogniser beside the kit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Qx31FrontSupport.h"
#include "Qx31Loop.h"
#include "Qx31Routines.h"
#include "services/QxLibraries.h"
#include "services/QxStartup.h"
#include "QxWin.h"

namespace {

class Qx31MicroHoleOcr : public Qx31RecogniserFront {};

TEST_F(Qx31MicroHoleOcr, RunOfType77ReadsThePunchedText) {
    StartUnit("documents 2 microholes=M0124\ndocument microholes=A1B2 pattern=none\n");
    // 300 dpi, 256 greys.  The window from 95 mm off the right edge, 25 mm wide, 22 mm above the
    // bottom edge, 9 mm high: the simulator's punched text of a 6-inch cheque.
    ASSERT_EQ(QX31_AutoDocHandle(nullptr, 0, 0, 77, 21, 3, 0, 'X', 4, dir_.c_str(), "Doc", 95.0f, 22.0f, 25.0f, 9.0f,
                                 10, 60, 10, 'G', 0, 0, 1, nullptr, nullptr, nullptr),
              0);
    for (const char *want : {"M0124", "M0124", "A1B2"}) {
        char codelineSW[256] = {};
        int32_t nrDoc = 0;
        EXPECT_EQ(QX31_GetDocData(nullptr, 'W', &nrDoc, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, codelineSW, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_EQ(std::string(codelineSW), std::string("M") + want);
    }
    int32_t reply = 0;
    QX31_Wait(nullptr, &reply, nullptr);
}

} // namespace
