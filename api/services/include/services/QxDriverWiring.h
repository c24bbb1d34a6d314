// What each driver and network client hands the kit's wiring
// (api/QxKitWiring.cpp): its operation tables and the hooks that exit and
// unload run, as plain functions.  Nothing installs itself; the wiring
// names every one of them, so a link that lacks one fails.
#ifndef QX_DRIVER_WIRING_H
#define QX_DRIVER_WIRING_H

#include "services/QxAutoDocDrivers.h"
#include "services/QxDriverTable.h"
#include "services/QxFwUpdate.h"

// ---- QX31 (drivers/qx31) ----
const Qx31DriverOps *Qx31DriverTable();
// The raw-data, image and drawer code in the front end's slots.
void Qx31InstallRawParts();
// The firmware download the automatic update offers at connect.
int32_t Qx31FirmwareDownload(HWND hWnd, const char *path, QxFwProgress progress);
// The run: its table, its parts in the front end's slots, its stop.
const Qx31RunOps *Qx31RunTable();
void Qx31InstallLoopParts();
void Qx31StopRun();

// ---- QX170 (drivers/qx170) ----
const Qx170DriverOps *Qx170DriverTable();
const Qx170RunOps *Qx170RunTable();
void Qx170StopRun();

// ---- QX640/650 (drivers/qx6xx) ----
const Qx6xxDriverOps *Qx6xxDriverTable();
const Qx6xxRunOps *Qx6xxRunTable();
void Qx6xxStopRun();

// ---- QX120 over USB and IP (drivers/qx120) ----
const Qx120DriverOps *Qx120DriverTable();
const Qx120RunOps *Qx120RunTable();
void Qx120StopRun();
// At an unload, once no call is inside: the IP links closed.
void Qx120ipCloseLinksAtUnload();
// A reader waiting on an IP link returns at once.
void Qx120ipWakeLinks();

// ---- QX900 (drivers/qx900) ----
const Qx900DriverOps *Qx900DriverTable();
const Qx900RunOps *Qx900RunTable();
// Joins the run's loop thread.
void Qx900StopLoop();

// ---- network single-pass client (network/netpod) ----
const QxSinglePassOps *NetPodDriverTable();
const QxSinglePassRunOps *NetPodRunTable();
const QxSinglePassServiceOps *NetPodServiceTable();
void NetPodWakeLinks();

// ---- network-sharing client (network/share) ----
const QxSharingOps *ShareDriverTable();
const QxSharingRunOps *ShareRunTable();
void ShareWakeLinks();

#endif // QX_DRIVER_WIRING_H
