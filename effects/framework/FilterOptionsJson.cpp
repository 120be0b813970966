/*
 * Parses JSON text and converts the tree recursively into option values. One value that cannot be
 * converted empties the result at every level above it, so a caller gets all the options or
 * nothing.
 */
#include "effects/framework/FilterOptionsJson.h"

#include <nlohmann/json.hpp>

namespace {

std::optional<fnd::Value> valueFromJson(const nlohmann::json &j) {
    switch (j.type()) {
    case nlohmann::json::value_t::boolean:
        return fnd::Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return fnd::Value(j.get<std::int64_t>());
    // The parser gives non-negative integers this type, so 5 arrives here and −5 in the case
    // above.
    case nlohmann::json::value_t::number_unsigned:
        return fnd::Value(j.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return fnd::Value(j.get<double>());
    case nlohmann::json::value_t::string:
        return fnd::Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        fnd::Value::Array items;
        for (const auto &e : j) {
            auto v = valueFromJson(e);
            if (!v) return std::nullopt;
            items.push_back(std::move(*v));
        }
        return fnd::Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
        fnd::Value::Dictionary d;
        for (const auto &[key, e] : j.items()) {
            auto v = valueFromJson(e);
            if (!v) return std::nullopt;
            d.set(key, std::move(*v));
        }
        return fnd::Value(std::move(d));
    }
    // A JSON null ends here, and so fails the whole conversion.
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<FilterOptionsDictionary> FilterOptionsFromJson(std::string_view text, std::string *reason) {
    // The final false turns parse exceptions off; malformed text gives a discarded value, tested
    // next.
    const nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        if (reason) *reason = "not a JSON object";
        return std::nullopt;
    }
    auto v = valueFromJson(j);
    // The root is known to be an object here, so the failure lies in something it holds.
    if (!v && reason) *reason = "holds a null or unsupported value";
    return v;
}
