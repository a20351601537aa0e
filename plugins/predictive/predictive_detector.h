// "Predictive Click Detection": finds clicks as the samples an
// autoregressive model of the music around them cannot predict.
//
// Per channel, in frames of 20 ms:
//  1. the AR model of the 40 ms around the frame (ar_model.h);
//  2. the prediction error e, then the matched filter d[n] = sum a[i] e[n+i]
//     (the prediction-error filter reversed in time), which concentrates a
//     click's error at the click;
//  3. the statistic, in robust scales: the largest of |d| over its scale (the
//     frame's median |d| / 0.6745, which the few samples of a click do not
//     inflate), for clicks whose error is spread over many samples the root
//     of d's energy over 0.5 ms over its frame median (weighted 2), and for
//     smooth clicks, whose error of alternating sign the matched filter
//     cancels, the same of e's energy (weighted 1.5);
//  4. where anything passes 4 robust scales, the model is fitted again with
//     those samples bridged (linearly across, the model's half order either
//     side), so that a loud click does not whiten itself out of sight, and
//     steps 2-3 run again;
//  5. runs over the threshold, joined across gaps under 1 ms (or the model's
//     order, if longer), are cut to their core (where the statistic
//     reaches 0.4 of the run's peak, 0.6 in a frame whose top band was
//     empty: a band-limited copy's click rings at the cut) and, when the core is at most
//     "Maximum Click Length" long (plus twice the model's order, by which
//     the statistic spreads a click), become candidates;
//  6. each candidate's named features (candidate_features.h): its peak in
//     robust scales; how far interpolating it (trial_interpolation.h; the
//     core, or the core with half the model's order either side where that
//     falls Transient Rejection times further) lowers the error over it and
//     the model's reach after it; the error in the 3 ms after that against
//     the frame's; the two-sided measures (two_sided_test.h: the error
//     before and after the run, forward and backward, and the run's error
//     over them); how
//     far its error and surroundings repeat one period of 2.5-40 ms
//     earlier; how far the waveform around it (2 ms either side) comes
//     back 2.5-40 ms earlier, as a synthesiser's is while its glitches
//     and edges move; its length past the model's order in ms; the frame's count
//     of runs; whether it is the difference's, found against its floor;
//     whether its frame's top band was empty (occupied_band.h).
//     One decision (decision.h), a logistic model of the features and
//     their products two by two, fitted on the tuning seeds of quality/'s
//     corpus families, makes it a click where its log-odds reach
//     ln(5 / Sensitivity) + ln(Transient Rejection / 10) (0 at the
//     defaults);
//  7. a stereo stream is analysed a third time, in the difference of its
//     channels, where a click in one channel stands out of everything the
//     two share; a click found there goes to the channel whose own
//     prediction error falls the more once it is taken out (and to both
//     where the other's own interpolation passes the test too);
//  8. beside this view, a second at a quarter of its rate runs the same
//     steps for rounded clicks (quarter_view.h); its clicks count where
//     this view found none.
// Every threshold is relative to a scale of the signal itself, so a gain
// changes nothing; frames whose windowed power is below -140 dBFS are
// silence. Frame and window lengths, gaps and tails are in milliseconds.
//
// The detector runs `latency` samples behind its input (about 53 ms at the
// defaults, the quarter view's clicks included): a sample's flag waits for the frames that cover it, the
// longest run it may belong to and the test of that run. It reads its
// input into rings of its own, so results do not depend on how the stream
// is cut, and allocates nothing after construction.
#pragma once

#include <cstdint>

#include <varnoskel/detector.h>

#include "ar_model.h"
#include "candidate_features.h"
#include "long_damage.h"
#include "quarter_view.h"
#include "trial_interpolation.h"

namespace predictive {

constexpr std::int32_t kPredictiveMethodId = 0x501;

/// The method's settings as the user gives them.
struct Settings {
    double sensitivity;        ///< candidate level = 50 / sensitivity robust scales (40 / in the quarter-rate view)
    double maximumLengthMs;    ///< longest run reported, milliseconds
    double transientRejection; ///< factor by which interpolation must lower the error
    /// Analyse each signal on a thread of its own where that pays (analyse):
    /// for hosts that wait on the detector, not for a real-time audio thread
    /// (which may not wait on a lock).
    bool threads = false;
};

/// One reported click, kept so that its score can be read (the peak of the
/// statistic over the run: 1 at the threshold).
struct ClickRecord {
    std::int64_t start;  ///< first sample, counted from the stream's first sample
    std::int64_t end;    ///< one past the last
    std::int32_t channel;
    float score;
    bool quarter = false;  ///< a click of the quarter-rate view
    /// The latest end of this click and of every one recorded before it: a
    /// search newest first stops where that lies before what it looks for.
    std::int64_t latestEnd = 0;
    /// The input samples known to the frame that decided it (kHandedOver for
    /// a click of the quarter-rate view, recorded when a piece of a block
    /// ends): what the quarter view may ask of it at a given moment of the
    /// stream, whatever the blocks.
    std::int64_t decidedAt = 0;
};

/// ClickRecord::decidedAt of a click recorded at a moment that depends on
/// the blocks.
constexpr std::int64_t kHandedOver = INT64_MAX;

class PredictiveDetector final : public varnoskel::DetectorImplementation<PredictiveDetector> {
public:
    PredictiveDetector(std::int32_t channelCount, std::int32_t blockLength, std::int32_t sampleRate,
                       const float* parameterValues, std::int32_t methodId,
                       std::int64_t startPosition, const Settings& settings,
                       std::int32_t viewDivisor = 1);
    ~PredictiveDetector();

    bool valid() const;

    std::int32_t VRN_THISCALL analyse(float** channels, std::int32_t** flagRows,
                                      std::int32_t frameCount);

    /// The clicks decided so far (oldest first, at most the room of a small
    /// ring: older ones are overwritten); for reading scores.
    std::int32_t recordCount() const;
    ClickRecord record(std::int32_t index) const;

    /// The highest score of the recorded clicks of `channel` (-1: any) that
    /// overlap [start, end) on the timeline; false when none does. The ring
    /// holds every click that can end in the latest block. Only clicks
    /// decided once at most `decidedBy` input samples were known count.
    bool eventScore(std::int32_t channel, std::int64_t start, std::int64_t end, float& score,
                    std::int64_t decidedBy = kHandedOver) const;

    /// Every candidate with its features goes to `sink` as it is decided
    /// (the feature tool that gathers the decision's training data).
    void setCandidateSink(const CandidateSink& sink)
    {
        sink_ = sink;
        if (quarter_ != nullptr) quarter_->setCandidateSink(sink);
    }
    /// Every onset the long-damage stage decides goes to `sink` (the
    /// feature tool that gathers that stage's training data).
    void setLongSink(const LongSink& sink)
    {
        longSink_ = sink;
        if (quarter_ != nullptr) quarter_->setLongSink(sink);
    }

    struct Channel;
    struct Workspace;
    struct DeferredClick;
    struct PieceMark;
    class Workers;

private:
    void analyseFrame(Channel& channel, std::int64_t frame);
    bool frameStatistic(Channel& channel, std::int64_t frameStart, const double* r);
    void bridgedAutocorrelation(Channel& channel, double* r, std::int32_t stretches, std::int32_t bridged);
    void scan(Channel& channel, std::int32_t channelIndex, std::int64_t upTo);
    void closeRun(Channel& channel, std::int32_t channelIndex);
    void flagClick(Channel& from, std::int32_t channelIndex, std::int64_t start, std::int64_t end, float score);
    void queueClick(std::int32_t channelIndex, std::int64_t start, std::int64_t end, float score,
                    std::int64_t decidedAt, bool quarter = false);
    void readPiece(float** channels, std::int32_t offset, std::int32_t count, std::int64_t first);
    template <class Write>
    void inStretches(Channel& channel, std::int32_t channelIndex, std::int64_t from, std::int64_t to,
                     const Write& write);
    void analysePiece(std::int32_t c, const float* input, std::int64_t first, std::int32_t count,
                      bool ahead = false);
    void readPieceAhead(float** channels, std::int32_t offset, std::int32_t count, std::int64_t first);
    void analyseSignal(std::int32_t c, float** channels, std::int32_t frameCount);
    void analyseThreaded(float** channels, std::int32_t** flagRows, std::int32_t frameCount);
    void writeFlags(std::int32_t** flagRows, std::int32_t offset, std::int64_t first, std::int32_t count);
    bool startWorkers(std::int32_t blockLength);
    std::int64_t decidedBefore() const;
    std::int64_t decidedFrom(const Channel& channel) const;
    // The quarter-rate view (quarter_view.cpp).
    bool startQuarterView(std::int32_t blockLength, const float* parameterValues, std::int32_t methodId,
                          const Settings& settings);
    void holdQuarterClick(std::int32_t channelIndex, std::int64_t start, std::int64_t end, float score,
                          bool ofDifference);
    void releaseQuarterClicks(std::int64_t flagging, std::int64_t decided);
    bool coversQuarterRun(std::int32_t channelIndex, std::int64_t start, std::int64_t end, std::int32_t factor,
                          std::int64_t known) const;
    bool placeQuarterClick(std::int32_t channelIndex, bool ofDifference, std::int64_t& start, std::int64_t& end) const;
    void advance(Channel& channel, std::int32_t channelIndex, std::int64_t available);
    void finishFrame(Channel& channel, std::int32_t channelIndex);
    double periodicity(Channel& channel, std::int64_t start, std::int64_t end, const double* a, double enough);
    bool repeatsTwoPeriodsBack(Channel& channel, std::int64_t start, std::int64_t end, const double* a,
                               std::int32_t lag);
    static void rememberClick(Channel& channel, std::int64_t start, std::int64_t end);
    static void markSecondOfPair(Channel& channel);
    static bool holdsRecentClick(const Channel& channel, std::int64_t first, std::int64_t last);
    double recurrence(Channel& channel, std::int64_t start, std::int64_t end);

    std::int32_t factor_;       // input samples per analysis sample (decimator.h)
    std::int32_t analysisRate_; // the analysis view's rate, Hz; every span below is in its samples
    double threshold_;          // candidate level, robust scales
    double bar_;                // least log-odds of a click (decision.h)
    CandidateSink sink_{nullptr, nullptr};
    LongSink longSink_{nullptr, nullptr};
    double fallFactor_;         // Transient Rejection: how much further a widened run must fall, and
                                // the other channel's fall for a difference's click
    std::int32_t hop_;          // frame length, samples
    std::int32_t window_;       // analysis window, 2 x hop
    std::int32_t gap_;          // runs closer than this join, samples
    std::int32_t longestRun_;   // Maximum Click Length and twice the model's order, samples
    std::int32_t outerRun_;     // longest run of the statistic whose core is looked at
    std::int32_t tail_;         // transient test's look after the run, samples
    std::int64_t frameLag_;     // samples after a frame's end before it can be analysed
    std::int32_t ringMask_;     // ring capacity - 1 (a power of two)

    Channel* channels_;
    double* weights_;       // window_
    double windowPower_ = 0.0;  // the weights' squares summed: a window's power over its mean power
    std::int32_t reach_;        // half width of the short-time energy, samples
    std::int32_t shortestLag_;  // periods the repetition test tries, samples
    std::int32_t longestLag_;
    std::int32_t repetitionContext_;  // samples either side of a run the repetition test compares
    std::int32_t periodJitter_;       // samples either way two periods back that a train may drift (repeatsTwoPeriodsBack)
    std::int32_t pairLag_;            // periods under which two alike clicks are one only with a third
    std::int32_t recurrenceStride_;   // samples between those the recurrence reads
    std::int32_t recurrenceContext_;  // samples either side of a run the recurrence compares
    ClickRecord* records_;
    std::int32_t recordRoom_;
    std::int32_t recordCount_;
    std::int32_t recordNext_;
    std::int64_t latestEnd_;    // the latest end recorded so far
    std::int64_t inputCount_;  // samples per channel read so far
    std::int32_t analysed_;    // analysis channels: the stream's, and a stereo pair's difference
    // The quarter-rate view beside this one (null where the view would fall
    // under 8 kHz), the view this one is the quarter of (null for the full
    // view), and the quarter view's clicks held until this view has decided
    // their span.
    PredictiveDetector* quarter_ = nullptr;
    PredictiveDetector* host_ = nullptr;
    bool wantsQuarter_ = false;
    HeldClicks held_;
    Workers* workers_ = nullptr;  // threads of the analysed signals, or null
    bool deferring_ = false;      // flagged clicks wait in each signal's list (analyseThreaded)
};

}  // namespace predictive
