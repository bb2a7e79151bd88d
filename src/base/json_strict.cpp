/*
 * Checks JSON values against an expected type and reports a mismatch as a runtime_error. The
 * accessors of JsonFields pass a bad value to wrongType, which words the complaint with
 * jsonTypeWords and hands it to refuse, where the message is put together and thrown. fieldAt and
 * fieldIn build the field names that callers pass in.
 */
#include "base/json_strict.h"

#include <stdexcept>

namespace vexa {

using nlohmann::json;

std::string jsonLibraryText(const json::exception& error) {
    const std::string text = error.what();
    const size_t tagEnd = text.find("] ");
    // rfind with position 0 is a starts-with test. The text is cut just after the first "] ", and
    // a message without the tag comes back whole.
    return text.rfind("[json.exception.", 0) == 0 && tagEnd != std::string::npos ? text.substr(tagEnd + 2) : text;
}

const char* jsonTypeWords(const json& value) {
    switch (value.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "a list";
    case json::value_t::string: return "text";
    case json::value_t::boolean: return "true or false";
    case json::value_t::null: return "null";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "a number";
    default: return "something else";
    }
}

std::string fieldAt(const std::string& field, size_t index) { return field + "[" + std::to_string(index) + "]"; }

std::string fieldIn(const std::string& parent, const char* key) {
    // An empty parent means the top level, so the key stands alone with no leading dot.
    return parent.empty() ? std::string(key) : parent + "." + key;
}

void JsonFields::wrongType(const std::string& field, const char* expected, const json& value) const {
    refuse(field, std::string("must be ") + expected + ", not " + jsonTypeWords(value));
}

void JsonFields::refuse(const std::string& field, const std::string& rule) const {
    // The full stop is added here, so `rule` comes without one. An empty field name stands for the
    // whole document.
    throw std::runtime_error(file + ": " + (field.empty() ? "the document" : field) + " " + rule + ".");
}

const json& JsonFields::object(const json& value, const std::string& field) const {
    if (!value.is_object()) wrongType(field, "an object", value);
    return value;
}

const json::array_t& JsonFields::list(const json& value, const std::string& field) const {
    if (!value.is_array()) wrongType(field, "a list", value);
    // A reference into `value`, not a copy, so it must not outlive it.
    return value.get_ref<const json::array_t&>();
}

std::string JsonFields::text(const json& object, const std::string& field, const char* key,
                             const std::string& fallback) const {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    // Only an absent key gives the fallback; a member that is present but null is refused.
    if (!it->is_string()) wrongType(fieldIn(field, key), "text", *it);
    return it->get<std::string>();
}

double JsonFields::number(const json& value, const std::string& field) const {
    if (!value.is_number()) wrongType(field, "a number", value);
    return value.get<double>();
}

}  // namespace vexa
