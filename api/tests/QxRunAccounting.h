// A run through the kit's exports taken to its end, and the host's
// account of it against the simulator's manifest: every document the unit
// fed has one record, in order, with its images (and the codeline printed
// on it) or with a reply that says why not; at most one more record ends
// the run.  By identity: each fed document is named by exactly one record,
// by its codeline or, where the unit never read it, by its number in the
// run.
#ifndef QX_RUN_ACCOUNTING_H
#define QX_RUN_ACCOUNTING_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "QxApi.h"
#include "QxApiQx900.h"

struct QxRunRecord {
    QX_Reply reply = 0;
    bool images = false;
    int32_t nrDoc = 0;
    std::string codeline;
};

// Codelines of the manifest, one per document fed, in feeding order.
inline std::vector<std::string> QxManifestCodelines(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t sp = line.find(' ');
        out.push_back(sp == std::string::npos ? std::string() : line.substr(sp + 1));
    }
    return out;
}

// Every QX900 document to pocket 1.
inline void QxRunToPocketOne(infoCodeline *r) {
    r->Sorter = 1;
}

// Starts a run of n documents (0: until the feeder is empty), images
// handed out, and takes its records until the end is reported (no document
// or nothing more, or a bare feeder-empty reply; the QX900's run start of
// its own and its -13 past the last record; with goneEnds, a unit no longer
// found, which a link closed after a failure answers until the host
// connects again).  The start's reply; *ended false when a record took
// longer than `bound` to come or the records went past `most` (the run is
// then stopped and what it still hands out is taken).
inline QX_Reply QxRunToTheEnd(SHORT h, int n, std::chrono::seconds bound, size_t most,
                              std::vector<QxRunRecord> *records, bool *ended, bool qx900 = false,
                              bool goneEnds = false) {
    *ended = true;
    const QX_Reply start =
        qx900 ? QX900AutoDocHandle(h, nullptr, 0, 1, 'X', 2, 2, 0, static_cast<SHORT>(n), 5, nullptr, nullptr, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, reinterpret_cast<void *>(QxRunToPocketOne), nullptr,
                                   nullptr, 0, 0, 0)
              : QXAutoDocHandle(h, nullptr, 0, 0, 1, 2, 0, 1, static_cast<SHORT>(n), 0, 'X', 0, 5, "", "", 0, 0, 0, 0,
                                0, 0, 0, 0, 0, 0, 'G', 0, nullptr, nullptr, nullptr);
    if (start != 0)
        return start;
    for (size_t taken = 0; taken < most + 8; ++taken) {
        const auto asked = std::chrono::steady_clock::now();
        QxRunRecord r;
        char codeline[512] = {};
        int32_t nr = 0;
        HANDLE f = nullptr, b = nullptr;
        r.reply = QXGetDocData(h, nullptr, &nr, nullptr, nullptr, nullptr, nullptr, &f, &b, nullptr, nullptr,
                               nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (r.reply == QX_NO_DOCUMENT || r.reply == QX_NOTHING_MORE || (qx900 && r.reply == -13) ||
            (goneEnds && r.reply == QX_UNIT_NOT_FOUND && f == nullptr && b == nullptr))
            return 0;
        r.images = f != nullptr && b != nullptr;
        r.codeline = codeline;
        r.nrDoc = nr;
        // The QX6xx reports a run that ended with everything taken by the
        // feeder's state: 1 (feeder empty) on every call, 10 only while
        // paper is left.  A bare 1 is that report, not a document.
        if (r.reply == QX_REPLY_FEEDER_EMPTY && f == nullptr && b == nullptr && r.codeline.empty())
            return 0;
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        records->push_back(r);
        if (*ended && (std::chrono::steady_clock::now() - asked > bound || records->size() > most)) {
            *ended = false;
            QXStopAutoDocHandle(h, nullptr);
        }
    }
    *ended = false;
    return 0;
}

// QXReset until the unit answers 0 or 1, for up to `bound`: a host of a
// unit shared by another PC cannot see that unit go off the server's bus
// and come back, only its reset failing meanwhile.  The last reply.
inline QX_Reply QxResetWhenBack(SHORT h, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    QX_Reply r = QXReset(h, nullptr, '0');
    while (r != 0 && r != 1 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = QXReset(h, nullptr, '0');
    }
    return r;
}

// The account of one run: `fed` the manifest's codelines of the documents
// the run's unit took (those after the earlier runs').
struct QxRunAccount {
    size_t documents = 0;   // records of fed documents
    size_t withImages = 0;  // ... with their images
    size_t lost = 0;        // fed documents without a record
    size_t extra = 0;       // records beyond one per document and the end
    size_t wrong = 0;       // images under another document's codeline (out of order)
    size_t silent = 0;      // records without images and without a reply
    size_t unnamed = 0;     // fed documents no record names, beside the one a fault hit
    size_t faultUnnamed = 0;  // documents a fault hit that no record names
    size_t twice = 0;       // fed documents more than one record names
};

// Whether record r names the run's document i (0-based) with codeline c.
inline bool QxNames(const QxRunRecord &r, size_t i, const std::string &c) {
    if (!r.codeline.empty())
        return r.codeline == c;
    return (r.images || r.reply != 0) && r.nrDoc == static_cast<int32_t>(i + 1);
}

// `faulted`: the fed documents a fault hit (none when empty).
inline QxRunAccount QxAccount(const std::vector<QxRunRecord> &records, const std::vector<std::string> &fed,
                              const std::vector<bool> &faulted = {}) {
    QxRunAccount a;
    a.documents = std::min(records.size(), fed.size());
    a.lost = fed.size() - a.documents;
    a.extra = records.size() > fed.size() + 1 ? records.size() - fed.size() - 1 : 0;
    for (size_t i = 0; i < a.documents; ++i) {
        if (records[i].images) {
            ++a.withImages;
            a.wrong += records[i].codeline != fed[i];
        } else {
            a.silent += records[i].reply == 0;
        }
    }
    if (records.size() == fed.size() + 1)
        a.silent += records.back().reply == 0;
    for (size_t i = 0; i < fed.size(); ++i) {
        const size_t n = static_cast<size_t>(std::count_if(
            records.begin(), records.end(), [&](const QxRunRecord &r) { return QxNames(r, i, fed[i]); }));
        const bool hit = i < faulted.size() && faulted[i];
        (hit ? a.faultUnnamed : a.unnamed) += n == 0;
        a.twice += n > 1;
    }
    return a;
}

#endif // QX_RUN_ACCOUNTING_H
