// Decoding of the configuration and status bytes, shared with the tests
// and with the firmware update.
#ifndef QX_IDENTIFY_H
#define QX_IDENTIFY_H

#include <cstdint>

// PeriphFeatures in its newest form.
constexpr int32_t kPeriphFeaturesSize = 132;

// Each writes the fields of a PeriphFeatures record already zeroed, never
// beyond size bytes; b: the four configuration bytes.
void SetConfiguration_Qx31(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx120(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx170(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx900(const uint8_t *b, void *features, int32_t size);
void SetConfiguration_Qx220(const uint8_t *b, void *features, int32_t size);

// QX650 and QX640 are told apart by the inquiry text of the last open.
enum class QxQx6xxKind { Qx650, Qx640, Other };
QxQx6xxKind QxQx6xxUnitKind();
void SetConfiguration_Qx6xx(const uint8_t *b, void *features, int32_t size, QxQx6xxKind kind, bool qx640Fw4);

// Fills a UnitStatusRecord of size bytes from the sense key and the status
// bytes (at least 11) of a stored model.
void QxDecodeUnitStatus(uint16_t model, uint16_t netModel, uint8_t senseKey, const uint8_t *status, void *record,
                        int32_t size);

#endif // QX_IDENTIFY_H
