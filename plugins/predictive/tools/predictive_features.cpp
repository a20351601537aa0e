// predictive_features [--sensitivity S] [--long] FILE...: every candidate run of "Predictive
// Click Detection" in each file, with its named features and the decision's
// verdict, as CSV on standard output (the training data that
// quality/fit_decision.py fits the decision to); with --long, every onset
// the long-damage stage decided instead (long_damage.h; the data of
// quality/fit_long_decision.py). Default settings, but for --sensitivity S
// (candidates from 50 / S robust scales: what a run under the default
// level comes to, for the diagnosing scripts).
#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "candidate_features.h"
#include "long_damage.h"
#include "predictive_detector.h"
#include "predictive_method.h"

namespace {

struct Output {
    const char* file;
};

// Called back through the sink once per long candidate. The columns must stay in the order of the
// --long header that main prints, and the feature values follow in index order, as the names do
// there.
void writeLong(void* context, const predictive::LongCandidate& candidate)
{
    const auto* out = static_cast<const Output*>(context);
    // The casts match %lld whatever type the positions have, and channels are written counting
    // from 1.
    std::printf("%s,%lld,%lld,%lld,%d,%d,%d,%.9g", out->file, static_cast<long long>(candidate.onset),
                static_cast<long long>(candidate.start), static_cast<long long>(candidate.end), candidate.channel + 1,
                candidate.view, candidate.click ? 1 : 0, candidate.logOdds);
    for (double value : candidate.features) std::printf(",%.9g", value);
    std::printf("\n");
}

// The counterpart of writeLong for ordinary candidates: its rows have no onset or view column, so
// they fit only the shorter header.
void writeCandidate(void* context, const predictive::Candidate& candidate)
{
    const auto* out = static_cast<const Output*>(context);
    std::printf("%s,%lld,%lld,%d,%d,%.9g", out->file, static_cast<long long>(candidate.start),
                static_cast<long long>(candidate.end), candidate.channel + 1, candidate.click ? 1 : 0,
                candidate.logOdds);
    for (double value : candidate.features) std::printf(",%.9g", value);
    std::printf("\n");
}

// Streams one file through a fresh detector, whose sink prints the rows as analyse() runs. Returns
// false if the file cannot be opened or the detector cannot be started.
bool run(const char* path, bool longDamage, float sensitivity)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "predictive_features: %s: %s\n", path, sf_strerror(nullptr));
        return false;
    }
    const std::int32_t block = 4096;
    const std::int32_t channels = info.channels;
    const float values[3] = {sensitivity, 3.0f, 10.0f};
    VrnDetector* handle = predictive::startDetector(block, channels, info.samplerate, 0,
                                                    predictive::kPredictiveMethodId, values);
    if (handle == nullptr) {
        sf_close(file);
        return false;
    }
    // The downcast relies on the handle having been started with kPredictiveMethodId just above.
    auto* detector = static_cast<predictive::PredictiveDetector*>(varnoskel::Detector::fromHandle(handle));
    // The sink keeps this local's address, so it must outlive every analyse() call and the
    // detector.
    Output output{path};
    // Only one sink is set, so a run's rows all have the shape of the one header.
    if (longDamage)
        detector->setLongSink(predictive::LongSink{writeLong, &output});
    else
        detector->setCandidateSink(predictive::CandidateSink{writeCandidate, &output});
    std::vector<float> interleaved(static_cast<std::size_t>(block) * channels);
    std::vector<std::vector<float>> rows(channels, std::vector<float>(block));
    std::vector<std::vector<std::int32_t>> flags(channels, std::vector<std::int32_t>(block));
    std::vector<float*> pointers(channels);
    std::vector<std::int32_t*> flagPointers(channels);
    // Counts down the silence still to feed. With a latency of 5000 it starts at 5001: one block
    // of 4096 zeros, one of 905, then the loop ends.
    std::int64_t tail = detector->latency + 1;
    for (;;) {
        sf_count_t n = sf_readf_float(file, interleaved.data(), block);
        if (n <= 0) {
            // The latency's worth of silence, so the last runs are decided.
            if (tail <= 0) break;
            n = tail < block ? tail : block;
            tail -= n;
            // The buffer still holds the last audio read, which would otherwise be analysed again.
            for (auto& value : interleaved) value = 0.0f;
        }
        for (std::int32_t c = 0; c < channels; ++c) {
            // Splits the frames into one row per channel: in stereo, frame 3 of the second channel
            // is interleaved[7].
            for (sf_count_t i = 0; i < n; ++i) rows[c][i] = interleaved[i * channels + c];
            pointers[c] = rows[c].data();
            flagPointers[c] = flags[c].data();
        }
        detector->analyse(pointers.data(), flagPointers.data(), static_cast<std::int32_t>(n));
    }
    sf_close(file);
    detector->destroy(VRN_DESTROY_RELEASE_MEMORY);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    float sensitivity = 5.0f;
    // The option counts only when a value follows it, and it must come before --long.
    if (argc > first + 1 && std::string(argv[first]) == "--sensitivity") {
        sensitivity = std::strtof(argv[first + 1], nullptr);
        first += 2;
        // Written as a negation so that NaN is refused too, along with the 0 strtof gives for text
        // that is no number.
        if (!(sensitivity > 0.0f)) {
            std::fprintf(stderr, "predictive_features: --sensitivity wants a positive number\n");
            return 2;
        }
    }
    const bool longDamage = argc > first && std::string(argv[first]) == "--long";
    if (longDamage) ++first;
    if (longDamage) {
        std::printf("file,onset,start,end,channel,view,click,log_odds");
        for (std::int32_t k = 0; k < predictive::kLongFeatureCount; ++k)
            std::printf(",%s", predictive::longFeatureName(k));
    } else {
        std::printf("file,start,end,channel,click,log_odds");
        for (std::int32_t k = 0; k < predictive::kFeatureCount; ++k) std::printf(",%s", predictive::featureName(k));
    }
    std::printf("\n");
    // With no files, only the header is printed and the exit status is 1.
    bool ok = argc > first;
    // run() stands left of && so that a file that failed does not keep the later ones from being
    // processed.
    for (int k = first; k < argc; ++k) ok = run(argv[k], longDamage, sensitivity) && ok;
    return ok ? 0 : 1;
}
