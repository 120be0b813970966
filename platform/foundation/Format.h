#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace fnd {

/** An object that can stand for "%@" in a format. */
class Describable {
public:
    virtual ~Describable() = default;
    virtual std::string description() const = 0;
};

template <class T>
concept HasDescription = requires(const T& t) {
    { t.description() } -> std::convertible_to<std::string>;
};

/** One argument of a format: a number, a text, a pointer or nothing. Built implicitly from the
    usual C++ types, so fnd::format("%@ %d", name, count) needs no casts. */
class FormatArg {
public:
    enum class Kind { Int, UInt, Double, String, Pointer, Null };

    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    FormatArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Int;
            i_ = std::int64_t(v);
        } else {
            kind_ = Kind::UInt;
            u_ = std::uint64_t(v);
        }
    }
    FormatArg(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
    FormatArg(char v) : kind_(Kind::Int), i_(v) {}
    FormatArg(double v) : kind_(Kind::Double), d_(v) {}
    FormatArg(float v) : kind_(Kind::Double), d_(v) {}
    FormatArg(const char* s) {
        if (s) {
            kind_ = Kind::String;
            s_ = s;
        }
    }
    FormatArg(std::string_view s) : kind_(Kind::String), s_(s) {}
    FormatArg(const std::string& s) : kind_(Kind::String), s_(s) {}
    FormatArg(std::nullptr_t) {}
    FormatArg(const void* p) : kind_(Kind::Pointer), u_(reinterpret_cast<std::uintptr_t>(p)) {}
    FormatArg(const Describable& d) : kind_(Kind::String), s_(d.description()) {}
    template <HasDescription T>
        requires(!std::derived_from<T, Describable>)
    FormatArg(const T& t) : kind_(Kind::String), s_(t.description()) {}
    /** A shared object stands for its description, or "(null)" when empty. */
    template <class T>
    FormatArg(const std::shared_ptr<T>& p) {
        if constexpr (HasDescription<T>) {
            if (p) {
                kind_ = Kind::String;
                s_ = p->description();
            }
        } else {
            kind_ = Kind::Pointer;
            u_ = reinterpret_cast<std::uintptr_t>(p.get());
        }
    }

    Kind kind() const { return kind_; }
    std::int64_t asInt() const;
    std::uint64_t asUInt() const;
    double asDouble() const;
    const std::string& text() const { return s_; }

private:
    Kind kind_ = Kind::Null;
    std::int64_t i_ = 0;
    std::uint64_t u_ = 0;
    double d_ = 0;
    std::string s_;
};

/** printf-style formatting with the C conversions (d i u o x X c s f F e E g G a A p %, with
    flags, width, precision, '*' and length modifiers) plus "%@" for any argument's text.
    Checked at run time: numbers convert between the numeric conversions (saturating), a text
    given to a numeric conversion or a missing argument prints "<?>", never undefined behaviour.
    A null argument prints "(null)". */
std::string formatv(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return formatv(fmt, {});
    } else {
        const FormatArg list[] = {FormatArg(args)...};
        return formatv(fmt, list);
    }
}

} // namespace fnd
