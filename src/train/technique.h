// The two training techniques and their names.
#pragma once

#include <cstdint>
#include <string>

namespace vexa::gs {

enum class Technique : int32_t {
    Vanilla = 0,  // grows by cloning and splitting, shrinks by pruning
    MCMC = 1,     // fixed splat budget with relocation
};

// "Vanilla" for Vanilla, "MCMC" for every other value.
const char* techniqueName(Technique technique);

// Case-insensitive; accepts the Vanilla names "vanilla", "default", "adc",
// "quarvo" and the MCMC names "mcmc", "metal-gauss", "metalgauss". On any other
// text returns false and leaves `out` unchanged.
bool parseTechnique(const std::string& text, Technique& out);

}  // namespace vexa::gs
