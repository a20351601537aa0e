/*
 * Decides whether the planned outputs of a run collide with its inputs or with one another. The
 * plan only collects outputs as add receives them; check then turns each path into an identity
 * read from the file system at that moment, and compares identities rather than spellings. It
 * stops at the first conflict and returns it as a message, so the outputs must have been added
 * before check is called.
 */
#include "output_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace varnoskel::cli {

namespace {

/// What a path names: the file itself (device and inode, symbolic links
/// followed) when it exists, else its absolute spelling with the links of
/// its folder followed, which is what the writer will create.
struct Identity {
    bool exists = false;
    bool characterDevice = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string spelling;

    bool sameAs(const Identity& other) const
    {
        if (exists && other.exists) return device == other.device && inode == other.inode;
        // Two missing files match by spelling, while an existing and a missing one never match.
        return !exists && !other.exists && spelling == other.spelling;
    }
};

Identity identify(const std::string& path)
{
    Identity identity;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.characterDevice = S_ISCHR(info.st_mode);
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
    }
    std::error_code ignored;
    // Normalises the path even when its last parts do not exist yet: with no folder "new",
    // new/../a.png and a.png get one spelling.
    identity.spelling = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored).string();
    return identity;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

void OutputPlan::add(std::string option, std::string path, std::string replaces)
{
    outputs_.push_back({std::move(option), std::move(path), std::move(replaces)});
}

std::string OutputPlan::check(const std::vector<std::string>& inputs) const
{
    std::vector<std::optional<Identity>> inputIds;
    // Standard input keeps an empty slot, so that inputIds[k] still belongs to inputs[k] in the
    // loops below.
    for (const std::string& input : inputs)
        inputIds.push_back(input == "-" ? std::nullopt : std::optional<Identity>(identify(input)));
    std::vector<Identity> seen;
    for (const PlannedOutput& output : outputs_) {
        const Identity id = identify(output.path);
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            if (!inputIds[k] || !id.sameAs(*inputIds[k])) continue;
            if (!output.replaces.empty() && identify(output.replaces).sameAs(*inputIds[k])) continue;
            const bool spelledAlike = output.path == inputs[k];
            return output.option + " " + quoted(output.path) + " is the input " + quoted(inputs[k]) +
                   (spelledAlike ? "" : " (the same file by another name)") +
                   "; writing it would destroy the input before it is read";
        }
        for (std::size_t k = 0; k < seen.size(); ++k) {
            if (id.characterDevice || !id.sameAs(seen[k])) continue;
            return output.option + " " + quoted(output.path) + " and " + outputs_[k].option + " " +
                   quoted(outputs_[k].path) + " are the same file; only one of them would be kept";
        }
        // Appended for each output that passes, so seen[k] stays the identity of outputs_[k],
        // which the message above relies on.
        seen.push_back(id);
    }
    return {};
}

}  // namespace varnoskel::cli
