// Text conversions of the NDIS stand-in (registry names and values, file names).
#include "platform/ndis/ndis_internal.h"

namespace qx::platform::ndis::detail {

// Converts between UTF-8, UTF-16 and counted NDIS strings, and folds names for comparison. The
// decoder is strict and reports malformed input by returning false, with the units decoded so far
// left in the output.
bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
    out->clear();
    for (size_t i = 0; i < in.size();) {
        auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
        uint32_t c = byte(i);
        size_t extra;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            c &= 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= in.size() || (byte(i + k) & 0xC0) != 0x80) return false;
            c = (c << 6) | (byte(i + k) & 0x3F);
        }
        static const uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, values above the Unicode range and encoded surrogates. The bytes
        // C0 80 decode to 0, below the two-byte minimum of 0x80.
        if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            // Makes a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            c -= 0x10000;
            *out += static_cast<char16_t>(0xD800 + (c >> 10));
            *out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return true;
}

std::u16string FromNdisString(const NDIS_STRING* s) {
    if (!s || !s->Buffer) return {};
    // Length counts bytes, so no terminator is needed.
    return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Changes only ASCII letters, leaving multi-byte UTF-8 sequences intact.
std::string FoldCase(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace qx::platform::ndis::detail
