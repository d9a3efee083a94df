// Wide strings are std::u16string (UTF-16 code units); 8-bit strings hold UTF-8. These convert
// between the two. Malformed input (a bad UTF-8 sequence, an unpaired surrogate) becomes U+FFFD
// rather than failing, so any byte string converts.
#pragma once

#include <string>
#include <string_view>

namespace qx {

std::u16string UTF8ToWide(std::string_view s);
std::string WideToUTF8(std::u16string_view s);

}  // namespace qx
