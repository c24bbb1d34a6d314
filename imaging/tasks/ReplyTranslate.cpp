// Decoder reply ranges.
#include "ReplyTranslate.h"

#include "services/QxTrace.h"

namespace {
// A result that had to be cut to fit the caller's buffer.
constexpr int32_t kDecoderTextCut = 1;
constexpr int32_t kReplyTextCut = 2;
}  // namespace

// Zero stays zero so that success reads the same for each decoder; a reply of -3 becomes -1103.
int32_t ConvertiReplyOcrDecode(int32_t reply) { return reply == 0 ? 0 : reply - 1100; }
int32_t ConvertiReplyBarcode(int32_t reply) { return reply == 0 ? 0 : reply - 1200; }

// The cut-text reply is handled before the shift, which would turn 1 into -1199 and make a usable
// result look like an error.
int32_t ConvertiReplyDataMatrix(int32_t reply) {
    if (reply == 0)
        return 0;
    return reply == kDecoderTextCut ? kReplyTextCut : reply - 1200;
}

int32_t ConvertiReplyQrCode(int32_t reply) { return ConvertiReplyDataMatrix(reply); }

// Zero has no case of its own and would come back as -1300, so success must be sorted out before
// the call.
int32_t ConvertiReplyPdf417(int32_t reply) { return reply == -21 ? -1321 : reply - 1300; }

int32_t ConvertiReplyMicroHole(int32_t reply) {
    if (reply == 0)
        return 0;
    // The validator's "not readable" shares the recogniser's code.
    return reply == -90 ? -1106 : reply - 1500;
}

// Some replies become positive codes, 2 and 15, instead of errors. Those without a case are
// shifted: -3 becomes -1403.
int32_t ConvertiReplyMocrDecode(int32_t reply) {
    int32_t rc;
    switch (reply) {
    case 0: rc = 0; break;
    case -5: rc = 2; break;
    case -6:
    case -7: rc = -1406; break;
    case -10:
    case -1106: rc = 15; break;
    case -31: case -32: case -33: case -34: case -35: rc = reply - 1070; break;  // -1101 .. -1105
    case -37: rc = -1107; break;
    case -38: rc = -1108; break;
    default: rc = reply - 1400; break;
    }
    TraceText("ConvertiReplyMocrDecode( Reply = %d, rc = %d)", reply, rc);
    return rc;
}
