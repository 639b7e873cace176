#pragma once

#include <QString>

namespace PhoneNumber {

// A pasted phone number as the phone field takes it: "138 0013 8000", "138-0013-8000" and
// "+86 138 0013 8000" all give "13800138000". Spaces, dashes, dots and brackets go, and so does a
// leading country code 86 ("+86", "0086", or "86" before eleven digits). Text that is still not
// all digits after that is returned unchanged, for the field's validator to refuse.
QString fromPasted(const QString &text);

} // namespace PhoneNumber
