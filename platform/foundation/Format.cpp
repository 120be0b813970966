/*
 * Turns a printf-like format and a list of typed arguments into text. formatv walks the format
 * once, copies plain text, parses one conversion at a time and takes its arguments in order from
 * the list. The kind stored in an argument decides whether a conversion may use it; a mismatch
 * prints a marker in place of the value. Numbers mostly go through snprintf with a specification
 * rebuilt here, so the caller's length modifiers never decide how an argument is read.
 */
#include "platform/foundation/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace fnd {

std::int64_t FormatArg::asInt() const {
    switch (kind_) {
    case Kind::Int: return i_;
    case Kind::UInt:
    case Kind::Pointer: return std::int64_t(u_);
    // Converting a NaN or an out-of-range double to an integer is undefined in C++, so NaN becomes
    // 0 and the rest stops at the limits. The constant is 2^63, one above the largest int64, hence
    // the inclusive comparison.
    case Kind::Double:
        if (std::isnan(d_)) return 0;
        if (d_ >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (d_ <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return std::int64_t(d_);
    default: return 0;
    }
}

std::uint64_t FormatArg::asUInt() const {
    switch (kind_) {
    case Kind::Int: return std::uint64_t(i_);
    case Kind::UInt:
    case Kind::Pointer: return u_;
    // Going through asInt makes a negative double wrap as a negative integer does: -1.0 gives
    // 2^64-1. Values from 2^63 up stop at 2^63-1.
    case Kind::Double: return std::uint64_t(asInt());
    default: return 0;
    }
}

double FormatArg::asDouble() const {
    switch (kind_) {
    case Kind::Int: return double(i_);
    case Kind::UInt:
    case Kind::Pointer: return double(u_);
    case Kind::Double: return d_;
    default: return 0;
    }
}

namespace {

bool isNumeric(const FormatArg& a) {
    auto k = a.kind();
    return k == FormatArg::Kind::Int || k == FormatArg::Kind::UInt || k == FormatArg::Kind::Double ||
           k == FormatArg::Kind::Pointer;
}

std::string numberText(const FormatArg& a) {
    char buf[64];
    switch (a.kind()) {
    case FormatArg::Kind::Int: std::snprintf(buf, sizeof buf, "%lld", (long long)a.asInt()); break;
    case FormatArg::Kind::UInt: std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)a.asUInt()); break;
    case FormatArg::Kind::Pointer: std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)a.asUInt()); break;
    default: std::snprintf(buf, sizeof buf, "%.15g", a.asDouble()); break;
    }
    return buf;
}

// Pads a text to a width the way printf pads "%s".
void appendPadded(std::string& out, std::string_view text, int width, bool left) {
    std::size_t w = width > 0 ? std::size_t(width) : 0;
    if (!left && text.size() < w) out.append(w - text.size(), ' ');
    out.append(text);
    if (left && text.size() < w) out.append(w - text.size(), ' ');
}

// Runs snprintf twice, first to measure and then to write straight into the string. The extra byte
// makes room for the terminating zero and is cut off again. T must match the conversion that ends
// spec; an empty or failed result adds nothing.
template <class T>
void appendC(std::string& out, const std::string& spec, T value) {
    int n = std::snprintf(nullptr, 0, spec.c_str(), value);
    if (n <= 0) return;
    std::size_t at = out.size();
    out.resize(at + std::size_t(n) + 1);
    std::snprintf(out.data() + at, std::size_t(n) + 1, spec.c_str(), value);
    out.resize(at + std::size_t(n));
}

} // namespace

std::string formatv(std::string_view fmt, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(fmt.size() + 16);
    std::size_t next = 0;
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };

    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        std::size_t start = i++;
        if (i >= fmt.size()) {
            out.push_back('%');
            break;
        }
        if (fmt[i] == '%') {
            out.push_back('%');
            continue;
        }
        // Leading zeros are taken as flags here, so the width starts at its first nonzero digit:
        // %08x gives flag 0 and width 8.
        std::string flags;
        while (i < fmt.size() && std::string_view("-+ #0'").find(fmt[i]) != std::string_view::npos)
            flags.push_back(fmt[i++]);
        int width = -1;
        bool bad = false;
        // A starred width uses up an argument before the value does. A negative one means left
        // alignment, so -6 becomes the flag '-' and width 6.
        if (i < fmt.size() && fmt[i] == '*') {
            const FormatArg* w = take();
            if (!w || !isNumeric(*w)) bad = true;
            else {
                long long v = w->asInt();
                if (v < 0) {
                    flags.push_back('-');
                    v = -v;
                }
                width = int(std::min<long long>(v, 4096));
            }
            ++i;
        } else {
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                // Capping at every digit keeps the product from overflowing and bounds the padding
                // a format can ask for.
                width = std::min((width < 0 ? 0 : width) * 10 + (fmt[i] - '0'), 4096);
                ++i;
            }
        }
        int precision = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            precision = 0;
            if (i < fmt.size() && fmt[i] == '*') {
                const FormatArg* p = take();
                // A negative starred precision ends as -1, which counts as none given, as in C.
                if (!p || !isNumeric(*p)) bad = true;
                else precision = int(std::clamp<long long>(p->asInt(), -1, 4096));
                ++i;
            } else {
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                    precision = std::min(precision * 10 + (fmt[i] - '0'), 4096);
                    ++i;
                }
            }
        }
        // Length modifiers: only h and hh change a value (they truncate); the rest are accepted.
        int shortness = 0;
        while (i < fmt.size() && std::string_view("hlLqjzt").find(fmt[i]) != std::string_view::npos) {
            if (fmt[i] == 'h') ++shortness;
            ++i;
        }
        // The format ended inside a conversion, so its text is copied from the percent sign on:
        // "%5" prints as %5.
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i];
        // The value is taken even when a starred width or precision was bad, so later conversions
        // still get their own arguments.
        const FormatArg* arg = take();
        bool left = flags.find('-') != std::string::npos;
        if (bad || !arg) {
            out.append("<?>");
            continue;
        }

        // The cases below add the length that fits the value they pass, whatever the caller wrote:
        // %05hd becomes %05lld.
        std::string spec("%");
        spec.append(flags);
        if (width >= 0) spec.append(std::to_string(width));
        if (precision >= 0) {
            spec.push_back('.');
            spec.append(std::to_string(precision));
        }

        char buf[64];
        switch (conv) {
        case '@':
        case 's': {
            std::string text;
            if (arg->kind() == FormatArg::Kind::Null) text = "(null)";
            else if (arg->kind() == FormatArg::Kind::String) text = arg->text();
            else if (conv == '@') text = numberText(*arg);
            else {
                out.append("<?>");
                break;
            }
            // Precision and width count bytes here; with precision 3, "abcdef" becomes abc.
            if (precision >= 0 && std::size_t(precision) < text.size()) text.resize(std::size_t(precision));
            appendPadded(out, text, width, left);
            break;
        }
        case 'd':
        case 'i':
        case 'c': {
            if (!isNumeric(*arg)) {
                out.append("<?>");
                break;
            }
            long long v = arg->asInt();
            // Truncation follows C's short and signed char: 70000 under %hd prints 4464, and 200
            // under %hhd prints -56.
            if (shortness == 1) v = (short)v;
            else if (shortness >= 2) v = (signed char)v;
            if (conv == 'c') appendC(out, spec + "c", int((unsigned char)v));
            else appendC(out, spec + "lld", v);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            if (!isNumeric(*arg)) {
                out.append("<?>");
                break;
            }
            // A negative int is stored widened to 64 bits, so -1 under %x would print sixteen f's;
            // narrowing it to 32 bits prints eight. Unsigned and pointer arguments are left out of
            // this, since a large one would look negative through asInt.
            unsigned long long v = arg->asUInt();
            if (shortness == 1) v = (unsigned short)v;
            else if (shortness >= 2) v = (unsigned char)v;
            else if (arg->kind() != FormatArg::Kind::UInt && arg->kind() != FormatArg::Kind::Pointer &&
                     arg->asInt() < 0 && arg->asInt() >= INT32_MIN)
                v = std::uint32_t(arg->asInt()); // a negative 32-bit status prints as the platform does
            appendC(out, spec + "ll" + conv, v);
            break;
        }
        case 'p': {
            // Null is let through and prints 0x0, because asUInt gives 0 for it.
            if (!isNumeric(*arg) && arg->kind() != FormatArg::Kind::Null) {
                out.append("<?>");
                break;
            }
            std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)arg->asUInt());
            appendPadded(out, buf, width, left);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            if (!isNumeric(*arg)) {
                out.append("<?>");
                break;
            }
            appendC(out, spec + conv, arg->asDouble());
            break;
        }
        default:
            // Unknown conversion: keep the text as written.
            out.append(fmt.substr(start, i - start + 1));
            // The argument goes back to the list, so "%y %d" with 7 prints %y 7. The null check
            // above ensures that next is at least 1 here.
            --next;
            break;
        }
    }
    return out;
}

} // namespace fnd
