// The single-document exports' dispatch: the call's model record names the
// operation, the export only hands over its arguments.
#ifndef QX_DOC_DISPATCH_H
#define QX_DOC_DISPATCH_H

#include "QxConnect.h"
#include "QxFrame.h"
#include "services/QxDocOps.h"

// What the record's entries take of the call's connection.
inline QxDocUnit QxDocUnitOf(const QxFrameCall &c) {
    return {c.netIndex, c.record->NetModel, c.record->ScanMode, &QxSharingConnection};
}

// The record's operation op, null when the model has none.
template <class Fn>
inline const QxServiceOp<Fn> *QxDocOpOf(const QxFrameCall &c, QxServiceOp<Fn> QxDocOps::*op) {
    const QxDocOps *ops = c.unit != nullptr ? c.unit->doc : nullptr;
    return ops != nullptr && (ops->*op).call != nullptr ? &(ops->*op) : nullptr;
}

// A start's refusal: -39 for its Stamp, -47 for its Sorter, 0 for none.
inline int32_t QxStartRefusal(const QxStartRefusals &refusals, int16_t Stamp, int16_t Sorter) {
    return refusals.RefusesStamp(Stamp) ? -39 : refusals.RefusesSorter(Sorter) ? -47 : 0;
}

// An entry's reply as the frame takes it.
inline QxAnswer QxDocAnswer(bool apiReply, int32_t reply) {
    return apiReply ? QxFinalReply(reply) : QxDriverReply(reply);
}

// Runs the record's operation op; a model without it answers as
// QxNoOperation.
template <class R, class... P, class... A>
inline QxAnswer QxDocCall(const QxFrameCall &c, QxServiceOp<R (*)(P...)> QxDocOps::*op, A &&...args) {
    const QxServiceOp<R (*)(P...)> *entry = QxDocOpOf(c, op);
    if (entry == nullptr)
        return QxNoOperation(c.model);
    return QxDocAnswer(entry->apiReply, entry->call(static_cast<P>(args)...));
}

// A feed's reply: translated, then the model's quiet reply.
template <class Fn>
inline QxAnswer QxFeedAnswer(const QxFrameCall &c, const QxServiceOp<Fn> &entry, int32_t reply) {
    if (entry.apiReply)
        return QxFinalReply(reply);
    return QxFinalReply(c.unit->doc->Quiet(c.unit->Translate(reply)));
}

#endif // QX_DOC_DISPATCH_H
