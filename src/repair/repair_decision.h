// The repair decision: whether replacing a run by its interpolation is
// expected to lower the error against the music, as log-odds from a few
// features of the run. The coefficients are fitted on the tuning seeds of
// quality/repair.py's corpus (quality/fit_repair_decision.py writes
// repair_decision_coefficients.cpp).
#pragma once

namespace varnoskel::repair {

struct DecisionFeatures {
    double changeRatio;   // the change the repair makes over the error the model expects of it
    double errorRatio;    // the prediction error over the run's reach before over after the repair
    double excess;        // the run's prediction error per term over its context's
    double continuity;    // one side's model on the other side, nepers (see continuityAcross)
    double milliseconds;  // samples replaced, in milliseconds
    double levelStep;     // |ln| of the context's power after the run over before it
    double sidesRatio;    // the change over how far predictions from either side disagree
    double errorStep;     // |ln| of the context's prediction error per term after the run over before it
};

/// Log-odds that the repair lowers the error against the music.
double repairLogOdds(const DecisionFeatures& features);

/// The error step (nepers) above which a new sound starts at a run (a drum
/// hit, a note's attack: 2.8 to 4.2 on the tuning seeds' drum hits, nine in
/// ten under 1.6 after the clicks and crackles that gain most from repair).
constexpr double kNewSoundStep = 2.0;

/// Whether a run is the onset of a new sound rather than a click: the
/// music's prediction error steps up or down by more than kNewSoundStep
/// across it, and the two sides' predictions of the run disagree by more
/// than the repair would change it (a click's change stands well above that
/// disagreement, a sides ratio of 2.6 or more on the tuning seeds' clicks
/// with such a step; the drum hits 0.1 to 0.6). Such a run is left alone
/// whatever its score.
bool startsNewSound(const DecisionFeatures& features);

/// ln(x) for x > 0 from + - * / and the exact split into mantissa and
/// exponent, so that every build gives the same bits (the C libraries'
/// logarithms may differ in the last bit). Within a few ulp; -inf for 0,
/// NaN for negative or NaN, inf for inf.
double naturalLog(double x);

}  // namespace varnoskel::repair
