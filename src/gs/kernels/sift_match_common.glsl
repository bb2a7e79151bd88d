// Best / second-best candidate tracking shared by the descriptor-matching kernels.

struct Candidate {
    float best;
    float second;
    int index;  // -1: none
};

Candidate noCandidate() { return Candidate(0.0, 0.0, -1); }

// Offers score v of candidate j, which brings a second score u of its own
// (0 for a single score). The comparison is strict: ties keep the earlier
// candidate and a score of 0 never becomes a best.
void offer(inout Candidate c, float v, float u, int j) {
    if (v > c.best) {
        c.second = max(c.best, u);
        c.best = v;
        c.index = j;
    } else {
        c.second = max(c.second, v);
    }
}
