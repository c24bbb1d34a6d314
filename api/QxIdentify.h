// Decoding of the configuration and status bytes, shared with the tests;
// the configuration decoders sit with the unit layouts.
#ifndef QX_IDENTIFY_H
#define QX_IDENTIFY_H

#include <cstdint>

#include "services/QxUnitLayouts.h"

// PeriphFeatures in its newest form.
constexpr int32_t kPeriphFeaturesSize = 132;

// Fills a UnitStatusRecord of size bytes from the sense key and the status
// bytes (at least 11) of a stored model.
void QxDecodeUnitStatus(uint16_t model, uint16_t netModel, uint8_t senseKey, const uint8_t *status, void *record,
                        int32_t size);

#endif // QX_IDENTIFY_H
