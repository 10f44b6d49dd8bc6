#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <string>

// The bundle's shared object opened the way a Linux VST3 host opens it: dlopen, then the module's
// ModuleEntry with the library handle; ModuleExit and dlclose on destruction. Nothing of JUCE is
// linked into the process that uses this, so everything is seen through the SDK interfaces only.
class BundleModule
{
public:
    explicit BundleModule(const std::string& shared_object_path);
    ~BundleModule();

    BundleModule(const BundleModule&) = delete;
    BundleModule& operator=(const BundleModule&) = delete;

    bool is_open() const { return handle != nullptr && entered; }
    const std::string& error() const { return load_error; }
    void* symbol(const char* name) const;

    // A new reference to the module's factory (the caller releases it), or null.
    Steinberg::IPluginFactory* get_factory() const;

private:
    void* handle = nullptr;
    bool entered = false;
    std::string load_error;
};

// Asks obj for the interface with the given TUID; the returned pointer holds a reference.
template <typename Interface> Interface* query_interface(Steinberg::FUnknown* obj, const Steinberg::TUID iid)
{
    void* result = nullptr;

    if (obj == nullptr || obj->queryInterface(iid, &result) != Steinberg::kResultOk)
        return nullptr;

    return static_cast<Interface*>(result);
}

// Releases a COM-style reference when it goes out of scope.
template <typename Interface> class ComRef
{
public:
    ComRef() = default;
    explicit ComRef(Interface* p) : ptr(p) {}
    ~ComRef() { reset(); }

    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    void reset(Interface* p = nullptr)
    {
        if (ptr != nullptr)
            ptr->release();

        ptr = p;
    }

    Interface* get() const { return ptr; }
    Interface* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    Interface* ptr = nullptr;
};
