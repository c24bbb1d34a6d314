// The NetPods of the simulator's model list.
#pragma once

#include <string>

namespace qxsim {
// model: QX31, QX120, QX170 or QX640; false with the reason when it
// cannot listen.
bool StartNetPodUnit(const std::string &model, std::string *error);
void StopNetPodUnits();
// The plain port of the index-th NetPod (TLS on the next one); -1 none.
int NetPodUnitPort(int index);
} // namespace qxsim
