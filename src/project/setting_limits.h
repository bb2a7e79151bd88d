// The values the trainer and the frame extractor work with, for the settings
// a user sets by hand: one table shared by the command line and the readers
// of project.json and batch.json.
#pragma once

#include <cstdint>
#include <string>

#include "project/project_settings.h"

namespace vexa {

struct SettingLimit {
    const char* block;   // "ingest", "sparse" or "training"
    const char* key;     // the field's name in its JSON block
    const char* option;  // the command-line option that sets it
    long long low;
    long long high;
    bool zeroAllowed;  // 0 passes even when `low` is above it
    const char* rule;  // completes a sentence after the option or field name
    long long (*value)(const IngestSettings&, const TrainingSettings&);
};

// The limit of an option ("--sh") or of a JSON field ("training", "shDegree");
// null when the setting has none.
const SettingLimit* limitOfOption(const std::string& option);
const SettingLimit* limitOfField(const std::string& block, const std::string& key);

bool withinLimit(const SettingLimit& limit, long long value);

// The first hand-set field outside its limit; null when every one is within.
const SettingLimit* settingOutsideLimits(const IngestSettings& ingest, const TrainingSettings& training);
// "training.shDegree"
std::string limitField(const SettingLimit& limit);

}  // namespace vexa
