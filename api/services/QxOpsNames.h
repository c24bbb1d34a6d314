// Short names the per-model operation tables give the driver tables they
// call, and the mode letter of the calls outside the automatic runs.
#ifndef QX_OPS_NAMES_H
#define QX_OPS_NAMES_H

#include "services/QxDriverTable.h"

namespace qx_ops {

using Q31 = Qx31DriverOps;
using Q120 = Qx120DriverOps;
using Q170 = Qx170DriverOps;
using Q6xx = Qx6xxDriverOps;
using Q900 = Qx900DriverOps;
using Emb = QxEmbeddedDriverOps;
using Net = QxSinglePassOps;
using Share = QxSharingOps;

constexpr char kSync = 'S';

}  // namespace qx_ops

#endif  // QX_OPS_NAMES_H
