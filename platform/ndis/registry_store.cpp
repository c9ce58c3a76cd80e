// The in-memory registry key of an adapter and its text form.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/ndis/ndis_internal.h"

namespace qx::platform::ndis {

using detail::FoldCase;

// Holds named integer and string values in memory and converts them to and from lines of the form
// Name = value. Loading splits each line, parses its value and stores it; saving walks the entries
// and writes text that the same parser reads back. Names match without regard to ASCII case,
// through a folded copy kept beside the original spelling. One mutex guards the entries, and the
// helpers ending in Locked expect the caller to hold it. Lookup is a linear scan, which lets the
// vector keep the order of first storage.
struct RegistryStore::Impl {
    struct Entry {
        std::string name;
        std::string folded;
        Value value;
    };
    mutable qx::platform::Mutex mutex;
    std::vector<Entry> entries;  // in the order first stored

    // The returned pointer goes into the vector, so it is valid only under the lock and until an
    // entry is added or removed.
    Entry* FindLocked(const std::string& name) {
        std::string folded = FoldCase(name);
        for (Entry& e : entries)
            if (e.folded == folded) return &e;
        return nullptr;
    }
    void PutLocked(const std::string& name, const Value& value) {
        if (Entry* e = FindLocked(name)) {
            // Only the value is replaced; the entry keeps its position and the spelling it was
            // first stored with.
            e->value = value;
            return;
        }
        entries.push_back(Entry{name, FoldCase(name), value});
    }
};

namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Parses the value part of a line (comment already removed). Returns an error text or empty.
std::string ParseValue(const std::string& text, RegistryStore::Value* value) {
    if (text.empty()) return "missing value";
    if (text[0] == '"') {
        std::string raw;
        size_t i = 1;
        bool closed = false;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"') {
                closed = true;
                ++i;
                break;
            }
            if (c == '\\') {
                // Steps to the escaped character; a backslash as the last character leaves nothing
                // to escape, so the string cannot be closed.
                if (++i >= text.size()) return "unterminated string";
                switch (text[i]) {
                    case '"': raw += '"'; break;
                    case '\\': raw += '\\'; break;
                    case 'n': raw += '\n'; break;
                    case 'r': raw += '\r'; break;
                    case 't': raw += '\t'; break;
                    default: return std::string("unknown escape \\") + text[i];
                }
                continue;
            }
            raw += c;
        }
        if (!closed) return "unterminated string";
        // i is now just past the closing quote, and only blanks may follow it.
        if (!Trim(text.substr(i)).empty()) return "text after the closing quote";
        value->isString = true;
        if (!detail::Utf8ToUtf16(raw, &value->text)) return "string is not valid UTF-8";
        return {};
    }
    uint64_t magnitude = 0;
    // Needs at least one digit after the prefix: a bare 0x falls through to the decimal branch and
    // is rejected at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (size_t i = 2; i < text.size(); ++i) {
            char c = text[i];
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0) return "bad hexadecimal value";
            magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
            // Checked after each digit, so the 64-bit magnitude cannot overflow however long the
            // text is.
            if (magnitude > 0xFFFFFFFFull) return "hexadecimal value above 0xFFFFFFFF";
        }
        value->integer = static_cast<ULONG>(magnitude);
        value->hex = true;
        return {};
    }
    bool negative = text[0] == '-';
    size_t start = negative ? 1 : 0;
    if (start >= text.size()) return "bad integer";
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return "bad integer (quote a string value)";
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
        if (magnitude > 0xFFFFFFFFull) return "integer out of range";
    }
    // Negative values go down to -2147483648, while positive ones may use the full unsigned range
    // up to 4294967295.
    if (negative && magnitude > 0x80000000ull) return "integer out of range";
    // Stores a negative number as its 32-bit two's complement: -5 becomes 0x100000000 - 5 =
    // 0xFFFFFFFB. The mask turns -0, which would give 0x100000000, into 0.
    value->integer = static_cast<ULONG>(negative ? (0x100000000ull - magnitude) & 0xFFFFFFFFull : magnitude);
    return {};
}

// Splits a line into name and value text, dropping a comment outside quotes.
std::string SplitLine(const std::string& line, std::string* name, std::string* valueText, bool* blank) {
    std::string content;
    bool inQuote = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Copies an escape pair whole, so an escaped quote does not end the quoted part. The
        // escape itself is decoded later by ParseValue.
        if (inQuote && c == '\\' && i + 1 < line.size()) {
            content += c;
            content += line[++i];
            continue;
        }
        if (c == '"') inQuote = !inQuote;
        // A # inside quotes is text: A = "x#1" # note is cut to A = "x#1".
        if (c == '#' && !inQuote) break;
        content += c;
    }
    content = Trim(content);
    *blank = content.empty();
    if (*blank) return {};
    // The first = separates the two parts. Names cannot contain one, so a later = belongs to the
    // value, as in A = "b=c".
    size_t eq = content.find('=');
    if (eq == std::string::npos) return "expected Name = value";
    *name = Trim(content.substr(0, eq));
    *valueText = Trim(content.substr(eq + 1));
    if (name->empty()) return "missing name";
    for (char c : *name)
        if (!IsNameChar(c)) return "bad character in name";
    return {};
}

// Writes exactly the escapes ParseValue understands. Escaping line breaks matters most, since
// LoadText reads one entry per line.
std::string QuoteString(const std::u16string& text) {
    std::string out = "\"";
    for (char c : detail::Utf16ToUtf8(text)) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace

RegistryStore::RegistryStore() : impl_(new Impl) {}
RegistryStore::~RegistryStore() = default;

// A bad line is reported with its number, counted from 1, and skipped; the good lines before and
// after it are still stored. Existing entries that the text does not name stay as they are.
RegistryStore::LoadResult RegistryStore::LoadText(const std::string& text) {
    LoadResult result;
    std::vector<std::string> seen;  // folded names of this text
    std::istringstream in(text);
    std::string line;
    int number = 0;
    // Held for the whole text, so other threads see either none or all of its lines applied.
    qx::platform::MutexLock guard(impl_->mutex);
    while (std::getline(in, line)) {
        ++number;
        std::string name, valueText;
        bool blank = false;
        std::string error = SplitLine(line, &name, &valueText, &blank);
        if (blank) continue;
        Value value;
        if (error.empty()) error = ParseValue(valueText, &value);
        if (error.empty()) {
            std::string folded = FoldCase(name);
            // Duplicates are judged only within this text, ignoring case, and the first one wins.
            // A name already in the store is simply overwritten, and a line that failed to parse
            // does not reserve its name.
            for (const std::string& s : seen)
                if (s == folded) error = "duplicate name " + name;
            if (error.empty()) seen.push_back(folded);
        }
        if (!error.empty()) {
            result.ok = false;
            result.errors.push_back("line " + std::to_string(number) + ": " + error);
            continue;
        }
        impl_->PutLocked(name, value);
        ++result.loaded;
    }
    return result;
}

// An unreadable file gives a single error and leaves the store untouched; otherwise the result is
// that of LoadText.
RegistryStore::LoadResult RegistryStore::LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LoadResult result;
        result.ok = false;
        result.errors.push_back("cannot read " + path);
        return result;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return LoadText(text.str());
}

std::string RegistryStore::SaveText() const {
    qx::platform::MutexLock guard(impl_->mutex);
    std::string out;
    for (const Impl::Entry& e : impl_->entries) {
        out += e.name + " = ";
        if (e.value.isString) {
            out += QuoteString(e.value.text);
        } else if (e.value.hex) {
            // Room for 0x, eight digits and the terminator, 11 characters in all.
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "0x%X", e.value.integer);
            out += buffer;
        } else {
            // Written unsigned, so a value loaded as -5 is saved as 4294967291, which loads back
            // to the same 32 bits.
            out += std::to_string(e.value.integer);
        }
        out += '\n';
    }
    return out;
}

bool RegistryStore::SaveFile(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << SaveText();
    return static_cast<bool>(out);
}

void RegistryStore::SetInteger(const std::string& name, ULONG value, bool hex) {
    Value v;
    v.integer = value;
    v.hex = hex;
    qx::platform::MutexLock guard(impl_->mutex);
    impl_->PutLocked(name, v);
}

void RegistryStore::SetString(const std::string& name, const std::string& utf8Text) {
    std::u16string text;
    // A failed conversion can leave the part decoded so far in text. Clearing it means invalid
    // UTF-8 is stored as an empty string, not as a fragment.
    if (!detail::Utf8ToUtf16(utf8Text, &text)) text.clear();
    SetString(name, text);
}

void RegistryStore::SetString(const std::string& name, const std::u16string& text) {
    Value v;
    v.isString = true;
    v.text = text;
    qx::platform::MutexLock guard(impl_->mutex);
    impl_->PutLocked(name, v);
}

// Returns false when no entry matches. Stopping at the first match is enough because PutLocked
// keeps folded names unique.
bool RegistryStore::Remove(const std::string& name) {
    qx::platform::MutexLock guard(impl_->mutex);
    std::string folded = FoldCase(name);
    for (auto it = impl_->entries.begin(); it != impl_->entries.end(); ++it) {
        if (it->folded == folded) {
            impl_->entries.erase(it);
            return true;
        }
    }
    return false;
}

void RegistryStore::Clear() {
    qx::platform::MutexLock guard(impl_->mutex);
    impl_->entries.clear();
}

// Hands back a copy, so the result stays usable after the entry is changed or removed.
std::optional<RegistryStore::Value> RegistryStore::Get(const std::string& name) const {
    qx::platform::MutexLock guard(impl_->mutex);
    if (Impl::Entry* e = impl_->FindLocked(name)) return e->value;
    return std::nullopt;
}

std::optional<RegistryStore::Value> RegistryStore::Get(const std::u16string& name) const {
    return Get(detail::Utf16ToUtf8(name));
}

// Gives the names as first spelled, in storage order, as a snapshot.
std::vector<std::string> RegistryStore::Names() const {
    qx::platform::MutexLock guard(impl_->mutex);
    std::vector<std::string> names;
    for (const Impl::Entry& e : impl_->entries) names.push_back(e.name);
    return names;
}

size_t RegistryStore::Size() const {
    qx::platform::MutexLock guard(impl_->mutex);
    return impl_->entries.size();
}

// Lenient, unlike ParseValue: it skips leading blanks and control characters, takes one optional
// sign and stops at the first character that is no digit in the base. In base 16, 1Fx gives 31;
// text without digits gives 0.
ULONG ParseRegistryInteger(const std::u16string& text, unsigned base) {
    size_t i = 0;
    while (i < text.size() && text[i] <= u' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    ULONG value = 0;
    for (; i < text.size(); ++i) {
        char16_t c = text[i];
        unsigned digit = (c >= u'0' && c <= u'9')   ? static_cast<unsigned>(c - u'0')
                         : (c >= u'a' && c <= u'z') ? static_cast<unsigned>(c - u'a' + 10)
                         : (c >= u'A' && c <= u'Z') ? static_cast<unsigned>(c - u'A' + 10)
                                                    : 99u;
        // Other characters count as 99, which ends the number for any base up to 36.
        if (digit >= base) break;
        value = value * base + digit;  // wraps modulo 2^32
    }
    // Negation is modulo 2^32, so -1 gives 0xFFFFFFFF.
    return negative ? static_cast<ULONG>(0u - value) : value;
}

}  // namespace qx::platform::ndis
