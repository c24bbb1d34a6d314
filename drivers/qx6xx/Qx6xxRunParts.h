// Pieces that the QX6xx loops share (automatic, sort, envelope, steps).
#ifndef QX6XX_RUN_PARTS_H
#define QX6XX_RUN_PARTS_H

#include <functional>

#include "Qx6xxRun.h"

// Records: a reply into the record being filled, which then ends the run
// (EndHere), or a reply for the record after the last document (EndLater).
void Qx6xxAdvance();
void Qx6xxEndHere(int32_t reply);
void Qx6xxEndLater(int32_t reply);
void Qx6xxPublishCompleted();
// Files the end record, marks the last one and publishes everything
// (Qx6xxFileEnd); then the worker ends the run (Qx6xxRunEpilogue).
void Qx6xxFileEnd();
void Qx6xxFinishRun();
// The worker's last statements: the busy flag, then the pending reply.
void Qx6xxLeaveRun();
// A run's passes on the engine's loop, the images of a started stage
// built by it; the run's end records and the worker's end after them.
void Qx6xxRunPasses(const RunPipeSteps &steps, const char *who);
// A loop cut in passes as the engine's round and end test: a pass a round
// while the start went through, until the loop no longer goes on.
template <class Loop, int (*Pass)(Loop &), bool (*GoesOn)(const Loop &)>
struct Qx6xxPasses {
    Loop l;
    bool going = false;
    static Qx6xxPasses &Of(void *unit) { return *static_cast<Qx6xxPasses *>(unit); }
    static bool Round(void *unit, RunStage &) { return Of(unit).going && Pass(Of(unit).l) >= 0; }
    static bool Over(void *unit, RunStage &) { return !GoesOn(Of(unit).l); }
};
// A record's reply that ends the run for the host.
bool Qx6xxEndsRun(int32_t reply);

bool Qx6xxHasSecondFront(int16_t unitScanMode);
bool Qx6xxHasSecondRear(int16_t unitScanMode);
// The pieces of one side into its raw buffer; `between` runs between two
// pieces (the sort run's codeline steps).  The last read's reply.
int32_t Qx6xxReadSide(bool rear, uint32_t length, const std::function<void()> &between);
// The images of the document being read stay the loop's until the image
// stage takes them.
int32_t Qx6xxBuildImages(uint32_t lenFront, uint32_t lenBack, bool secondFront, RunImages &pending);

// Hands the pending images of the record being filled to the run's image
// stage (its thread, or at once without one); false when the stage stayed
// a full queue behind for the limit.
bool Qx6xxQueueImages(RunImages &pending);

// The endorsement counter string first when the run endorses; its printed
// counter into the record `ahead` places after the one being filled (-1:
// none).
int32_t Qx6xxFeed(int16_t pocket, int ahead);
bool Qx6xxRingHasRoom(int underWay);
// The hardware codeline into a record's three text fields.
int32_t Qx6xxReadCodeline(uint8_t index);
// The automatic loop, cut in passes so that the synchronous run steps it.
struct Qx6xxAutoLoop {
    bool thread = false;    // image thread (firmware 4 and later)
    bool envelope = false;  // QX650 envelopes: hole checks, 11 s limit
    bool sync = false;      // stepped in the caller's thread
    int issued = 0;
    int read = 0;
    int owed = 0;
    int16_t pocket = 1;
    DWORD lastData = 0;
    DWORD lastFeed = 0;
    DWORD owedSince = 0;
    uint16_t lastLenCodeline = 0;
    bool holeRequest = false;
    bool nextHoleRequest = false;
    RunImages pending;
};
bool Qx6xxAutoStart(Qx6xxAutoLoop &l);
bool Qx6xxAutoGoesOn(const Qx6xxAutoLoop &l);
// 1 a document was completed, 0 not yet, -1 the run ends.
int Qx6xxAutoPass(Qx6xxAutoLoop &l);
void Qx6xxFeedOwed(Qx6xxAutoLoop &l);
void Qx6xxAutoRun(bool envelope);

// Codeline types 15 and 16: the MICR signal the unit holds now, kept for
// a record (and in "Dati" when asked and the folder is there), and its
// decoding with the front image into that record (compare: the unit's
// codeline stays where it is the better one).
bool Qx6xxRunDecodesSignal();
void Qx6xxRunLoadSignal(uint8_t index, bool keepFile);
// The E13B signal the unit holds now into the next "Dati" dump file.
void Qx6xxRunDumpSignal();
int32_t Qx6xxRunDecodeSignal(uint8_t index, HANDLE front, bool compare);
void Qx6xxRunDropSignals();

// Clears the ring and the run counters before a run starts.
void Qx6xxResetRing();

#endif // QX6XX_RUN_PARTS_H
