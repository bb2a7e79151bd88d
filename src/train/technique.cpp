/*
 * Turns a technique into its log label or file key and parses text back; the fallbacks differ, so
 * an unknown value is labelled "MCMC" but keyed "vanilla".
 */
#include "train/technique.h"

namespace vexa::gs {

const char* techniqueName(Technique technique) { return technique == Technique::Vanilla ? "Vanilla" : "MCMC"; }

const char* techniqueKey(Technique technique) { return technique == Technique::MCMC ? "mcmc" : "vanilla"; }

bool parseTechnique(const std::string& text, Technique& out) {
    std::string lower = text;
    // Folds ASCII letters only, so matching doesn't depend on the locale.
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "vanilla" || lower == "default" || lower == "adc" || lower == "quarvo") {
        out = Technique::Vanilla;
        return true;
    }
    if (lower == "mcmc" || lower == "metal-gauss" || lower == "metalgauss") {
        out = Technique::MCMC;
        return true;
    }
    return false;
}

}  // namespace vexa::gs
