// The sharing client's documents: 'G' of a run (images received, saved,
// handed out or freed) and 'i' of a single document.
#include <cstring>

#include "QxWin.h"
#include "ShareClient.h"
#include "ShareLink.h"
#include "services/QxSharingState.h"
#include "services/QxTrace.h"

namespace qxshare {

namespace {

// Images of one document as they came off the wire; what is not handed
// out is freed, whichever way the call ends.
struct Images {
    HANDLE front = nullptr, rear = nullptr, front2 = nullptr;
    Images() = default;
    Images(const Images &) = delete;
    Images &operator=(const Images &) = delete;
    ~Images() {
        for (HANDLE h : {front, rear, front2})
            if (h != nullptr)
                GlobalFree(h);
    }
};

// The record's place, to the caller's NrDoc however the call ends.
struct Numbered {
    int32_t *out;
    int32_t place = 0;
    ~Numbered() {
        if (out != nullptr)
            *out = place;
    }
};

void HandOut(HANDLE *from, HANDLE *to) {
    if (to != nullptr && *from != nullptr) {
        *to = *from;
        *from = nullptr;
    }
}

bool FrontSide(char side) { return side == 'F' || side == 'X'; }
bool RearSide(char side) { return side == 'B' || side == 'X'; }

// Replies of 'G' that carry a document, and those that bring its data.
bool Processed(int16_t r) { return r == 0 || r == 7 || r == 35 || r == 36 || r == 37 || r == 40; }
bool CarriesData(int16_t r) { return r == 0 || r == 7; }

// The replies of 'G' that end the run: no document behind them.
bool RunEnd(int16_t r) { return r == 1 || r == 10; }

// 'G': the reply, then for 0 and 7 the codeline and the images of the
// side asked (a second front for the modes that make one, on reply 0).
// *place: the record's place in the run, 0 when the call took none.  An
// answer that breaks off still took the server's record.
int16_t ReceiveDocument(Exchange &x, char side, int16_t scanMode, char *codeline, Images &im, int16_t *reply,
                        int32_t *place) {
    *place = 0;
    if (int16_t r = x.Send(NextDocument()); r != 0)
        return r;
    const int16_t answered = x.Reply(x.wait(), reply);
    if (answered != 0 || !RunEnd(*reply))
        *place = x.TakeRecord();
    if (answered != 0 || !CarriesData(*reply))
        return answered;
    if (int16_t r = x.ReadCodeline(codeline, nullptr, x.wait()); r != 0)
        return r;
    if (FrontSide(side)) {
        if (int16_t r = x.ReadDib(nullptr, &im.front, x.wait()); r != 0)
            return r;
        if (*reply == 0 && HasSecondFront(scanMode))
            if (int16_t r = x.ReadDib(nullptr, &im.front2, x.wait()); r != 0)
                return r;
    }
    if (RearSide(side))
        if (int16_t r = x.ReadDib(nullptr, &im.rear, x.wait()); r != 0)
            return r;
    return 0;
}

} // namespace

int16_t ETH_GetDocDataNumbered(uint16_t connection, char Side, int16_t ScanMode, int16_t SaveImage,
                               int16_t FileFormat, const char *BaseName, int32_t Quality, int32_t SaveMode,
                               int32_t PageNumber, char *CodelineHW, HANDLE *FrontImage, HANDLE *BackImage,
                               HANDLE *FrontImage2, HANDLE * /*BackImage2: stays untouched*/, char *FilenameFront,
                               char *FilenameBack, char *FilenameFront2, char *FilenameBack2, int32_t *Flag,
                               int32_t *NrDoc) {
    TraceWrite("ETH_GetDocData", SaveImage, QX_TRACE_ENTRY);
    Images im;
    int16_t reply = 0;
    Numbered numbered{NrDoc};
    {
        Exchange x(connection);
        if (x.status() != 0)
            return x.status();
        if (int16_t r = ReceiveDocument(x, Side, ScanMode, CodelineHW, im, &reply, &numbered.place); r != 0) {
            TraceWrite("ETH_GetDocData", r, QX_TRACE_EXIT);
            return r;
        }
    }
    if (!Processed(reply)) {
        TraceWrite("ETH_GetDocData", reply, QX_TRACE_EXIT);
        return reply;
    }
    int32_t saved = 0;
    if (SaveImage == 4 || SaveImage == 6) {
        std::atomic<uint16_t> &counter = QxSharingSaveCounter();
        saved = SalvataggioImmagini(ScanMode, SaveImage, Side, FileFormat, BaseName, Quality, SaveMode, PageNumber,
                                    counter.load(), im.front, im.rear, im.front2, nullptr, FilenameFront,
                                    FilenameBack, FilenameFront2, FilenameBack2);
        if (saved == 0)
            counter.fetch_add(1);
    }
    if (Flag != nullptr)
        *Flag = 0;
    if (SaveImage == 5 || SaveImage == 6) {
        if (FrontSide(Side))
            HandOut(&im.front, FrontImage);
        if (RearSide(Side))
            HandOut(&im.rear, BackImage);
        if (FrontSide(Side) && HasSecondFront(ScanMode))
            HandOut(&im.front2, FrontImage2);
    }
    // A document the host asked to save and that was not saved is no
    // success.
    if (reply == 0 && saved != 0)
        reply = static_cast<int16_t>(saved);
    TraceWrite("ETH_GetDocData", reply, QX_TRACE_EXIT);
    return reply;
}

int16_t ETH_GetDocData(uint16_t connection, char Side, int16_t ScanMode, int16_t SaveImage, int16_t FileFormat,
                       const char *BaseName, int32_t Quality, int32_t SaveMode, int32_t PageNumber,
                       char *CodelineHW, HANDLE *FrontImage, HANDLE *BackImage, HANDLE *FrontImage2,
                       HANDLE *BackImage2, char *FilenameFront, char *FilenameBack, char *FilenameFront2,
                       char *FilenameBack2, int32_t *Flag) {
    return ETH_GetDocDataNumbered(connection, Side, ScanMode, SaveImage, FileFormat, BaseName, Quality, SaveMode,
                                  PageNumber, CodelineHW, FrontImage, BackImage, FrontImage2, BackImage2,
                                  FilenameFront, FilenameBack, FilenameFront2, FilenameBack2, Flag, nullptr);
}

int16_t ETHShr_GetDocDataNumbered(uint16_t connection, char Side, int16_t ScanMode, char *CodelineHW,
                                  int32_t *NrDoc) {
    TraceWrite("ETHShr_GetDocData", ScanMode, QX_TRACE_ENTRY);
    Images im;
    int16_t reply = 0;
    Numbered numbered{NrDoc};
    Exchange x(connection);
    if (x.status() != 0)
        return x.status();
    if (int16_t r = ReceiveDocument(x, Side, ScanMode, CodelineHW, im, &reply, &numbered.place); r != 0)
        reply = r;
    TraceWrite("ETHShr_GetDocData", reply, QX_TRACE_EXIT);
    return reply;
}

int16_t ETHShr_GetDocData(uint16_t connection, char Side, int16_t ScanMode, char *CodelineHW, void *, void *, void *,
                          void *) {
    return ETHShr_GetDocDataNumbered(connection, Side, ScanMode, CodelineHW, nullptr);
}

int16_t ETH_ReadImage(uint16_t connection, int16_t ClearBlack, char Side, int16_t ScanMode, HANDLE *FrontImage,
                      HANDLE *BackImage, HANDLE *FrontImage2, HANDLE * /*BackImage2: stays untouched*/) {
    TraceWrite("ETH_ReadImage", ClearBlack, QX_TRACE_ENTRY);
    Images im;
    int16_t reply = 0;
    {
        Exchange x(connection);
        if (x.status() != 0)
            return x.status();
        reply = x.Send(ReadImageRaw(ClearBlack, Side));
        if (reply == 0 && x.Reply(x.wait(), &reply) != 0)
            reply = kExchangeFailed;
        uint8_t head[kHeadBytes];
        if (reply == 0)
            reply = x.Read(head, sizeof head, x.wait());
        if (reply == 0 && FrontSide(Side)) {
            if ((reply = x.ReadDib(head, &im.front, x.wait())) != 0)
                TraceText("ETH_ReadImage( 1 )");
            else if (HasSecondFront(ScanMode) && (reply = x.ReadDib(nullptr, &im.front2, x.wait())) != 0)
                TraceText("ETH_ReadImage( 2a )");
        }
        if (reply == 0 && RearSide(Side))
            reply = x.ReadDib(nullptr, &im.rear, x.wait());
    }
    if (reply == 0) {
        HandOut(&im.front, FrontImage);
        HandOut(&im.front2, FrontImage2);
        HandOut(&im.rear, BackImage);
    }
    TraceWrite("ETH_ReadImage", reply, QX_TRACE_EXIT);
    return reply;
}

} // namespace qxshare
