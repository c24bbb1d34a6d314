// The demo's texts for the kit's replies, and the codeline comparison.
#pragma once

#include <cstdint>
#include <string>

namespace qxw31 {

constexpr const char *kErrorCaption = "QX31 ERROR";
constexpr const char *kToolCaption = "Qxw31 tool test";
constexpr size_t kReplyMessageBytes = 1024;

// The table's text of a reply, or nullptr when it has none.
const char *ReplyText(int32_t reply);

// The box text for a failed call: the call's name, an empty line and the
// reply's text; "UNKNOWN REPLY CODE NUMBER n" alone for a reply without
// text.  Empty for 0 and 7, which show nothing.  Composed per call: the
// UI and the badge thread may ask at once.
std::string ReplyMessage(int32_t reply, const std::string &apiName);

// 0 when the read codeline equals the reference, blanks anywhere ignored;
// else the 1-based position of the last differing character, or where the
// walk stopped when the lengths differ.  An empty side never differs.
uint16_t CompareCodelineTexts(const char *reference, const char *read);

}  // namespace qxw31
