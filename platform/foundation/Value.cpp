/*
 * Holds dynamic values as a type tag plus eight bytes: numbers and dates sit in those bytes, while
 * strings, data, arrays and dictionaries live in a heap Node with a reference count. Copying a
 * Value only raises the count. Code that edits a container goes through editArray or
 * editDictionary, which call unshare to get a private Node before anything is written. Lenient
 * reads such as integerValue parse strings first and fall back on the strict reads. Dictionary
 * keeps its entries in a vector for order and a hash index from key to position, and the two must
 * change together.
 */
#include "platform/foundation/Value.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <ctime>
#include <variant>

namespace fnd {

// Date -------------------------------------------------------------------------------------------

Date Date::now() {
    using namespace std::chrono;
    auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return fromUnixSeconds(double(ns) / 1e9);
}

std::string Date::description() const {
    // Rounds down because the time_t cast truncates toward zero: -0.5 must become -1 and print
    // 23:59:59 of the day before, not 00:00:00.
    double unix = std::floor(unixSeconds());
    std::time_t t = std::time_t(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return text;
}

// Storage ----------------------------------------------------------------------------------------

struct Value::Node {
    // Acquire on the uniqueness test pairs with the release in every other owner's decrement,
    // so a copy's last reads happen before an in-place change.
    std::atomic<int> refs{1};
    // The order of the alternatives matters: unshare turns the variant's index back into a Type
    // through a table in the same order.
    std::variant<std::string, Data, Array, Dictionary> payload;

    // Forwarding lets one constructor serve both uses: the Value constructors move their argument
    // in, and unshare passes a const payload, which is copied.
    template <class T>
    explicit Node(T&& value) : payload(std::forward<T>(value)) {}
};

// A null pointer gives a null value, not an empty string.
Value::Value(const char* s) : type_(s ? Type::String : Type::Null), i_(0) {
    if (s) node_ = new Node(std::string(s));
}
Value::Value(std::string_view s) : type_(Type::String), node_(new Node(std::string(s))) {}
Value::Value(std::string s) : type_(Type::String), node_(new Node(std::move(s))) {}
Value::Value(Data bytes) : type_(Type::Data), node_(new Node(std::move(bytes))) {}
Value::Value(Array items) : type_(Type::Array), node_(new Node(std::move(items))) {}
Value::Value(Dictionary entries) : type_(Type::Dictionary), node_(new Node(std::move(entries))) {}

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

Value Value::dictionary(std::initializer_list<std::pair<std::string, Value>> entries) {
    return Value(Dictionary(entries));
}

namespace {

// Tells whether node_ is the union member in use. Counting and freeing depend on it, so a new
// heap-backed type must be added here, to the Node variant and to the table in unshare.
bool hasNode(Value::Type t) {
    return t == Value::Type::String || t == Value::Type::Data || t == Value::Type::Array ||
           t == Value::Type::Dictionary;
}

// The shared answer for failed lookups. It is never destroyed, so references to it stay valid even
// while other statics are torn down at exit.
const Value& nullValue() {
    static const Value* null = new Value();
    return *null;
}

std::int64_t realToInteger(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, the first value that no longer fits. Casting it or
    // anything larger would be undefined, so the ends saturate before the cast.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return std::int64_t(d);
}

int clampInt(std::int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

std::string_view skipSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
    return s;
}

// Reads an optional sign and leading digits and stops at the first other character: " -12abc"
// gives -12, "abc" gives 0. Numbers too large for 64 bits stop at the nearer limit.
std::int64_t parseInteger(std::string_view s) {
    s = skipSpace(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        int digit = c - '0';
        if (negative) {
            // Negative numbers are built downward, because INT64_MIN has no positive counterpart.
            // The test runs before the multiplication so that it cannot overflow: with v at
            // -922337203685477580 a digit 8 still fits and gives exactly INT64_MIN, while a 9
            // saturates.
            if (v < (INT64_MIN + digit) / 10) return INT64_MIN;
            v = v * 10 - digit;
        } else {
            if (v > (INT64_MAX - digit) / 10) return INT64_MAX;
            v = v * 10 + digit;
        }
    }
    return v;
}

double parseReal(std::string_view s) {
    s = skipSpace(s);
    // from_chars accepts neither leading white space nor a plus sign, so both are removed first.
    // Unlike strtod it ignores the locale, and the decimal separator is always a point.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double d = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    return r.ec == std::errc() ? d : 0.0;
}

// Looks only at the first character after space, one sign and leading zeros: "007" is true through
// its 7, "000" runs out and is false, and "yes" is true through its y.
bool parseBool(std::string_view s) {
    s = skipSpace(s);
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
    while (!s.empty() && s.front() == '0') s.remove_prefix(1);
    if (s.empty()) return false;
    char c = s.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char text[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // so 0.1 gives "0.1" and 1.0 gives "1". That is at most 24 characters, which fits the buffer;
    // no terminator is written, hence r.ptr as the end.
    auto r = std::to_chars(text, text + sizeof text, d);
    return std::string(text, r.ptr);
}

// Both arguments must be numbers, since the optionals are dereferenced unchecked; operator== tests
// that first.
bool numbersEqual(const Value& a, const Value& b) {
    bool aReal = a.type() == Value::Type::Real;
    bool bReal = b.type() == Value::Type::Real;
    if (!aReal && !bReal) return *a.integer() == *b.integer();
    if (aReal && bReal) return *a.real() == *b.real();
    double d = aReal ? *a.real() : *b.real();
    std::int64_t i = aReal ? *b.integer() : *a.integer();
    // Exact comparison: no rounding of the integer to a double.
    if (std::isnan(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    // The real is now known to be whole and in range, so the cast is exact. 9007199254740993
    // therefore differs from 9007199254740992.0, although converting the integer to double would
    // make them equal.
    return std::int64_t(d) == i;
}

} // namespace

// Copying i_ carries the whole union, whichever member is in use. A relaxed increment is enough
// because other already holds a reference that keeps the node alive.
Value::Value(const Value& other) noexcept : type_(other.type_), i_(other.i_) {
    if (hasNode(type_)) node_->refs.fetch_add(1, std::memory_order_relaxed);
}

Value::Value(Value&& other) noexcept : type_(other.type_), i_(other.i_) {
    // The reference changes hands without touching the count, so other must become null or its
    // destructor would give up a reference it no longer owns.
    other.type_ = Type::Null;
    other.i_ = 0;
}

Value& Value::operator=(const Value& other) noexcept {
    if (this != &other) {
        // Takes its share of the new contents before the old ones are released. In v = v.at(0) the
        // source lives inside the array that is about to go.
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        release();
        type_ = other.type_;
        i_ = other.i_;
        other.type_ = Type::Null;
        other.i_ = 0;
    }
    return *this;
}

Value::~Value() { release(); }

// Gives up this object's reference and frees the node when the count before the decrement was 1.
// The value is left null, so a later release does nothing. Deleting a container releases its
// elements in turn.
void Value::release() noexcept {
    if (hasNode(type_) && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
    type_ = Type::Null;
    i_ = 0;
}

// Makes this object the only owner of its node. The copy goes one level deep: nested containers
// only gain a reference and are unshared when they are edited themselves.
void Value::unshare() {
    if (!hasNode(type_) || node_->refs.load(std::memory_order_acquire) == 1) return;
    // Copied before release(), which may free the old node if the other owners have let go in the
    // meantime.
    Node* copy = std::visit([](const auto& p) { return new Node(p); }, node_->payload);
    release();
    // release() reset the type; restore it from the copy's payload.
    static constexpr Type kinds[] = {Type::String, Type::Data, Type::Array, Type::Dictionary};
    type_ = kinds[copy->payload.index()];
    node_ = copy;
}

const char* Value::typeName(Type type) {
    switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    case Type::Integer: return "integer";
    case Type::Real: return "real";
    case Type::String: return "string";
    case Type::Data: return "data";
    case Type::Date: return "date";
    case Type::Array: return "array";
    case Type::Dictionary: return "dictionary";
    }
    return "?";
}

// Reads ------------------------------------------------------------------------------------------

std::optional<bool> Value::boolean() const {
    switch (type_) {
    case Type::Bool:
    case Type::Integer: return i_ != 0;
    // NaN compares unequal to 0, so it needs its own test to read as false.
    case Type::Real: return d_ != 0 && !std::isnan(d_);
    default: return std::nullopt;
    }
}

std::optional<std::int64_t> Value::integer() const {
    switch (type_) {
    case Type::Bool:
    case Type::Integer: return i_;
    case Type::Real: return realToInteger(d_);
    default: return std::nullopt;
    }
}

std::optional<double> Value::real() const {
    switch (type_) {
    case Type::Bool:
    case Type::Integer: return double(i_);
    case Type::Real: return d_;
    default: return std::nullopt;
    }
}

const std::string* Value::string() const {
    return type_ == Type::String ? &std::get<std::string>(node_->payload) : nullptr;
}

const Value::Data* Value::data() const {
    return type_ == Type::Data ? &std::get<Data>(node_->payload) : nullptr;
}

std::optional<Date> Value::date() const {
    if (type_ != Type::Date) return std::nullopt;
    return Date{d_};
}

const Value::Array* Value::array() const {
    return type_ == Type::Array ? &std::get<Array>(node_->payload) : nullptr;
}

const Value::Dictionary* Value::dictionary() const {
    return type_ == Type::Dictionary ? &std::get<Dictionary>(node_->payload) : nullptr;
}

bool Value::boolValue() const {
    if (auto s = string()) return parseBool(*s);
    return boolean().value_or(false);
}

std::int64_t Value::integerValue() const {
    if (auto s = string()) return parseInteger(*s);
    return integer().value_or(0);
}

// Saturates instead of wrapping: 3000000000 gives 2147483647.
int Value::intValue() const { return clampInt(integerValue()); }

double Value::doubleValue() const {
    if (auto s = string()) return parseReal(*s);
    return real().value_or(0.0);
}

float Value::floatValue() const { return float(doubleValue()); }

std::string Value::stringValue() const {
    if (auto s = string()) return *s;
    // Booleans count as numbers here, so true gives "1".
    if (isNumber()) return description();
    return "";
}

// Containers -------------------------------------------------------------------------------------

const Value& Value::operator[](std::string_view key) const {
    if (auto d = dictionary()) return (*d)[key];
    return nullValue();
}

const Value& Value::at(std::size_t index) const {
    if (auto a = array(); a && index < a->size()) return (*a)[index];
    return nullValue();
}

std::size_t Value::count() const {
    if (auto a = array()) return a->size();
    if (auto d = dictionary()) return d->size();
    if (auto b = data()) return b->size();
    return 0;
}

// The pointer is good for editing only until this Value is next copied, assigned or destroyed. A
// later copy shares the node, and writing through the old pointer would then change both.
Value::Dictionary* Value::editDictionary() {
    if (type_ != Type::Dictionary) return nullptr;
    unshare();
    return &std::get<Dictionary>(node_->payload);
}

Value::Array* Value::editArray() {
    if (type_ != Type::Array) return nullptr;
    unshare();
    return &std::get<Array>(node_->payload);
}

// Both arguments are held by value, so v.set("self", v) stores a snapshot of the old contents: the
// argument's reference makes editDictionary copy the node first, and no cycle can form.
Value& Value::set(std::string key, Value value) {
    if (type_ != Type::Dictionary) *this = Value(Dictionary());
    editDictionary()->set(std::move(key), std::move(value));
    return *this;
}

bool Value::remove(std::string_view key) {
    // Looks the key up before editing, so that removing an absent key does not copy shared
    // contents.
    if (type_ != Type::Dictionary || !dictionary()->contains(key)) return false;
    return editDictionary()->remove(key);
}

Value& Value::append(Value value) {
    if (type_ != Type::Array) *this = Value(Array());
    editArray()->push_back(std::move(value));
    return *this;
}

bool Value::operator==(const Value& other) const {
    if (isNumber() && other.isNumber()) return numbersEqual(*this, other);
    if (type_ != other.type_) return false;
    switch (type_) {
    case Type::Null: return true;
    case Type::Date: return d_ == other.d_;
    default: break;
    }
    // Only types with a node get this far. Sharing one node settles equality without walking the
    // contents.
    if (node_ == other.node_) return true;
    return node_->payload == other.node_->payload;
}

// Description ------------------------------------------------------------------------------------

namespace {

bool needsQuotes(const std::string& s) {
    if (s.empty()) return true;
    // The unsigned type matters: isalnum is undefined for negative values, and bytes from 0x80 up,
    // as in UTF-8 text, pass without quotes.
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c >= 0x80))
            return true;
    }
    return false;
}

void appendQuoted(std::string& out, const std::string& s) {
    if (!needsQuotes(s)) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    out += '"';
}

} // namespace

// Appends the text to out. The caller has already indented the first line, so indent applies only
// to the lines that follow. Strings are quoted when nested, where spaces or punctuation would blur
// the structure, and stay raw at the top level.
void Value::describe(std::string& out, int indent, bool nested) const {
    std::string pad(std::size_t(indent) * 4, ' ');
    switch (type_) {
    case Type::Null: out += "(null)"; return;
    case Type::Bool:
    case Type::Integer: out += std::to_string(i_); return;
    case Type::Real: out += realText(d_); return;
    case Type::Date: out += Date{d_}.description(); return;
    case Type::String:
        if (nested) {
            appendQuoted(out, *string());
        } else {
            out += *string();
        }
        return;
    case Type::Data: {
        static const char hex[] = "0123456789abcdef";
        out += '<';
        const Data& bytes = *data();
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Groups the bytes in fours: de ad be ef 01 prints as <deadbeef 01>.
            if (i > 0 && i % 4 == 0) out += ' ';
            out += hex[bytes[i] >> 4];
            out += hex[bytes[i] & 15];
        }
        out += '>';
        return;
    }
    case Type::Array: {
        const Array& items = *array();
        out += "(\n";
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += pad + "    ";
            items[i].describe(out, indent + 1, true);
            // Commas only separate array elements, whereas each dictionary entry below ends with
            // its own semicolon.
            out += i + 1 < items.size() ? ",\n" : "\n";
        }
        out += pad + ")";
        return;
    }
    case Type::Dictionary:
        out += "{\n";
        for (const auto& [key, value] : *dictionary()) {
            out += pad + "    ";
            appendQuoted(out, key);
            out += " = ";
            value.describe(out, indent + 1, true);
            out += ";\n";
        }
        out += pad + "}";
        return;
    }
}

std::string Value::description() const {
    std::string out;
    describe(out, 0, false);
    return out;
}

// Dictionary -------------------------------------------------------------------------------------

Value::Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    // Going through set resolves duplicates: a=1, b=2, a=3 yields a=3, b=2, the last value in the
    // first place.
    for (const Entry& e : entries) set(e.first, e.second);
}

// The pointer leads into the entries vector, so adding or removing entries may invalidate it.
const Value* Value::Dictionary::find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const Value& Value::Dictionary::operator[](std::string_view key) const {
    const Value* v = find(key);
    return v ? *v : nullValue();
}

void Value::Dictionary::set(std::string key, Value value) {
    auto it = index_.find(std::string_view(key));
    if (it != index_.end()) {
        entries_[it->second].second = std::move(value);
        return;
    }
    // The index copies the key before the next line moves it away, and the size before the append
    // is the new entry's position.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
}

bool Value::Dictionary::remove(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    std::size_t at = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + std::ptrdiff_t(at));
    // Closes the gap in the index: after removing b from a, b, c, the entry c moves from position
    // 2 to 1. Removal therefore takes time in proportion to the size.
    for (auto& [k, i] : index_) {
        if (i > at) --i;
    }
    return true;
}

void Value::Dictionary::clear() {
    entries_.clear();
    index_.clear();
}

std::vector<std::string> Value::Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

bool Value::Dictionary::operator==(const Dictionary& other) const {
    // Keys are unique, so equal sizes plus finding each key in other prove that the key sets
    // match, whatever their order.
    if (size() != other.size()) return false;
    for (const auto& [key, value] : entries_) {
        const Value* o = other.find(key);
        if (!o || !(*o == value)) return false;
    }
    return true;
}

} // namespace fnd
