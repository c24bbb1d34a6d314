/*
 * Turns the kit's numeric replies into message box text and compares two codelines. ReplyMessage
 * looks a code up through ReplyText, which searches one constant table, and builds its message
 * from the call's name and the text found, or from the bare number. CompareCodelineTexts stands
 * apart: it walks two strings side by side and reports a position in the read one. Nothing is kept
 * between calls, so the functions can be used in any order.
 */
#include "DemoReplies.h"

#include <cstdio>
#include <cstring>

namespace qxw31 {

namespace {

// The text is a string literal: a pointer to it stays valid for the whole run and must not be
// freed.
struct ReplyRow {
    int32_t reply;
    const char *text;
};

// Row order does not decide which codes are found, but of two rows with one code only the first
// would show. 0 and 7 have no row, so a lookup treats them like unknown codes.
constexpr ReplyRow kReplies[] = {
    {1, "QX31_FEEDER_EMPTY"},
    {2, "Codeline Truncated !"},
    {5, "Peripheral already connected !\n Do reset command before continue test."},
    {11, "Net busy, retry the command !!!"},
    {14, "Peripheral path NOT free !\nPress F4 before continue"},
    {19, "QX31_COMMAND_NOT_SUPPORTED"},
    {300, "Warning Detect Ink on the Document."},
    {400, "QX Unit already tested !\nOperation NOT executable !!!\n\nCALL Engineering Department"},
    {-1, "The module was unable to execute command due to a system error.\n\nPossible reasons: memory allocation "
         "error."},
    {-2, "The module was unable to execute command due to a USB hardware error."},
    {-3, "Peripheral not found.\n\nPossible reasons: peripheral is switched off or not connected to the USB bus."},
    {-4, "Peripheral hardware error."},
    {-7, "Document jammed."},
    {-8, "Peripheral busy"},
    {-9, "Invalid command."},
    {-10, "Data lost : problaby the buffer give is insuficent"},
    {-11, "A command is already in execution\nCurrent command aborted"},
    {-12, "JPEG image not created !"},
    {-13, "There's another command in execution\nImpossible execute the command"},
    {-15, "Image Overwrite !"},
    {-17, "Support library not present"},
    {-18, "DIB image not created !"},
    {-19, "TIFF image not created !"},
    {-22, "Image not present."},
    {-26, "Support library not present"},
    {-30, "Open failed retry"},
    {-34, "Image MISSING !\nMicro Hole need front and rear images !"},
    {-57, "Print format not supported."},
    {-64, "The peripheral was disconnected"},
    {-66, "Calibration FAILED !!!"},
    {-72, "Invalid Light Value !"},
    {-73, "Illegal request, command NOT done !"},
    {-80, "Unit already reserved !\n\nImpossible to execute the command !!!"},
    {-85, "Double Leafing occurred."},
    {-95, "Paper Short !"},
    {-99, "Battery NOT Charged !!!\n\nPease Wait and repeat the command !"},
    {-101, "Illegal Card Filmature !"},
    {-109, "QXConnect Box IP address not founded !"},
    {-126, "Ink Detector sensor faulty."},
    {-127, "Ink Detector sensor not answer."},
    {-210, "Ultrasonic sensor not installed !\nFw reply = 0x22"},
    {-211, "Ultrsonic sensor in BOOT mode !\nFw reply = 0x23"},
    {-212, "Document too long !\nFw reply = 0x41"},
    {-213, "USB cable NOT connected !\nFw reply = 0x42"},
    {-214, "Error sort after retained !\nFw reply = 0x43"},
    {-215, "Document not aligned !\nFw reply = 0x44"},
    {-216, "Jam after alignment !\nFw reply = 0x45"},
    {-217, "Jam on retry align document !\nFw reply = 0x46"},
    {-218, "Jam, document not ejected !\nFw reply = 0x47"},
    {-219, "Motor step finished !\nFw reply = 0x48"},
    {-220, "Jam in sensor scanner during eject !\nFw reply = 0x49"},
    {-221, "Jam in Trigger sensor during eject !\nFw reply = 0x4A"},
    {-222, "Jam in Trigger sensor during MICR !\nFw reply = 0x4B"},
    {-223, "Document to long in stamp !\nFw reply = 0x4C"},
    {-224, "Jam in Trigger sensor !\nFw reply = 0x4D"},
    {-225, "Badge too short !\nFw reply = 0x4E"},
    {-226, "Jam in feeder sensor !\nFw reply = 0x4F"},
    {-227, "Jam feeder sensor not covered !\nFw reply = 0x50"},
    {-228, "Jam in backward during align !\nFw reply = 0x51"},
    {-229, "Jam in forward during align !\nFw reply = 0x52"},
    {-230, "Doc too long after retained !\nFw reply = 0x53"},
    {-300, "The Trimmer value is negative !!!"},
    {-310, "Error : QX_ERROR_US_CURRENT_0"},
    {-311, "Error : QX_ERROR_US_CURRENT_1"},
    {-312, "Error : QX_ERROR_US_CURRENT_2"},
    {-313, "Error : QX_ERROR_US_FLY_TIME"},
    {-314, "Error : QX_ERROR_US_PWM"},
    {-315, "Error : QX_ERROR_US_SENSOR_AVG"},
    {-316, "Error : QX_ERROR_US_EMPTY_PEAK_MIN"},
    {-317, "Error : QX_ERROR_US_STATIC_DOC_AVG"},
    {-318, "Error : QX_ERROR_US_STATIC_DOC_ST_DEV"},
    {-319, "Error : QX_ERROR_US_DYN_DOC_MIN"},
    {-320, "Error : QX_ERROR_US_DYN_DOC_AVG"},
    {-321, "Error : QX_ERROR_US_DYN_DOC_ST_DEV"},
    {-322, "Error : QX_ERROR_US_NOISE_MAX"},
    {-323, "Error : QX_ERROR_US_NOISE_AVG"},
    {-324, "Error : QX_ERROR_US_NOISE_ST_DEV"},
    {-325, "Error : QX_ERROR_US_CALIBRATE_0x10"},
    {-326, "Error : QX_ERROR_US_CALIBRATE_0x01"},
    {-327, "Error : QX_ERROR_US_CALIBRATE_0x02"},
    {-328, "Error : QX_ERROR_US_CALIBRATE_0x03"},
    {-329, "Error : QX_ERROR_US_CHECKLIST"},
    {-348, "ERROR_OFFSET_FRONT"},
    {-349, "ERROR_OFFSET_REAR"},
    {-350, "ERROR_SCANNER_PWM"},
    {-351, "ERROR_GAIN_FRONT"},
    {-352, "ERROR_GAIN_REAR"},
    {-353, "ERROR_COEFF_FRONT"},
    {-354, "ERROR_COEFF_REAR"},
    {-363, "ERROR_SCANNER_GENERICO"},
    {-370, "Error Calibration Photo-Scanner"},
    {-380, "Error of OFFSET FLU in step 6"},
    {-381, "Error of OFFSET FLU in step 11.6"},
    {-382, "Error of LED CURRENT in step 6"},
    {-383, "Error of LED CURRENT in step 11.6"},
    {-384, "Error of OFFSET REF in step 10"},
    {-385, "Error of TARGET REF in step 10"},
    {-386, "Error of TARGET REF in step 11.6"},
    {-387, "Error out of tollerance"},
    {-388, "Error Ink Detected !"},
    {-389, "Error on verification Ink on Document."},
    {-1000, "Connection Failed !"},
};

}  // namespace

// Walks the rows until the code matches, sign included: 1 and -1 have different texts. Test the
// result for nullptr before using it as a string.
const char *ReplyText(int32_t reply) {
    for (const ReplyRow &row : kReplies)
        if (row.reply == reply)
            return row.text;
    return nullptr;
}

// The call's name appears only with a code the table knows. -7 gives the name and "Document
// jammed."; -5 has no row and gives "UNKNOWN REPLY CODE NUMBER -5" without the name.
std::string ReplyMessage(int32_t reply, const std::string &apiName) {
    // Must come before the lookup: having no row, both codes would otherwise be reported as
    // unknown replies.
    if (reply == 0 || reply == 7)
        return std::string();
    const char *text = ReplyText(reply);
    std::string message;
    if (text) {
        message = apiName + "\n\n" + text;
    } else {
        // Large enough for any reply: 26 fixed characters, at most 11 for a signed 32-bit number
        // and the NUL make 38.
        char unknown[64];
        std::snprintf(unknown, sizeof unknown, "UNKNOWN REPLY CODE NUMBER %d", reply);
        message = unknown;
    }
    // Keeps at most 1023 bytes, so the message and a NUL fit in 1024. The table's texts are far
    // shorter, so only a very long apiName leads here, and the cut then takes the reply's text
    // first.
    if (message.size() > kReplyMessageBytes - 1)
        message.resize(kReplyMessageBytes - 1);
    return message;
}

// Positions count the blanks of read. Reference "1234" against read "1 X34" pairs '2' with the 'X'
// at index 2 and returns 3.
uint16_t CompareCodelineTexts(const char *reference, const char *read) {
    // Null counts as an empty string; the walk then never starts and the result is 0.
    const char *r = reference ? reference : "";
    const char *s = read ? read : "";
    // The lengths are cut back to the last nonblank character. Otherwise "12 " against "12" would
    // leave the reference unfinished and return 2 instead of 0.
    size_t rl = std::strlen(r);
    size_t sl = std::strlen(s);
    while (rl > 0 && r[rl - 1] == ' ') --rl;
    while (sl > 0 && s[sl - 1] == ' ') --sl;
    // i walks read, j walks reference, and d holds the 1-based place in read of the latest
    // mismatch, 0 while there is none.
    size_t i = 0, j = 0, d = 0;
    while (j < rl && i < sl) {
        while (j < rl && r[j] == ' ') ++j;
        while (i < sl && s[i] == ' ') ++i;
        if (j >= rl || i >= sl)
            break;
        // A later mismatch replaces an earlier one: "1234" against "1X3Y" sets d to 2, then to 4.
        if (r[j] != s[i])
            d = i + 1;
        ++i;
        ++j;
    }
    // d counts only when both sides are used up. Otherwise the result is the number of read bytes
    // walked: "12345" against "1X3" returns 3, not the mismatch at 2.
    const size_t result = (j >= rl && i >= sl) ? d : i;
    return static_cast<uint16_t>(result);
}

}  // namespace qxw31
