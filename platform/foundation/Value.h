#pragma once

// One value type for property lists, archives, user defaults and options dictionaries: null,
// boolean, 64-bit integer, real, string, data, date, array and dictionary.
//
// Copies share their contents until one of them changes (copy on write), so handing a value to
// another thread hands over a snapshot: later changes on either side are not seen by the other.
// One Value object is not to be changed by two threads at once, like any other object.
//
// Dictionaries keep their keys in insertion order. Equality is deep; dictionaries compare without
// regard to order, and numbers compare by value across boolean, integer and real, so
// Value(1) == Value(1.0) == Value(true). Nothing here throws: a read of the wrong type answers an
// empty optional, a null pointer or the documented default.

#include <atomic>
#include <compare>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fnd {

/** A point in time, in seconds since 2001-01-01 00:00:00 UTC (the run loop's clock reference). */
struct Date {
    double timeIntervalSinceReferenceDate = 0;

    /** The wall-clock time now. */
    static Date now();
    static Date fromUnixSeconds(double seconds) { return {seconds - 978307200.0}; }
    double unixSeconds() const { return timeIntervalSinceReferenceDate + 978307200.0; }
    /** "2001-01-01 00:00:00 +0000" */
    std::string description() const;

    auto operator<=>(const Date&) const = default;
};

class Value {
public:
    enum class Type : std::uint8_t { Null, Bool, Integer, Real, String, Data, Date, Array, Dictionary };
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<Value>;
    class Dictionary;

    Value() noexcept : type_(Type::Null), i_(0) {}
    Value(std::nullptr_t) noexcept : Value() {}
    Value(bool b) noexcept : type_(Type::Bool), i_(b ? 1 : 0) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Value(T v) noexcept : type_(Type::Integer), i_(saturate(v)) {}
    Value(double d) noexcept : type_(Type::Real), d_(d) {}
    Value(float f) noexcept : type_(Type::Real), d_(f) {}
    Value(const char* s);
    Value(std::string_view s);
    Value(std::string s);
    Value(Data bytes);
    Value(Date date) noexcept : type_(Type::Date), d_(date.timeIntervalSinceReferenceDate) {}
    Value(Array items);
    Value(Dictionary entries);

    static Value array(std::initializer_list<Value> items);
    static Value dictionary(std::initializer_list<std::pair<std::string, Value>> entries);

    Value(const Value& other) noexcept;
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    /** Boolean, integer or real. */
    bool isNumber() const { return type_ == Type::Bool || type_ == Type::Integer || type_ == Type::Real; }
    static const char* typeName(Type type);

    // Strict reads: the value when it has this type (numbers read as any numeric type).

    std::optional<bool> boolean() const;
    /** Reals truncate toward zero and saturate; NaN reads as 0. */
    std::optional<std::int64_t> integer() const;
    std::optional<double> real() const;
    const std::string* string() const;
    const Data* data() const;
    std::optional<Date> date() const;
    const Array* array() const;
    const Dictionary* dictionary() const;

    // The platform's conversions: numbers convert among themselves, strings are parsed from
    // their start ("12abc" → 12, "YES" → true), anything else reads as 0, NO or "".

    bool boolValue() const;
    int intValue() const;
    std::int64_t integerValue() const;
    double doubleValue() const;
    float floatValue() const;
    /** A string as it is; a number as its description; otherwise "". */
    std::string stringValue() const;

    // Containers.

    /** The entry of a dictionary, or a null value (also when this is no dictionary). */
    const Value& operator[](std::string_view key) const;
    /** The element of an array, or a null value when out of range or no array. */
    const Value& at(std::size_t index) const;
    /** Elements of an array, entries of a dictionary, bytes of data; otherwise 0. */
    std::size_t count() const;

    /** Sets a dictionary entry, keeping its place when the key exists. A value that is not a
        dictionary becomes an empty one first. */
    Value& set(std::string key, Value value);
    /** Removes a dictionary entry; false when there was none. */
    bool remove(std::string_view key);
    /** Appends to an array. A value that is not an array becomes an empty one first. */
    Value& append(Value value);
    /** Editable contents, unshared from every copy; null when of another type. */
    Dictionary* editDictionary();
    Array* editArray();

    bool operator==(const Value& other) const;

    /** The platform's text for the value: strings as they are, containers in the old-style
        property-list form. */
    std::string description() const;

private:
    struct Node;
    template <std::integral T>
    static std::int64_t saturate(T v) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            return v > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(v);
        } else {
            return std::int64_t(v);
        }
    }
    void release() noexcept;
    void unshare();
    void describe(std::string& out, int indent, bool nested) const;

    Type type_;
    union {
        std::int64_t i_;
        double d_;
        Node* node_;
    };
};

/** A dictionary that remembers the order in which keys were first set. */
class Value::Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    /** The value for key, or null when absent. */
    const Value* find(std::string_view key) const;
    /** The value for key, or a null value when absent. */
    const Value& operator[](std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void set(std::string key, Value value);
    bool remove(std::string_view key);
    void clear();

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    std::vector<std::string> keys() const;

    /** Deep and order-free. */
    bool operator==(const Dictionary& other) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

} // namespace fnd
