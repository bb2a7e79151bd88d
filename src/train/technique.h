// The two training techniques and their names.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::gs {

enum class Technique : int32_t {
    Vanilla = 0,  // grows by cloning and splitting, shrinks by pruning
    MCMC = 1,     // fixed splat budget with relocation
};

// The technique of new projects.
inline constexpr Technique kDefaultTechnique = Technique::Vanilla;
// The technique where nothing names one: a project.json without a "technique"
// key loads as MCMC, as it always has, and so does a TrainerOptions record
// built without setting one.
inline constexpr Technique kUnnamedTechnique = Technique::MCMC;

// "Vanilla" for Vanilla, "MCMC" for every other value: the label in logs.
const char* techniqueName(Technique technique);
// "mcmc" for MCMC, "vanilla" for every other value: the key in files and replies.
const char* techniqueKey(Technique technique);

// Case-insensitive; accepts the Vanilla names "vanilla", "default", "adc",
// "quarvo" and the MCMC names "mcmc", "metal-gauss", "metalgauss". On any other
// text returns false and leaves `out` unchanged.
bool parseTechnique(const std::string& text, Technique& out);

}  // namespace vexa::gs
