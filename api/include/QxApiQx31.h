/** @file
 * QX31 service calls of libQxApi.so exported under their own names,
 * outside the connection-handle frame: they work on the open QX31.
 *
 * Plain C, included by QxApiService.h. */
#ifndef QX_API_QX31_H
#define QX_API_QX31_H

#include <stdint.h>

#include "QxApiExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One passage (0..10) of the ultrasonic double-feed sensor's calibration;
 * DocumentName names the reference document of passage 3.  *SensorStatus (may
 * be NULL) receives the sensor's status; Message (may be NULL, 128 bytes)
 * names a limit the limits file lacks or cannot give (-121).  -11 busy,
 * -30 no QX31 open, -66 another passage. */
QXAPI int32_t QX31usbUltrasonicCalibrationOnePassage(int16_t Passage, const char *DocumentName, int32_t *SensorStatus,
                                                     char *Message);

#ifdef __cplusplus
}
#endif

#endif /* QX_API_QX31_H */
