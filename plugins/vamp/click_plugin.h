// One Vamp plug-in per method of the catalog: the method's parameters as
// Vamp parameters and one output, "clicks", with a feature per click.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <vamp-sdk/Plugin.h>
#include <varnoskel/session.h>

#include "host_blocks.h"

namespace varnoskel::vamp {

/// What the plug-in shows of one catalog method; made once per method.
struct MethodEntry {
    MethodDescriptor descriptor{};
    std::vector<std::string> identifiers;  ///< each parameter's Vamp identifier, unique in the method
    std::vector<float> low;                ///< each parameter's range
    std::vector<float> high;

    explicit MethodEntry(const MethodDescriptor& method);
    /// The fewest and most channels the method accepts (asked once, by
    /// starting sessions of a few channel counts).
    std::int32_t minChannels() const;
    std::int32_t maxChannels() const;

private:
    void probeChannels() const;
    mutable bool probed_ = false;
    mutable std::int32_t minChannels_ = 1;
    mutable std::int32_t maxChannels_ = 1;
};

class ClickPlugin final : public Vamp::Plugin {
public:
    /// Samples per channel handed to the library at a time, whatever the
    /// host's block: the command's default, so that both give the same
    /// events.
    static constexpr std::int32_t kLibraryBlock = 4096;

    ClickPlugin(float inputSampleRate, const MethodEntry& method);
    ~ClickPlugin() override;

    std::string getIdentifier() const override;
    std::string getName() const override;
    std::string getDescription() const override;
    std::string getMaker() const override { return "Varnoskel"; }
    std::string getCopyright() const override { return "Varnoskel developers"; }
    int getPluginVersion() const override { return 1; }

    InputDomain getInputDomain() const override { return TimeDomain; }
    size_t getPreferredBlockSize() const override { return kLibraryBlock; }
    size_t getPreferredStepSize() const override { return kLibraryBlock; }
    size_t getMinChannelCount() const override;
    size_t getMaxChannelCount() const override;

    ParameterList getParameterDescriptors() const override;
    float getParameter(std::string identifier) const override;
    void setParameter(std::string identifier, float value) override;

    OutputList getOutputDescriptors() const override;

    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    void reset() override;
    FeatureSet process(const float* const* inputBuffers, Vamp::RealTime timestamp) override;
    FeatureSet getRemainingFeatures() override;

private:
    /// The slot of the parameter with this Vamp identifier, or -1.
    int slotOf(const std::string& identifier) const;
    bool openSession();
    void closeSession();
    bool feedZeros(std::int64_t frames);
    /// Moves the session's ready events into `features`.
    void collect(FeatureSet& features);
    void fail(const std::string& what);

    const MethodEntry& method_;
    std::vector<float> values_;  ///< one per parameter slot
    std::int32_t sampleRate_ = 0;
    std::int32_t channels_ = 0;
    VrnSession* session_ = nullptr;
    HostBlocks blocks_;
    std::vector<const float*> rows_;     ///< per channel, into the host's block
    std::vector<float> zeros_;           ///< a row of zeros for held silence
    std::vector<std::int32_t> channelNumbers_;
    /// Frame of the host's first block: clicks are placed from it, so that
    /// a host analysing a selection gets them where they are in the file.
    long originFrame_ = 0;
    bool started_ = false;  ///< the stream has had its first block
    bool failed_ = false;
};

/// The Vamp identifier made of a name: lower case, runs of anything but
/// letters and digits as one '-'.
std::string identifierOf(const char* name);

}  // namespace varnoskel::vamp
