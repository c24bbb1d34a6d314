// The connect family's tables: per model, the export's arguments in its
// driver's order, and the settings' substitutions on its answers.
#include "services/QxConnectOps.h"

#include <cstdio>
#include <cstring>

#include "services/QxApiState.h"
#include "QxOpsNames.h"
#include "services/QxDriverTable.h"
#include "services/QxLegacyDrivers.h"
#include "services/QxSettings.h"

namespace {

using namespace qx_ops;

// Both ways of opening the sharing client use this port. Its openAt is handed a port as well but
// leaves that parameter unnamed, so a port chosen by the host has no effect there.
constexpr uint16_t kSharingPort = 4000;
// Answered by EmbeddedOpen when the library could not be bound. No driver call has been made at
// that point, so the number comes from this layer and not from a driver.
constexpr int32_t kLegacyNotBound = -17;
// Size of the local buffers for texts from the settings file, and the bound on what
// PutSettingsText writes. A host's S[2] must therefore have room for 32 bytes, the terminator
// included, whenever a substitution applies.
constexpr size_t kModelText = 32;

// ---- the settings' substitutions -------------------------------------------

// A model text of the settings file over a driver's text, when not empty.
void PutSettingsText(char *to, const char *text) {
    // An empty text means "no substitution" and keeps the driver's answer. The callers set the
    // first byte to zero when a key cannot be read, so a failed read ends up here as an empty
    // text. A longer text is cut to 31 characters and still terminated.
    if (to != nullptr && text[0] != '\0')
        snprintf(to, kModelText, "%s", text);
}

// Copies the text with its terminator and does nothing when either side is null or both are the
// same buffer. There is no length limit, so the target must hold whatever the driver wrote to the
// source.
void CopyText(char *to, const char *from) {
    if (to != nullptr && from != nullptr && to != from)
        memmove(to, from, strlen(from) + 1);
}

// A QX31 or QX170 that stands in for a QX120: its configuration bytes sit
// one place further on, behind a 'D'.
void ShiftAsQx120(BYTE *s1) {
    // A host may pass no configuration buffer, and then there is nothing to shift.
    if (s1 == nullptr)
        return;
    // The ranges overlap, which is why this is memmove. It has to run before the 'D' is stored, or
    // the first byte would be lost. Bytes 1 2 3 4 5 become 'D' 1 2 3 4: the old fifth byte is
    // overwritten, and the buffer needs at least five bytes.
    memmove(s1 + 1, s1, 4);
    s1[0] = 'D';
}

// A QX120 reports a document present on both feeder bits.
int32_t FeederAsQx120(int32_t reply, const std::atomic<int32_t> &standsIn, BYTE *S) {
    // The second bit is added only after a successful call, with a status buffer, while the unit
    // stands in for a QX120, and when the first bit is already set. A status byte of 0x05 becomes
    // 0x07, while 0x04 stays as it is.
    if (reply == 0 && S != nullptr && standsIn.load() != 0 && (S[0] & 1) != 0)
        S[0] |= 0x02;
    // The driver's reply goes through unchanged, so the callers can wrap their driver call in this
    // function.
    return reply;
}

// S is the host's row of identify buffers, and entry 1 takes the configuration bytes. The row
// itself must exist, since it is indexed unchecked; the entry may be null as far as ShiftAsQx120
// is concerned.
BYTE *Config(char *const *S) { return reinterpret_cast<BYTE *>(S[1]); }

// ---- opens -------------------------------------------------------------------

// The embedded drivers are written out and bound at their model's first
// connect; one that fails is tried again at the next.
template <int16_t Model, auto Member>
int32_t EmbeddedOpen(const QxOpenArgs &a) {
    // Runs on each open, not just the first. Any answer other than 1 counts as not bound and ends
    // the open before the library is called.
    if (QxBindLegacyDriver(Model) != 1)
        return kLegacyNotBound;
    // Member selects the library's open entry. The embedded tables use the diagnostic entry for
    // downloads too.
    return QxCallEmbedded(Model, Member, a.hWnd, a.hInst, kSync);
}

// The driver entry is a template argument, so each table row gets a plain function of its own with
// the common QxOpenArgs signature, and its address can stand in a constant table.
template <class Ops, auto Member>
int32_t Open(const QxOpenArgs &a) {
    return QxCallDriver<Ops>(Member, a.hWnd, a.hInst);
}
// The same as Open, for drivers whose open takes kSync as a third argument.
template <class Ops, auto Member>
int32_t OpenSync(const QxOpenArgs &a) {
    return QxCallDriver<Ops>(Member, a.hWnd, a.hInst, kSync);
}

// The sharing client's replies are 16-bit values.
int32_t SharingOpen(const QxOpenArgs &a) {
    // Comes before the driver call, which reads the address from the arguments. The openAt entry
    // of the same client is given an explicit address and does without this step.
    ApplyIniSharingAddress();
    // Narrowing to 16 bits and widening again restores the sign of a negative reply: 0xFFFF comes
    // out as -1, not as 65535.
    return static_cast<int16_t>(
        QxCallDriver<Share>(&Share::Open, a.sharingAddress, kSharingPort, 0, a.sharingConnection));
}

// ---- the embedded libraries ------------------------------------------------

template <int16_t Model>
constexpr QxConnectOps kEmbedded{
    .open = &EmbeddedOpen<Model, &Emb::Open>,
    .openDiagnostica = &EmbeddedOpen<Model, &Emb::OpenDiagnostica>,
    .openDownload = &EmbeddedOpen<Model, &Emb::OpenDiagnostica>,
    .openAt = nullptr,
    .setIPAddress = nullptr,
    .close = [](int16_t, uint16_t (*)(), HWND hWnd) { return QxCallEmbedded(Model, &Emb::Close, hWnd, kSync); },
    .setPassword = nullptr,
    // The QX220 and QX600 libraries: S3 where the QX120's takes S4, and no
    // copy of the model text.
    .identify = {[](int16_t, uint16_t (*)(), HWND hWnd, char *const *S) {
        // Just entries 1, 2, 3, 7 and 8 reach the library; the host's other buffers are not handed
        // to it.
        return QxCallEmbedded(Model, &Emb::Identify, hWnd, kSync, Config(S), S[2], S[3], S[7], S[8]);
    }},
    .peripheralStatus = {[](int16_t, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
        return QxCallEmbedded(Model, &Emb::PeripheralStatus, hWnd, kSync, K, S);
    }},
    .notFound = QxNotFound::Nothing,
};

} // namespace

// The opens, the close and the status call of this driver take no kSync. When the unit stands in
// for a QX120, identify and peripheral status rewrite the driver's answers after the call.
const QxConnectOps kQx31ConnectOps{
    .open = &Open<Q31, &Q31::Open>,
    .openDiagnostica = &Open<Q31, &Q31::OpenDiagnostica>,
    .openDownload = &Open<Q31, &Q31::OpenDownload>,
    .openAt = nullptr,
    .setIPAddress = nullptr,
    .close = [](int16_t, uint16_t (*)(), HWND hWnd) { return QxCallDriver<Q31>(&Q31::Close, hWnd); },
    .setPassword = nullptr,
    .identify = {[](int16_t, uint16_t (*)(), HWND hWnd, char *const *S) {
        // The order of the buffers is the driver's, not the host's. S[6] receives a 16-bit value
        // rather than text, and S[7] and S[9] are not used.
        const int32_t reply = QxCallDriver<Q31>(&Q31::Identify, hWnd, Config(S), S[2], S[3], S[4], S[5],
                                                reinterpret_cast<int16_t *>(S[6]), S[8], S[10]);
        // The substitutions need a successful reply, because only then do the buffers hold an
        // answer to rewrite. The flag is read anew at each identify.
        if (reply == 0 && QxQx31AsQx120().load() != 0) {
            ShiftAsQx120(Config(S));
            char model[kModelText];
            // When the key cannot be read, the buffer is made an empty text, and PutSettingsText
            // then leaves the driver's model text in place.
            if (!ReadIniValue("QX31", "Qx120_Model", model, sizeof model))
                model[0] = '\0';
            PutSettingsText(S[2], model);
        }
        return reply;
    }},
    .peripheralStatus = {[](int16_t, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
        // The driver call is an argument here, so it has finished and filled S before
        // FeederAsQx120 looks at the bits.
        return FeederAsQx120(QxCallDriver<Q31>(&Q31::PeripheralStatus, hWnd, K, S), QxQx31AsQx120(), S);
    }},
    .notFound = QxNotFound::Nothing,
};

namespace {

// The QX120 family's identify answers the model text again in S3.
int32_t Qx120Identified(int32_t reply, char *const *S) {
    // After a failed identify S[2] may hold no text, so the copy waits for reply 0. CopyText copes
    // with a host that passed null for either buffer.
    if (reply == 0)
        CopyText(S[3], S[2]);
    return reply;
}

} // namespace

// Downloads use the driver's diagnostic open. Open, close and identify pass kSync, but peripheral
// status does not.
const QxConnectOps kQx120ConnectOps{
    .open = &OpenSync<Q120, &Q120::Open>,
    .openDiagnostica = &OpenSync<Q120, &Q120::OpenDiagnostica>,
    .openDownload = &OpenSync<Q120, &Q120::OpenDiagnostica>,
    .openAt = nullptr,
    .setIPAddress = nullptr,
    .close = [](int16_t, uint16_t (*)(), HWND hWnd) { return QxCallDriver<Q120>(&Q120::Close, hWnd, kSync); },
    .setPassword = nullptr,
    .identify = {[](int16_t, uint16_t (*)(), HWND hWnd, char *const *S) {
        // S[3] is left out of the driver call because Qx120Identified fills it afterwards from
        // S[2]. S[5] and S[6] go last, behind S[7] and S[8].
        return Qx120Identified(
            QxCallDriver<Q120>(&Q120::Identify, hWnd, kSync, Config(S), S[2], S[4], S[7], S[8], S[5], S[6]), S);
    }},
    .peripheralStatus = {[](int16_t, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
        return QxCallDriver<Q120>(&Q120::PeripheralStatus, hWnd, K, S);
    }},
    .notFound = QxNotFound::StandIns,
};

// The lambda runs at compile time: it copies the common embedded table and replaces one entry.
// With constinit the table is ready before any dynamic initialisation can use it.
constinit const QxConnectOps kQx121ConnectOps = [] {
    QxConnectOps ops = kEmbedded<121>;
    // The RS-232 library identifies as the QX120.
    ops.identify = {[](int16_t, uint16_t (*)(), HWND hWnd, char *const *S) {
        // Takes S[4] where the common embedded entry takes S[3], because S[3] is kept for the copy
        // of the model text.
        return Qx120Identified(QxCallEmbedded(121, &Emb::Identify, hWnd, kSync, Config(S), S[2], S[4], S[7], S[8]), S);
    }};
    return ops;
}();

// The IP unit: the one of slot 3 (netIndex negative) or network unit
// netIndex.
const QxConnectOps kQx130ConnectOps{
    .open = &OpenSync<Q120, &Q120::IpOpen>,
    .openDiagnostica = &OpenSync<Q120, &Q120::IpOpenDiagnostica>,
    .openDownload = &OpenSync<Q120, &Q120::IpOpenDiagnostica>,
    .openAt = [](const QxOpenArgs &a, const char *address, uint16_t port,
                 int16_t *index) { return QxCallDriver<Q120>(&Q120::EthOpen, a.hWnd, a.hInst, address, port, index); },
    .setIPAddress = [](const char *address,
                       uint16_t port) { return QxCallDriver<Q120>(&Q120::SetIPAddress, address, port); },
    .close =
        [](int16_t netIndex, uint16_t (*)(), HWND hWnd) {
            // Zero is a valid network unit, so the test is for negative and not for positive:
            // index 0 goes to EthClose with that index, -1 goes to IpClose.
            return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthClose, netIndex, hWnd)
                                 : QxCallDriver<Q120>(&Q120::IpClose, hWnd);
        },
    .setPassword = nullptr,
    .identify = {[](int16_t netIndex, uint16_t (*)(), HWND hWnd, char *const *S) {
        // Both branches use the same buffers in the same order; the network entry adds the index
        // in front and a closing 0. Either reply then passes through Qx120Identified for the copy
        // into S[3].
        return Qx120Identified(
            netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthIdentify, netIndex, hWnd, Config(S), S[2], S[4], S[7], S[8],
                                               S[5], S[6], 0)
                          : QxCallDriver<Q120>(&Q120::IpIdentify, hWnd, Config(S), S[2], S[4], S[7], S[8], S[5], S[6]),
            S);
    }},
    .peripheralStatus = {[](int16_t netIndex, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
        return netIndex >= 0 ? QxCallDriver<Q120>(&Q120::EthPeripheralStatus, netIndex, hWnd, K, S)
                             : QxCallDriver<Q120>(&Q120::IpPeripheralStatus, hWnd, K, S);
    }},
    .notFound = QxNotFound::NetPodAtIpAddress,
};

// The one table here with a setPassword entry. It also has a download open of its own, where most
// tables reuse the diagnostic one.
const QxConnectOps kQx170ConnectOps{
    .open = &Open<Q170, &Q170::Open>,
    .openDiagnostica = &Open<Q170, &Q170::OpenDiagnostica>,
    .openDownload = &Open<Q170, &Q170::OpenDownload>,
    .openAt = nullptr,
    .setIPAddress = nullptr,
    .close = [](int16_t, uint16_t (*)(), HWND hWnd) { return QxCallDriver<Q170>(&Q170::Close, hWnd); },
    .setPassword =
        [](HWND hWnd, SHORT Type, SHORT SubCode, const char *Password, SHORT Length) {
            return QxCallDriver<Q170>(&Q170::SetPassword, hWnd, Type, SubCode, Password, Length);
        },
    .identify = {[](int16_t, uint16_t (*)(), HWND hWnd, char *const *S) {
        // The driver wants S[9] ahead of S[8], with S[5] and S[7] at the end, so the numbers must
        // not be sorted into sequence.
        const int32_t reply =
            QxCallDriver<Q170>(&Q170::Identify, hWnd, Config(S), S[2], S[3], S[4], S[6], S[9], S[8], S[5], S[7]);
        if (reply != 0)
            return reply;
        char text[kModelText];
        if (!ReadIniValue("QX170", "Qx170_Name", text, sizeof text))
            text[0] = '\0';
        // Applies whether or not the unit stands in for a QX120.
        PutSettingsText(S[2], text);
        if (QxQx170AsQx120().load() != 0) {
            ShiftAsQx120(Config(S));
            text[0] = '\0';
            // The null takes the place of the stamp, which identify has no use for; the QX170's
            // document feed asks for it in its turn.
            ReadIniQx170AsQx120(nullptr, text, sizeof text);
            PutSettingsText(S[2], text);
        }
        return reply;
    }},
    .peripheralStatus = {[](int16_t, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
        return FeederAsQx120(QxCallDriver<Q170>(&Q170::PeripheralStatus, hWnd, K, S), QxQx170AsQx120(), S);
    }},
    .notFound = QxNotFound::Nothing,
};

// The sharing client: its own connection number, whatever the call.
const QxConnectOps kQx171ConnectOps{
    .open = &SharingOpen,
    .openDiagnostica = &SharingOpen,
    .openDownload = nullptr,
    .openAt = [](const QxOpenArgs &a, const char *address, uint16_t, int16_t *) -> int32_t {
        // Passes 171 where SharingOpen passes 0. The host's port and index parameters are unnamed,
        // so the index is never written. The narrowing restores the sign as in SharingOpen.
        return static_cast<int16_t>(QxCallDriver<Share>(&Share::Open, address, kSharingPort, 171, a.sharingConnection));
    },
    .setIPAddress = nullptr,
    .close = [](int16_t, uint16_t (*sharing)(), HWND) { return QxCallDriver<Share>(&Share::Close, sharing()); },
    .setPassword = nullptr,
    .identify = {[](int16_t, uint16_t (*sharing)(), HWND, char *const *S) {
        // The connection number is fetched through the callback at each call, and the window
        // handle is ignored.
        return QxCallDriver<Share>(&Share::Identify, sharing(), Config(S), S[2], S[3], S[4], S[9], S[5], S[7]);
    }},
    .peripheralStatus = {[](int16_t, uint16_t (*sharing)(), HWND, BYTE *K, BYTE *S) {
        return QxCallDriver<Share>(&Share::PeripheralStatus, sharing(), K, S);
    }},
    .notFound = QxNotFound::Nothing,
};

// Copied from a compile-time constant, so like the QX121's table it is filled in before any code
// runs.
constinit const QxConnectOps kQx221ConnectOps = kEmbedded<221>;
constinit const QxConnectOps kQx600ConnectOps = kEmbedded<600>;

const QxConnectOps kQx602ConnectOps{
    .open = &OpenSync<Q6xx, &Q6xx::Open>,
    .openDiagnostica = &OpenSync<Q6xx, &Q6xx::OpenDiagnostica>,
    .openDownload = &OpenSync<Q6xx, &Q6xx::OpenDiagnostica>,
    .openAt = nullptr,
    .setIPAddress = nullptr,
    .close = [](int16_t, uint16_t (*)(), HWND hWnd) { return QxCallDriver<Q6xx>(&Q6xx::Close, hWnd, kSync); },
    .setPassword = nullptr,
    .identify = {[](int16_t, uint16_t (*)(), HWND hWnd, char *const *S) {
        // S[5] comes before S[4] in this driver's order. The last argument is S[12], so the host's
        // row needs at least thirteen entries.
        return QxCallDriver<Q6xx>(&Q6xx::IdentifyEx, hWnd, kSync, Config(S), S[2], S[3], S[7], S[8], S[5], S[4], S[6],
                                  S[12]);
    }},
    .peripheralStatus = {[](int16_t, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
        return QxCallDriver<Q6xx>(&Q6xx::PeriphStatus, hWnd, K, S);
    }},
    .notFound = QxNotFound::Nothing,
};

// The close passes a literal 0 where the opens pass kSync, and identify and peripheral status take
// neither.
const QxConnectOps kQx901ConnectOps{
    .open = &OpenSync<Q900, &Q900::Open>,
    .openDiagnostica = &OpenSync<Q900, &Q900::OpenDiagnostica>,
    .openDownload = &OpenSync<Q900, &Q900::OpenDiagnostica>,
    .openAt = nullptr,
    .setIPAddress = nullptr,
    .close = [](int16_t, uint16_t (*)(), HWND hWnd) { return QxCallDriver<Q900>(&Q900::Close, hWnd, 0); },
    .setPassword = nullptr,
    .identify = {[](int16_t, uint16_t (*)(), HWND hWnd, char *const *S) {
        // S[9] to S[11] follow directly on the model text, and S[3], S[4] and S[6] are not handed
        // over.
        return QxCallDriver<Q900>(&Q900::IdentifyEx, hWnd, Config(S), S[2], S[9], S[10], S[11], S[8], S[7], S[5],
                                  S[12]);
    }},
    .peripheralStatus = {[](int16_t, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
        return QxCallDriver<Q900>(&Q900::PeripheralStatus, hWnd, K, S);
    }},
    .notFound = QxNotFound::Nothing,
};

// The single-pass client: its opens take the NetPod code the host asked
// for, which the connect family hands it itself; it answers in API terms.
const QxConnectOps kNetPodConnectOps{
    .open = nullptr,
    .openDiagnostica = nullptr,
    .openDownload = nullptr,
    .openAt = nullptr,
    .setIPAddress = nullptr,
    .close = [](int16_t netIndex, uint16_t (*)(), HWND hWnd) { return QxCallDriver<Net>(&Net::Close, netIndex, hWnd); },
    .setPassword = nullptr,
    .identify = {[](int16_t netIndex, uint16_t (*)(), HWND hWnd, char *const *S) {
                     // The index goes to the client as it is, with no separate path for a negative
                     // one as in the QX130's table.
                     const int32_t reply = QxCallDriver<Net>(&Net::Identify, netIndex, hWnd, Config(S), S[2], S[3],
                                                             S[4], S[5], S[6], S[7], S[8], S[9], S[12]);
                     // Five characters are compared, so any model text that begins with "QX120"
                     // matches. For those S[3] is overwritten with the model text, as the QX120
                     // tables do; for other models the client's own S[3] stays.
                     if (reply == 0 && S[2] != nullptr && strncmp(S[2], "QX120", 5) == 0)
                         CopyText(S[3], S[2]);
                     return reply;
                 },
                 true},
    .peripheralStatus = {[](int16_t netIndex, uint16_t (*)(), HWND hWnd, BYTE *K, BYTE *S) {
                             return QxCallDriver<Net>(&Net::PeripheralStatus, netIndex, hWnd, K, S);
                         },
                         true},
    .notFound = QxNotFound::Nothing,
};
