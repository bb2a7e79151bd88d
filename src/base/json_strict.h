// Strict reads of JSON files a user may edit by hand (project.json,
// batch.json): a member of the wrong type throws a sentence that names the
// file and the field, never the JSON library's own text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace vexa {

// The library's message without its "[json.exception...] " tag.
std::string jsonLibraryText(const nlohmann::json::exception& error);
// What a value is, as a user reads it: "a list", "an object", "text", ...
const char* jsonTypeWords(const nlohmann::json& value);

class JsonFields {
public:
    // `file` begins every message, e.g. "batch.json in /data".
    explicit JsonFields(std::string file) : file(std::move(file)) {}

    // `value` itself, when it is an object / a list.
    const nlohmann::json& object(const nlohmann::json& value, const std::string& field) const;
    const nlohmann::json::array_t& list(const nlohmann::json& value, const std::string& field) const;
    // The text member `key` of `object`, or `fallback` when it is absent.
    std::string text(const nlohmann::json& object, const std::string& field, const char* key,
                     const std::string& fallback) const;
    // A member that is a number.
    double number(const nlohmann::json& value, const std::string& field) const;

    // "<file>: <field> must be <expected>, not <what it is>."
    [[noreturn]] void wrongType(const std::string& field, const char* expected, const nlohmann::json& value) const;
    // "<file>: <field> <rule>."
    [[noreturn]] void refuse(const std::string& field, const std::string& rule) const;

private:
    std::string file;
};

// "items[2]" and "items[2].sources" style names.
std::string fieldAt(const std::string& field, size_t index);
std::string fieldIn(const std::string& parent, const char* key);

}  // namespace vexa
