// The floor of bench/compare: reads an audio file as the varnoskel command
// does (libsndfile, 32-bit floats, 4096 frames at a time) and touches every
// sample by summing it, without analysing anything. No detection can run
// faster than this on the same file.
#include <sndfile.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    constexpr sf_count_t kFrames = 4096;
    std::vector<float> block(static_cast<std::size_t>(kFrames) * static_cast<std::size_t>(info.channels));
    double sum = 0.0;
    sf_count_t frames = 0;
    for (sf_count_t got; (got = sf_readf_float(file, block.data(), kFrames)) > 0; frames += got)
        for (sf_count_t i = 0; i < got * info.channels; ++i) sum += static_cast<double>(block[i]);
    sf_close(file);
    std::printf("%lld frames, %d channels, sum %.9g\n", static_cast<long long>(frames), info.channels, sum);
    return 0;
}
