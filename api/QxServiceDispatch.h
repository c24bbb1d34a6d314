// The diagnostics and calibration exports' dispatch: the call's model
// record names the operation, the export only hands over its arguments.
#ifndef QX_SERVICE_DISPATCH_H
#define QX_SERVICE_DISPATCH_H

#include "QxServiceCalls.h"
#include "services/QxServiceOps.h"

// The record's operation op, null when the model has none.
template <class Fn>
inline const QxServiceOp<Fn> *QxServiceOpOf(const QxFrameCall &c, QxServiceOp<Fn> QxServiceOps::*op) {
    const QxServiceOps *ops = c.unit != nullptr ? c.unit->service : nullptr;
    return ops != nullptr && (ops->*op).call != nullptr ? &(ops->*op) : nullptr;
}

// Runs the record's operation op; a model without it answers as
// QxNoOperation.
template <class R, class... P, class... A>
inline QxAnswer QxServiceCall(const QxFrameCall &c, QxServiceOp<R (*)(P...)> QxServiceOps::*op, A &&...args) {
    const QxServiceOp<R (*)(P...)> *entry = QxServiceOpOf(c, op);
    if (entry == nullptr)
        return QxNoOperation(c.model);
    const int32_t reply = entry->call(static_cast<P>(args)...);
    return entry->apiReply ? QxFinalReply(reply) : QxDriverAnswer(reply);
}

// The same after the record's unit operation unitOp, for the models that
// have one.
template <class Fn, class R, class... P, class... A>
inline QxAnswer QxUnitOrServiceCall(const QxFrameCall &c, QxUnitOp<Fn> QxUnitOps::*unitOp,
                                    QxServiceOp<R (*)(P...)> QxServiceOps::*op, A &&...args) {
    if (auto unit = QxOpOf(c, unitOp))
        return QxDriverAnswer(QxCallUnitOp(unit, args...));
    return QxServiceCall(c, op, args...);
}

// ---- the connect family's tables ----
// Runs a table entry every model has, its reply handed to the frame whole:
// unlike QxServiceCall's, an absent driver's -1000 goes through the model's
// table as any other driver reply (identify and status).
template <class R, class... P, class... A>
inline QxAnswer QxHandedCall(const QxServiceOp<R (*)(P...)> &entry, A &&...args) {
    const int32_t reply = entry.call(static_cast<P>(args)...);
    return entry.apiReply ? QxFinalReply(reply) : QxDriverReply(reply);
}

#endif // QX_SERVICE_DISPATCH_H
