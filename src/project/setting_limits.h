// The values the trainer, the frame extractor and the camera solve work with,
// for the settings a user sets by hand: one table shared by the command line,
// the MCP tools and the readers of project.json and batch.json.
#pragma once

#include <string>

namespace vexa {

// A setting held as a whole number.
struct SettingLimit {
    const char* block;   // "ingest", "sparse" or "training"
    const char* key;     // the field's name in its JSON block
    const char* option;  // the command-line option that sets it; null when none does
    long long low;
    long long high;
    bool zeroAllowed;   // 0 passes even when `low` is above it
    const char* rule;   // completes a sentence after the option or field name
    const char* above;  // the rule for a value above `high`; null when `rule` says it
};

// A setting held as a floating-point number (each component of a colour).
struct DecimalLimit {
    const char* block;
    const char* key;
    const char* option;  // null when no command-line option sets it
    double low;
    double high;
    const char* rule;
};

// The limit of an option ("--sh") or of a JSON field ("training", "shDegree");
// null when the setting has none.
const SettingLimit* limitOfOption(const std::string& option);
const SettingLimit* limitOfField(const std::string& block, const std::string& key);
const DecimalLimit* decimalLimitOfOption(const std::string& option);
const DecimalLimit* decimalLimitOfField(const std::string& block, const std::string& key);

bool withinLimit(const SettingLimit& limit, long long value);
// False for NaN.
bool withinLimit(const DecimalLimit& limit, double value);

// The rule `value`, outside the limit, breaks.
const char* limitRule(const SettingLimit& limit, long long value);

}  // namespace vexa
