// QX31 calibration frame on the simulated unit.
#include "DvkService.h"
#include "DvkServiceInternal.h"
#include "DvkServiceSupport.h"
#include "Qx31Front.h"

namespace {

using Qx31Service = ServiceSim;

TEST_F(Qx31Service, NoSheetAnswersOneAndSendsNothing) {
    StartUnit("QX31", "unit grey\ndocuments 0\n");
    EXPECT_EQ(DvkScannerCalibration2(31, nullptr, 0, -1), 1);
    EXPECT_TRUE(WrittenStarting("24 80").empty());
    EXPECT_EQ(Qx31().openCount.load(), 0);
}

TEST_F(Qx31Service, BusyAndClosedInstance) {
    StartUnit("QX31", "unit grey\ndocuments 1\n");
    EXPECT_EQ(SvcQx31ScannerCalibration(nullptr, 0), -30);
    Qx31().busy.store(1);
    EXPECT_EQ(SvcQx31ScannerCalibration(nullptr, 0), -11);
    Qx31().busy.store(0);
}

} // namespace
