// The kit's wiring: every model's operation tables and every hook that
// exit and unload run, in one list, installed when the program loads.
// Nothing in a driver installs itself, so the link sees every reference.
//
// libQxApi.so wires every part.  A program that links some drivers alone
// (their tests and benchmarks, the calibration library) compiles the same
// list cut to the parts it carries: QX_WIRE_<part>, set in api/CMakeLists.txt.
// The hooks run in the order given here.
#include "services/QxDriverWiring.h"
#include "services/QxNetSlots.h"
#include "services/QxStartup.h"

namespace {

void QxWireKit() {
#ifdef QX_WIRE_QX31
    QxRegisterDriver(Qx31DriverTable());
    Qx31InstallRawParts();
    QxRegisterFwDownload(31, Qx31FirmwareDownload);
#endif
#ifdef QX_WIRE_QX31_RUN
    QxRegisterDriver(Qx31RunTable());
    Qx31InstallLoopParts();
    QxAddWorkerStop(Qx31StopRun);
#endif
#ifdef QX_WIRE_QX170
    QxRegisterDriver(Qx170DriverTable());
    QxRegisterDriver(Qx170RunTable());
    QxAddWorkerStop(Qx170StopRun);
#endif
#ifdef QX_WIRE_QX6XX
    QxRegisterDriver(Qx6xxDriverTable());
    QxRegisterDriver(Qx6xxRunTable());
    QxAddWorkerStop(Qx6xxStopRun);
#endif
#ifdef QX_WIRE_QX120
    QxRegisterDriver(Qx120DriverTable());
    QxRegisterDriver(Qx120RunTable());
    // The run's thread first, then the IP links it reads.
    QxAddWorkerStop(Qx120StopRun);
    QxAddWorkerStop(Qx120ipCloseLinksAtUnload);
    QxNetAddWaker(Qx120ipWakeLinks);
#endif
#ifdef QX_WIRE_QX900
    QxRegisterDriver(Qx900DriverTable());
    QxRegisterDriver(Qx900RunTable());
    QxAddWorkerStop(Qx900StopLoop);
#endif
#ifdef QX_WIRE_NETPOD
    QxRegisterDriver(NetPodDriverTable());
    QxRegisterDriver(NetPodRunTable());
    QxRegisterDriver(NetPodServiceTable());
    QxNetAddWaker(NetPodWakeLinks);
#endif
#ifdef QX_WIRE_SHARE
    QxRegisterDriver(ShareDriverTable());
    QxRegisterDriver(ShareRunTable());
    QxNetAddWaker(ShareWakeLinks);
#endif
}

__attribute__((constructor)) void QxWireParts() noexcept { QxWireKit(); }

} // namespace
