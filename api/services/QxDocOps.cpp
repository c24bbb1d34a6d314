// The single-document tables: per model, the export's arguments in its
// driver's order.
#include "services/QxDocOps.h"

#include <cstring>

#include "QxApiCodes.h"
#include "services/QxApiState.h"
#include "services/QxAutoDocDrivers.h"
#include "QxOpsNames.h"
#include "services/QxDriverTable.h"
#include "services/QxModels.h"
#include "services/QxSettings.h"

namespace {

using namespace qx_ops;

// Handed to the start call of each one-document run in these tables.
constexpr char kRunMode = 'T';
// Handed to the data call of each one-document run, the counterpart of kRunMode.
constexpr char kWaitMode = 'W';
// The NetPod client's longest codeline (255 characters) and its end.
constexpr size_t kNetCodelineRoom = 256;

// Zero at start. It is reached through QxIgnoreDoubleLeafing, whose address the QX602's table
// stores as the condition for its quiet reply 7, so the flag can change while the table stays
// constant.
std::atomic<int32_t> g_ignoreDoubleLeafing{0};

// A reset type of 0 goes as '0' where the unit takes a character.
char Defaulted(char type) { return type == 0 ? '0' : type; }
// Keeps the low byte alone: a format of 0x0141 goes to the driver as 0x41.
char Track(int16_t format) { return static_cast<char>(format); }
// The QX220's badge track letters.
char Qx220Track(int16_t format) {
    // Held as an unsigned byte so that the comparisons with 0x80 and 0xC0 work even where char is
    // signed. A format of 0x0180 has the low byte 0x80 and gives 'M'; a low byte that matches none
    // of the three goes through unchanged.
    const uint8_t low = static_cast<uint8_t>(format & 0xFF);
    return low == 0x40 ? 'A' : low == 0x80 ? 'M' : low == 0xC0 ? 'B' : static_cast<char>(low);
}
// The legacy drivers' own clear-black codes.
int16_t Qx220ClearBlack(int16_t clearBlack) { return clearBlack == 1 ? 2 : clearBlack; }
// Maps 0 to 10 and 1 to 12 and passes other values as they are, so 2 stays 2. The QX220's mapping
// differs: it turns 1 into 2 and leaves 0 alone.
int16_t Qx600ClearBlack(int16_t clearBlack) {
    return clearBlack == 0 ? 10 : clearBlack == 1 ? 12 : clearBlack;
}

// A run of one document: start, take the document, wait for the run's end;
// -1000 when the driver lacks one of the three calls.  The data call gets
// two out-values that the export does not hand on.
template <class Start, class Data, class Wait>
int32_t OneDocumentRun(bool present, Start &&start, Data &&data, Wait &&wait) {
    // Tested before any of the three callables runs. The callers' lambdas use their table's
    // pointers without a check of their own, so this test is what keeps them from calling through
    // null.
    if (!present)
        return -1000;
    // When the start fails there is no run to finish, and its reply goes back without the data or
    // wait call.
    int32_t reply = start();
    if (reply != 0)
        return reply;
    // Fresh for each run and dropped on return; they exist because the data calls take the two
    // addresses.
    int16_t dataWord = 0;
    int32_t printed = 0;
    // This reply is the result of the whole run.
    reply = data(&dataWord, &printed);
    // Called whether or not the data call succeeded, so that a run once started is also waited
    // out. Its own reply is dropped; the host sees the data call's reply instead.
    wait();
    return reply;
}

// The QX120's run calls, of its USB driver or of the embedded Qx120_rs.
template <class Start, class Data, class Wait>
int32_t Qx120OneDocument(const QxOneDocumentArgs &a, Start start, Data data, Wait wait) {
    // The three entries arrive as plain function pointers, so the USB driver and the embedded
    // library can share one argument list. Any of them may be null, and the run then answers -1000
    // without starting.
    return OneDocumentRun(
        start != nullptr && data != nullptr && wait != nullptr,
        [&] {
            // The host's positions and sizes become floats here. Its one callback fills all three
            // callback places, and its sorter choice is not passed on, unlike in the runs of the
            // QX221, QX600 and QX602.
            return start(a.hWnd, kRunMode, QxSingleStamp(a.Stamp), a.Validate, a.CodeLine, a.ScanMode, 1,
                         a.ClearBlack, a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename,
                         static_cast<float>(a.pos_x), static_cast<float>(a.pos_y), static_cast<float>(a.sizeW),
                         static_cast<float>(a.sizeH), a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode,
                         a.PageNumber, 0, a.Callback, a.Callback, a.Callback);
        },
        [&](int16_t *dataWord, int32_t *printed) {
            // The null pairs stand where this call has places the export's arguments are not used
            // for. The document number goes along here, not in the start call.
            return data(a.hWnd, kWaitMode, a.NrDoc, a.FilenameFront, a.FilenameBack, nullptr, nullptr, a.FrontImage,
                        a.BackImage, nullptr, nullptr, a.CodelineSW, a.CodelineHW, a.BarCode, a.CodelinesOptical,
                        dataWord, printed, a.Reserved5, a.Reserved6);
        },
        [&] { return wait(a.hWnd, kSync); });
}

// The embedded libraries' codeline entry, with all six buffers.
template <int16_t Model>
constexpr decltype(QxDocOps::readCodeline) kEmbReadCodeline{
    // The model is a template argument, so the lambda captures nothing and can be stored in a
    // constant. The tables of the QX221 and QX600 share it; the QX121 has its own entry because
    // its buffers are arranged differently.
    [](auto, auto hWnd, auto Codeline, auto Length, auto BarCode, auto LengthBarCode, auto Optical,
       auto LengthOptical) {
        return QxCallEmbedded(Model, &Emb::ReadCodeline, hWnd, kSync, Codeline, Length, BarCode, LengthBarCode,
                              Optical, LengthOptical);
    }};

// The single-pass client writes the whole codeline; the host's buffer takes
// what its room holds (2 when cut), as on every model.
int32_t NetReadCodeline(const QxDocUnit &u, HWND hWnd, char *Codeline, int16_t *Length, char *, int16_t *,
                        char *Optical, int16_t *LengthOptical) {
    // Zeroed, so that the search for the end finds an empty text if the client writes nothing. The
    // client is not told a size, so this buffer has to hold its longest codeline.
    char text[kNetCodelineRoom] = {};
    int16_t got = 0;
    // Without a host buffer the client gets null as well, but it can still report a length through
    // got. The optical buffers go straight to the client and take no part in the cutting below.
    int32_t r = QxCallDriver<Net>(&Net::ReadCodeline, u.netIndex, hWnd, Codeline != nullptr ? text : nullptr, &got,
                                  Optical, LengthOptical);
    if (r == 0 && Codeline != nullptr) {
        // The length is taken from the text itself, not from got, and is at most 255.
        size_t n = strnlen(text, sizeof text - 1);
        // On entry *Length is the size of the host's buffer. A null Length is taken as the full
        // 256 bytes, and zero or a negative value as no room at all.
        const size_t room = Length == nullptr ? sizeof text : *Length > 0 ? static_cast<size_t>(*Length) : 0;
        // The text needs one byte more than its length. "ABCDE" with room 6 fits whole; with room
        // 5 the test is 6 > 5, n becomes 4, and the host gets "ABCD" and the truncated reply.
        if (n + 1 > room) {
            // The test for zero keeps room - 1 from wrapping round, since room is unsigned.
            n = room > 0 ? room - 1 : 0;
            r = QX_REPLY_TRUNCATED;
        }
        // With no room not even the terminator is written. Otherwise n is at most room - 1, so the
        // terminator still falls inside the host's buffer.
        if (room > 0) {
            std::memcpy(Codeline, text, n);
            Codeline[n] = 0;
        }
        // Replaces the client's count by the number of characters the host really received,
        // without the terminator.
        got = static_cast<int16_t>(n);
    }
    // A cut codeline still reports its length. After any other failure the host's *Length keeps
    // the value it came in with.
    if ((r == 0 || r == QX_REPLY_TRUNCATED) && Length != nullptr)
        *Length = got;
    return r;
}

} // namespace

// Returns the flag by reference, so callers can set it as well as read it.
std::atomic<int32_t> &QxIgnoreDoubleLeafing() { return g_ignoreDoubleLeafing; }

// A Deskew setting other than 0 overrides the host's choice with 2; at 0 the host's value stands.
// The setting is read at each call.
int16_t QxDeskewClearBlack(const char *section, int16_t clearBlack) {
    return ReadIniDeskew(section) != 0 ? 2 : clearBlack;
}

// This driver takes no kSync and gets stamp and sorter exactly as the host passed them. It has no
// bar code or optical codeline, so those parameters are left unnamed.
const QxDocOps kQx31DocOps{
    .docHandle = {[](auto &, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto, auto ScanDocType, auto Reserved2) {
        // The document number is dropped. Reserved2 is handed over as a pointer to a 32-bit value,
        // so a host that passes one must supply that much room.
        return QxCallDriver<Q31>(&Q31::DocHandle, hWnd, Stamp, Validate, CodeLine, Side, ScanMode, Feeder, Sorter,
                                 WaitTimeout, Beep, ScanDocType, static_cast<int32_t *>(Reserved2), 0);
    }},
    .readCodeline = {[](auto &, auto hWnd, auto Codeline, auto Length, auto, auto, auto, auto) {
        return QxCallDriver<Q31>(&Q31::ReadCodeline, hWnd, Codeline, Length);
    }},
    .readImages = {[](auto &, auto hWnd, auto ClearBlack, auto Side, auto, auto h) {
        // Three handles are filled at most; the driver gets null in the fourth place, and h[3] is
        // left as the caller set it.
        return QxCallDriver<Q31>(&Q31::ReadImage, hWnd, ClearBlack, Side, &h[0], &h[1], &h[2], nullptr);
    }},
    .readBadge = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return QxCallDriver<Q31>(&Q31::ReadBadge, hWnd, Track(Format), MaxLength, String, Length);
    }},
    .readBadgeWithTimeout = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length,
                                auto Timeout) {
        return QxCallDriver<Q31>(&Q31::ReadBadgeWithTimeout, hWnd, Track(Format), MaxLength, String, Length, Timeout);
    }},
    .reset = {[](auto &, auto hWnd, auto Type) { return QxCallDriver<Q31>(&Q31::Reset, hWnd, Defaulted(Type)); }},
    // Before the unit's first document the driver hands out blocks with an
    // empty header: answered as a feed that found none.
    .noPictureReply = 1,
};

// Apart from the runs, each entry passes kSync right after the window handle. Stamp and sorter go
// through QxSingleStamp and QxSinglePocket first, since this driver takes a single value for each.
const QxDocOps kQx120DocOps{
    .docHandle = {[](auto &, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto NrDoc, auto, auto Reserved2) {
        // ScanDocType is ignored and a 0 goes in front of Reserved2.
        return QxCallDriver<Q120>(&Q120::DocHandle, hWnd, QxSingleStamp(Stamp), Validate, CodeLine, Side, ScanMode,
                                  Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep, NrDoc, 0, Reserved2, 0);
    }},
    .readCodeline = {[](auto &, auto hWnd, auto Codeline, auto Length, auto, auto, auto Optical,
                        auto LengthOptical) {
        // Two codelines can be read here, the main one and the optical one; the bar code pair is
        // left out.
        return QxCallDriver<Q120>(&Q120::ReadCodeline, hWnd, kSync, Codeline, Length, Optical, LengthOptical);
    }},
    .readImages = {[](auto &, auto hWnd, auto ClearBlack, auto Side, auto NrDoc, auto h) {
        // The document number selects whose images are read. Two handles come back, and h[2] and
        // h[3] are not touched.
        return QxCallDriver<Q120>(&Q120::ReadImage, hWnd, kSync, ClearBlack, Side, NrDoc, &h[0], &h[1], nullptr,
                                  nullptr);
    }},
    .readBadge = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return QxCallDriver<Q120>(&Q120::ReadBadge, hWnd, kSync, Track(Format), MaxLength, String, Length);
    }},
    .readBadgeWithTimeout = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length,
                                auto Timeout) {
        return QxCallDriver<Q120>(&Q120::ReadBadgeWithTimeout, hWnd, kSync, Track(Format), MaxLength, String, Length,
                                  Timeout);
    }},
    .reset = {[](auto &, auto hWnd, auto Type) {
        // A reset type of 0 becomes '0' on the way, as for the other units that take a character.
        return QxCallDriver<Q120>(&Q120::ResetEx, hWnd, kSync, Defaulted(Type));
    }},
    .docHandleAndGetData = {[](auto &a) {
        // The run entries sit in a table of their own. A missing table answers -1000 here, and a
        // table with an empty entry answers the same from OneDocumentRun.
        const Qx120RunOps *usb = QxDriver<Qx120RunOps>();
        return usb == nullptr ? -1000 : Qx120OneDocument(a, usb->AutoDocHandleEx, usb->GetDocData, usb->Wait);
    }},
    .docHandleOverlapped = {[](auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                               auto ClearBlack, auto WaitMode, auto Beep, auto R1, auto R2, auto R3, auto C1, auto C2,
                               auto C3, auto R4) {
        // There is no unit argument in this entry: the window handle goes straight to the USB
        // driver. All but the stamp is passed as received.
        return QxCallDriver<Q120>(&Q120::DocHandleOverlapped, hWnd, kSync, QxSingleStamp(Stamp), Validate, CodeLine,
                                  Side, ScanMode, ClearBlack, WaitMode, Beep, R1, R2, R3, C1, C2, C3, R4);
    }},
    .readImagePiece = {[](auto hWnd, auto Side, auto NrDoc, auto x, auto y, auto w, auto h, auto hImage) {
        return QxCallDriver<Q120>(&Q120::ReadImagePiece, hWnd, kSync, Side, NrDoc, x, y, w, h, hImage);
    }},
};

// Qx120_rs: its codeline entry has no bar code, the optical pair goes in
// its place; its badge takes the format's low byte.
const QxDocOps kQx121DocOps{
    .docHandle = {[](auto &, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto NrDoc, auto, auto) {
        // Reserved2 is not passed on; two zeros close the list.
        return QxCallEmbedded(121, &Emb::Qx120DocHandle, hWnd, kSync, QxSingleStamp(Stamp), Validate, CodeLine, Side,
                              ScanMode, Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep, NrDoc, 0, 0);
    }},
    .readCodeline = {[](auto &, auto hWnd, auto Codeline, auto Length, auto, auto, auto Optical,
                        auto LengthOptical) {
        // The two nulls at the end fill the places that the QX221 and QX600 libraries use for
        // their third pair of buffers.
        return QxCallEmbedded(121, &Emb::ReadCodeline, hWnd, kSync, Codeline, Length, Optical, LengthOptical,
                              nullptr, nullptr);
    }},
    .readImages = {[](auto &, auto hWnd, auto ClearBlack, auto Side, auto NrDoc, auto h) {
        // The arguments are those of the USB driver's entry, so the document number counts here
        // too and two handles are filled.
        return QxCallEmbedded(121, &Emb::Qx120ReadImage, hWnd, kSync, ClearBlack, Side, NrDoc, &h[0], &h[1], nullptr,
                              nullptr);
    }},
    .readBadge = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return QxCallEmbedded(121, &Emb::ReadBadge, hWnd, kSync, Track(Format & 0xFF), MaxLength, String, Length);
    }},
    .readBadgeWithTimeout = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length,
                                auto Timeout) {
        return QxCallEmbedded(121, &Emb::Qx120ReadBadgeWithTimeout, hWnd, kSync, Track(Format & 0xFF), MaxLength,
                              String, Length, Timeout);
    }},
    .reset = {[](auto &, auto hWnd, auto) { return QxCallEmbedded(121, &Emb::Qx120Reset, hWnd, kSync); }},
    .docHandleAndGetData = {[](auto &a) {
        // The run table is looked up at each call and is null until one has been registered for
        // the model, in which case the answer is -1000.
        const QxEmbeddedRunOps *rs = QxEmbeddedRun(121);
        return rs == nullptr ? -1000 : Qx120OneDocument(a, rs->Qx120AutoDocHandleEx, rs->Qx120GetDocData, rs->Wait);
    }},
    .docHandleOverlapped = {[](auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                               auto ClearBlack, auto WaitMode, auto Beep, auto R1, auto R2, auto R3, auto C1, auto C2,
                               auto C3, auto R4) {
        return QxCallEmbedded(121, &Emb::Qx120DocHandleOverlapped, hWnd, kSync, QxSingleStamp(Stamp), Validate,
                              CodeLine, Side, ScanMode, ClearBlack, WaitMode, Beep, R1, R2, R3, C1, C2, C3, R4);
    }},
    .readImagePiece = {[](auto hWnd, auto Side, auto NrDoc, auto x, auto y, auto w, auto h, auto hImage) {
        return QxCallEmbedded(121, &Emb::Qx120ReadImagePiece, hWnd, kSync, Side, NrDoc, x, y, w, h, hImage);
    }},
};

// The QX120 IP unit: the single unit of QXConnect below slot 16, a network
// unit by address above.
const QxDocOps kQx130DocOps{
    .docHandle = {[](auto &u, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto NrDoc, auto, auto) {
        // The network entry takes no document number, so NrDoc matters to the single unit alone.
        // An index of -1 goes to IpDocHandle, while 0 is already a network unit and goes to
        // EthDocHandle.
        return u.netIndex < 0
                   ? QxCallDriver<Q120>(&Q120::IpDocHandle, hWnd, QxSingleStamp(Stamp), Validate, CodeLine, Side,
                                        ScanMode, Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep, NrDoc, 0, 0)
                   : QxCallDriver<Q120>(&Q120::EthDocHandle, u.netIndex, hWnd, QxSingleStamp(Stamp), Validate,
                                        CodeLine, Side, ScanMode, Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep,
                                        0, 0);
    }},
    .readCodeline = {[](auto &u, auto hWnd, auto Codeline, auto Length, auto, auto, auto Optical,
                        auto LengthOptical) {
        // Both branches hand over the same four buffers; the network one adds the unit's index in
        // front.
        return u.netIndex < 0 ? QxCallDriver<Q120>(&Q120::IpReadCodeline, hWnd, Codeline, Length, Optical,
                                                   LengthOptical)
                              : QxCallDriver<Q120>(&Q120::EthReadCodeline, u.netIndex, hWnd, Codeline, Length,
                                                   Optical, LengthOptical);
    }},
    .readImages = {[](auto &u, auto hWnd, auto ClearBlack, auto Side, auto NrDoc, auto h) {
        // For a network unit the document number is ignored and there are no closing nulls. Both
        // branches fill h[0] and h[1] and leave the other two handles alone.
        return u.netIndex < 0 ? QxCallDriver<Q120>(&Q120::IpReadImage, hWnd, ClearBlack, Side, NrDoc, &h[0], &h[1],
                                                   nullptr, nullptr)
                              : QxCallDriver<Q120>(&Q120::EthReadImage, u.netIndex, hWnd, ClearBlack, Side, &h[0],
                                                   &h[1]);
    }},
    .readBadge = {[](auto &u, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return u.netIndex < 0 ? QxCallDriver<Q120>(&Q120::IpReadBadge, hWnd, Track(Format), MaxLength, String, Length)
                              : QxCallDriver<Q120>(&Q120::EthReadBadge, u.netIndex, hWnd, Track(Format), MaxLength,
                                                   String, Length);
    }},
    .readBadgeWithTimeout = {[](auto &u, auto hWnd, auto Format, auto MaxLength, auto String, auto Length,
                                auto Timeout) {
        return u.netIndex < 0 ? QxCallDriver<Q120>(&Q120::IpReadBadgeWithTimeout, hWnd, Track(Format), MaxLength,
                                                   String, Length, Timeout)
                              : QxCallDriver<Q120>(&Q120::EthReadBadgeWithTimeout, u.netIndex, hWnd, Track(Format),
                                                   MaxLength, String, Length, Timeout);
    }},
    .reset = {[](auto &u, auto hWnd, auto Type) {
        // The type is defaulted in both branches, so 0 resets either kind of unit with '0'.
        return u.netIndex < 0 ? QxCallDriver<Q120>(&Q120::IpReset, hWnd, Defaulted(Type))
                              : QxCallDriver<Q120>(&Q120::EthReset, u.netIndex, hWnd, Defaulted(Type));
    }},
    // Whatever the handle.
    .readImagePiece = {[](auto hWnd, auto Side, auto NrDoc, auto x, auto y, auto w, auto h, auto hImage) {
        // This entry gets no unit, so there is no index to choose by and the call goes to the
        // single unit's driver entry.
        return QxCallDriver<Q120>(&Q120::IpReadImagePiece, hWnd, Side, NrDoc, x, y, w, h, hImage);
    }},
};

// Opened in place of a QX120, the QX170 stamps as the settings file says,
// and its reply 35 stands for success.
const QxDocOps kQx170DocOps{
    .docHandle = {[](auto &, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto, auto ScanDocType, auto) {
        // While the unit stands in for a QX120 the host's stamp is discarded. The flag and the
        // settings are read at each feed, so a change takes effect with the next document.
        if (QxQx170AsQx120().load() != 0) {
            // Starts at 0, which is what the feed gets if the settings reader leaves it alone.
            int16_t stamp = 0;
            char model[32];
            // The reader gives stamp and model text together. The text is not used here; identify
            // in QxConnectOps is where it matters.
            ReadIniQx170AsQx120(&stamp, model, sizeof model);
            Stamp = stamp;
        }
        // The stamp from the settings goes through the same QxSingleStamp as one from the host, so
        // the substitution has to be made before this call.
        return QxCallDriver<Q170>(&Q170::DocHandle, hWnd, QxSingleStamp(Stamp), Validate, CodeLine, Side, ScanMode,
                                  Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep, ScanDocType, 0);
    }},
    .readCodeline = {[](auto &, auto hWnd, auto Codeline, auto Length, auto, auto, auto, auto) {
        return QxCallDriver<Q170>(&Q170::ReadCodeline, hWnd, Codeline, Length);
    }},
    .readImages = {[](auto &, auto hWnd, auto ClearBlack, auto Side, auto, auto h) {
        // All four handles can be filled on this unit. The document number is not used.
        return QxCallDriver<Q170>(&Q170::ReadImage, hWnd, ClearBlack, Side, &h[0], &h[1], &h[2], &h[3]);
    }},
    .readBadge = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return QxCallDriver<Q170>(&Q170::ReadBadge, hWnd, Track(Format), MaxLength, String, Length);
    }},
    .readBadgeWithTimeout = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length,
                                auto Timeout) {
        return QxCallDriver<Q170>(&Q170::ReadBadgeWithTimeout, hWnd, Track(Format), MaxLength, String, Length,
                                  Timeout);
    }},
    .reset = {[](auto &, auto hWnd, auto Type) { return QxCallDriver<Q170>(&Q170::Reset, hWnd, Defaulted(Type)); }},
    .docHandleAndReadImage = {[](auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                                 auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto ScanDocType,
                                 auto Reserved2, auto ClearBlack, auto Front, auto Back, auto Front2, auto Back2) {
        // Feed and image reading in one driver call. The host's four image pointers go to the
        // driver directly, not through the handle array that readImages uses.
        return QxCallDriver<Q170>(&Q170::DocHandleAndReadImage, hWnd, QxSingleStamp(Stamp), Validate, CodeLine, Side,
                                  ScanMode, Feeder, QxSinglePocket(Sorter), WaitTimeout, Beep, ScanDocType, Reserved2,
                                  ClearBlack, Front, Back, Front2, Back2);
    }},
    .quietReply = 35,
    .quietWhile = QxQx170AsQx120,
};

// The sharing client: its own connection, the stamp and sorter as passed.
const QxDocOps kQx171DocOps{
    .docHandle = {[](auto &u, auto, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode, auto Feeder,
                     auto Sorter, auto WaitTimeout, auto Beep, auto, auto ScanDocType, auto) {
        // The connection number is asked for at each call and the window handle is ignored. The
        // document number and Reserved2 are not used.
        return QxCallDriver<Share>(&Share::DocHandle, u.sharing(), Stamp, Validate, CodeLine, Side, ScanMode, Feeder,
                                 Sorter, WaitTimeout, Beep, ScanDocType);
    }},
    .readCodeline = {[](auto &u, auto, auto Codeline, auto Length, auto, auto, auto, auto) {
        return QxCallDriver<Share>(&Share::ReadCodeline, u.sharing(), Codeline, Length);
    }},
    .readImages = {[](auto &u, auto, auto ClearBlack, auto Side, auto, auto h) {
        // The image call needs the scan mode again, which readImages is not given, so it comes
        // from the unit's record.
        return QxCallDriver<Share>(&Share::ReadImage, u.sharing(), ClearBlack, Side, u.scanMode, &h[0], &h[1], &h[2],
                                 &h[3]);
    }},
    .reset = {[](auto &u, auto, auto Type) { return QxCallDriver<Share>(&Share::Reset, u.sharing(), Type); }},
};

// The run, the scan mode and the clear-black values need translating for this library; stamp and
// sorter are passed as they are. There is no badge entry with a timeout.
const QxDocOps kQx221DocOps{
    .docHandle = {[](auto &, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto, auto, auto) {
        // The feeder comes last in this library's order, and the scan mode goes through
        // QxLegacyScanMode, here as in the run below.
        return QxCallEmbedded(221, &Emb::Qx220DocHandle, hWnd, kSync, Stamp, Validate, CodeLine, Side,
                              QxLegacyScanMode(ScanMode), Sorter, WaitTimeout, Beep, Feeder);
    }},
    .readCodeline = kEmbReadCodeline<221>,
    .readImages = {[](auto &, auto hWnd, auto ClearBlack, auto Side, auto, auto h) {
        // A clear-black of 1 goes out as 2. The library gets null for the second pair of images,
        // so h[2] and h[3] keep what the caller put there.
        return QxCallEmbedded(221, &Emb::Qx220ReadImage, hWnd, kSync, Qx220ClearBlack(ClearBlack), Side, &h[0],
                              &h[1], nullptr, nullptr);
    }},
    .readBadge = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        // Translated with Qx220Track, since this library expects letters for the three track
        // choices where the others get the format's low byte.
        return QxCallEmbedded(221, &Emb::ReadBadge, hWnd, kSync, Qx220Track(Format), MaxLength, String, Length);
    }},
    .reset = {[](auto &, auto hWnd, auto) { return QxCallEmbedded(221, &Emb::Qx220Reset, hWnd, kSync); }},
    .docHandleAndGetData = {[](auto &a) {
        // Fetched once and used by all three lambdas, so the run starts, reads and waits through
        // the same table.
        const QxEmbeddedRunOps *ops = QxEmbeddedRun(221);
        // The first test guards the rest: with no table registered the && stops before any entry
        // is looked at, and the run answers -1000.
        return OneDocumentRun(
            ops != nullptr && ops->Qx220AutoDocHandleEx != nullptr && ops->Qx220GetDocData != nullptr &&
                ops->Wait != nullptr,
            [&] {
                // Unlike the QX120's run, this one passes the sorter on. The scan mode and
                // clear-black get the same translation as in the separate calls, and the host's
                // callback fills two places.
                return ops->Qx220AutoDocHandleEx(
                    a.hWnd, kRunMode, a.Stamp, a.Validate, a.CodeLine, a.Sorter, QxLegacyScanMode(a.ScanMode), 1,
                    Qx220ClearBlack(a.ClearBlack), a.Side, a.SaveImage, a.DirectoryFile, a.BaseFilename,
                    static_cast<float>(a.pos_x), static_cast<float>(a.pos_y), static_cast<float>(a.sizeW),
                    static_cast<float>(a.sizeH), a.Quality, a.FileFormat, a.WaitTimeout, a.Beep, a.SaveMode,
                    a.PageNumber, 0, 0, a.Callback, a.Callback);
            },
            [&](int16_t *dataWord, int32_t *printed) {
                // Takes a second front image but no second back image, and no document number.
                return ops->Qx220GetDocData(a.hWnd, kWaitMode, a.FilenameFront, a.FilenameBack, a.Reserved3,
                                            a.FrontImage, a.BackImage, a.FrontImage2, a.CodelineSW, a.CodelineHW,
                                            a.BarCode, a.CodelinesOptical, dataWord, printed, nullptr, 0);
            },
            [&] { return ops->Wait(a.hWnd, kSync); });
    }},
    .refusesTrack1Only = true,
};

// This library wants separate stamps for front and rear, so the host's one value is split in two.
// The rear part is worked out with 1 here and with 2 for the QX602.
const QxDocOps kQx600DocOps{
    .docHandle = {[](auto &, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto, auto, auto) {
        // The feeder stands before the codeline type, not behind the scan mode as in the export.
        // The document number, ScanDocType and Reserved2 are not passed on.
        return QxCallEmbedded(600, &Emb::Qx600DocHandle, hWnd, kSync, QxFrontStamp(Stamp), QxRearStamp(Stamp, 1),
                              Validate, Feeder, CodeLine, Side, QxLegacyScanMode(ScanMode), Sorter, WaitTimeout, Beep,
                              0, 0);
    }},
    .readCodeline = kEmbReadCodeline<600>,
    .readImages = {[](auto &, auto hWnd, auto ClearBlack, auto Side, auto, auto h) {
        // Clear-black goes out as 10 for 0 and as 12 for 1. All four handles can be filled.
        return QxCallEmbedded(600, &Emb::Qx600ReadImage, hWnd, kSync, Qx600ClearBlack(ClearBlack), Side, 0, &h[0],
                              &h[1], &h[2], &h[3]);
    }},
    .readBadge = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return QxCallEmbedded(600, &Emb::ReadBadge, hWnd, kSync, Track(Format & 0xFF), MaxLength, String, Length);
    }},
    .reset = {[](auto &, auto hWnd, auto) { return QxCallEmbedded(600, &Emb::Qx600Reset, hWnd, kSync, 0); }},
    .docHandleAndGetData = {[](auto &a) {
        // As with the QX221, a single lookup serves the presence test and all three steps.
        const QxEmbeddedRunOps *ops = QxEmbeddedRun(600);
        return OneDocumentRun(
            ops != nullptr && ops->Qx600AutoDocHandle != nullptr && ops->Qx600GetDocData != nullptr &&
                ops->Wait != nullptr,
            [&] {
                // Positions and width are narrowed to 16-bit integers, where the other runs use
                // floats, and the height has no place in this call. Front and rear stamps are
                // split just as in docHandle, so a run stamps like a single feed.
                return ops->Qx600AutoDocHandle(
                    a.hWnd, kRunMode, QxFrontStamp(a.Stamp), QxRearStamp(a.Stamp, 1), a.Validate, a.CodeLine,
                    QxLegacyScanMode(a.ScanMode), a.Sorter, 1, Qx600ClearBlack(a.ClearBlack), a.Side, a.Beep,
                    a.ReadMode, a.SaveImage, a.DirectoryFile, a.BaseFilename, static_cast<int16_t>(a.pos_x),
                    static_cast<int16_t>(a.pos_y), static_cast<int16_t>(a.sizeW), a.Quality, a.FileFormat,
                    a.WaitTimeout, a.Reserved1, a.SaveMode, a.PageNumber, a.Callback);
            },
            [&](int16_t *dataWord, int32_t *printed) {
                // Takes both second images and their reserved file names, and the document number
                // near the end.
                return ops->Qx600GetDocData(a.hWnd, kWaitMode, a.FilenameFront, a.FilenameBack, a.Reserved3,
                                            a.Reserved4, a.FrontImage, a.BackImage, a.FrontImage2, a.BackImage2,
                                            a.CodelineSW, a.CodelineHW, a.BarCode, a.CodelinesOptical, dataWord,
                                            printed, a.NrDoc, nullptr, 0);
            },
            [&] { return ops->Wait(a.hWnd, kSync); });
    }},
    .refusesTrack1Only = true,
};

// Unlike the embedded libraries this driver takes the scan mode and clear-black untranslated. The
// reply 7 is the quiet one while the flag behind QxIgnoreDoubleLeafing is set.
const QxDocOps kQx602DocOps{
    .docHandle = {[](auto &, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto, auto ScanDocType, auto) {
        // The rear stamp is worked out with 2. Unlike in the QX600's entry, ScanDocType is passed
        // on.
        return QxCallDriver<Q6xx>(&Q6xx::DocHandle, hWnd, kSync, QxFrontStamp(Stamp), QxRearStamp(Stamp, 2), Validate,
                                  Feeder, CodeLine, Side, ScanMode, Sorter, WaitTimeout, Beep, ScanDocType, 0);
    }},
    .readCodeline = {[](auto &, auto hWnd, auto Codeline, auto Length, auto BarCode, auto LengthBarCode,
                        auto Optical, auto LengthOptical) {
        // The one USB driver in these tables whose codeline call takes the bar code pair as well
        // as the optical one.
        return QxCallDriver<Q6xx>(&Q6xx::ReadCodeline, hWnd, kSync, Codeline, Length, BarCode, LengthBarCode, Optical,
                                  LengthOptical);
    }},
    .readImages = {[](auto &, auto hWnd, auto ClearBlack, auto Side, auto, auto h) {
        return QxCallDriver<Q6xx>(&Q6xx::ReadImage, hWnd, kSync, ClearBlack, Side, 0, &h[0], &h[1], &h[2], &h[3]);
    }},
    .readBadge = {[](auto &, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return QxCallDriver<Q6xx>(&Q6xx::ReadBadge, hWnd, kSync, Track(Format), MaxLength, String, Length);
    }},
    .reset = {[](auto &, auto hWnd, auto Type) { return QxCallDriver<Q6xx>(&Q6xx::Reset, hWnd, kSync, Type); }},
    .docHandleAndReadImage = {[](auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                                 auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto, auto, auto ClearBlack,
                                 auto Front, auto Back, auto Front2, auto Back2) {
        // Side goes in twice, once for the feed and once for reading the images. ScanDocType and
        // Reserved2 are not used; zeros stand after the beep.
        return QxCallDriver<Q6xx>(&Q6xx::DocHandleAndReadImage, hWnd, kSync, QxFrontStamp(Stamp),
                                  QxRearStamp(Stamp, 2), Validate, Feeder, CodeLine, Side, ScanMode, Sorter,
                                  WaitTimeout, Beep, 0, 0, ClearBlack, Side, 0, Front, Back, Front2, Back2);
    }},
    .docHandleAndGetData = {[](auto &a) {
        // This run table comes from QxDriver, like the QX120's, not from the registered embedded
        // ones.
        const Qx6xxRunOps *ops = QxDriver<Qx6xxRunOps>();
        return OneDocumentRun(
            ops != nullptr && ops->AutoDocHandle != nullptr && ops->GetDocData != nullptr && ops->Wait != nullptr,
            [&] {
                // Sizes and positions are floats and the height is included, unlike in the QX600's
                // run. The host's callback fills the first of three places and the other two are
                // null, where the QX120's run repeats it.
                return ops->AutoDocHandle(a.hWnd, kRunMode, QxFrontStamp(a.Stamp), QxRearStamp(a.Stamp, 2),
                                          a.Validate, a.CodeLine, a.ScanMode, a.Sorter, 1, a.ClearBlack, a.Side,
                                          a.Beep, a.ReadMode, a.SaveImage, a.DirectoryFile, a.BaseFilename,
                                          static_cast<float>(a.pos_x), static_cast<float>(a.pos_y),
                                          static_cast<float>(a.sizeW), static_cast<float>(a.sizeH), 0, a.Quality,
                                          a.FileFormat, a.WaitTimeout, a.Reserved1, a.SaveMode, a.PageNumber,
                                          a.Callback, nullptr, nullptr);
            },
            [&](int16_t *dataWord, int32_t *printed) {
                // The same order of buffers as the QX600's data call, with the document number
                // near the end.
                return ops->GetDocData(a.hWnd, kWaitMode, a.FilenameFront, a.FilenameBack, a.Reserved3, a.Reserved4,
                                       a.FrontImage, a.BackImage, a.FrontImage2, a.BackImage2, a.CodelineSW,
                                       a.CodelineHW, a.BarCode, a.CodelinesOptical, dataWord, printed, a.NrDoc,
                                       nullptr, 0);
            },
            [&] { return ops->Wait(a.hWnd); });
    }},
    .refusesTrack1Only = true,
    .quietReply = 7,
    .quietWhile = QxIgnoreDoubleLeafing,
};

// The QX900 feeds in its runs only: a single document's feed, codeline and
// images answer 0 with nothing handed out.
const QxDocOps kQx901DocOps{
    .readImageFormat = {[](auto &, auto, auto, auto, auto, auto, auto, auto, auto out, auto) {
        // Each of the four image places is cleared, so a host that looks at its handles after
        // reply 0 finds null and not a leftover value. A place the host did not supply is skipped.
        for (int i = 0; i < 4; ++i)
            if (out[i] != nullptr)
                *out[i] = nullptr;
        // The sizes are not touched; their parameter is unnamed.
        return 0;
    }, true},
    .reset = {[](auto &, auto hWnd, auto Type) {
        // The type goes out as given; a 0 is not turned into '0' here.
        return QxCallDriver<Qx900DriverOps>(&Qx900DriverOps::Reset, hWnd, Type);
    }},
};

// The single-pass client answers in API terms, converts its images itself,
// and reads the Deskew key of the family it stands for.
const QxDocOps kNetPodDocOps{
    .docHandle = {[](auto &u, auto hWnd, auto Stamp, auto Validate, auto CodeLine, auto Side, auto ScanMode,
                     auto Feeder, auto Sorter, auto WaitTimeout, auto Beep, auto, auto ScanDocType, auto) {
        // The stamp is reduced to a single value but the sorter is passed as it is, unlike in the
        // QX120's feed. The index goes along in each call of this table.
        return QxCallDriver<Net>(&Net::DocHandle, u.netIndex, hWnd, QxSingleStamp(Stamp), Validate, CodeLine, Side,
                                 ScanMode, Feeder, Sorter, WaitTimeout, Beep, ScanDocType, 0);
    }, true},
    .readCodeline = {NetReadCodeline, true},
    .readImageFormat = {[](auto &u, auto hWnd, auto ClearBlack, auto Side, auto ImageFormat, auto Quality,
                           auto Method, auto Threshold, auto out, auto sizes) {
        // The section depends on the model behind the NetPod, not on the code 999 alone. Without a
        // section the host's clear-black is kept; with one, a Deskew setting other than 0 makes it
        // 2. This has to happen before the call that uses the value.
        if (const char *section = QxSectionOf(999, u.netModel).section)
            ClearBlack = QxDeskewClearBlack(section, ClearBlack);
        // Images come back already in the requested format, so this table has no readImages entry.
        // Each image pointer is followed by the pointer for its size, in four pairs.
        return QxCallDriver<Net>(&Net::ReadImageFormat, u.netIndex, hWnd, ClearBlack, Side, ImageFormat, Quality,
                                 Method, Threshold, out[0], sizes[0], out[1], sizes[1], out[2], sizes[2], out[3],
                                 sizes[3]);
    }, true},
    .readBadge = {[](auto &u, auto hWnd, auto Format, auto MaxLength, auto String, auto Length) {
        return QxCallDriver<Net>(&Net::ReadBadge, u.netIndex, hWnd, Track(Format), MaxLength, String, Length);
    }, true},
    .readBadgeWithTimeout = {[](auto &u, auto hWnd, auto Format, auto MaxLength, auto String, auto Length,
                                auto Timeout) {
        return QxCallDriver<Net>(&Net::ReadBadgeWithTimeout, u.netIndex, hWnd, Track(Format), MaxLength, String,
                                 Length, Timeout);
    }, true},
    .reset = {[](auto &u, auto hWnd, auto Type) {
        // The client takes a character as the QX120 does, so a type of 0 goes out as '0'.
        return QxCallDriver<Net>(&Net::Reset, u.netIndex, hWnd, Defaulted(Type));
    }, true},
};
