/*
 * Opens a shared object with dlopen and RTLD_NOW, so unresolved symbols fail at load, then calls
 * its ModuleEntry with the handle. Each failure leaves a message in load_error instead of
 * throwing. The destructor calls ModuleExit only if ModuleEntry returned true, then dlclose.
 * symbol and get_factory return null when no handle is open.
 */
#include "BundleModule.h"

#include <dlfcn.h>

namespace
{
using ModuleEntryFunction = bool (*)(void*);
using ModuleExitFunction = bool (*)();
using GetFactoryFunction = Steinberg::IPluginFactory* (*)();
} // namespace

BundleModule::BundleModule(const std::string& shared_object_path)
{
    handle = dlopen(shared_object_path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        const char* message = dlerror();
        load_error = message != nullptr ? message : "dlopen failed";
        return;
    }

    auto entry = reinterpret_cast<ModuleEntryFunction>(symbol("ModuleEntry"));

    if (entry == nullptr)
    {
        load_error = "no ModuleEntry";
        return;
    }

    // entered decides whether the destructor calls ModuleExit.
    entered = entry(handle);

    if (!entered)
        load_error = "ModuleEntry returned false";
}

BundleModule::~BundleModule()
{
    if (handle == nullptr)
        return;

    if (entered)
        if (auto exit_function = reinterpret_cast<ModuleExitFunction>(symbol("ModuleExit")))
            exit_function();

    dlclose(handle);
}

void* BundleModule::symbol(const char* name) const
{
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

Steinberg::IPluginFactory* BundleModule::get_factory() const
{
    auto get_plugin_factory = reinterpret_cast<GetFactoryFunction>(symbol("GetPluginFactory"));
    return get_plugin_factory != nullptr ? get_plugin_factory() : nullptr;
}
