#pragma once
// Helpers shared by the code-page tests.

#include "foundation/icu_converter_data.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace code_page_test {

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A store with ICU's built-in data, and one with no converter data at all.
inline CConverterDataStore::Options WithBuiltinData() {
    CConverterDataStore::Options options;
    options.builtin_data = true;
    return options;
}

inline CConverterDataStore::Options WithoutConverterData() {
    CConverterDataStore::Options options;
    options.builtin_data = false;
    return options;
}

}  // namespace code_page_test
