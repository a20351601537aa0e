// The Vamp library's one export: a plug-in per method of the catalog (the
// library's built-ins and plug-ins, then those of the wrappers' folders).
#include <memory>
#include <vector>

#include <vamp-sdk/PluginAdapter.h>
#include <vamp/vamp.h>

#include "click_plugin.h"

namespace varnoskel::vamp {
namespace {

class MethodAdapter final : public Vamp::PluginAdapterBase {
public:
    explicit MethodAdapter(const MethodDescriptor& method) : entry_(method) {}

protected:
    Vamp::Plugin* createPlugin(float inputSampleRate) override { return new ClickPlugin(inputSampleRate, entry_); }

private:
    MethodEntry entry_;
};

/// The catalog, loaded at the first request and released when the host
/// unloads this library (every plug-in instance is gone by then).
class Catalog {
public:
    Catalog()
    {
        const std::int32_t count = vrnCatalogCount();
        for (std::int32_t index = 0; index < count; ++index) {
            MethodDescriptor method;
            if (vrnCatalogMethod(index, &method) != 0) adapters_.push_back(std::make_unique<MethodAdapter>(method));
        }
    }
    ~Catalog()
    {
        adapters_.clear();
        vrnCatalogRelease();
    }

    const VampPluginDescriptor* descriptor(unsigned int index)
    {
        return index < adapters_.size() ? adapters_[index]->getDescriptor() : nullptr;
    }

private:
    std::vector<std::unique_ptr<MethodAdapter>> adapters_;
};

}  // namespace
}  // namespace varnoskel::vamp

extern "C" __attribute__((visibility("default"))) const VampPluginDescriptor*
vampGetPluginDescriptor(unsigned int version, unsigned int index)
{
    if (version < 1) return nullptr;
    try {
        static varnoskel::vamp::Catalog catalog;
        return catalog.descriptor(index);
    } catch (...) {
        return nullptr;  // out of memory while listing: no plug-ins rather than a crash
    }
}
