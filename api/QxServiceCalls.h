// Shorthands of the settings, printing and service exports: one driver
// operation per model, its reply handed to the frame.
#ifndef QX_SERVICE_CALLS_H
#define QX_SERVICE_CALLS_H

#include <atomic>
#include <cstdint>

#include "QxFrame.h"
#include "services/QxDriverTable.h"

// A driver reply, translated by the frame; -1000 (driver or member not
// there) stays -1000.
inline QxAnswer QxDriverAnswer(int32_t reply) { return reply == -1000 ? QxUnhandled() : QxDriverReply(reply); }

#define QX_CALL(Ops, member, ...) QxDriverAnswer(QxCallDriver<Ops>(&Ops::member __VA_OPT__(, ) __VA_ARGS__))
// The single-pass client answers in API terms already.
#define QX_NET(member, ...) QxFinalReply(QxCallDriver<QxSinglePassOps>(&QxSinglePassOps::member, __VA_ARGS__))
#define QX_EMB(model, member, ...) \
    QxDriverAnswer(QxCallEmbedded(model, &QxEmbeddedDriverOps::member __VA_OPT__(, ) __VA_ARGS__))

// Process-wide values kept by these exports.
struct QxSampldoc309 {
    std::atomic<int32_t> v[4];
};
QxSampldoc309 &QxSampldoc309Values();

// Writes out and binds an embedded driver library (121, 221, 600): 0 when
// its table is registered afterwards.  Set by the code that embeds them;
// while null, an unbound driver answers -17.
extern int32_t (*QxBindEmbeddedDriver)(int16_t model);

#endif // QX_SERVICE_CALLS_H
